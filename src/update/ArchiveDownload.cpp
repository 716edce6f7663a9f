/*
 * Writes downloaded bytes to a file descriptor on a serial pool, hashes them with SHA-256 on the
 * way, and reports size and hash at the end. write() queues each chunk and counts it as pending;
 * its completion lowers the count back on this object's thread and may emit drained(). finish()
 * comes after the last write() and queues the close behind them all.
 */
#include "update/ArchiveDownload.h"

#include "platform/FileDescriptor.h"
#include "platform/LocalFile.h"
#include "platform/PoolJob.h"

#include <QCryptographicHash>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent>
#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

// Touched only by the file queue's one thread, one task after another.
struct ArchiveDownload::State {
    explicit State(int descriptor) : fd(descriptor) {}
    FileDescriptor fd;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    qint64 written = 0;
    int error = 0;
};

ArchiveDownload::ArchiveDownload(int fd, QThreadPool& files, QObject* parent)
    : HttpBodySink(parent), m_state(std::make_shared<State>(fd)), m_files(files) {
}

ArchiveDownload::~ArchiveDownload() = default;

bool ArchiveDownload::ready() const {
    // The limit is advice to the sender and not a cap: write() still takes a chunk beyond it.
    return m_error == 0 && m_pending < kMaxPendingBytes;
}

void ArchiveDownload::write(QByteArray bytes) {
    if (m_error != 0 || bytes.isEmpty())
        return;
    const qint64 size = bytes.size();
    m_pending += size;
    m_received += size;
    // The job shares the state and holds no pointer to this object, so queued writes can outlive
    // it.
    const QFuture<int> written = QtConcurrent::run(&m_files, [state = m_state, bytes = std::move(bytes)] {
        if (state->error == 0) {
            if (LocalFile::writeAll(state->fd.get(), bytes.constData(), bytes.size())) {
                // Hashed only after the whole chunk is written, so hash and count cover the same
                // bytes.
                state->hash.addData(bytes);
                state->written += bytes.size();
            } else {
                // Zero would read as success, so an unset errno becomes EIO.
                state->error = errno != 0 ? errno : EIO;
            }
        }
        return state->error;
    });
    // The watcher goes with this object, so a write that ends after it reaches nobody.
    auto* watcher = new QFutureWatcher<int>(this);
    connect(watcher, &QFutureWatcher<int>::finished, this, [this, watcher, size] {
        watcher->deleteLater();
        // Taken before the count falls, so that drained() comes only when the limit is crossed.
        // After a failure each finished write emits it, so a waiting sender hears of it.
        const bool wasReady = ready();
        m_pending -= size;
        if (m_error == 0)
            m_error = watcher->result();
        if (failed() || (!wasReady && ready()))
            emit drained();
    });
    watcher->setFuture(written);
    emit progressed(m_received);
}

QCoro::Task<Result<ArchiveDownload::Written, UpdateError>> ArchiveDownload::finish() {
    // The queue is serial: this runs after every write handed over. Named, not a temporary: GCC 12
    // mishandles temporaries with captures inside a co_await expression.
    PoolJob<int> closed(m_files, [state = m_state] {
        // The close is tried even after a failed write, but the first error is the one reported. A
        // close can itself bring up a delayed write error.
        if (!state->fd.close() && state->error == 0)
            state->error = errno;
        return state->error;
    });
    const int error = co_await closed;
    if (error != 0) {
        const auto code =
            error == ENOSPC || error == EDQUOT ? UpdateError::DiskFull : UpdateError::StagingNotWritable;
        co_return UpdateError::make(code, QStringLiteral("cannot write the archive: ") +
                                              QString::fromLocal8Bit(std::strerror(error)));
    }
    // The close was the last job, so the state can be read on this thread.
    co_return Written{m_state->written, m_state->hash.result().toHex()};
}
