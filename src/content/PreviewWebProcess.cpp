/*
 * Talks to the page process over two pipes. The main thread queues input as byte arrays, which
 * drive() writes from the helper thread; answers come back through a socket notifier and move the
 * state from Starting to Ready to Loaded. The window line goes first, then at "ready" the page's
 * length and the page, then resizes. Any break in that order, a silence before the page has loaded
 * or the end of the process leads to fail(), after which nothing more is accepted.
 */
#include "content/PreviewWebProcess.h"

#include "platform/BesideExecutable.h"
#include "platform/ChildProcess.h"
#include "platform/Log.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

// output is the answer pipe's write end: the started child has its own copy and this one is closed, so the pipe
// ends when the child goes.
void PreviewWebProcess::drive(Thread& thread, const ChildProcess::Options& options, FileDescriptor output) {
    ChildProcess& child = thread.child;
    const bool ok = child.start(options);
    output.reset();
    const qint64 pid = ok ? child.pid() : 0;
    if (!ok)
        qCWarning(lcApp) << "web preview process did not start:" << child.errorString();
    // The owner belongs to the main thread, so this thread never touches it directly and hands it
    // work through post().
    thread.post([pid, ok](PreviewWebProcess* owner) { owner->onStarted(pid, ok); });
    if (!ok)
        return;
    while (const std::optional<QByteArray> bytes = thread.next()) {
        // In slices, so the page is never copied whole into the child's queue.
        constexpr qsizetype kSlice = 64 * 1024;
        bool written = true;
        // Each slice has its own ten seconds, so a large page may take longer in all as long as it
        // moves: 150000 bytes go as 65536, 65536 and 18928.
        for (qsizetype at = 0; written && at < bytes->size(); at += kSlice)
            written =
                child.write(QByteArrayView(*bytes).sliced(at, qMin(kSlice, bytes->size() - at))) &&
                child.flush(ChildProcess::Clock::now() + std::chrono::seconds(10)) == ChildProcess::Io::Done;
        if (!written) {
            // A cancelled child was stopped on purpose, so its broken write is not reported as a
            // failure.
            if (!child.isCancelled())
                thread.post([](PreviewWebProcess* owner) { owner->fail("its input stalled or closed"); });
            break;
        }
    }
    // Closed input is its cue to go; the grace covers a page process busy tearing down.
    child.end(std::chrono::milliseconds(1000));
}

PreviewWebProcess::PreviewWebProcess(quint64 windowId, QSize size, QByteArray html, Options options,
                                     QObject* parent)
    : QObject(parent), m_thread(std::make_shared<Thread>(this)), m_html(std::move(html)), m_size(size),
      m_sentSize(size) {
    m_silence.setSingleShot(true);
    m_silence.setInterval(options.silenceMs);
    connect(&m_silence, &QTimer::timeout, this, [this] { fail("it said nothing in time"); });
    int fds[2];
    if (m_html.size() > kMaxPage || ::pipe2(fds, O_CLOEXEC) != 0) {
        // Queued, because the creator can connect to failed() only after this constructor has
        // returned.
        QMetaObject::invokeMethod(
            this, [this] { fail("the page is too large or no pipe"); }, Qt::QueuedConnection);
        return;
    }
    // Non-blocking, since readAnswers() reads on the main thread until the pipe is empty.
    m_readFd.reset(fds[0]);
    FileDescriptor writeEnd(fds[1]);
    ::fcntl(m_readFd.get(), F_SETFL, ::fcntl(m_readFd.get(), F_GETFL) | O_NONBLOCK);
    m_answers = new QSocketNotifier(m_readFd.get(), QSocketNotifier::Read, this);
    connect(m_answers, &QSocketNotifier::activated, this, &PreviewWebProcess::readAnswers);

    ChildProcess::Options child;
    child.program =
        options.program.isEmpty() ? besideExecutable(QStringLiteral("marlune-webpreview")) : options.program;
    child.arguments = options.arguments;
    child.environment = options.environment;
    child.input = ChildProcess::Stream::Pipe;
    child.output = ChildProcess::Stream::Fd;
    // Only the number is passed here; writeEnd itself moves into the thread's function below,
    // which keeps the descriptor open until the child has started.
    child.outputFd = writeEnd.get();
    child.errors = ChildProcess::Stream::Null;
    child.endsWithParent = true;
    // Pushed before the thread starts, so it is the first line the process reads: window id, width
    // and height.
    m_thread->push(QByteArray::number(windowId) + ' ' + QByteArray::number(size.width()) + ' ' +
                   QByteArray::number(size.height()) + '\n');
    m_silence.start();
    Thread::start(m_thread, [child, output = std::move(writeEnd)](Thread& thread) mutable {
        drive(thread, child, std::move(output));
    });
}

PreviewWebProcess::~PreviewWebProcess() {
    // Wakes a write the page process does not take; the thread then ends and reaps it.
    m_thread->release();
    // Deleted here, while m_readFd is still open: left to the QObject destructor, the notifier
    // would outlive the descriptor it watches.
    delete m_answers;
}

void PreviewWebProcess::resize(QSize size) {
    m_size = size;
    // Before the page went out, the size goes with it.
    if (m_state == State::Starting || m_state == State::Failed || size == m_sentSize || !size.isValid())
        return;
    m_sentSize = size;
    send("resize " + QByteArray::number(size.width()) + ' ' + QByteArray::number(size.height()) + '\n');
}

void PreviewWebProcess::onStarted(qint64 pid, bool ok) {
    if (!ok) {
        fail("it could not start");
        return;
    }
    m_pid = pid;
    emit started(pid);
}

void PreviewWebProcess::send(QByteArray bytes) {
    m_thread->push(std::move(bytes));
}

void PreviewWebProcess::readAnswers() {
    char chunk[512];
    for (;;) {
        const ssize_t got = ::read(m_readFd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Zero is the end of the pipe. It counts as a failure even after the page has loaded, so a
        // process that dies later is noticed too.
        if (got <= 0) {
            m_answers->setEnabled(false);
            fail("it ended");
            return;
        }
        m_buffer.append(chunk, got);
        qsizetype end;
        while (m_state != State::Failed && (end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            takeAnswer(line);
        }
        if (m_state == State::Failed)
            return;
        // Complete lines are already taken out, so this measures only an unfinished one; 256 bytes
        // still wait for their newline, 257 fail.
        if (m_buffer.size() > kMaxLine) {
            fail("it wrote a line too long");
            return;
        }
    }
}

// Each answer is accepted in one state only: "loaded" before "ready", or a second "ready", fails
// like an unknown line.
void PreviewWebProcess::takeAnswer(const QByteArray& line) {
    if (line == "ready" && m_state == State::Starting) {
        m_state = State::Ready;
        // Started afresh, so the page gets the whole silence bound however long the process took
        // to get ready.
        m_silence.start();
        // The length tells the reader where the page ends and commands begin: <p>hi</p> is sent as
        // 9, a newline and those 9 bytes.
        send(QByteArray::number(m_html.size()) + '\n');
        send(std::exchange(m_html, {}));
        if (m_size != m_sentSize && m_size.isValid()) {
            m_sentSize = m_size;
            send("resize " + QByteArray::number(m_size.width()) + ' ' + QByteArray::number(m_size.height()) +
                 '\n');
        }
        emit ready();
    } else if (line == "loaded" && m_state == State::Ready) {
        m_state = State::Loaded;
        m_silence.stop();
        emit loaded();
    } else {
        fail(line == "failed" ? "it failed" : "it said something unexpected");
    }
}

void PreviewWebProcess::fail(const char* why) {
    // Several causes can follow one another, such as a timeout and then the closed pipe; the first
    // one is logged and failed() is emitted once.
    if (m_state == State::Failed)
        return;
    qCInfo(lcApp) << "web preview unavailable:" << why;
    m_state = State::Failed;
    m_silence.stop();
    if (m_answers)
        m_answers->setEnabled(false);
    m_thread->stop();
    // A receiver must not delete this object directly, as the callers, readAnswers() among them,
    // still read its members afterwards; deleteLater() is fine.
    emit failed();
}
