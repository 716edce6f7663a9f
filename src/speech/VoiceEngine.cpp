#include "speech/VoiceEngine.h"

#include "platform/BesideExecutable.h"
#include "platform/ChildProcess.h"
#include "platform/Log.h"
#include "platform/OutputPipe.h"
#include "speech/VoiceLocal.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QThreadPool>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <mutex>

// What the client shares with its two worker threads. The client may go away first: `owner` is cleared under
// the lock, and a worker only posts to a live owner (Qt drops what is still queued for a deleted one).
struct EngineChannel {
    ChildProcess child; // driven by the writer alone; cancel() and pid() from anywhere
    OutputPipe output;  // read by the reader alone
    QMutex mutex;
    VoiceEngine* owner = nullptr;               // guarded
    QByteArray inbox;                           // guarded: bytes for the writer
    std::optional<ChildProcess::Options> start; // guarded: a launch for the writer
    bool writerRunning = false;                 // guarded
    bool stopping = false;                      // guarded
    bool writeBroken = false;                   // guarded
    bool ended = false;                         // guarded
    QSemaphore handled;                         // the main thread has handled the reader's last line
};

namespace {

// Never destroyed: a reader still blocked at exit must not hold up the process's end. Its threads never end
// either: the engine ends when the thread that started it goes (a writer's, which returns to the pool between
// bursts), and that is to be when the app goes.
QThreadPool& workers() {
    static QThreadPool* pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(64);
        threads->setExpiryTimeout(-1);
        return threads;
    }();
    return *pool;
}

// Linux has no per-descriptor setting: a dead engine must fail the waiting requests, never end the app.
void ignoreBrokenPipe() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

template <typename Call> bool toOwner(EngineChannel& channel, Call call) {
    QMutexLocker lock(&channel.mutex);
    VoiceEngine* owner = channel.owner;
    if (!owner)
        return false;
    QMetaObject::invokeMethod(
        owner, [owner, call = std::move(call)]() mutable { call(owner); }, Qt::QueuedConnection);
    return true;
}

void kick(const std::shared_ptr<EngineChannel>& channel, void (*writer)(std::shared_ptr<EngineChannel>)) {
    QMutexLocker lock(&channel->mutex);
    if (channel->writerRunning)
        return;
    channel->writerRunning = true;
    workers().start([channel, writer] { writer(channel); });
}

QByteArray compactLine(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

QString VoiceEngine::defaultExecutable() {
    return besideExecutable(QStringLiteral("marlune-voice"));
}

VoiceResult<std::shared_ptr<VoiceEngine>> VoiceEngine::create(QString executable, Limits limits) {
    const QFileInfo info(executable);
    if (executable.isEmpty() || !info.isFile() || !info.isExecutable())
        return VoiceError::make(VoiceError::Kind::ExecutableNotLoadable,
                                QStringLiteral("no engine executable at \"%1\"").arg(executable));
    auto channel = std::make_shared<EngineChannel>();
    if (!channel->output.ok())
        return VoiceError::posix(channel->output.error(),
                                 QStringLiteral("cannot make the engine's output pipe"));
    ignoreBrokenPipe();
    std::shared_ptr<VoiceEngine> engine(new VoiceEngine(std::move(executable), limits, channel));
    QMutexLocker lock(&channel->mutex);
    channel->owner = engine.get();
    return engine;
}

VoiceEngine::VoiceEngine(QString executable, Limits limits, std::shared_ptr<EngineChannel> channel)
    : m_executable(std::move(executable)), m_limits(limits), m_channel(std::move(channel)),
      m_lastWriteProgress(std::chrono::steady_clock::now()) {
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &VoiceEngine::checkStall);
    m_readyTimer.setSingleShot(true);
    connect(&m_readyTimer, &QTimer::timeout, this, [this] { m_readyOrGone.complete(false); });
}

VoiceEngine::~VoiceEngine() {
    stop(VoiceError::make(VoiceError::Kind::ExecutableRuntimeMismatch,
                          QStringLiteral("the client went away")));
    QMutexLocker lock(&m_channel->mutex);
    m_channel->owner = nullptr;
}

QCoro::Task<VoiceResult<void>> VoiceEngine::load(QString models, QStringList terms) {
    // Any failure from here on stops the client; the caller gets the failure's own error.
    auto failed = [this](VoiceError error) {
        stop(
            VoiceError::make(VoiceError::Kind::ExecutableRuntimeMismatch, QStringLiteral("the load failed")));
        return error;
    };
    if (m_stopped)
        co_return VoiceError::make(VoiceError::Kind::ExecutableNotLoadable,
                                   QStringLiteral("the client is stopped"));
    if (m_loadBegun)
        co_return failed(VoiceError::make(VoiceError::Kind::ExecutableNotLoadable,
                                          QStringLiteral("a client loads one process only")));
    m_loadBegun = true;
    if (const VoiceResult<void> valid = VoiceLocal::validateHotwords(terms); !valid)
        co_return failed(valid.error());
    m_started = true;
    startWorkers(models);
    const QByteArray termsLine = compactLine({{QStringLiteral("terms"), QJsonArray::fromStringList(terms)}});
    if (const VoiceResult<void> queued = enqueue(termsLine); !queued)
        co_return failed(queued.error());
    m_readyTimer.start(m_limits.ready);
    QPointer<VoiceEngine> self(this);
    const Completion<bool> ready = m_readyOrGone;
    co_await ready;
    if (!self)
        co_return VoiceError::make(VoiceError::Kind::Cancelled, QStringLiteral("the client went away"));
    m_readyTimer.stop();
    if (!m_loaded) {
        const VoiceError why = m_launchError.value_or(
            VoiceError::make(VoiceError::Kind::ExecutableLoad,
                             m_stopped ? QStringLiteral("the engine ended before it was ready")
                                       : QStringLiteral("the engine was not ready in time")));
        co_return failed(why);
    }
    m_models = models;
    m_terms = terms;
    co_return VoiceResult<void>();
}

void VoiceEngine::startWorkers(const QString& models) {
    ChildProcess::Options options;
    options.program = m_executable;
    options.arguments = {models, QStringLiteral("--terms-stdin")};
    options.input = ChildProcess::Stream::Pipe;
    options.output = ChildProcess::Stream::Fd;
    options.errors = ChildProcess::Stream::Null;
    options.endsWithParent = true;
    {
        QMutexLocker lock(&m_channel->mutex);
        m_channel->start = options;
    }
    kick(m_channel, &VoiceEngine::runWriter);
    const qsizetype maxLine = m_limits.maxLineBytes;
    workers().start([channel = m_channel, maxLine] { runReader(channel, maxLine); });
}

VoiceResult<qint64> VoiceEngine::send(const QString& command, const std::optional<QList<qint16>>& pcm) {
    if (!m_loaded || !isRunning())
        return VoiceError::make(VoiceError::Kind::ExecutableNotLoadable,
                                QStringLiteral("the engine is not loaded"));
    ++m_id;
    QJsonObject line{{QStringLiteral("id"), double(m_id)}, {QStringLiteral("command"), command}};
    if (pcm) {
        QJsonArray samples;
        for (qint16 sample : *pcm)
            samples.append(int(sample));
        line.insert(QStringLiteral("pcm"), samples);
    }
    if (const VoiceResult<void> queued = enqueue(compactLine(line)); !queued) {
        stop(queued.error());
        return queued.error();
    }
    return m_id;
}

QCoro::Task<VoiceResult<QString>> VoiceEngine::request(QString command) {
    const VoiceResult<qint64> sent = send(command);
    if (!sent)
        co_return sent.error();
    // Registered before anything else runs on the main thread, so no reply can come before its request.
    const qint64 id = *sent;
    const Completion<VoiceResult<QString>> reply;
    m_callbacks.insert(id, reply);
    QTimer::singleShot(m_limits.reply, this, [this, id] {
        if (m_callbacks.contains(id))
            stop(VoiceError::make(VoiceError::Kind::TimedOut,
                                  QStringLiteral("no reply to request %1").arg(id)));
    });
    co_return co_await reply;
}

VoiceResult<void> VoiceEngine::enqueue(const QByteArray& bytes) {
    if (m_pending + bytes.size() > m_limits.maxBacklog)
        return VoiceError::make(
            VoiceError::Kind::Pipe,
            QStringLiteral("%1 bytes would wait for the engine").arg(m_pending + bytes.size()));
    if (m_pending == 0)
        m_lastWriteProgress = std::chrono::steady_clock::now();
    m_pending += bytes.size();
    {
        QMutexLocker lock(&m_channel->mutex);
        m_channel->inbox += bytes;
    }
    kick(m_channel, &VoiceEngine::runWriter);
    if (!m_stallTimer.isActive())
        m_stallTimer.start(m_limits.writeStall);
    return {};
}

void VoiceEngine::wroteBytes(qsizetype count) {
    if (m_stopped)
        return;
    m_pending = std::max<qsizetype>(0, m_pending - count);
    m_lastWriteProgress = std::chrono::steady_clock::now();
    if (m_pending == 0)
        m_stallTimer.stop();
    else
        m_stallTimer.start(m_limits.writeStall);
}

void VoiceEngine::checkStall() {
    if (m_stopped || m_pending == 0)
        return;
    const auto waited = std::chrono::steady_clock::now() - m_lastWriteProgress;
    if (waited < m_limits.writeStall) {
        m_stallTimer.start(std::chrono::ceil<std::chrono::milliseconds>(m_limits.writeStall - waited));
        return;
    }
    stop(VoiceError::make(VoiceError::Kind::TimedOut,
                          QStringLiteral("the engine took none of %1 waiting bytes").arg(m_pending)));
}

void VoiceEngine::handleReply(const Reply& reply) {
    if (m_stopped)
        return;
    if (reply.ready && !m_loaded) {
        m_loaded = true;
        m_readyOrGone.complete(true);
        emit loadedChanged();
    }
    QPointer<VoiceEngine> self(this);
    if (reply.command == QLatin1String("partial") && m_partial)
        m_partial(reply.text);
    if (!self || m_stopped || !reply.id)
        return;
    // A reply nobody waits for (a send, a request already failed) changes nothing.
    if (const auto waiting = m_callbacks.find(*reply.id); waiting != m_callbacks.end()) {
        Completion<VoiceResult<QString>> done = waiting.value();
        m_callbacks.erase(waiting);
        done.complete(reply.text);
    }
}

void VoiceEngine::stop(VoiceError error) {
    if (m_stopped)
        return;
    qCInfo(lcVoiceInput).noquote() << "speech engine stopped:" << voiceErrorKindName(error.kind)
                                   << error.detail;
    const bool wasLoaded = m_loaded;
    m_loaded = false;
    m_stopped = true;
    m_stopError = error;
    m_stallTimer.stop();
    m_readyTimer.stop();
    m_pending = 0;
    {
        QMutexLocker lock(&m_channel->mutex);
        m_channel->stopping = true;
        m_channel->inbox.clear();
        m_channel->start.reset();
    }
    m_channel->child.cancel(); // SIGTERM now; a launch not made yet never happens
    m_channel->output.interrupt();
    kick(m_channel, &VoiceEngine::runWriter); // closes input, SIGKILL after the grace, reaps
    const QMap<qint64, Completion<VoiceResult<QString>>> waiting = std::exchange(m_callbacks, {});
    for (Completion<VoiceResult<QString>> request : waiting)
        request.complete(error);
    m_readyOrGone.complete(false);
    if (wasLoaded)
        emit loadedChanged();
    emit stopped();
}

bool VoiceEngine::matches(const QString& models, const QStringList& terms) const {
    return m_loaded && isRunning() && m_models == models && m_terms == terms;
}

pid_t VoiceEngine::pid() const {
    return m_channel->child.pid();
}

std::optional<VoiceEngine::Reply> VoiceEngine::parseReply(const QByteArray& line) {
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Reply reply;
    reply.text = object.value(QStringLiteral("text")).toString();
    const QJsonValue id = object.value(QStringLiteral("id"));
    if (id.isDouble() && std::floor(id.toDouble()) == id.toDouble() && std::fabs(id.toDouble()) < 9.0e15)
        reply.id = qint64(id.toDouble());
    reply.ready = object.value(QStringLiteral("ready")).toBool(false);
    const QJsonValue command = object.value(QStringLiteral("command"));
    if (command.isString())
        reply.command = command.toString();
    return reply;
}

// The reader: blocking reads of the engine's output, each complete line parsed here and handed to the main thread,
// the next only once that one is handled. The end of the output, a failed read or 1 MiB without a line feed
// stops the client.
void VoiceEngine::runReader(std::shared_ptr<EngineChannel> channel, qsizetype maxLineBytes) {
    EngineChannel& c = *channel;
    QByteArray buffer;
    auto stopOwner = [&c](QString why) {
        toOwner(c, [why](VoiceEngine* owner) {
            owner->stop(VoiceError::make(VoiceError::Kind::ExecutableRuntimeMismatch, why));
        });
    };
    for (;;) {
        for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
            const std::optional<Reply> reply = parseReply(buffer.left(end));
            buffer.remove(0, end + 1);
            if (!reply)
                continue;
            const bool posted = toOwner(c, [reply = *reply, channel](VoiceEngine* owner) {
                owner->handleReply(reply);
                channel->handled.release();
            });
            if (!posted)
                return;
            while (!c.handled.tryAcquire(1, 100)) {
                if (c.output.isInterrupted())
                    return;
            }
        }
        switch (c.output.read(&buffer, 65536)) {
        case OutputPipe::Read::Interrupted:
            return;
        case OutputPipe::Read::End:
            stopOwner(QStringLiteral("the engine's output ended"));
            return;
        case OutputPipe::Read::Failed:
            stopOwner(QStringLiteral("reading the engine's output: %1").arg(c.output.errorString()));
            return;
        case OutputPipe::Read::Data:
            break;
        }
        if (buffer.size() >= maxLineBytes) {
            stopOwner(QStringLiteral("%1 bytes from the engine without a line feed").arg(buffer.size()));
            return;
        }
    }
}

// The writer: launches the engine, moves queued bytes into its input as fast as the pipe takes them and reports
// each step to the main thread, and at the stop ends the process and reaps it. At most one runs per client.
void VoiceEngine::runWriter(std::shared_ptr<EngineChannel> channel) {
    using namespace std::chrono_literals;
    EngineChannel& c = *channel;
    auto failOwner = [&c](VoiceError error) {
        toOwner(c, [error](VoiceEngine* owner) { owner->stop(error); });
        QMutexLocker lock(&c.mutex);
        c.writeBroken = true;
    };
    for (;;) {
        std::optional<ChildProcess::Options> start;
        QByteArray bytes;
        bool finish = false;
        {
            QMutexLocker lock(&c.mutex);
            if (c.stopping) {
                if (c.ended) {
                    c.writerRunning = false;
                    return;
                }
                c.ended = finish = true;
            } else {
                start = std::exchange(c.start, std::nullopt);
                if (!start && !c.writeBroken)
                    bytes.swap(c.inbox);
                if (!start && bytes.isEmpty() && (c.writeBroken || c.child.pendingInput() == 0)) {
                    c.writerRunning = false;
                    return;
                }
            }
        }
        if (finish) {
            c.child.end(); // input closed, SIGTERM (sent by stop), SIGKILL after the grace, reaped
            continue;
        }
        if (start) {
            start->outputFd = c.output.childEnd();
            const bool started = c.child.start(*start);
            c.output.closeChildEnd(); // the engine holds the only writing end now
            if (!started) {
                const QString why = c.child.errorString();
                toOwner(c, [why](VoiceEngine* owner) {
                    owner->m_launchError = VoiceError::make(VoiceError::Kind::ExecutableNotLoadable, why);
                });
                failOwner(VoiceError::make(VoiceError::Kind::ExecutableRuntimeMismatch, why));
            }
            continue;
        }
        const qsizetype before = c.child.pendingInput() + bytes.size();
        if (!bytes.isEmpty() && !c.child.write(bytes)) {
            failOwner(VoiceError::posix(EPIPE, c.child.errorString()));
            continue;
        }
        // A short wait, so bytes queued meanwhile are picked up and a stop is noticed (cancel() wakes it).
        const ChildProcess::Io io = c.child.flush(ChildProcess::Clock::now() + 100ms);
        const qsizetype written = before - c.child.pendingInput();
        if (written > 0)
            toOwner(c, [written](VoiceEngine* owner) { owner->wroteBytes(written); });
        if (io == ChildProcess::Io::Closed || io == ChildProcess::Io::Failed)
            failOwner(VoiceError::posix(io == ChildProcess::Io::Closed ? EPIPE : EIO, c.child.errorString()));
    }
}
