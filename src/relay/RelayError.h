#pragma once

#include "platform/Result.h"

#include <QString>

#include <optional>
#include <utility>

// The relay's own failure kinds. description() is what users see: the fixed texts are rendered in the
// current interface language each time it is read; the messages of Rejected and Http are returned as stored
// (their senders localise them when they build the error; a service's own text is shown as received).
class RelayError {
public:
    enum class Kind { Rejected, Http, InvalidURL, Login };

    static RelayError rejected(QString message);
    static RelayError http(int status, QString message);
    static RelayError invalidURL();
    static RelayError login();

    Kind kind() const { return m_kind; }
    int status() const { return m_status; } // Http only; 0 otherwise
    const QString& message() const { return m_message; }
    QString description() const;
    bool operator==(const RelayError&) const = default;

private:
    RelayError(Kind kind, int status, QString message)
        : m_kind(kind), m_status(status), m_message(std::move(message)) {}
    Kind m_kind;
    int m_status;
    QString m_message;
};

// Any failure of a relay operation: a RelayError, or an error of the platform passed on unchanged (no
// connection, an answer that is not HTTP, one too large or too slow, a body that does not decode).
class RelayFailure {
public:
    enum class Kind { Relay, Transport, NotHttp, TooLarge, TimedOut, Decoding };

    RelayFailure(RelayError error) : m_kind(Kind::Relay), m_relay(std::move(error)) {}
    static RelayFailure platform(Kind kind, QString detail);
    // What an empty result reads as: a transport failure.
    static RelayFailure emptyResult() { return platform(Kind::Transport, {}); }

    Kind kind() const { return m_kind; }
    const std::optional<RelayError>& relay() const { return m_relay; }
    bool is(RelayError::Kind kind) const { return m_relay && m_relay->kind() == kind; }
    // The platform's own text (transport) or the developer's detail (decoding); empty for relay errors.
    const QString& detail() const { return m_detail; }
    // What users see.
    QString description() const;

private:
    RelayFailure(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind m_kind;
    std::optional<RelayError> m_relay;
    QString m_detail;
};

// Either a value or a RelayFailure (a RelayError is taken as one).
template <typename T> using RelayResult = Result<T, RelayFailure>;
