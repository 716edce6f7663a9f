#pragma once

// The engine's side of its protocol: one JSON object per line on standard input and output.
//
// In: first {"terms": [...]} (the hot words), then {"id": n, "command": c} with c one of "reset", "feed" (with
// "pcm": up to 16,000 signed 16-bit samples, 16 kHz mono), "partial", "finalize".
// Out: {"ready": true} once the models are loaded; {"id": n, "text": ""} for "reset"; {"id": n, "command":
// "partial", "text": …} for "partial"; {"id": n, "text": …} for "finalize"; nothing for an accepted "feed"; and
// {"id": n, "error": …} for a refused "feed" or an unknown command.
//
// Bounds: a line over 1 MiB is refused unread; a "feed" over 16,000 samples, or past 610 s of recording, is
// refused; a line that is not such an object gets no answer. None of them ends the engine.

#include "Recognizer.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

class Engine {
public:
    static constexpr qsizetype kMaxLineBytes = 1024 * 1024;
    static constexpr int kMaxFeedSamples = 16000;
    static constexpr qint64 kMaxRecordingSamples = 16000LL * 610;
    static constexpr int kMaxTerms = 2048;
    static constexpr int kMaxTermBytes = 120;

    explicit Engine(Recognizer& recognizer) : m_recognizer(recognizer) {}

    enum class Outcome {
        Continue,
        Failed, // the recogniser gave up; error() says why
    };
    // reply is cleared, then set when the line gets one (without the line feed).
    Outcome handle(const QByteArray& line, QByteArray* reply);
    QString error() const { return m_recognizer.error(); }

    // The terms line, checked by the hot-word rule; none with error set when it is not one.
    static std::optional<QStringList> parseTerms(const QByteArray& line, QString* error);
    static QByteArray readyLine();

private:
    Outcome feed(qint64 id, const QJsonValue& pcm, QByteArray* reply);

    Recognizer& m_recognizer;
    qint64 m_samples = 0;
};

// Lines from a descriptor, each at most Engine::kMaxLineBytes; a longer one is skipped through its line feed.
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) {}
    enum class Read { Line, TooLong, End, Failed };
    Read next(QByteArray* line);

private:
    int m_fd;
    QByteArray m_buffer;
    bool m_skipping = false;
};
