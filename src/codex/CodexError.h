#pragma once

#include "platform/Result.h"

#include <QString>

#include <optional>

class QJsonValue;
struct CodexError;

// Either a value or a CodexError.
template <typename T> using CodexResult = Result<T, CodexError>;

// The bridge's structured failure record ({"readError": {…}} after a failed run of "--projects",
// "--new-options" or "--browse-chats"). It is also an error: errorDescription() is its user text.
struct CodexChatReadFailure {
    QString stage;
    QString reason;
    std::optional<qint64> rpcCode;

    // Strict decoding as for every Codex record (CodexRecords.h); defined with them.
    static CodexResult<CodexChatReadFailure> fromJson(const QJsonValue& value, const QString& path);

    // The localised text "{stage}失败：{reason}{code part}。请重试。", in the current interface language.
    QString errorDescription() const;
};

// Every failure of the Codex link, as one small value type.
//
// Kinds and who produces them:
// - Cancelled: the calling task was cancelled (the runner drops any output of a cancelled call).
// - FileNoSuchFile: there is no bridge executable; nothing was started.
// - FileReadUnknown: the bridge failed (any exit status but 0 and 65, a signal, a time-out), or a caller
//   could not make sense of a failure.
// - FileReadCorruptFile: a reply that does not echo the request (raised by callers).
// - ValidationMissingMandatoryProperty: input refused before the bridge starts (raised by callers).
// - ResponseTooLarge: the bridge exited 65, or its output passed the runner's size cap.
// - Indexing: the bridge exited 75: Codex fills its state database from the session records (a first start in
//   a home, or after an upgrade), or waits for a fill another process runs, and answers once that is over.
// - Unindexable: the bridge exited 76: Codex has not filled its state database yet and a session record is too
//   large for it to fill one from here without taking gigabytes (or the records lie in more folders than the
//   bridge looks through), so the bridge started nothing.
// - ChatReadFailure: the bridge's failure record; chatReadFailure holds it.
// - LaunchFailed: the process could not be started (the system's reason is in description).
// - InputWriteFailed: writing or closing the bridge's standard input failed.
// - Decoding: JSON that does not match a record; description names the field path and the fault.
//
// description is developer text for logs and tests; errorDescription() is what a view may show.
struct CodexError {
    enum class Kind {
        Cancelled,
        FileNoSuchFile,
        FileReadUnknown,
        FileReadCorruptFile,
        ValidationMissingMandatoryProperty,
        ResponseTooLarge,
        Indexing,
        Unindexable,
        ChatReadFailure,
        LaunchFailed,
        InputWriteFailed,
        Decoding,
    };

    Kind kind = Kind::FileReadUnknown;
    QString description;
    std::optional<CodexChatReadFailure> chatReadFailure;

    static CodexError make(Kind kind, QString description = {});
    static CodexError cancelled();
    static CodexError decoding(QString description);
    static CodexError fromChatReadFailure(CodexChatReadFailure failure);
    // What an empty result reads as: an unknown failure.
    static CodexError emptyResult() { return make(Kind::FileReadUnknown, QStringLiteral("no result")); }

    bool isCancelled() const { return kind == Kind::Cancelled; }
    // The failure record's text for ChatReadFailure; otherwise description.
    QString errorDescription() const;
};

QString codexErrorKindName(CodexError::Kind kind);
