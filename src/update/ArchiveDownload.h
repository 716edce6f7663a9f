#pragma once

#include "platform/HttpBodySink.h"
#include "platform/Result.h"
#include "update/UpdateError.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>

#include <memory>

class QThreadPool;

// Writes a downloading archive to its staged file and hashes it on the way, both on the serial file queue:
// the main thread only hands the bytes over, and the exchange waits while more than kMaxPendingBytes are
// still queued. Main thread.
class ArchiveDownload final : public HttpBodySink {
    Q_OBJECT
public:
    static constexpr qint64 kMaxPendingBytes = 1024 * 1024;

    struct Written {
        qint64 bytes = 0;
        QByteArray sha256; // lower-case hex
    };

    // fd: the staged archive, open for writing; it is closed by finish() (or when nothing needs it any more).
    ArchiveDownload(int fd, QThreadPool& files, QObject* parent = nullptr);
    ~ArchiveDownload() override;

    void write(QByteArray bytes) override;
    bool ready() const override;
    bool failed() const override { return m_error != 0; }
    // Bytes handed over so far.
    qint64 received() const { return m_received; }

    // Once the body has ended: waits for the queued writes and closes the file; the bytes written and their
    // digest, or why writing failed (DiskFull, StagingNotWritable).
    QCoro::Task<Result<Written, UpdateError>> finish();

signals:
    void progressed(qint64 received);

private:
    struct State;

    std::shared_ptr<State> m_state;
    QThreadPool& m_files;
    qint64 m_pending = 0;
    qint64 m_received = 0;
    int m_error = 0;
};
