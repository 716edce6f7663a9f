#include "codex/CodexBridgeRunner.h"

#include "codex/CodexRecords.h"
#include "platform/CodexCliLocator.h"
#include "platform/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::shared_ptr<CodexCancelToken> CodexCancelToken::create() {
    return std::make_shared<CodexCancelToken>();
}

void CodexCancelToken::cancel() {
    std::map<quint64, std::function<void()>> handlers;
    {
        QMutexLocker lock(&m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        handlers.swap(m_handlers);
    }
    for (auto& [id, handler] : handlers)
        handler();
}

bool CodexCancelToken::isCancelled() const {
    QMutexLocker lock(&m_mutex);
    return m_cancelled;
}

quint64 CodexCancelToken::addHandler(std::function<void()> handler) {
    {
        QMutexLocker lock(&m_mutex);
        if (!m_cancelled) {
            const quint64 id = m_nextId++;
            m_handlers.emplace(id, std::move(handler));
            return id;
        }
    }
    handler();
    return 0;
}

void CodexCancelToken::removeHandler(quint64 id) {
    QMutexLocker lock(&m_mutex);
    m_handlers.erase(id);
}

namespace {

// One call's cancellation: the lock makes "launch and remember the process" and "mark cancelled and
// terminate the remembered process" mutually exclusive, so a process is never started after cancel() and
// never missed by it. It also owns the knowledge of whether the process is still unreaped, so no signal is
// ever sent to a pid that may already belong to someone else.
class CodexReadCancellation {
public:
    CodexReadCancellation() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~CodexReadCancellation() {
        if (m_wake >= 0)
            ::close(m_wake);
    }
    CodexReadCancellation(const CodexReadCancellation&) = delete;
    CodexReadCancellation& operator=(const CodexReadCancellation&) = delete;

    // Launches under the lock unless already cancelled; returns the pid or the error.
    CodexResult<pid_t> start(const std::function<CodexResult<pid_t>()>& launch) {
        QMutexLocker lock(&m_mutex);
        if (m_cancelled)
            return CodexError::cancelled();
        CodexResult<pid_t> pid = launch();
        if (pid)
            m_pid = pid.value();
        return pid;
    }

    void cancel() {
        QMutexLocker lock(&m_mutex);
        m_cancelled = true;
        if (m_pid > 0 && !m_reaped)
            ::kill(-m_pid, SIGTERM);
        if (m_wake >= 0) {
            const quint64 one = 1;
            [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
        }
    }

    bool isCancelled() const {
        QMutexLocker lock(&m_mutex);
        return m_cancelled;
    }

    // Signals the process group while its leader is unreaped.
    void signalGroup(int sig) {
        QMutexLocker lock(&m_mutex);
        if (m_pid > 0 && !m_reaped)
            ::kill(-m_pid, sig);
    }

    // Reaps the leader if it has exited; true once reaped (status filled).
    bool tryReap(int* status) {
        QMutexLocker lock(&m_mutex);
        if (m_reaped)
            return true;
        const pid_t r = ::waitpid(m_pid, status, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            return true;
        }
        if (r < 0 && errno == ECHILD) {
            // Collected elsewhere: the exit status is lost, so the run counts as ended by a signal.
            *status = SIGKILL;
            m_reaped = true;
            return true;
        }
        return false;
    }

    int wakeFd() const { return m_wake; }
    void drainWake() {
        quint64 value = 0;
        [[maybe_unused]] ssize_t n = ::read(m_wake, &value, sizeof value);
    }

private:
    mutable QMutex m_mutex;
    bool m_cancelled = false;
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_wake = -1;
};

enum class Queue { Read, Status, Connection, EffortRead };

Queue queueFor(const QStringList& arguments) {
    if (arguments.isEmpty())
        return Queue::Read;
    const QString& verb = arguments.first();
    if (verb == QLatin1String("--tasks"))
        return Queue::Status;
    if (verb == QLatin1String("--connection"))
        return Queue::Connection;
    if (verb == QLatin1String("--effort-state") || verb == QLatin1String("--effort-settings"))
        return Queue::EffortRead;
    return Queue::Read;
}

QThreadPool* serialPool() {
    auto* pool = new QThreadPool; // kept for the process's life
    pool->setMaxThreadCount(1);
    return pool;
}

QThreadPool* poolFor(Queue queue) {
    static QThreadPool* const read = serialPool();
    static QThreadPool* const status = serialPool();
    static QThreadPool* const connection = serialPool();
    static QThreadPool* const effort = serialPool();
    switch (queue) {
    case Queue::Status:
        return status;
    case Queue::Connection:
        return connection;
    case Queue::EffortRead:
        return effort;
    case Queue::Read:
        break;
    }
    return read;
}

QMutex& timingsMutex() {
    static QMutex mutex;
    return mutex;
}

CodexBridgeRunner::Timings& timingsStorage() {
    static CodexBridgeRunner::Timings value;
    return value;
}

// What the main thread gathers before the run: the environment and the user defaults are not read from
// the queue's thread.
struct RunContext {
    QString bridgePath;
    QStringList environment; // "KEY=value", PATH already replaced
    QString appPath;         // the app's own PATH, for finding the Codex CLI
    std::optional<QString> configuredCli;
    QString workFolder;
};

QString bridgePathVariable(const QString& oldPath) {
    QString path = QLatin1String(CodexBridgeRunner::kPathPrefix);
    for (const QString& entry : oldPath.split(QLatin1Char(':'))) {
        if (!entry.isEmpty() && entry.startsWith(QLatin1Char('/')))
            path += QLatin1Char(':') + entry;
    }
    return path;
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Closes now; returns close()'s error (0 when fine or already closed).
    int reset() {
        int error = 0;
        if (fd >= 0 && ::close(fd) != 0)
            error = errno;
        fd = -1;
        return error;
    }
};

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid);
    errno = ENOSYS;
    return -1;
#endif
}

std::vector<QByteArray> toBytes(const QStringList& list) {
    std::vector<QByteArray> out;
    out.reserve(size_t(list.size()));
    for (const QString& s : list)
        out.push_back(QFile::encodeName(s));
    return out;
}

std::vector<char*> toPointers(std::vector<QByteArray>& list) {
    std::vector<char*> out;
    out.reserve(list.size() + 1);
    for (QByteArray& b : list)
        out.push_back(b.data());
    out.push_back(nullptr);
    return out;
}

bool usesFailureRecord(const QStringList& arguments) {
    if (arguments.isEmpty())
        return false;
    const QString& verb = arguments.first();
    return verb == QLatin1String("--projects") || verb == QLatin1String("--new-options") ||
           verb == QLatin1String("--browse-chats");
}

// The failure record {"readError": {...}} on standard output, when there is a valid one.
std::optional<CodexChatReadFailure> failureRecord(const QByteArray& output) {
    CodexResult<QJsonValue> doc = parseJsonDocument(output, QStringLiteral("failure payload"));
    if (!doc || !doc->isObject())
        return std::nullopt;
    const QJsonValue inner = doc->toObject().value(QStringLiteral("readError"));
    CodexResult<CodexChatReadFailure> failure =
        CodexChatReadFailure::fromJson(inner, QStringLiteral("readError"));
    if (!failure)
        return std::nullopt;
    return failure.value();
}

// The blocking run, on the queue's thread.
CodexResult<QByteArray> runSnapshot(const QStringList& arguments, const std::optional<QByteArray>& input,
                                    CodexReadCancellation& cancellation,
                                    const std::optional<QString>& helperOverride, const RunContext& context) {
    const CodexBridgeRunner::Timings limits = CodexBridgeRunner::timings();

    QString executable;
    if (helperOverride) {
        executable = *helperOverride;
    } else {
        const QFileInfo bundled(context.bridgePath);
        if (context.bridgePath.isEmpty() || !bundled.isFile())
            return CodexError::make(CodexError::Kind::FileNoSuchFile,
                                    QStringLiteral("no bridge executable at %1").arg(context.bridgePath));
        executable = context.bridgePath;
    }

    QStringList argv{executable};
    argv += arguments;
    if (!helperOverride) {
        if (const std::optional<QString> cli =
                CodexCliLocator::locate(context.configuredCli, context.appPath))
            argv << QStringLiteral("--codex") << *cli;
    }

    const DataFolderResult folder = ensurePrivateFolder(context.workFolder);
    if (!folder.ok())
        return CodexError::make(CodexError::Kind::LaunchFailed, folder.error);

    // Pipes and /dev/null, all close-on-exec in this process; dup2 in the child clears the flag.
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return CodexError::make(CodexError::Kind::LaunchFailed, QStringLiteral("pipe: ") + errnoText(errno));
    Fd outRead(outPipe[0]);
    Fd outWrite(outPipe[1]);
    Fd inRead;
    Fd inWrite;
    if (input) {
        int inPipe[2];
        if (::pipe2(inPipe, O_CLOEXEC) != 0)
            return CodexError::make(CodexError::Kind::LaunchFailed,
                                    QStringLiteral("pipe: ") + errnoText(errno));
        inRead.fd = inPipe[0];
        inWrite.fd = inPipe[1];
    } else {
        inRead.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (inRead.fd < 0)
            return CodexError::make(CodexError::Kind::LaunchFailed,
                                    QStringLiteral("/dev/null: ") + errnoText(errno));
    }

    std::vector<QByteArray> argvBytes = toBytes(argv);
    std::vector<char*> argvPointers = toPointers(argvBytes);
    std::vector<QByteArray> envBytes = toBytes(context.environment);
    std::vector<char*> envPointers = toPointers(envBytes);
    const QByteArray workFolder = QFile::encodeName(context.workFolder);
    const QByteArray program = QFile::encodeName(executable);

    auto launch = [&]() -> CodexResult<pid_t> {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_adddup2(&actions, inRead.fd, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outWrite.fd, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, workFolder.constData());
        // Own process group (so the whole tree can be signalled), default signal dispositions (this
        // process ignores SIGPIPE) and an empty signal mask.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        const int error = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argvPointers.data(),
                                        envPointers.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (error != 0)
            return CodexError::make(CodexError::Kind::LaunchFailed,
                                    QStringLiteral("cannot start %1: %2").arg(executable, errnoText(error)));
        return pid;
    };

    const CodexResult<pid_t> started = cancellation.start(launch);
    if (!started)
        return started.error();
    const pid_t pid = started.value();
    inRead.reset();
    outWrite.reset();
    Fd pidfd(pidfdOpen(pid));

    const Clock::time_point launchedAt = Clock::now();
    const milliseconds timeout = (!arguments.isEmpty() && arguments.first() == QLatin1String("--create-new"))
                                     ? limits.createNew
                                     : limits.standard;
    const Clock::time_point deadline = launchedAt + timeout;

    ::fcntl(outRead.fd, F_SETFL, ::fcntl(outRead.fd, F_GETFL) | O_NONBLOCK);
    qsizetype written = 0;
    std::optional<QString> writeError;
    if (inWrite.fd >= 0) {
        ::fcntl(inWrite.fd, F_SETFL, ::fcntl(inWrite.fd, F_GETFL) | O_NONBLOCK);
        if (input->isEmpty()) {
            if (const int e = inWrite.reset())
                writeError = QStringLiteral("closing standard input: ") + errnoText(e);
        }
    }

    enum class Stage { Running, Terminated, Killed };
    Stage stage = Stage::Running;
    Clock::time_point terminatedAt;
    bool timedOut = false;
    bool tooLarge = false;
    bool reaped = false;
    Clock::time_point reapedAt;
    int status = 0;
    QByteArray output;

    for (;;) {
        const Clock::time_point now = Clock::now();
        const bool stopWanted = cancellation.isCancelled() || tooLarge || writeError.has_value();
        if (!reaped) {
            if (stage == Stage::Running && (stopWanted || now >= deadline)) {
                timedOut = !stopWanted;
                cancellation.signalGroup(SIGTERM);
                stage = Stage::Terminated;
                terminatedAt = now;
                inWrite.reset(); // a stopped run takes no more input
            }
            if (stage == Stage::Terminated && now >= terminatedAt + limits.grace) {
                cancellation.signalGroup(SIGKILL);
                stage = Stage::Killed;
            }
        } else if (outRead.fd < 0) {
            break;
        } else if (stopWanted || now >= reapedAt + limits.grace) {
            // The bridge is gone but something it started still holds standard output: end the leftovers
            // of its group and stop waiting for them.
            ::kill(-pid, SIGKILL);
            break;
        }
        if (reaped && outRead.fd < 0)
            break;

        // Sleep until the next event or the next moment a bound applies.
        Clock::time_point wakeAt = reaped                       ? reapedAt + limits.grace
                                   : stage == Stage::Running    ? deadline
                                   : stage == Stage::Terminated ? terminatedAt + limits.grace
                                                                : now + milliseconds(1000);
        pollfd fds[4];
        int count = 0;
        int outIndex = -1, inIndex = -1, pidIndex = -1;
        if (outRead.fd >= 0) {
            outIndex = count;
            fds[count++] = {outRead.fd, POLLIN, 0};
        }
        if (inWrite.fd >= 0) {
            inIndex = count;
            fds[count++] = {inWrite.fd, POLLOUT, 0};
        }
        if (!reaped && pidfd.fd >= 0) {
            pidIndex = count;
            fds[count++] = {pidfd.fd, POLLIN, 0};
        }
        if (!reaped && pidfd.fd < 0)
            wakeAt = std::min(wakeAt, now + milliseconds(20)); // no pidfd: look for the exit now and then
        fds[count++] = {cancellation.wakeFd(), POLLIN, 0};
        const auto waitMs = std::chrono::duration_cast<milliseconds>(wakeAt - now).count();
        const int rc = ::poll(fds, nfds_t(count), int(std::clamp<long long>(waitMs + 1, 0, 1000)));
        if (rc < 0 && errno != EINTR)
            break;
        cancellation.drainWake();

        if (outIndex >= 0 && (fds[outIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(outRead.fd, buffer, sizeof buffer);
                if (n > 0) {
                    if (output.size() + n > CodexBridgeRunner::kMaxOutputBytes) {
                        tooLarge = true;
                        output.clear();
                        outRead.reset();
                        break;
                    }
                    output.append(buffer, n);
                    continue;
                }
                if (n == 0)
                    outRead.reset();
                else if (errno != EAGAIN && errno != EINTR)
                    outRead.reset();
                break;
            }
        }
        if (inIndex >= 0 && inWrite.fd >= 0 && (fds[inIndex].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n =
                ::write(inWrite.fd, input->constData() + written, size_t(input->size() - written));
            if (n > 0) {
                written += n;
                if (written == input->size()) {
                    if (const int e = inWrite.reset())
                        writeError = QStringLiteral("closing standard input: ") + errnoText(e);
                }
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                writeError = QStringLiteral("writing standard input: ") + errnoText(errno);
                inWrite.reset();
            }
        }
        if (!reaped && (pidIndex < 0 || (fds[pidIndex].revents & POLLIN))) {
            if (cancellation.tryReap(&status)) {
                reaped = true;
                reapedAt = Clock::now();
                inWrite.reset();
            }
        }
    }
    // Whatever ended the loop, the leader is reaped before returning (it was sent SIGKILL if it lingered).
    while (!reaped) {
        cancellation.signalGroup(SIGKILL);
        if (cancellation.tryReap(&status))
            break;
        ::usleep(10000);
    }

    if (cancellation.isCancelled())
        return CodexError::cancelled();
    if (writeError)
        return CodexError::make(CodexError::Kind::InputWriteFailed, *writeError);
    if (tooLarge)
        return CodexError::make(
            CodexError::Kind::ResponseTooLarge,
            QStringLiteral("the bridge wrote more than %1 bytes").arg(CodexBridgeRunner::kMaxOutputBytes));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 65)
        return CodexError::make(CodexError::Kind::ResponseTooLarge,
                                QStringLiteral("the bridge exited with status 65"));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return output;
    if (usesFailureRecord(arguments)) {
        if (std::optional<CodexChatReadFailure> failure = failureRecord(output))
            return CodexError::fromChatReadFailure(std::move(*failure));
    }
    QString why;
    if (timedOut)
        why = QStringLiteral("the bridge did not finish within %1 ms").arg(timeout.count());
    else if (WIFSIGNALED(status))
        why = QStringLiteral("the bridge was ended by signal %1").arg(WTERMSIG(status));
    else
        why = QStringLiteral("the bridge exited with status %1").arg(WEXITSTATUS(status));
    return CodexError::make(CodexError::Kind::FileReadUnknown, why);
}

void ignoreSigpipeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

} // namespace

namespace CodexBridgeRunner {

Timings timings() {
    QMutexLocker lock(&timingsMutex());
    return timingsStorage();
}

void setTimingsForTesting(const Timings& value) {
    QMutexLocker lock(&timingsMutex());
    timingsStorage() = value;
}

QCoro::Task<CodexResult<QByteArray>> readSnapshot(QStringList arguments, std::optional<QByteArray> input,
                                                  bool cancellable, std::optional<QString> helperOverride,
                                                  std::shared_ptr<CodexCancelToken> task) {
    ignoreSigpipeOnce();
    auto cancellation = std::make_shared<CodexReadCancellation>();
    quint64 handler = 0;
    if (cancellable && task)
        handler = task->addHandler([cancellation] { cancellation->cancel(); });

    RunContext context;
    context.bridgePath = QCoreApplication::applicationDirPath() + QStringLiteral("/marlune-codex");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    context.appPath = environment.value(QStringLiteral("PATH"));
    environment.insert(QStringLiteral("PATH"), bridgePathVariable(context.appPath));
    context.environment = environment.toStringList();
    if (!helperOverride)
        context.configuredCli = CodexCliLocator::configuredPath();
    context.workFolder = dataFolderPath();

    QFuture<CodexResult<QByteArray>> future = QtConcurrent::run(
        poolFor(queueFor(arguments)), [arguments, input, cancellation, helperOverride, context]() {
            if (cancellation->isCancelled())
                return CodexResult<QByteArray>(CodexError::cancelled());
            CodexResult<QByteArray> result =
                runSnapshot(arguments, input, *cancellation, helperOverride, context);
            if (cancellation->isCancelled())
                return CodexResult<QByteArray>(CodexError::cancelled());
            return result;
        });
    CodexResult<QByteArray> result = co_await future;
    if (task && handler)
        task->removeHandler(handler);
    co_return result;
}

} // namespace CodexBridgeRunner
