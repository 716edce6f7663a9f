/*
 * Carries a child's output to a reader thread through a pipe, with an eventfd beside it that wakes
 * a blocked reader. read() polls both descriptors without a time limit, and interrupt() sets a
 * flag and then signals the eventfd.
 */
#include "platform/OutputPipe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

OutputPipe::OutputPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        m_error = errno;
        return;
    }
    m_read.reset(ends[0]);
    m_write.reset(ends[1]);
    m_wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_wake)
        m_error = errno;
}

void OutputPipe::closeChildEnd() {
    m_write.reset();
}

void OutputPipe::interrupt() {
    // The flag goes first, as a woken reader checks it right after poll(). The eventfd is not read
    // back, so it stays readable.
    m_interrupted.store(true);
    if (m_wake) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake.get(), &one, sizeof one);
    }
}

OutputPipe::Read OutputPipe::read(QByteArray* into, qint64 maxBytes) {
    if (!ok()) {
        m_errorString = QString::fromLocal8Bit(std::strerror(m_error));
        return Read::Failed;
    }
    for (;;) {
        if (m_interrupted.load())
            return Read::Interrupted;
        pollfd fds[2] = {{m_read.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            m_errorString = QString::fromLocal8Bit(std::strerror(errno));
            return Read::Failed;
        }
        if (m_interrupted.load())
            return Read::Interrupted;
        // A hang-up goes on to read(), which returns 0 once the pipe is empty.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char chunk[65536];
        // Asking for 0 bytes would look like the end, so at least 1 is read; 100000 is cut to
        // 65536.
        const qint64 room = std::clamp<qint64>(maxBytes, 1, qint64(sizeof chunk));
        const ssize_t n = ::read(m_read.get(), chunk, size_t(room));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_errorString = QString::fromLocal8Bit(std::strerror(errno));
            return Read::Failed;
        }
        if (n == 0)
            return Read::End;
        into->append(chunk, n);
        return Read::Data;
    }
}
