#pragma once

// One child process. Every process the app and its tools start goes through here (QtCore and POSIX only, so
// the tools can link it without the app's libraries).
//
// The child starts with an empty signal mask and every signal at its default action (this process ignores
// SIGPIPE, the child must not inherit that), in a process group of its own unless the options say otherwise,
// with standard input, output and error as the options say. Every wait is a poll on the pipes and a pidfd (or
// the pipes alone where the kernel has no pidfd), bounded by a deadline. Ending is SIGTERM, then SIGKILL after
// the grace. The child is always reaped, and it is never signalled once it may have been reaped.
//
// A child nobody waits for: ChildProcess::startDetached(options).
//
// Run to completion, from a worker thread (never the main thread: it blocks until the child is gone):
//
//     ChildProcess child;
//     ChildProcess::Options options;
//     options.program = "/usr/bin/git";          // a path: it is not looked up on PATH
//     options.arguments = {"-C", root, "status"};
//     const ChildProcess::RunResult r = child.run(options, std::nullopt, std::chrono::seconds(10), 1 << 20);
//     if (r.started && !r.timedOut && !r.outputTooLarge && r.exit.exitedWith(0)) use(r.output);
//
// A long-lived child whose pipes this object keeps (start, write, read lines, end):
//
//     ChildProcess engine;
//     if (!engine.start(options)) report(engine.errorString());
//     engine.write(request);                        // queued; never waits
//     QByteArray line;
//     if (engine.readLine(&line, ChildProcess::Clock::now() + 5s) == ChildProcess::Io::Done) …
//     engine.end();                                 // close stdin, SIGTERM, SIGKILL after the grace, reap
//
// One thread drives an object. cancel() may come from any other thread: it stops a running call (run()
// returns with cancelled set, a wait returns Io::Cancelled) and keeps a call that has not started yet from
// starting anything.

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>

// What a child's standard stream is joined to.
enum class ChildStream {
    Null,    // /dev/null
    Pipe,    // a pipe the ChildProcess keeps (standard input and output only)
    Inherit, // this process's own
    Fd,      // a descriptor the caller owns and keeps open until the call that starts the child returns
};

// What a child is started with.
struct ChildOptions {
    QString program;                        // a path; it is not looked up on PATH
    QStringList arguments;                  // without the program itself
    QString workingDirectory;               // empty: this process's
    std::optional<QStringList> environment; // "KEY=value" entries; none: this process's environment
    // start() only; run() takes standard input from its input bytes (or /dev/null) and always reads a pipe.
    ChildStream input = ChildStream::Pipe; // Pipe, Null or Inherit
    ChildStream output = ChildStream::Pipe;
    int outputFd = -1;                      // with ChildStream::Fd
    ChildStream errors = ChildStream::Null; // Null, Inherit or Fd; never Pipe
    int errorFd = -1;                       // with ChildStream::Fd
    // A group of its own lets SIGTERM and SIGKILL reach whatever the child starts in turn, and keeps what is
    // sent to this process's group from reaching the child. A child that must go when this process's group
    // is killed (git under the bridge) stays in this process's group; it is then signalled by its pid alone.
    bool newProcessGroup = true;
    // A helper of the app's, which asks for a signal when the thread that started it goes
    // (HelperBounds::endWithParent): it is told this process's pid (HelperBounds::kParentPidVariable), so that
    // one whose parent died before it could ask ends at once.
    bool endsWithParent = false;
    // SIGTERM → SIGKILL; run() also gives this long to leftovers that still hold standard output once the
    // child itself has exited.
    std::chrono::milliseconds grace{2000};
    qint64 maxLineBytes = 1024 * 1024;         // readLine(): a longer line is Io::TooLong
    qint64 maxPendingInput = 16 * 1024 * 1024; // write(): bytes queued that the child has not taken yet
    // Called on the starting thread as soon as the child exists, with all of this thread's signals blocked,
    // so a signal handler that reads what it records never misses a child. It must not call cancel().
    std::function<void(pid_t)> onStarted;
    // Called just before the child is reaped: after it, its pid may belong to another process.
    std::function<void(pid_t)> onReaping;
};

// How a child ended.
struct ChildExitStatus {
    enum class Kind {
        Exited,
        Signalled,
        Unknown, // collected by someone else (a waitpid(-1) elsewhere in this process)
    };
    Kind kind = Kind::Unknown;
    int code = -1;  // Exited
    int signal = 0; // Signalled
    bool exitedWith(int value) const { return kind == Kind::Exited && code == value; }
};

// What ChildProcess::run() gives.
struct ChildRunResult {
    bool started = false;
    bool cancelled = false;      // cancel() came before or while it ran
    bool timedOut = false;       // the deadline passed: it was sent SIGTERM (and SIGKILL after the grace)
    bool outputTooLarge = false; // more than the cap came: the output is dropped and the child stopped
    bool inputFailed = false;    // the child stopped taking standard input before it had it all
    QString error;               // why it did not start, or why writing its input failed
    ChildExitStatus exit;        // valid when started: the child is reaped before run() returns
    QByteArray output;
};

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;
    using Deadline = Clock::time_point;

    using Stream = ChildStream;
    using Options = ChildOptions;
    using ExitStatus = ChildExitStatus;
    using RunResult = ChildRunResult;

    enum class Io {
        Done,
        Timeout,
        Closed,    // the child closed its end (readLine: standard output ended; write: standard input)
        TooLong,   // readLine: no line end within maxLineBytes
        Failed,    // errorString() says why
        Cancelled, // cancel() was called
    };

    ChildProcess();
    // A child still there is ended as end() does, without the wait for it to exit on its own.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the child with input written to its standard input (none: /dev/null) while its standard output is
    // read, and returns once it is reaped. Past timeout, or on cancel(), on output over maxOutputBytes or on a
    // failed write, it is sent SIGTERM and, after the grace, SIGKILL. Once it has exited, whatever it left holding
    // standard output gets the grace to finish, then SIGKILL when it shares the child's own group. One call per
    // object.
    RunResult run(const Options& options, const std::optional<QByteArray>& input,
                  std::chrono::milliseconds timeout, qint64 maxOutputBytes);

    // Starts a long-lived child; false when it could not (errorString()) or cancel() came first.
    bool start(const Options& options);
    QString errorString() const { return m_error; }
    // 0 before start(); stays the same after the child is reaped (not to be signalled then).
    pid_t pid() const;
    bool isReaped() const;

    // Queues bytes for standard input and writes what the pipe takes now, without waiting. The rest goes out
    // during flush() and readLine(). False when standard input is closed or broken, or the queue would pass
    // maxPendingInput.
    bool write(QByteArrayView bytes);
    // Waits until the child has taken everything queued; standard output is read meanwhile (up to
    // maxLineBytes), so a child that answers before it reads on cannot hold both sides.
    Io flush(Deadline deadline);
    qsizetype pendingInput() const { return m_queued.size() - m_queuedAt; }
    // Closes standard input now; queued bytes the child has not taken are dropped.
    void closeInput();
    // The next line of standard output, without its "\n"; queued input keeps going out meanwhile.
    Io readLine(QByteArray* line, Deadline deadline);
    // The next count bytes of standard output (what readLine() has not handed out comes first); queued input
    // keeps going out meanwhile.
    Io readBytes(QByteArray* bytes, qsizetype count, Deadline deadline);

    // Waits until the child exits and reaps it; nothing when the deadline passes first.
    std::optional<ExitStatus> waitForExit(Deadline deadline);
    // Closes standard input, waits up to patience for the child to exit on its own, then SIGTERM, then SIGKILL
    // after the grace; reaps it and closes the pipes. Returns at once when it is already reaped.
    ExitStatus end(std::chrono::milliseconds patience = std::chrono::milliseconds(0));

    // Lets a started child go without ending it: standard input and output are closed (its cue to end on its
    // own), it is never signalled, and a thread of its own reaps it once it exits (whoever adopts it when this
    // process ends first). For a child whose own work must not be cut short.
    void release();

    // Starts a child this process does not wait for (a desktop settings app): in a session of its own, a Pipe
    // stream taken as /dev/null, and reaped by a thread of its own when it exits, so it never lingers as a
    // zombie. Nothing signals it later. pid, when given, gets the child's process id.
    static bool startDetached(const Options& options, QString* error = nullptr, qint64* pid = nullptr);

    // Thread-safe. Once cancelled, stays cancelled.
    void cancel();
    bool isCancelled() const;

private:
    enum class Read { Some, Full, Ended, Failed };

    bool launch(const Options& options);
    void signalChild(int sig);
    void killLeftovers();
    bool checkExit();
    bool waitExitUntil(Deadline deadline);
    void waitExitBlocking();
    void reap();
    bool pushInput();
    Read readInto(QByteArray* into, qint64 limit);
    void waitForEvents(Deadline until, bool output, bool input, bool exit);
    void closeOutput();
    void dropHandedOut();
    void runLoop(RunResult& result, Deadline deadline, qint64 maxOutputBytes);

    // Shared with cancel(): what may still be signalled.
    mutable QMutex m_mutex;
    pid_t m_pid = 0;
    bool m_reaped = false;
    bool m_cancelled = false;
    bool m_ownGroup = true;
    bool m_newSession = false; // startDetached()
    FileDescriptor m_wake;     // eventfd: cancel() wakes a waiting poll

    // The driving thread's own.
    Options m_options;
    FileDescriptor m_pidfd;
    FileDescriptor m_in;
    FileDescriptor m_out;
    bool m_closeInputWhenSent = false; // run(): standard input ends with the input bytes
    bool m_outputFailed = false;
    std::optional<ExitStatus> m_exit;
    QByteArray m_queued;
    qsizetype m_queuedAt = 0;
    // Output read; what lies before m_bufferAt has been handed out. Lines are handed out by moving the offset,
    // and only a partial line left over moves to the front, so a child writing many lines in a burst costs
    // one copy of each byte, not one of the whole buffer per line.
    QByteArray m_buffer;
    qsizetype m_bufferAt = 0;
    QString m_error;
};
