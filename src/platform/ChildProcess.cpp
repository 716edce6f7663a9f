#include "platform/ChildProcess.h"

#include "platform/HelperBounds.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

using std::chrono::milliseconds;

namespace {

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A write to a child that has gone fails with EPIPE and must not end this process, whatever its SIGPIPE
// disposition (the app and the bridge ignore it; a test framework may catch it as fatal). The signal, which a
// pipe write raises for the writing thread, is blocked for the write and taken back when the write raised it.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t saved;
    ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved);
    const ssize_t n = ::write(fd, data, size);
    const int error = errno;
    if (n < 0 && error == EPIPE && !alreadyPending) {
        const timespec zero{0, 0};
        while (::sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = error;
    return n;
}

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid);
    errno = ENOSYS;
    return -1;
#endif
}

// Both ends close-on-exec in this process; dup2 in the child clears the flag on its copy.
bool makePipe(FileDescriptor* read, FileDescriptor* write, QString* error) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        *error = QStringLiteral("pipe: ") + errnoText(errno);
        return false;
    }
    read->reset(ends[0]);
    write->reset(ends[1]);
    return true;
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::vector<QByteArray> encoded(const QStringList& list) {
    std::vector<QByteArray> out;
    out.reserve(size_t(list.size()));
    for (const QString& s : list)
        out.push_back(QFile::encodeName(s));
    return out;
}

std::vector<char*> pointers(std::vector<QByteArray>& list) {
    std::vector<char*> out;
    out.reserve(list.size() + 1);
    for (QByteArray& b : list)
        out.push_back(b.data());
    out.push_back(nullptr);
    return out;
}

int pollTimeout(ChildProcess::Deadline until) {
    const auto left = std::chrono::ceil<milliseconds>(until - ChildProcess::Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 60000));
}

// The parent's descriptors for one standard stream of the child, and what the child does with it.
struct Redirect {
    explicit Redirect(ChildProcess::Stream stream, int callerFd = -1) : stream(stream), callerFd(callerFd) {}
    ChildProcess::Stream stream;
    int callerFd;             // Fd: the caller's own, never closed here
    FileDescriptor childEnd;  // Pipe: the end duplicated into the child
    FileDescriptor parentEnd; // Pipe: the end this process keeps
    // What is duplicated into the child (Pipe, Fd).
    int childFd() const { return stream == ChildProcess::Stream::Fd ? callerFd : childEnd.get(); }
};

void addRedirect(posix_spawn_file_actions_t* actions, const Redirect& r, int target, int openFlags) {
    switch (r.stream) {
    case ChildProcess::Stream::Null:
        posix_spawn_file_actions_addopen(actions, target, "/dev/null", openFlags, 0);
        break;
    case ChildProcess::Stream::Pipe:
    case ChildProcess::Stream::Fd:
        posix_spawn_file_actions_adddup2(actions, r.childFd(), target);
        break;
    case ChildProcess::Stream::Inherit:
        break;
    }
}

} // namespace

ChildProcess::ChildProcess() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0)
        end();
}

pid_t ChildProcess::pid() const {
    QMutexLocker lock(&m_mutex);
    return m_pid;
}

bool ChildProcess::isReaped() const {
    QMutexLocker lock(&m_mutex);
    return m_reaped;
}

void ChildProcess::cancel() {
    QMutexLocker lock(&m_mutex);
    m_cancelled = true;
    if (m_pid > 0 && !m_reaped)
        ::kill(m_ownGroup ? -m_pid : m_pid, SIGTERM);
    if (m_wake) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake.get(), &one, sizeof one);
    }
}

bool ChildProcess::isCancelled() const {
    QMutexLocker lock(&m_mutex);
    return m_cancelled;
}

// The lock makes "start and remember the pid" and "mark cancelled and signal the remembered pid" exclusive, so
// nothing starts after cancel() and nothing started is missed by it.
bool ChildProcess::launch(const Options& options) {
    if (m_pid != 0 || m_exit) {
        m_error = QStringLiteral("already started");
        return false;
    }
    m_options = options;
    Redirect in{options.input};
    Redirect out{options.output, options.outputFd};
    Redirect err{options.errors == Stream::Pipe ? Stream::Null : options.errors, options.errorFd};
    if (in.stream == Stream::Pipe && !makePipe(&in.childEnd, &in.parentEnd, &m_error))
        return false;
    if (out.stream == Stream::Pipe && !makePipe(&out.parentEnd, &out.childEnd, &m_error))
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    addRedirect(&actions, in, STDIN_FILENO, O_RDONLY);
    addRedirect(&actions, out, STDOUT_FILENO, O_WRONLY);
    addRedirect(&actions, err, STDERR_FILENO, O_WRONLY);
    const QByteArray folder = QFile::encodeName(options.workingDirectory);
    if (!folder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (m_newSession) {
        flags |= POSIX_SPAWN_SETSID; // its own group as well
    } else if (options.newProcessGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<QByteArray> argvBytes = encoded(QStringList{options.program} + options.arguments);
    std::vector<char*> argv = pointers(argvBytes);
    std::vector<QByteArray> envBytes = encoded(options.environment.value_or(QStringList()));
    const bool ownEnvironment = options.environment || options.endsWithParent;
    if (options.endsWithParent) {
        if (!options.environment) {
            for (char** entry = environ; *entry; ++entry)
                envBytes.emplace_back(*entry);
        }
        const QByteArray name = QByteArray(HelperBounds::kParentPidVariable) + '=';
        std::erase_if(envBytes, [&name](const QByteArray& entry) { return entry.startsWith(name); });
        envBytes.push_back(name + QByteArray::number(::getpid()));
    }
    std::vector<char*> envp = pointers(envBytes);

    sigset_t saved;
    if (options.onStarted)
        ::pthread_sigmask(SIG_BLOCK, &all, &saved);
    int error = 0;
    pid_t pid = -1;
    {
        QMutexLocker lock(&m_mutex);
        if (m_cancelled) {
            error = ECANCELED;
        } else {
            error = ::posix_spawn(&pid, argvBytes.front().constData(), &actions, &attributes, argv.data(),
                                  ownEnvironment ? envp.data() : environ);
            if (error == 0) {
                m_pid = pid;
                m_ownGroup = options.newProcessGroup || m_newSession;
            }
        }
    }
    if (error == 0 && options.onStarted)
        options.onStarted(pid);
    if (options.onStarted)
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child has its copies: this process's copies of its ends go, so its exit shows as the end of the
    // output. A Stream::Fd descriptor stays the caller's to close.
    in.childEnd.reset();
    out.childEnd.reset();
    if (error != 0) {
        m_error = error == ECANCELED
                      ? QStringLiteral("cancelled before it started")
                      : QStringLiteral("cannot start %1: %2").arg(options.program, errnoText(error));
        return false;
    }
    m_in = std::move(in.parentEnd);
    m_out = std::move(out.parentEnd);
    if (m_in)
        setNonBlocking(m_in.get());
    if (m_out)
        setNonBlocking(m_out.get());
    m_pidfd.reset(pidfdOpen(pid));
    return true;
}

void ChildProcess::signalChild(int sig) {
    QMutexLocker lock(&m_mutex);
    if (m_pid > 0 && !m_reaped)
        ::kill(m_ownGroup ? -m_pid : m_pid, sig);
}

// The child has exited but is not reaped yet, so its group id cannot have passed to another process.
void ChildProcess::killLeftovers() {
    QMutexLocker lock(&m_mutex);
    if (m_pid > 0 && !m_reaped && m_ownGroup)
        ::kill(-m_pid, SIGKILL);
}

// Whether the child has exited, learnt without reaping it (WNOWAIT): until reap(), its pid stays ours.
bool ChildProcess::checkExit() {
    if (m_exit)
        return true;
    siginfo_t info{};
    if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == ECHILD) {
            // Collected elsewhere: the pid is no longer ours to signal.
            QMutexLocker lock(&m_mutex);
            m_reaped = true;
            m_exit = ExitStatus{};
        }
        return m_exit.has_value();
    }
    if (info.si_pid == 0)
        return false;
    ExitStatus status;
    if (info.si_code == CLD_EXITED) {
        status.kind = ExitStatus::Kind::Exited;
        status.code = info.si_status;
    } else {
        status.kind = ExitStatus::Kind::Signalled;
        status.signal = info.si_status;
    }
    m_exit = status;
    return true;
}

// Without a pidfd (kernels before 5.3) the exit is looked for every 10 ms; with one, poll wakes on it.
bool ChildProcess::waitExitUntil(Deadline deadline) {
    while (!checkExit()) {
        if (Clock::now() >= deadline)
            return false;
        Deadline until = deadline;
        if (!m_pidfd)
            until = std::min(until, Clock::now() + milliseconds(10));
        waitForEvents(until, false, false, true);
    }
    return true;
}

// After SIGKILL: the wait has no bound because the child cannot refuse it.
void ChildProcess::waitExitBlocking() {
    while (!checkExit()) {
        if (m_pidfd) {
            pollfd p{m_pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, -1);
        } else {
            siginfo_t info{};
            ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOWAIT);
        }
    }
}

void ChildProcess::reap() {
    if (m_pid <= 0 || isReaped()) {
        m_pidfd.reset();
        return;
    }
    if (m_options.onReaping)
        m_options.onReaping(m_pid);
    {
        QMutexLocker lock(&m_mutex);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
    }
    m_pidfd.reset();
}

void ChildProcess::waitForEvents(Deadline until, bool output, bool input, bool exit) {
    pollfd fds[4];
    nfds_t count = 0;
    if (output && m_out)
        fds[count++] = {m_out.get(), POLLIN, 0};
    if (input && m_in)
        fds[count++] = {m_in.get(), POLLOUT, 0};
    if (exit && m_pidfd)
        fds[count++] = {m_pidfd.get(), POLLIN, 0};
    if (m_wake)
        fds[count++] = {m_wake.get(), POLLIN, 0};
    if (::poll(fds, count, pollTimeout(until)) > 0 && m_wake) {
        // The wake is level-triggered until read; cancel() stays recorded in m_cancelled.
        quint64 value = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wake.get(), &value, sizeof value);
    }
}

bool ChildProcess::pushInput() {
    while (m_in && m_queuedAt < m_queued.size()) {
        const ssize_t n = writeWithoutSigpipe(m_in.get(), m_queued.constData() + m_queuedAt,
                                              size_t(m_queued.size() - m_queuedAt));
        if (n > 0) {
            m_queuedAt += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        m_error = QStringLiteral("writing standard input: ") + errnoText(errno);
        m_in.reset();
        return false;
    }
    if (m_queuedAt == m_queued.size()) {
        m_queued.clear();
        m_queuedAt = 0;
        if (m_closeInputWhenSent && m_in) {
            if (!m_in.close()) {
                m_error = QStringLiteral("closing standard input: ") + errnoText(errno);
                return false;
            }
        }
    }
    return true;
}

void ChildProcess::closeInput() {
    m_in.reset();
    m_queued.clear();
    m_queuedAt = 0;
}

void ChildProcess::closeOutput() {
    m_out.reset();
}

// Reads what is there without waiting, while into stays within limit bytes.
ChildProcess::Read ChildProcess::readInto(QByteArray* into, qint64 limit) {
    char chunk[65536];
    while (m_out) {
        const qint64 room = limit - into->size();
        if (room <= 0)
            return Read::Full;
        const ssize_t n = ::read(m_out.get(), chunk, size_t(std::min<qint64>(room, qint64(sizeof chunk))));
        if (n > 0) {
            into->append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return Read::Some;
        if (n < 0) {
            m_error = QStringLiteral("reading standard output: ") + errnoText(errno);
            m_outputFailed = true;
            closeOutput();
            return Read::Failed;
        }
        closeOutput();
        return Read::Ended;
    }
    return m_outputFailed ? Read::Failed : Read::Ended;
}

ChildProcess::RunResult ChildProcess::run(const Options& options, const std::optional<QByteArray>& input,
                                          milliseconds timeout, qint64 maxOutputBytes) {
    RunResult result;
    Options own = options;
    own.input = input ? Stream::Pipe : Stream::Null;
    own.output = Stream::Pipe;
    const Deadline deadline = Clock::now() + timeout;
    if (!launch(own)) {
        result.cancelled = isCancelled();
        result.error = m_error;
        return result;
    }
    result.started = true;
    if (input)
        m_queued = *input;
    m_closeInputWhenSent = true;
    if (!pushInput()) {
        result.inputFailed = true;
        result.error = m_error;
    }
    runLoop(result, deadline, maxOutputBytes);
    // Whatever ended the loop, the child is reaped before returning (SIGKILL if it is still there).
    closeInput();
    closeOutput();
    if (!m_exit) {
        signalChild(SIGKILL);
        waitExitBlocking();
    }
    reap();
    result.exit = *m_exit;
    result.cancelled = isCancelled();
    return result;
}

void ChildProcess::runLoop(RunResult& result, Deadline deadline, qint64 maxOutputBytes) {
    enum class Stage { Running, Terminated, Killed };
    Stage stage = Stage::Running;
    Deadline terminatedAt;
    Deadline exitedAt;
    const milliseconds grace = m_options.grace;
    for (;;) {
        const Deadline now = Clock::now();
        const bool stop = isCancelled() || result.outputTooLarge || result.inputFailed;
        if (!m_exit) {
            if (stage == Stage::Running && (stop || now >= deadline)) {
                result.timedOut = !stop;
                signalChild(SIGTERM);
                stage = Stage::Terminated;
                terminatedAt = now;
                closeInput(); // a stopped run takes no more input
            }
            if (stage == Stage::Terminated && now >= terminatedAt + grace) {
                signalChild(SIGKILL);
                stage = Stage::Killed;
            }
        } else if (!m_out) {
            return;
        } else if (stop || now >= exitedAt + grace) {
            // The child is gone but something it started still holds standard output: end the leftovers of
            // its group and stop waiting for them.
            killLeftovers();
            return;
        }

        Deadline wakeAt = m_exit                       ? exitedAt + grace
                          : stage == Stage::Running    ? deadline
                          : stage == Stage::Terminated ? terminatedAt + grace
                                                       : now + milliseconds(1000);
        if (!m_exit && !m_pidfd)
            wakeAt = std::min(wakeAt, now + milliseconds(20)); // no pidfd: look for the exit now and then
        waitForEvents(wakeAt, true, pendingInput() > 0, !m_exit);

        if (m_out && !result.outputTooLarge) {
            // One byte past the cap is read to tell "exactly the cap" from "more".
            if (readInto(&result.output, maxOutputBytes + 1) == Read::Full ||
                result.output.size() > maxOutputBytes) {
                result.outputTooLarge = true;
                result.output.clear();
                closeOutput();
            }
        }
        if (!result.inputFailed && m_in && !pushInput()) {
            result.inputFailed = true;
            result.error = m_error;
        }
        if (!m_exit && checkExit()) {
            exitedAt = Clock::now();
            closeInput();
        }
    }
}

bool ChildProcess::startDetached(const Options& options, QString* error, qint64* startedPid) {
    Options own = options;
    if (own.input == Stream::Pipe)
        own.input = Stream::Null;
    if (own.output == Stream::Pipe)
        own.output = Stream::Null;
    own.onStarted = nullptr;
    own.onReaping = nullptr;
    ChildProcess child;
    child.m_newSession = true;
    if (!child.launch(own)) {
        if (error)
            *error = child.m_error;
        return false;
    }
    // Handed to the reaper: this object forgets it, so its destructor neither waits for it nor ends it.
    const pid_t pid = child.m_pid;
    {
        QMutexLocker lock(&child.m_mutex);
        child.m_pid = 0;
    }
    if (startedPid)
        *startedPid = pid;
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

void ChildProcess::release() {
    if (m_pid <= 0 || isReaped())
        return;
    closeInput();
    closeOutput();
    m_pidfd.reset();
    // From here on its pid is not this object's to signal: it is forgotten as a reaped child is.
    if (m_options.onReaping)
        m_options.onReaping(m_pid);
    pid_t pid = 0;
    {
        QMutexLocker lock(&m_mutex);
        pid = m_pid;
        m_pid = 0;
    }
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

bool ChildProcess::start(const Options& options) {
    m_closeInputWhenSent = false;
    return launch(options);
}

bool ChildProcess::write(QByteArrayView bytes) {
    if (!m_in) {
        m_error = QStringLiteral("standard input is closed");
        return false;
    }
    if (pendingInput() + bytes.size() > m_options.maxPendingInput) {
        m_error = QStringLiteral("more than %1 bytes wait for standard input").arg(m_options.maxPendingInput);
        return false;
    }
    if (m_queuedAt > 0) {
        m_queued.remove(0, m_queuedAt);
        m_queuedAt = 0;
    }
    m_queued.append(bytes.data(), bytes.size());
    return pushInput();
}

ChildProcess::Io ChildProcess::flush(Deadline deadline) {
    for (;;) {
        if (pendingInput() == 0)
            return Io::Done;
        if (!m_in)
            return Io::Closed;
        if (!pushInput())
            return Io::Failed;
        if (pendingInput() == 0)
            return Io::Done;
        if (isCancelled())
            return Io::Cancelled;
        if (Clock::now() >= deadline)
            return Io::Timeout;
        dropHandedOut();
        const bool room = m_out && m_buffer.size() <= m_options.maxLineBytes;
        waitForEvents(deadline, room, true, false);
        if (room)
            readInto(&m_buffer, m_options.maxLineBytes + 1);
    }
}

ChildProcess::Io ChildProcess::readLine(QByteArray* line, Deadline deadline) {
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', m_bufferAt);
        if (end >= 0) {
            *line = m_buffer.mid(m_bufferAt, end - m_bufferAt);
            m_bufferAt = end + 1;
            return Io::Done;
        }
        dropHandedOut();
        if (m_buffer.size() > m_options.maxLineBytes)
            return Io::TooLong;
        if (isCancelled())
            return Io::Cancelled;
        if (!m_out)
            return m_outputFailed ? Io::Failed : Io::Closed;
        if (Clock::now() >= deadline)
            return Io::Timeout;
        waitForEvents(deadline, true, pendingInput() > 0, false);
        if (m_in)
            pushInput(); // a broken input shows at the next write() or flush()
        readInto(&m_buffer, m_options.maxLineBytes + 1);
    }
}

ChildProcess::Io ChildProcess::readBytes(QByteArray* bytes, qsizetype count, Deadline deadline) {
    for (;;) {
        if (m_buffer.size() - m_bufferAt >= count) {
            if (m_bufferAt == 0 && m_buffer.size() == count) {
                *bytes = std::exchange(m_buffer, QByteArray());
            } else {
                *bytes = m_buffer.mid(m_bufferAt, count);
                m_bufferAt += count;
            }
            return Io::Done;
        }
        dropHandedOut();
        if (isCancelled())
            return Io::Cancelled;
        if (!m_out)
            return m_outputFailed ? Io::Failed : Io::Closed;
        if (Clock::now() >= deadline)
            return Io::Timeout;
        m_buffer.reserve(count);
        waitForEvents(deadline, true, pendingInput() > 0, false);
        if (m_in)
            pushInput();
        // No further than the bytes asked for: what follows them stays in the pipe.
        readInto(&m_buffer, count);
    }
}

void ChildProcess::dropHandedOut() {
    m_buffer.remove(0, m_bufferAt);
    m_bufferAt = 0;
}

std::optional<ChildProcess::ExitStatus> ChildProcess::waitForExit(Deadline deadline) {
    if (m_pid <= 0)
        return std::nullopt;
    if (!waitExitUntil(deadline))
        return std::nullopt;
    reap();
    return m_exit;
}

ChildProcess::ExitStatus ChildProcess::end(milliseconds patience) {
    if (m_pid <= 0)
        return {};
    closeInput();
    if (!waitExitUntil(Clock::now() + patience)) {
        signalChild(SIGTERM);
        if (!waitExitUntil(Clock::now() + m_options.grace)) {
            signalChild(SIGKILL);
            waitExitBlocking();
        }
    }
    reap();
    closeOutput();
    return *m_exit;
}
