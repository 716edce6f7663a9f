/*
 * Turns protocol lines into recogniser calls and JSON answers. LineReader cuts a descriptor's
 * bytes into bounded lines; parseTerms checks the hot-word line, and handle routes the later ones
 * by command, passing "feed" on to feed(). A refused request still returns Outcome::Continue,
 * while Outcome::Failed comes only from a Recognizer call that returned false. m_samples adds up
 * across feeds and goes back to zero at "reset", so the length limit holds for the recording and
 * not for one line.
 */
#include "Engine.h"

#include "platform/WholeNumber.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace {

// Compact JSON has no raw line feed (one inside a string is escaped), so an object stays a single
// protocol line.
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray refusal(qint64 id, const char* why) {
    return compact({{QStringLiteral("id"), double(id)}, {QStringLiteral("error"), QLatin1String(why)}});
}

// The limit counts UTF-8 bytes, not characters: 40 CJK characters of three bytes each make exactly
// 120 and pass, 41 do not. Line breaks are refused because hotwordLines writes one word a line,
// where a break would split the term in two.
bool acceptableTerm(const QString& term) {
    if (term.isEmpty() || term.toUtf8().size() > Engine::kMaxTermBytes)
        return false;
    return std::none_of(term.begin(), term.end(), [](QChar c) {
        return c == u'\n' || c == u'\r' || c == u'\0' || c == u':' || c == u'/';
    });
}

} // namespace

std::optional<QStringList> Engine::parseTerms(const QByteArray& line, QString* error) {
    const QJsonDocument document = QJsonDocument::fromJson(line);
    const QJsonValue terms = document.object().value(QStringLiteral("terms"));
    if (!document.isObject() || !terms.isArray()) {
        *error = QStringLiteral("the first line must be {\"terms\": [...]}");
        return std::nullopt;
    }
    const QJsonArray array = terms.toArray();
    if (array.size() > kMaxTerms) {
        *error = QStringLiteral("more than %1 hot words").arg(kMaxTerms);
        return std::nullopt;
    }
    QStringList list;
    for (const QJsonValue& term : array) {
        // One bad term refuses the whole list. An empty array is accepted and gives an empty list,
        // not nullopt.
        if (!term.isString() || !acceptableTerm(term.toString())) {
            *error =
                QStringLiteral("a hot word is empty, longer than 120 bytes or holds a forbidden character");
            return std::nullopt;
        }
        list.append(term.toString());
    }
    return list;
}

QByteArray Engine::readyLine() {
    return compact({{QStringLiteral("ready"), true}});
}

Engine::Outcome Engine::handle(const QByteArray& line, QByteArray* reply) {
    reply->clear();
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return Outcome::Continue;
    const QJsonObject object = document.object();
    const std::optional<qint64> id = wholeNumber(object.value(QStringLiteral("id")));
    const QJsonValue command = object.value(QStringLiteral("command"));
    // Without a whole-number id there is nothing to address an answer to, so the line is dropped
    // silently.
    if (!id || !command.isString())
        return Outcome::Continue;
    const QString name = command.toString();
    QString text;
    if (name == QLatin1String("feed"))
        return feed(*id, object.value(QStringLiteral("pcm")), reply);
    if (name == QLatin1String("reset")) {
        // Gives the next recording the full budget of 9,760,000 samples (16,000 × 610).
        m_samples = 0;
        if (!m_recognizer.reset())
            return Outcome::Failed;
    } else if (name == QLatin1String("partial")) {
        if (!m_recognizer.partialText(&text))
            return Outcome::Failed;
        *reply = compact({{QStringLiteral("id"), double(*id)},
                          {QStringLiteral("command"), QStringLiteral("partial")},
                          {QStringLiteral("text"), text}});
        return Outcome::Continue;
    } else if (name == QLatin1String("finalize")) {
        // Shares the reply below with "reset", for which text is still empty.
        if (!m_recognizer.finalText(&text))
            return Outcome::Failed;
    } else {
        *reply = refusal(*id, "unknown command");
        return Outcome::Continue;
    }
    *reply = compact({{QStringLiteral("id"), double(*id)}, {QStringLiteral("text"), text}});
    return Outcome::Continue;
}

Engine::Outcome Engine::feed(qint64 id, const QJsonValue& pcm, QByteArray* reply) {
    if (!pcm.isArray()) {
        *reply = refusal(id, "feed without pcm");
        return Outcome::Continue;
    }
    const QJsonArray values = pcm.toArray();
    if (values.size() > kMaxFeedSamples) {
        *reply = refusal(id, "a feed carries at most 16000 samples");
        return Outcome::Continue;
    }
    if (m_samples + values.size() > kMaxRecordingSamples) {
        *reply = refusal(id, "the recording is too long");
        return Outcome::Continue;
    }
    // Converted in full before the count or the recogniser is touched, so a bad value halfway
    // through refuses the feed without half of it being heard.
    std::vector<float> samples;
    samples.reserve(size_t(values.size()));
    for (const QJsonValue& value : values) {
        const std::optional<qint64> sample = wholeNumber(value);
        if (!sample || *sample < -32768 || *sample > 32767) {
            *reply = refusal(id, "pcm holds signed 16-bit samples");
            return Outcome::Continue;
        }
        // Scales to the [-1, 1] that accept() expects: -32768 becomes -1.0, 16384 becomes 0.5.
        samples.push_back(float(*sample) / 32768.0f);
    }
    m_samples += values.size();
    return m_recognizer.accept(samples) ? Outcome::Continue : Outcome::Failed;
}

LineReader::Read LineReader::next(QByteArray* line) {
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end >= 0) {
            const bool skipped = m_skipping;
            *line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            m_skipping = false;
            if (skipped)
                continue; // the tail of a refused line
            // Reached when the chunk that passed the bound also brought the line feed; the line is
            // already out of the buffer, so nothing is left to skip.
            if (line->size() > Engine::kMaxLineBytes) {
                line->clear();
                return Read::TooLong;
            }
            return Read::Line;
        }
        if (m_buffer.size() > Engine::kMaxLineBytes) {
            // Past the bound without a line feed: refuse the line, drop what came and skip the rest of it.
            m_buffer.clear();
            // Only the first overrun of a line is reported: a 3 MiB line empties the buffer more
            // than once but gives one TooLong, and m_skipping stays set until its line feed
            // arrives.
            if (!m_skipping) {
                m_skipping = true;
                return Read::TooLong;
            }
        }
        char chunk[65536];
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Read::Failed;
        if (n == 0)
            return Read::End;
        m_buffer.append(chunk, n);
    }
}
