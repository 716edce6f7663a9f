/*
 * Turns the bytes of a connection into one response by way of a state machine that keeps its place
 * between calls. feed() appends to m_buffer and runs the current state until it needs more bytes,
 * finishes or fails. readHead() collects lines and parseHead() picks the state that matches the
 * body's framing. The remaining states move body bytes out of the buffer and count them in
 * m_taken. finish() must be called when the connection closes, since a body without a declared
 * length ends only there.
 */
#include "platform/HttpResponseReader.h"

#include <QRegularExpression>

namespace {

// Stricter than toLongLong(), which would also take a sign: "+5" and an empty value are refused
// here.
bool isDigits(QByteArrayView text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Returns false so that callers can fail and return in one statement. The state is tested before
// it is overwritten, since only a failure in the head clears the status.
bool HttpResponseReader::fail(Fault fault, QString why) {
    if (m_state == State::Head)
        m_status = 0; // a head that failed has no status
    m_state = State::Failed;
    m_fault = fault;
    m_error = std::move(why);
    m_buffer.clear();
    return false;
}

std::optional<QByteArray> HttpResponseReader::header(QByteArrayView name) const {
    for (const auto& [field, value] : m_fields) {
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// After a first chunk of 100 bytes and 30 bytes of a second one of 50, m_taken is 130 and m_left
// 20, which gives 150.
qint64 HttpResponseReader::announcedBodyBytes() const {
    return m_taken + (m_state == State::Sized || m_state == State::ChunkData ? m_left : 0);
}

// The next line (without its CR LF) when a whole one has arrived; false when more is needed, or, past bound
// bytes, with the reader failed for overflow.
bool HttpResponseReader::takeLine(QByteArray* line, qsizetype bound, Fault overflow, const char* what) {
    const qsizetype end = m_buffer.indexOf('\n');
    // The bound counts the line end: with 1024, the longest line is 1022 characters plus CR LF. An
    // unfinished line fails as soon as the buffer outgrows the bound, so a peer that sends no line
    // end cannot make it grow on. Callers tell failure from waiting by m_state, as both return
    // false.
    if (end < 0 || end + 1 > bound) {
        if (end >= 0 || m_buffer.size() > bound)
            fail(overflow, QStringLiteral("%1 past its bound").arg(QLatin1String(what)));
        return false;
    }
    *line = m_buffer.left(end);
    if (line->endsWith('\r'))
        line->chop(1);
    m_buffer.remove(0, end + 1);
    return true;
}

// Each pass handles one state; continue goes on with the bytes left over, so a single call may
// take in the head and several chunks. body may already have gained bytes when a later chunk makes
// the call return false.
bool HttpResponseReader::feed(QByteArrayView data, QByteArray* body) {
    if (m_state == State::Failed)
        return false;
    if (m_state == State::Done)
        return true; // the connection closes after the response; whatever follows is not read
    m_buffer.append(data);
    QByteArray line;
    for (;;) {
        switch (m_state) {
        case State::Head:
            if (!readHead())
                return m_state != State::Failed;
            continue;
        case State::Sized:
        case State::ChunkData: {
            const qsizetype n = qsizetype(std::min<qint64>(m_left, m_buffer.size()));
            body->append(m_buffer.constData(), n);
            m_buffer.remove(0, n);
            m_left -= n;
            m_taken += n;
            if (m_left > 0)
                return true;
            // A chunk's data is followed by a line end of its own, which must be consumed before
            // the next size line.
            m_state = m_state == State::Sized ? State::Done : State::ChunkEnd;
            continue;
        }
        case State::UntilClose:
            body->append(m_buffer);
            m_taken += m_buffer.size();
            m_buffer.clear();
            return true;
        case State::Chunk: {
            if (!takeLine(&line, kMaxLineBytes, Fault::Malformed, "a chunk size line"))
                return m_state != State::Failed;
            const qsizetype extension = line.indexOf(';');
            // A line "1a;x=1" is cut to "1a", which is 26 bytes; the extension is ignored.
            const QByteArray size = (extension < 0 ? line : line.left(extension)).trimmed();
            bool ok = false;
            // Fifteen hex digits always fit a qint64. A longer size leaves ok false and is refused
            // below.
            m_left = size.size() <= 15 ? size.toLongLong(&ok, 16) : 0;
            // toLongLong() accepts a sign, so "+5" has to be turned away separately.
            if (!ok || size.startsWith('-') || size.startsWith('+'))
                return fail(Fault::Malformed, QStringLiteral("a chunk without a size"));
            m_state = m_left == 0 ? State::Trailer : State::ChunkData;
            // The head's count is reused for the trailer, which thus starts with the full bound.
            m_headBytes = 0;
            continue;
        }
        case State::ChunkEnd:
            if (!takeLine(&line, kMaxLineBytes, Fault::Malformed, "the end of a chunk"))
                return m_state != State::Failed;
            if (!line.isEmpty())
                return fail(Fault::Malformed, QStringLiteral("a chunk longer than its size"));
            m_state = State::Chunk;
            continue;
        case State::Trailer:
            if (!takeLine(&line, m_maxHeadBytes - m_headBytes, Fault::Malformed, "the trailer"))
                return m_state != State::Failed;
            m_headBytes += line.size() + 2;
            if (line.isEmpty())
                m_state = State::Done;
            continue;
        case State::Done:
            m_buffer.clear();
            return true;
        case State::Failed:
            return false;
        }
    }
}

// Takes the lines of a head up to its empty line, then decides how the body is framed. Body bytes that came with
// the head stay in the buffer for the body's state.
bool HttpResponseReader::readHead() {
    QByteArray line;
    for (;;) {
        // False means either more bytes are needed or the head failed. Lines already taken wait in
        // m_headLines, so the next feed() resumes where this one stopped.
        if (!takeLine(&line, m_maxHeadBytes - m_headBytes, Fault::TooLarge, "the response head"))
            return false;
        // Adds two for the line end even when it was a bare LF. The count is not reset between
        // interim heads, so they share one bound with the final head.
        m_headBytes += line.size() + 2;
        if (!line.isEmpty()) {
            m_headLines.append(line);
            continue;
        }
        if (m_headLines.isEmpty())
            continue; // a blank line before the status line is tolerated
        // The exchange empties m_headLines, so the head after an interim answer starts afresh.
        if (!parseHead(std::exchange(m_headLines, {})))
            return false;
        if (m_status >= 200)
            return true;
        // 101 would hand the connection to another protocol, so no final answer could follow it.
        // Eight interim answers are skipped; the ninth fails.
        if (m_status == 101 || ++m_interim > kMaxInterim)
            return fail(Fault::Malformed, QStringLiteral("an interim answer %1").arg(m_status));
        m_fields.clear(); // the real answer follows
    }
}

bool HttpResponseReader::parseHead(const QList<QByteArray>& lines) {
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/1\\.[01] ([0-9]{3})( .*)?$"));
    const QRegularExpressionMatch match = statusLine.match(QString::fromLatin1(lines.first()));
    m_status = match.hasMatch() ? match.captured(1).toInt() : 0;
    // Below 100 is no status at all, not an interim answer to skip.
    if (m_status < 100)
        return fail(Fault::Malformed, QStringLiteral("not an HTTP/1.x answer"));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& field = lines[i];
        const qsizetype colon = field.indexOf(':');
        // A colon at 0 means an empty name; a leading blank marks a folded continuation line,
        // which is not supported.
        if (colon <= 0 || field.startsWith(' ') || field.startsWith('\t'))
            return fail(Fault::Malformed, QStringLiteral("a malformed header field"));
        m_fields.append({field.left(colon).trimmed(), field.mid(colon + 1).trimmed()});
    }
    if (m_status < 200)
        return true;

    std::optional<QByteArray> length;
    for (const auto& [name, value] : m_fields) {
        if (name.compare("content-length", Qt::CaseInsensitive) != 0)
            continue;
        // Eighteen digits always fit a qint64. A repeated field is accepted only with identical
        // text: "5" twice passes, "5" and "05" do not.
        if (!isDigits(value) || value.size() > 18 || (length && *length != value))
            return fail(Fault::Malformed, QStringLiteral("a malformed Content-Length"));
        length = value;
    }
    // Chunked framing takes precedence over a Content-Length, and m_length then stays unset.
    if (const std::optional<QByteArray> coding = header("transfer-encoding")) {
        if (coding->compare("chunked", Qt::CaseInsensitive) != 0)
            return fail(Fault::Malformed, QStringLiteral("a transfer coding other than chunked: %1")
                                              .arg(QLatin1String(coding->left(40))));
        m_state = State::Chunk;
        return true;
    }
    // These answers have no body even when they state a length, so waiting for one would hang
    // until the connection closed.
    if (m_status == 204 || m_status == 304) {
        m_state = State::Done;
        return true;
    }
    if (length) {
        m_length = length->toLongLong();
        m_left = *m_length;
        m_state = m_left == 0 ? State::Done : State::Sized;
        return true;
    }
    m_state = State::UntilClose;
    return true;
}

// Closing completes only a body that runs to the end of the connection. An earlier failure keeps
// its own fault and text.
bool HttpResponseReader::finish() {
    if (m_state == State::UntilClose)
        m_state = State::Done;
    if (m_state == State::Done)
        return true;
    if (m_state != State::Failed)
        fail(Fault::CutShort, QStringLiteral("the connection ended before the response did"));
    return false;
}
