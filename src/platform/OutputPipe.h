#pragma once

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <atomic>

// A pipe for a long-lived child's standard output (ChildProcess::Stream::Fd) whose read end a worker thread of
// this process reads with blocking reads, while the writes to the child go on from another thread. interrupt(),
// from any thread, wakes a read and makes every later one return at once.
//
//     OutputPipe pipe;                       // check ok()
//     options.output = ChildProcess::Stream::Fd;
//     options.outputFd = pipe.childEnd();
//     child.start(options);
//     pipe.closeChildEnd();                  // or the end of the child's output is never seen
//     … on the reader thread: while (pipe.read(&buffer, 65536) == OutputPipe::Read::Data) …
class OutputPipe {
public:
    OutputPipe();
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    bool ok() const { return m_read && m_wake; }
    // errno of the failed pipe2 or eventfd call; 0 when ok().
    int error() const { return m_error; }
    int childEnd() const { return m_write.get(); }
    void closeChildEnd();

    enum class Read {
        Data,        // at least one byte was appended
        End,         // every writer closed its end
        Interrupted, // interrupt() was called
        Failed,      // errorString()
    };
    // Waits for output and appends what one read brings, at most maxBytes.
    Read read(QByteArray* into, qint64 maxBytes);
    QString errorString() const { return m_errorString; }
    void interrupt();
    bool isInterrupted() const { return m_interrupted.load(); }

private:
    FileDescriptor m_read;
    FileDescriptor m_write;
    FileDescriptor m_wake;
    int m_error = 0;
    std::atomic<bool> m_interrupted{false};
    QString m_errorString;
};
