#include "Transport.h"

#include "BridgeMapping.h"
#include "Cache.h"
#include "WebSocketTransport.h"
#include "platform/ChildProcess.h"
#include "platform/FileDescriptor.h"
#include "platform/codex/CodexPaths.h"

#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using std::chrono::milliseconds;

namespace {

// A message from the app-server is at most what its WebSocket header announces (16 MiB); the whole run reads
// at most a few times that.
constexpr qint64 kMaxMessage = 16 * 1024 * 1024;
constexpr qint64 kMaxRunRead = 256LL * 1024 * 1024;

qint64 g_deadline = 0;

// The bridge's children, for the signal handler: a pid is here from the moment it exists (ChildProcess calls
// onStarted with signals blocked) until just before it is reaped, so the handler only signals pids still ours.
constexpr int kMaxChildren = 8;
std::atomic<pid_t> g_children[kMaxChildren];

void rememberChild(pid_t pid) {
    for (auto& slot : g_children) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, pid))
            return;
    }
}

void forgetChild(pid_t pid) {
    for (auto& slot : g_children) {
        pid_t expected = pid;
        slot.compare_exchange_strong(expected, 0);
    }
}

// The app-server still in its start-up: it has said nothing yet. On a first start in a large CODEX_HOME that is
// Codex's one-off backfill of its state database, which a signal cuts short, leaving the database marked as
// being filled: every later start in that home (the user's own codex too) then waits 30 s and gives up, for
// about ten minutes. Such a child is never signalled: it is let go with its input closed, finishes its
// start-up and ends on its own. So that what the runner sends the bridge's group (a cancel, the app's quit)
// never reaches it either, the app-server runs in a process group of its own.
std::atomic<pid_t> g_starting{0};

// Async-signal-safe: kill, poll, the pidfd_open syscall, waitpid, clock_gettime, close and _exit only. Each
// child is signalled by its pid. They get a second to end on SIGTERM, then SIGKILL; each is reaped before the
// bridge exits. An app-server still starting is left alone: the bridge's exit closes its input.
void onTerminate(int sig) {
    pid_t pids[kMaxChildren];
    FileDescriptor pidfds[kMaxChildren];
    int count = 0;
    const pid_t starting = g_starting.load();
    for (auto& slot : g_children) {
        const pid_t pid = slot.load();
        if (pid <= 0 || pid == starting)
            continue;
        pids[count] = pid;
        // Without a pidfd (an old kernel) SIGKILL comes without the wait.
#ifdef SYS_pidfd_open
        pidfds[count].reset(int(::syscall(SYS_pidfd_open, pid, 0)));
#endif
        ::kill(pid, SIGTERM);
        ++count;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < count; ++i) {
        for (;;) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (!pidfds[i] || spent >= 1000)
                break;
            pollfd p{pidfds[i].get(), POLLIN, 0};
            if (::poll(&p, 1, int(1000 - spent)) >= 0 || errno != EINTR)
                break;
        }
    }
    for (int i = 0; i < count; ++i) {
        ::kill(pids[i], SIGKILL); // harmless when it has exited: it is not reaped yet
        int status = 0;
        while (::waitpid(pids[i], &status, 0) < 0 && errno == EINTR) {
        }
        pidfds[i].reset();
    }
    _exit(128 + sig);
}

ChildProcess::Deadline deadlineAt(qint64 ms) {
    return ChildProcess::Deadline(milliseconds(ms));
}

// The address space an app-server may take while it starts, the only time it may be let go: a fill of its state
// database that would take more (Codex holds a rollout's longest line several times over) fails its allocation,
// and Codex ends by itself. Nothing is sent to it. Lifted once it answers, so that its work (a turn's commands
// among it) runs under the user's own limit. Tests may lower it, never raise it.
rlim_t startingAddressSpace() {
    constexpr rlim_t kBound = 3ULL * 1024 * 1024 * 1024;
    bool lowered = false;
    const int mb = qEnvironmentVariableIntValue("MARLUNE_BRIDGE_STARTING_SERVER_MB", &lowered);
    return lowered && mb > 0 ? std::min(kBound, rlim_t(mb) * 1024 * 1024) : kBound;
}

// A let-go app-server's pid and start time (field 22 of /proc/<pid>/stat), kept in the cache folder while it
// fills the state database, so that the next runs in that home wait for it rather than start more of them.
constexpr const char* kFillingRecord = "codex-filling.json";

qint64 startTimeOf(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.read(4096);
    // The command may hold spaces and parentheses: the fields follow its last ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.value(0) == "Z")
        return -1; // ended, not reaped yet
    bool ok = false;
    const qint64 start = fields.value(19).toLongLong(&ok); // field 22, the 20th after the command
    return ok ? start : -1;
}

class StdioTransport final : public Transport {
public:
    explicit StdioTransport(std::unique_ptr<ChildProcess> child) : m_child(std::move(child)) {
        g_starting.store(m_child->pid());
        rlimit limit{};
        if (::prlimit(m_child->pid(), RLIMIT_AS, nullptr, &limit) == 0) {
            m_limit = limit;
            const rlimit bound{std::min(startingAddressSpace(), limit.rlim_max), limit.rlim_max};
            m_bounded = ::prlimit(m_child->pid(), RLIMIT_AS, &bound, nullptr) == 0;
        }
    }
    ~StdioTransport() override { close(); }

    pid_t pid() const override { return m_child ? m_child->pid() : 0; }

    bool send(const QByteArray& message) override {
        if (!m_child)
            return false;
        QByteArray line = message;
        line.append('\n');
        return m_child->write(line) &&
               m_child->flush(deadlineAt(std::min(g_deadline, monotonicMs() + 10000))) ==
                   ChildProcess::Io::Done;
    }

    Read receive(QByteArray* message, qint64 deadline) override {
        if (!m_child)
            return Read::Closed;
        switch (m_child->readLine(message, deadlineAt(deadline))) {
        case ChildProcess::Io::Done:
            if (m_starting) {
                m_starting = false;
                pid_t self = m_child->pid();
                g_starting.compare_exchange_strong(self, 0);
                if (m_bounded)
                    ::prlimit(m_child->pid(), RLIMIT_AS, &m_limit, nullptr);
            }
            return Read::Message;
        case ChildProcess::Io::Timeout:
            return Read::Timeout;
        case ChildProcess::Io::Closed:
            return Read::Closed;
        case ChildProcess::Io::TooLong:
            return Read::TooLarge;
        case ChildProcess::Io::Failed:
        case ChildProcess::Io::Cancelled:
            break;
        }
        return Read::Broken;
    }

    // Stdin stays open until every answer is in: the app-server drops unanswered requests at EOF. Closing it
    // is the request to end; SIGTERM follows after a second, SIGKILL after the grace. One still starting is let
    // go instead: it ends once its start-up is over.
    void close() override {
        if (!m_child)
            return;
        if (m_starting) {
            const pid_t pid = m_child->pid();
            const qint64 started = startTimeOf(pid);
            m_child->release();
            pid_t self = pid;
            g_starting.compare_exchange_strong(self, 0);
            if (started >= 0)
                CacheFolder::shared().write(
                    QLatin1String(kFillingRecord),
                    QJsonDocument(QJsonObject{{QStringLiteral("pid"), qint64(pid)},
                                              {QStringLiteral("started"), started},
                                              {QStringLiteral("home"), codexHomePath()}})
                        .toJson(QJsonDocument::Compact),
                    false);
        } else {
            m_child->end(milliseconds(1000));
        }
        m_child.reset();
    }

private:
    std::unique_ptr<ChildProcess> m_child;
    bool m_starting = true; // nothing read from it yet
    bool m_bounded = false; // its address space bounded while it starts
    rlimit m_limit{};       // the limit it had before
};

BridgeFailure failureOf(const QString& stage, const QString& reason, const QString& message) {
    BridgeFailure f;
    f.stage = stage;
    f.reason = reason;
    f.message = message;
    return f;
}

BridgeFailure readFailure(const QString& stage, Transport::Read r) {
    switch (r) {
    case Transport::Read::Timeout:
        return failureOf(stage, QStringLiteral("timeout"), QStringLiteral("no answer in time"));
    case Transport::Read::Closed:
        return failureOf(stage, QStringLiteral("closed"),
                         QStringLiteral("the app-server closed the connection"));
    case Transport::Read::TooLarge:
        return failureOf(stage, QStringLiteral("invalid_response"),
                         QStringLiteral("message over the size cap"));
    default:
        return failureOf(stage, QStringLiteral("closed"), QStringLiteral("the connection broke"));
    }
}

} // namespace

void fail(const QString& stage, const QString& reason, const QString& message) {
    throw failureOf(stage, reason, message);
}

qint64 monotonicMs() {
    // The clock ChildProcess's deadlines use, so one converts into the other.
    return std::chrono::duration_cast<milliseconds>(ChildProcess::Clock::now().time_since_epoch()).count();
}

void setRunDeadline(qint64 msFromNow) {
    g_deadline = monotonicMs() + msFromNow;
}
qint64 runDeadline() {
    return g_deadline;
}

int defaultCallTimeoutMs() {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue("MARLUNE_BRIDGE_CALL_TIMEOUT_MS", &ok);
    return ok && v > 0 ? v : 20000;
}

void installSignalHandlers() {
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGHUP);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
}

namespace {

// A child of the bridge: its standard error is the bridge's own (the runner points that at /dev/null), and it
// stays in the bridge's process group, so the runner's SIGKILL to that group ends it with the bridge (git).
ChildProcess::Options childOptions(const QStringList& argv, const QString& workingDir) {
    ChildProcess::Options options;
    options.program = argv.value(0);
    options.arguments = argv.mid(1);
    options.workingDirectory = workingDir;
    options.errors = ChildProcess::Stream::Inherit;
    options.newProcessGroup = false;
    options.onStarted = rememberChild;
    options.onReaping = forgetChild;
    return options;
}

} // namespace

CommandResult runCommand(const QStringList& argv, const QString& workingDir, int timeoutMs,
                         qint64 outputCap) {
    const qint64 now = monotonicMs();
    const qint64 timeout = std::max<qint64>(0, std::min(g_deadline, now + timeoutMs) - now);
    ChildProcess child;
    const ChildProcess::RunResult run =
        child.run(childOptions(argv, workingDir), std::nullopt, milliseconds(timeout), outputCap);
    CommandResult result;
    result.started = run.started;
    result.timedOut = run.timedOut || run.outputTooLarge;
    result.exitCode = run.exit.kind == ChildProcess::ExitStatus::Kind::Exited ? run.exit.code : -1;
    result.output = run.output;
    return result;
}

bool fillRunning(pid_t* pid) {
    QByteArray bytes;
    if (CacheFolder::shared().read(QLatin1String(kFillingRecord), 4096, &bytes) != CacheFolder::Read::Done)
        return false;
    const QJsonObject record = QJsonDocument::fromJson(bytes).object();
    const pid_t recorded = pid_t(record.value(QStringLiteral("pid")).toInteger());
    const qint64 started = record.value(QStringLiteral("started")).toInteger(-1);
    if (recorded > 0 && started >= 0 && startTimeOf(recorded) == started &&
        record.value(QStringLiteral("home")).toString() == codexHomePath()) {
        *pid = recorded;
        return true;
    }
    CacheFolder::shared().remove(QLatin1String(kFillingRecord));
    return false;
}

bool readsRollouts(pid_t pid) {
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    DIR* dir = ::opendir(QFile::encodeName(fds).constData());
    if (!dir)
        return false;
    bool reads = false;
    while (const dirent* entry = ::readdir(dir)) {
        char target[4096];
        const QByteArray link = QFile::encodeName(fds) + '/' + entry->d_name;
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && QByteArrayView(target, n).contains("/rollout-")) {
            reads = true;
            break;
        }
    }
    ::closedir(dir);
    return reads;
}

QString privateServerFolder() {
    // A relative cwd then lands in a folder no project lies in, the same wherever the app was started.
    static const QString folder = [] {
        const CacheFolder& cache = CacheFolder::shared();
        if (!cache.usable())
            return QString();
        const QString path = cache.path() + QStringLiteral("/codex-cwd");
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        if ((::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) ||
            ::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return QString();
        return path;
    }();
    return folder;
}

std::unique_ptr<Transport> startStdioServer(const QString& codexPath) {
    QStringList argv;
    argv << codexPath << QStringLiteral("app-server") << QStringLiteral("--disable")
         << QStringLiteral("plugins") << QStringLiteral("--disable") << QStringLiteral("apps")
         << QStringLiteral("--disable") << QStringLiteral("remote_plugin");
    ChildProcess::Options options = childOptions(argv, privateServerFolder());
    // A group of its own: nothing sent to the bridge's group reaches it, so one still starting is never
    // signalled. Should the bridge be killed outright, its input closes and it ends on its own (at once, or
    // once its start-up is over).
    options.newProcessGroup = true;
    options.input = ChildProcess::Stream::Pipe;
    options.output = ChildProcess::Stream::Pipe;
    options.maxLineBytes = kMaxMessage;
    options.maxPendingInput = kMaxMessage;
    auto child = std::make_unique<ChildProcess>();
    if (!child->start(options))
        return nullptr;
    return std::make_unique<StdioTransport>(std::move(child));
}

std::unique_ptr<Transport> connectOwner(const QString& socketPath, bool* listening) {
    if (listening)
        *listening = false;
    const QByteArray path = QFile::encodeName(socketPath);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid())
        return nullptr;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof addr.sun_path)
        return nullptr;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    // Non-blocking: a listener with a full backlog counts as not there rather than holding the run.
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return nullptr;
    // Another user's owner counts as none.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid())
        return nullptr;
    if (listening)
        *listening = true;
    auto transport = std::make_unique<WebSocketTransport>(std::move(fd), kMaxMessage);
    if (!transport->handshake())
        return nullptr;
    return transport;
}

RpcClient::RpcClient(std::unique_ptr<Transport> transport, bool live)
    : m_transport(std::move(transport)), m_live(live) {
}

RpcClient::~RpcClient() {
    close();
}

void RpcClient::close() {
    if (m_transport) {
        m_transport->close();
        m_transport.reset();
    }
}

qint64 RpcClient::sendRequest(const QString& method, const QJsonObject& params, BridgeFailure* failure) {
    const qint64 id = m_nextId++;
    QJsonObject request{
        {QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    if (!m_transport || !m_transport->send(QJsonDocument(request).toJson(QJsonDocument::Compact))) {
        *failure = failureOf(method, QStringLiteral("closed"), QStringLiteral("could not write the request"));
        return -1;
    }
    m_inFlight.insert(id);
    return id;
}

void RpcClient::forget(qint64 id) {
    m_inFlight.remove(id);
    m_answers.remove(id);
    m_rawWanted.remove(id);
    m_rawAnswers.remove(id);
}

bool RpcClient::pump(qint64 deadline, BridgeFailure* failure) {
    if (!m_transport) {
        *failure = failureOf(QString(), QStringLiteral("closed"), QStringLiteral("not connected"));
        return false;
    }
    QByteArray message;
    const Transport::Read r = m_transport->receive(&message, std::min(deadline, g_deadline));
    if (r != Transport::Read::Message) {
        *failure = readFailure(QString(), r);
        failure->runOut = r == Transport::Read::Timeout && g_deadline <= deadline;
        return false;
    }
    m_bytesRead += message.size();
    if (m_bytesRead > kMaxRunRead) {
        *failure =
            failureOf(QString(), QStringLiteral("invalid_response"), QStringLiteral("read cap reached"));
        return false;
    }
    if (!m_rawWanted.isEmpty() && message.startsWith("{\"id\":") && message.endsWith('}')) {
        // The app-server writes an answer as {"id":N,"result":…}; only that exact opening is kept unparsed.
        const qsizetype digits = message.indexOf(',', 6);
        bool number = false;
        const qint64 id = digits > 6 ? QByteArrayView(message).sliced(6, digits - 6).toLongLong(&number) : -1;
        if (number && m_rawWanted.contains(id) &&
            QByteArrayView(message).sliced(digits).startsWith(QByteArrayView(",\"result\":"))) {
            m_inFlight.remove(id);
            m_rawWanted.remove(id);
            m_rawAnswers.insert(id, message);
            return true;
        }
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(message, &error);
    if (!doc.isObject()) {
        *failure =
            failureOf(QString(), QStringLiteral("invalid_response"), QStringLiteral("not a JSON object"));
        return false;
    }
    const QJsonObject object = doc.object();
    const QJsonValue id = object.value(QStringLiteral("id"));
    if (object.contains(QStringLiteral("method"))) {
        // Notifications and the server's own requests (approvals) are kept for the verbs that look at them.
        if (m_notifications.size() < 10000)
            m_notifications.append(object);
        return true;
    }
    // Only answers to requests in flight are kept; any other (an id never asked, or one given up on) is
    // dropped, its bytes counted toward the read cap all the same. Ours are whole numbers: another number is
    // no answer of this protocol.
    const std::optional<qint64> number = wholeNumber(id);
    if (id.isDouble() && !number) {
        *failure = failureOf(QString(), QStringLiteral("invalid_response"),
                             QStringLiteral("an answer's id is not a whole number"));
        return false;
    }
    if (number && m_inFlight.remove(*number))
        m_answers.insert(*number, object);
    return true;
}

static RpcReply replyOf(const QString& method, const QJsonObject& answer) {
    RpcReply reply;
    if (answer.contains(QStringLiteral("error"))) {
        const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
        reply.failure =
            failureOf(method, QStringLiteral("rejected"), error.value(QStringLiteral("message")).toString());
        const QJsonValue code = error.value(QStringLiteral("code"));
        if (code.isDouble()) {
            // JSON-RPC codes are integers: 1e300 or 0.5 is no error this protocol speaks.
            const std::optional<qint64> number = wholeNumber(code);
            if (!number) {
                reply.failure = failureOf(method, QStringLiteral("invalid_response"),
                                          QStringLiteral("an error code is not a whole number"));
                return reply;
            }
            reply.failure.hasCode = true;
            reply.failure.code = *number;
        }
        reply.failure.data = error.value(QStringLiteral("data"));
        return reply;
    }
    const QJsonValue result = answer.value(QStringLiteral("result"));
    if (!result.isObject()) {
        reply.failure =
            failureOf(method, QStringLiteral("invalid_response"), QStringLiteral("result is not an object"));
        return reply;
    }
    reply.ok = true;
    reply.result = result.toObject();
    return reply;
}

RpcReply RpcClient::call(const QString& method, const QJsonObject& params, int timeoutMs) {
    return callMany(method, {params}, timeoutMs).value(0);
}

RpcReply RpcClient::callRaw(const QString& method, const QJsonObject& params, QByteArray* raw,
                            const std::function<void()>& meanwhile, int timeoutMs) {
    raw->clear();
    const qint64 deadline = monotonicMs() + (timeoutMs > 0 ? timeoutMs : defaultCallTimeoutMs());
    BridgeFailure failure;
    const qint64 id = sendRaw(method, params, &failure);
    if (id < 0) {
        RpcReply reply;
        reply.failure = failure;
        return reply;
    }
    if (meanwhile)
        meanwhile();
    return awaitRaw(id, method, raw, static_cast<int>(std::max<qint64>(1, deadline - monotonicMs())));
}

qint64 RpcClient::sendRaw(const QString& method, const QJsonObject& params, BridgeFailure* failure) {
    const qint64 id = sendRequest(method, params, failure);
    if (id >= 0)
        m_rawWanted.insert(id);
    return id;
}

RpcReply RpcClient::awaitRaw(qint64 id, const QString& method, QByteArray* raw, int timeoutMs) {
    raw->clear();
    const qint64 deadline = monotonicMs() + (timeoutMs > 0 ? timeoutMs : defaultCallTimeoutMs());
    BridgeFailure failure;
    RpcReply reply;
    while (!m_answers.contains(id) && !m_rawAnswers.contains(id)) {
        if (!pump(deadline, &failure)) {
            forget(id);
            failure.stage = method;
            reply.failure = failure;
            return reply;
        }
    }
    m_rawWanted.remove(id);
    if (m_rawAnswers.contains(id)) {
        *raw = m_rawAnswers.take(id);
        reply.ok = true;
        return reply;
    }
    return replyOf(method, m_answers.take(id));
}

RpcReply RpcClient::parseRaw(const QString& method, const QByteArray& raw) {
    const QJsonDocument doc = QJsonDocument::fromJson(raw);
    if (!doc.isObject()) {
        RpcReply reply;
        reply.failure =
            failureOf(method, QStringLiteral("invalid_response"), QStringLiteral("not a JSON object"));
        return reply;
    }
    return replyOf(method, doc.object());
}

QList<RpcReply> RpcClient::callMany(const QString& method, const QList<QJsonObject>& params, int timeoutMs,
                                    int perCallMs) {
    // A window keeps both pipes from filling while requests and answers cross.
    constexpr int kWindow = 16;
    const qint64 deadline =
        std::min(g_deadline, monotonicMs() + (timeoutMs > 0 ? timeoutMs : defaultCallTimeoutMs()));
    QList<RpcReply> replies(params.size());
    QList<qint64> ids(params.size(), -1);
    QList<qint64> sentAt(params.size(), 0);
    int sent = 0;
    int done = 0;
    const auto failRest = [&](BridgeFailure failure) {
        failure.stage = method;
        for (int i = done; i < params.size(); ++i) {
            replies[i].failure = failure;
            if (i < sent)
                forget(ids[i]);
        }
        return replies;
    };
    while (done < params.size()) {
        while (sent < params.size() && sent - done < kWindow) {
            BridgeFailure failure;
            ids[sent] = sendRequest(method, params.at(sent), &failure);
            if (ids[sent] < 0)
                return failRest(failure);
            sentAt[sent] = monotonicMs();
            ++sent;
        }
        if (m_answers.contains(ids[done])) {
            replies[done] = replyOf(method, m_answers.take(ids[done]));
            ++done;
            continue;
        }
        const qint64 callDeadline = perCallMs > 0 ? std::min(deadline, sentAt[done] + perCallMs) : deadline;
        BridgeFailure failure;
        if (pump(callDeadline, &failure))
            continue;
        // Only this call's own bound passed: it alone fails, and its answer is dropped should it come later.
        if (failure.reason == QLatin1String("timeout") && monotonicMs() < deadline) {
            forget(ids[done]);
            failure.stage = method;
            failure.message = QStringLiteral("no answer within %1 ms").arg(perCallMs);
            replies[done].failure = failure;
            replies[done].timedOutAlone = true;
            ++done;
            continue;
        }
        return failRest(failure);
    }
    return replies;
}

QJsonObject RpcClient::require(const QString& method, const QJsonObject& params, int timeoutMs) {
    RpcReply reply = call(method, params, timeoutMs);
    if (!reply.ok)
        throw reply.failure;
    return reply.result;
}

void RpcClient::initialize() {
    const QJsonObject params{
        {QStringLiteral("clientInfo"), QJsonObject{{QStringLiteral("name"), QStringLiteral("marlune")},
                                                   {QStringLiteral("version"), QStringLiteral("0.1.0")}}},
        {QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("experimentalApi"), true}}}};
    // A private app-server answers only once its start-up is over: on a first start in a large CODEX_HOME
    // that is Codex filling its state database from the rollouts (22 s for a 2 GiB one), or its wait of up to
    // 30 s for a fill another process runs. It gets what is left of the run; an owner is long started.
    const qint64 left = runDeadline() - monotonicMs();
    RpcReply reply = call(QStringLiteral("initialize"), params,
                          m_live ? 15000 : int(std::clamp<qint64>(left, 1, 24 * 3600 * 1000)));
    if (!reply.ok)
        throw reply.failure;
    const QString userAgent = reply.result.value(QStringLiteral("userAgent")).toString();
    // "<client>/<version> (<os>; <arch>) …": the version follows the first slash.
    const qsizetype slash = userAgent.indexOf(u'/');
    const qsizetype space = userAgent.indexOf(u' ', slash + 1);
    m_version = slash < 0 ? QString() : userAgent.mid(slash + 1, space < 0 ? -1 : space - slash - 1);
    const QStringList parts = m_version.split(u'.');
    bool okMajor = false;
    bool okMinor = false;
    const int major = parts.value(0).toInt(&okMajor);
    const int minor = parts.value(1).toInt(&okMinor);
    // The v2 thread protocol this bridge speaks is the one of 0.171; older or another major shape is refused.
    if (!okMajor || !okMinor || major != 0 || minor < 171) {
        BridgeFailure refused =
            failureOf(QStringLiteral("initialize"), QStringLiteral("invalid_response"),
                      QStringLiteral("unsupported Codex app-server version: ") + m_version);
        refused.incompatible = true;
        throw refused;
    }
    m_codexHome = reply.result.value(QStringLiteral("codexHome")).toString();
}
