#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

// The one owner of an open file descriptor: closed when the owner goes, unless it was closed or let go before.
// Moves, never copies. A negative descriptor is none. Header-only, so every tool uses it without linking a
// library of the app (the web page process too). Async-signal-safe: reset() and close() call close(2) alone.
//
//     FileDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
//     if (!fd) return error(errno);
//     ... ::read(fd.get(), ...) ...
//     if (!fd.close()) return error(errno);   // where the close's result matters (a written file)
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }

    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    explicit operator bool() const { return isOpen(); }

    // The descriptor, no longer owned.
    int release() { return std::exchange(m_fd, -1); }
    // Closes the one held (its error ignored) and holds fd.
    void reset(int fd = -1) {
        const int old = std::exchange(m_fd, fd);
        if (old >= 0)
            ::close(old);
    }
    // Closes it now: false with errno set when the system reported an error other than an interruption (after
    // which the descriptor is gone all the same). True when none was held.
    bool close() {
        const int fd = release();
        // Linux releases the descriptor even when close is interrupted: it is never closed twice.
        return fd < 0 || ::close(fd) == 0 || errno == EINTR;
    }

private:
    int m_fd = -1;
};
