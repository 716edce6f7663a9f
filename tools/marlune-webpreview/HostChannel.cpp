/*
 * Turns the host's byte stream into signals, one per complete header, page or resize command. The
 * notifier wakes readAvailable(), which appends each chunk to m_buffer; takeLines() then cuts off
 * whatever is complete, and takeLine() checks it against m_step. The step moves from Header
 * through Length and Page to Commands, and Done is final. Since partial input waits in m_buffer,
 * it does not matter how reads split the stream.
 */
#include "HostChannel.h"

#include <QList>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// "<a> <b> <c>…" as unsigned numbers; false unless there are exactly count of them.
bool numbers(const QByteArray& text, int count, QList<quint64>* out) {
    // Splitting keeps empty parts, so a trailing space in "800 600 " makes three parts and fails a
    // count of two.
    const QList<QByteArray> parts = text.split(' ');
    if (parts.size() != count)
        return false;
    for (const QByteArray& part : parts) {
        bool ok = false;
        const quint64 value = part.toULongLong(&ok);
        if (!ok || part.isEmpty() || part.startsWith('+') || part.startsWith('-'))
            return false;
        out->append(value);
    }
    return true;
}

// The upper bound also lets callers narrow both values to int without loss.
bool size(quint64 width, quint64 height) {
    return width >= 1 && height >= 1 && width <= 16384 && height <= 16384;
}

} // namespace

HostChannel::HostChannel(FileDescriptor fd, QObject* parent)
    : QObject(parent), m_fd(std::move(fd)),
      m_notifier(new QSocketNotifier(m_fd.get(), QSocketNotifier::Read, this)) {
    ::fcntl(m_fd.get(), F_SETFL, ::fcntl(m_fd.get(), F_GETFL) | O_NONBLOCK);
    connect(m_notifier, &QSocketNotifier::activated, this, &HostChannel::readAvailable);
}

// Drains the descriptor until it would block. Zero bytes or a read error ends the conversation,
// and the notifier is switched off because a closed descriptor would keep waking it.
void HostChannel::readAvailable() {
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(m_fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            m_notifier->setEnabled(false);
            // After malformed() the step is already Done, so ended() does not follow it.
            if (m_step != Step::Done) {
                m_step = Step::Done;
                emit ended();
            }
            return;
        }
        if (m_step == Step::Done)
            continue;
        m_buffer.append(chunk, got);
        if (!takeLines())
            return;
    }
}

// Consumes what the buffer holds; false once the conversation is over.
bool HostChannel::takeLines() {
    for (;;) {
        if (m_step == Step::Done)
            return false;
        if (m_step == Step::Page) {
            // A length of 0 passes at once and emits an empty page; bytes beyond the page stay
            // buffered as commands.
            if (m_buffer.size() < m_pageLength)
                return true;
            const QByteArray html = m_buffer.left(m_pageLength);
            m_buffer.remove(0, m_pageLength);
            m_step = Step::Commands;
            emit page(html);
            continue;
        }
        const qsizetype end = m_buffer.indexOf('\n');
        if (end < 0) {
            // Without a newline, 256 bytes may still wait for one, but 257 cannot become a valid
            // line.
            if (m_buffer.size() > kMaxLine)
                fail("line too long");
            return m_step != Step::Done;
        }
        if (end > kMaxLine) {
            fail("line too long");
            return false;
        }
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (!takeLine(line))
            return false;
    }
}

bool HostChannel::takeLine(const QByteArray& line) {
    QList<quint64> v;
    switch (m_step) {
    case Step::Header:
        if (!numbers(line, 3, &v) || v[0] == 0 || !size(v[1], v[2])) {
            fail("bad header");
            return false;
        }
        m_step = Step::Length;
        emit header(v[0], int(v[1]), int(v[2]));
        return true;
    case Step::Length:
        if (!numbers(line, 1, &v) || v[0] > quint64(kMaxPage)) {
            fail("bad page length");
            return false;
        }
        m_pageLength = qsizetype(v[0]);
        m_step = Step::Page;
        return true;
    case Step::Commands:
        // "resize " is seven bytes, so "resize 800 600" leaves "800 600" to parse.
        if (!line.startsWith("resize ") || !numbers(line.mid(7), 2, &v) || !size(v[0], v[1])) {
            fail("bad command");
            return false;
        }
        emit resize(int(v[0]), int(v[1]));
        return true;
    case Step::Page:
    case Step::Done:
        break;
    }
    return false;
}

void HostChannel::fail(const QByteArray& why) {
    // Done is set before the signal, so receivers find the conversation already closed.
    m_step = Step::Done;
    m_buffer.clear();
    emit malformed(why);
}
