#include "platform/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

void FileDescriptor::reset(int fd) {
    const int old = std::exchange(m_fd, fd);
    if (old >= 0)
        ::close(old);
}

bool FileDescriptor::close() {
    const int fd = release();
    // Linux releases the descriptor even when close is interrupted: it is never closed twice.
    return fd < 0 || ::close(fd) == 0 || errno == EINTR;
}
