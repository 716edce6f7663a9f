/*
 * Records PCM to disk through a one-thread pool. create() opens the file and writes a header for
 * zero bytes, append() queues samples to go after it, and close() queues the rewrite of the header
 * with the final length. Jobs hold the shared State rather than own the WaveFile, so queued work
 * does not depend on the object staying alive. The first write error sticks in State: it stops
 * later writes and makes close() answer false.
 */
#include "platform/WaveFile.h"

#include "platform/FileDescriptor.h"
#include "platform/PoolJob.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Used by the queued jobs alone; with one writer thread they do not overlap, so there is no lock.
struct WaveFile::State {
    FileDescriptor fd;
    quint32 dataBytes = 0;
    int error = 0;
};

namespace {

// One writer for every recording: appends and closes run in the order they were queued.
QThreadPool& writer() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        made->setExpiryTimeout(-1);
        return made;
    }();
    return *pool;
}

void putLE(QByteArray& out, quint32 value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

QByteArray header(quint32 dataBytes) {
    QByteArray h;
    h.append("RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, so 32000 bytes of
    // samples give 32036.
    putLE(h, 36 + dataBytes, 4);
    h.append("WAVEfmt ");
    putLE(h, 16, 4);                  // fmt chunk size
    putLE(h, 1, 2);                   // linear PCM
    putLE(h, 1, 2);                   // channels
    putLE(h, WaveFile::kRate, 4);     // samples per second
    putLE(h, WaveFile::kRate * 2, 4); // bytes per second
    putLE(h, 2, 2);                   // bytes per frame
    putLE(h, 16, 2);                  // bits per sample
    h.append("data");
    putLE(h, dataBytes, 4);
    return h;
}

bool writeAt(int fd, const QByteArray& bytes, off_t offset, int* error) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // pwrite may write less than asked, so the loop goes on from done. The explicit offset
        // lets the header be rewritten without seeking.
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// Runs on the writer.
void closeFile(WaveFile::State* s) {
    // A failed append has already closed the file, so the close() that follows finds nothing to
    // do.
    if (!s->fd)
        return;
    if (s->error == 0)
        writeAt(s->fd.get(), header(s->dataBytes), 0, &s->error);
    if (!s->fd.close() && s->error == 0)
        s->error = errno;
}

} // namespace

WaveFile::WaveFile(QString path, std::shared_ptr<State> state)
    : m_path(std::move(path)), m_state(std::move(state)) {
}

WaveFile::~WaveFile() {
    close();
}

QCoro::Task<WaveFile::Made> WaveFile::create(QString path) {
    auto state = std::make_shared<State>();
    PoolJob<int> opened(writer(), [state, path]() -> int {
        const QByteArray name = path.toLocal8Bit();
        FileDescriptor fd(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd)
            return errno;
        int error = 0;
        if (!writeAt(fd.get(), header(0), 0, &error)) {
            // A file left behind would make a second try at this path fail on O_EXCL.
            fd.reset();
            ::unlink(name.constData());
            return error;
        }
        state->fd = std::move(fd);
        return 0;
    });
    const int error = co_await opened;
    Made made;
    if (error != 0) {
        made.error = error;
        co_return made;
    }
    made.file.reset(new WaveFile(path, state));
    co_return made;
}

void WaveFile::append(QList<qint16> samples) {
    if (m_closing || samples.isEmpty())
        return;
    QPointer<WaveFile> self(this);
    std::shared_ptr<State> state = m_state;
    (void)QtConcurrent::run(&writer(), [state, samples, self] {
        if (!state->fd || state->error != 0)
            return;
        QByteArray bytes;
        bytes.reserve(samples.size() * 2);
        for (qint16 s : samples)
            putLE(bytes, quint16(s), 2);
        // dataBytes also gives the write position: after 1600 samples (3200 bytes) the next write
        // starts at 44 + 3200 = 3244. It grows only when the whole block was written.
        if (writeAt(state->fd.get(), bytes, off_t(kHeaderBytes) + state->dataBytes, &state->error)) {
            state->dataBytes += quint32(bytes.size());
            return;
        }
        const int error = state->error;
        closeFile(state.get());
        // failed() is emitted from the application object's thread, and self is checked there
        // because the WaveFile may be gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, error] {
                if (self)
                    emit self->failed(error);
            },
            Qt::QueuedConnection);
    });
}

QFuture<bool> WaveFile::close() {
    if (m_closing)
        return m_closed;
    // Set before queueing, so later append() calls are dropped and a second close() gets the same
    // future.
    m_closing = true;
    std::shared_ptr<State> state = m_state;
    m_closed = QtConcurrent::run(&writer(), [state] {
        closeFile(state.get());
        return state->error == 0;
    });
    return m_closed;
}
