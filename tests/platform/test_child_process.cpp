// The child-process primitive against real children (/bin/sh and its builtins, sleep, head): how a run ends,
// what the child starts with, the long-lived pipes, and cancellation from another thread.

#include "fakes/TestSupport.h"
#include "platform/ChildProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Kind = ChildProcess::ExitStatus::Kind;

namespace {

// Scripts that end in "exec" replace the shell with the program. The pid the test holds is then
// the program's own, and a signal reaches it directly with no shell in between.
ChildProcess::Options shell(const QString& script) {
    ChildProcess::Options options;
    options.program = QStringLiteral("/bin/sh");
    options.arguments = {QStringLiteral("-c"), script};
    return options;
}

// Our own child, reaped: waitpid knows it no more.
bool reaped(pid_t pid) {
    // WNOHANG keeps this from blocking: a child still running gives 0 and so false. A child that
    // has ended but was not yet collected is collected by this very call, which returns its pid
    // and so also answers false.
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Gone or a zombie (whoever inherited it reaps it in its own time).
bool gone(pid_t pid) {
    const QByteArray stat = testsupport::readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // The process name stands in parentheses and may itself hold spaces or brackets, so the state
    // letter is looked for after the last ')'. An unreadable file gives an empty array, no bracket
    // is found, and the process counts as gone.
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || stat.mid(close + 2, 1) == "Z";
}

// Deadlines are points in time, not durations, so this has to be called anew for each wait.
ChildProcess::Deadline in(std::chrono::milliseconds ms) {
    return ChildProcess::Clock::now() + ms;
}

// This process's open descriptors and what each leads to.
QMap<int, QString> openDescriptors() {
    QMap<int, QString> open;
    const QDir folder(QStringLiteral("/proc/self/fd"));
    for (const QString& name : folder.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[256] = {};
        const ssize_t n =
            ::readlink(QFile::encodeName(folder.filePath(name)).constData(), target, sizeof target);
        // readlink returns -1 for a number that is no longer open, as with the one the folder
        // listing used for itself. Clamping it to 0 records an empty target and avoids a negative
        // length.
        open.insert(name.toInt(), QString::fromLocal8Bit(target, int(std::max<ssize_t>(n, 0))));
    }
    return open;
}

} // namespace

class TestChildProcess : public QObject {
    Q_OBJECT
private slots:
    void runEnds_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("hasInput");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("cap");
        QTest::addColumn<QString>("ending"); // "exit N", "signal N", "any"
        QTest::addColumn<QString>("flags");  // of timedOut, tooLarge, inputFailed
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("atLeastMs"); // the shortest the run can have taken if the bounds were kept

        // A megabyte is far more than a Linux pipe holds by default (64 KiB), so it cannot be
        // handed over unless the child reads.
        const QByteArray mib(1024 * 1024, 'i');
        QTest::newRow("exit status and output")
            << "printf hello; exit 3" << false << QByteArray() << 10000 << 100 << "exit 3"
            << "" << QByteArray("hello") << 0;
        QTest::newRow("input reaches standard input")
            << "exec cat" << true << QByteArray("abc") << 10000 << 100 << "exit 0"
            << "" << QByteArray("abc") << 0;
        // An empty input and no input are different cases: this one passes an empty byte array,
        // the next passes no value at all. In both, cat has to see the end of its input at once;
        // otherwise it would run into the deadline.
        QTest::newRow("empty input is an ended standard input")
            << "exec cat" << true << QByteArray() << 10000 << 100 << "exit 0"
            << "" << QByteArray() << 0;
        QTest::newRow("no input is /dev/null")
            << "exec cat" << false << QByteArray() << 10000 << 100 << "exit 0"
            << "" << QByteArray() << 0;
        QTest::newRow("past the deadline: SIGTERM")
            << "exec sleep 30" << false << QByteArray() << 300 << 100 << "signal 15"
            << "timedOut" << QByteArray() << 300;
        // The deadline leaves the shell ample time to set its trap first.
        QTest::newRow("ignoring SIGTERM: SIGKILL after the grace")
            << "trap '' TERM; exec sleep 30" << false << QByteArray() << 1000 << 100 << "signal 9"
            << "timedOut" << QByteArray() << 1000 + 400;
        // How the shell ends depends on when the reading stops, so the ending is left open. What
        // was read before the cap was passed is not handed out: the expected output is empty.
        QTest::newRow("output past the cap")
            << "head -c 100000 /dev/zero; exec sleep 30" << false << QByteArray() << 10000 << 65536 << "any"
            << "tooLarge" << QByteArray() << 0;
        // The cap is inclusive. 65536 bytes under a cap of 65536 are returned whole, and only a
        // further byte would be too many.
        QTest::newRow("output of exactly the cap")
            << "head -c 65536 /dev/zero" << false << QByteArray() << 10000 << 65536 << "exit 0"
            << "" << QByteArray(65536, '\0') << 0;
        // Writing the input must not keep the run from watching its deadline. Input left over
        // because the run timed out is reported as timedOut alone, not as inputFailed as well.
        QTest::newRow("a child that never reads its input runs into the deadline")
            << "exec sleep 30" << true << mib << 300 << 100 << "signal 15"
            << "timedOut" << QByteArray() << 300;
        // The write fails because nobody holds the reading end any more. The child's own exit
        // status is still reported, so a caller has to look at inputFailed besides the status.
        QTest::newRow("a child that exits without reading its input")
            << "exit 0" << true << mib << 10000 << 100 << "exit 0"
            << "inputFailed" << QByteArray() << 0;
    }
    void runEnds() {
        QFETCH(QString, script);
        QFETCH(bool, hasInput);
        QFETCH(QByteArray, input);
        QFETCH(int, timeoutMs);
        QFETCH(int, cap);
        QFETCH(QString, ending);
        QFETCH(QString, flags);
        QFETCH(QByteArray, output);
        QFETCH(int, atLeastMs);
        ChildProcess::Options options = shell(script);
        // The row for a child that ignores SIGTERM counts on this value: 1000 ms of deadline and
        // 400 ms of grace make its minimum of 1400 ms.
        options.grace = 400ms;
        ChildProcess child;
        QElapsedTimer timer;
        timer.start();
        const ChildProcess::RunResult r = child.run(options, hasInput ? std::optional(input) : std::nullopt,
                                                    std::chrono::milliseconds(timeoutMs), cap);
        const qint64 took = timer.elapsed();
        QVERIFY2(r.started, qPrintable(r.error));
        QVERIFY(!r.cancelled);
        // Each flag is compared in both directions, so a row that names one also demands that the
        // other two are false.
        QCOMPARE(r.timedOut, flags == QLatin1String("timedOut"));
        QCOMPARE(r.outputTooLarge, flags == QLatin1String("tooLarge"));
        QCOMPARE(r.inputFailed, flags == QLatin1String("inputFailed"));
        if (ending.startsWith(QLatin1String("exit"))) {
            QCOMPARE(r.exit.kind, Kind::Exited);
            // The number follows the word and a space: "exit 3" is cut at 5 and "signal 15",
            // below, at 7. A row with "any" enters neither branch.
            QCOMPARE(r.exit.code, ending.mid(5).toInt());
        } else if (ending.startsWith(QLatin1String("signal"))) {
            QCOMPARE(r.exit.kind, Kind::Signalled);
            QCOMPARE(r.exit.signal, ending.mid(7).toInt());
        }
        QCOMPARE(r.output, output);
        // The 20 ms allow for differences between this timer and the clock used for the bounds.
        QVERIFY2(took >= atLeastMs - 20, qPrintable(QString::number(took)));
        // isReaped() is the object's own view; the next line asks the kernel, so the two cannot
        // drift apart unnoticed.
        QVERIFY(child.isReaped());
        QVERIFY(reaped(child.pid()));
    }

    void leftoversHoldingOutputGetTheGraceThenSigkill() {
        // The child exits at once; the sleep it started keeps standard output open.
        ChildProcess::Options options = shell(QStringLiteral("sleep 30 & echo $!"));
        options.grace = 400ms;
        ChildProcess child;
        QElapsedTimer timer;
        timer.start();
        // The run has a deadline of 10 s but is expected to end by the grace of 400 ms, counted
        // once the child itself is gone. That is why timedOut stays false and the exit status is
        // still 0.
        const ChildProcess::RunResult r = child.run(options, std::nullopt, 10s, 100);
        const qint64 took = timer.elapsed();
        QVERIFY(r.exit.exitedWith(0));
        QVERIFY(!r.timedOut);
        QVERIFY2(took >= 400 - 20, qPrintable(QString::number(took)));
        const pid_t leftover = pid_t(r.output.trimmed().toInt());
        QVERIFY(leftover > 0);
        // The sleep is the shell's child, not this process's, so waitpid cannot tell about it and
        // /proc is asked. It is polled because a killed process takes a moment to disappear.
        QTRY_VERIFY_WITH_TIMEOUT(gone(leftover), 5000);
        QVERIFY(reaped(child.pid()));
    }

    void childStartsClean() {
        // This thread blocks a signal and the process ignores SIGPIPE; the child has neither.
        sigset_t usr1;
        // A blocked signal mask and an ignored signal both survive fork and exec. Without a reset
        // on starting, the child would inherit them from whichever thread launched it.
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigset_t saved;
        ::pthread_sigmask(SIG_BLOCK, &usr1, &saved);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction savedPipe {};
        ::sigaction(SIGPIPE, &ignore, &savedPipe);
        ChildProcess child;
        const QString errors = testsupport::testRoot() + QStringLiteral("/errors.log");
        QFile errorFile(errors);
        QVERIFY(errorFile.open(QIODevice::WriteOnly));
        // The shell reads /proc/self/status with its builtin read, so the masks shown are those of
        // the child itself and not of a helper. The script prints five lines to standard output:
        // two masks, the folder, FOO and HOME. Only "oops" goes to the error descriptor.
        ChildProcess::Options options = shell(QStringLiteral(
            "while read -r l; do case $l in SigBlk*|SigIgn*) echo \"$l\";; esac; done < /proc/self/status; "
            "pwd; echo \"$FOO\"; echo \"${HOME-unset}\"; echo oops >&2"));
        options.workingDirectory = testsupport::testRoot();
        options.environment = QStringList{QStringLiteral("FOO=bar")};
        options.errors = ChildProcess::Stream::Fd;
        options.errorFd = errorFile.handle();
        // The signal mask and the SIGPIPE action are put back right after the run, before its
        // result is checked. A failing check returns from the function and would leave both in
        // place for later tests.
        const ChildProcess::RunResult r = child.run(options, std::nullopt, 10s, 4096);
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        ::sigaction(SIGPIPE, &savedPipe, nullptr);
        errorFile.close();
        QVERIFY(r.exit.exitedWith(0));
        const QList<QByteArray> lines = r.output.trimmed().split('\n');
        QCOMPARE(lines.size(), 5);
        // Signals 1..31 (glibc keeps two real-time signals of its own, which posix_spawn leaves alone).
        const auto standard = [](const QByteArray& line) {
            // Signal n is bit n - 1 of the hexadecimal mask, so SIGUSR1 (10) would show as 0x200
            // and SIGPIPE (13) as 0x1000. The mask 0x7fffffff keeps bits 0 to 30, which are
            // signals 1 to 31.
            return line.mid(line.indexOf(':') + 1).trimmed().toULongLong(nullptr, 16) & 0x7fffffffULL;
        };
        QVERIFY(lines.at(0).startsWith("SigBlk:"));
        QCOMPARE(standard(lines.at(0)), 0ULL);
        QVERIFY(lines.at(1).startsWith("SigIgn:"));
        QCOMPARE(standard(lines.at(1)), 0ULL);
        QCOMPARE(QString::fromLocal8Bit(lines.at(2)), testsupport::testRoot());
        QCOMPARE(lines.at(3), QByteArray("bar"));
        QCOMPARE(lines.at(4), QByteArray("unset")); // the environment is the one given, nothing more
        QCOMPARE(testsupport::readAll(errors), QByteArray("oops\n"));
    }

    // A descriptor the caller passes stays the caller's: starting the child leaves it open. (Closed there, its
    // number could go to another thread's new descriptor before the caller closes it again.)
    void callersOutputDescriptorStaysOpen() {
        int ends[2];
        QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
        ChildProcess child;
        ChildProcess::Options options = shell(QStringLiteral("echo through"));
        options.input = ChildProcess::Stream::Null;
        options.output = ChildProcess::Stream::Fd;
        options.outputFd = ends[1];
        struct stat before {};
        // Device and inode identify the pipe itself. Comparing them finds a number that was closed
        // and then reused, which a mere check for being open would miss.
        QVERIFY(::fstat(ends[1], &before) == 0);
        QVERIFY(child.start(options));
        // Still that pipe's end: a closed number is taken at once by the next descriptor made (the pidfd here).
        struct stat after {};
        QVERIFY(::fstat(ends[1], &after) == 0);
        QVERIFY(after.st_dev == before.st_dev && after.st_ino == before.st_ino);
        // A result of 0 shows that the number was still the caller's to close. It also removes
        // this process's writing end: were it left open, the read below would hang if the child
        // ended without writing.
        QCOMPARE(::close(ends[1]), 0);
        char buffer[64] = {};
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        QCOMPARE(QByteArray(buffer, int(std::max<ssize_t>(n, 0))), QByteArray("through\n"));
        ::close(ends[0]);
        QVERIFY(child.waitForExit(in(10s)));
    }

    void missingProgramDoesNotStart() {
        ChildProcess::Options options;
        options.program = testsupport::testRoot() + QStringLiteral("/no-such-program");
        ChildProcess child;
        const ChildProcess::RunResult r = child.run(options, std::nullopt, 10s, 100);
        QVERIFY(!r.started);
        QVERIFY(!r.cancelled);
        QVERIFY2(r.error.startsWith(QLatin1String("cannot start ")), qPrintable(r.error));
        // No child exists, so there is no pid to signal or wait for. The failure shows as started
        // being false with an error text, not as an exit status.
        QCOMPARE(child.pid(), pid_t(0));
    }

    // Whichever way a child is started and ends, every descriptor made for it is closed, once: afterwards this
    // process holds exactly what it held before (the listing itself aside).
    void everyDescriptorIsClosed() {
        const QString missing = testsupport::testRoot() + QStringLiteral("/no-such-program");
        // Each way makes its ChildProcess inside its own function, so the object is destroyed
        // before the descriptors are listed again. What only the destructor closes is therefore
        // counted as closed.
        const std::pair<const char*, std::function<void()>> ways[] = {
            {"run with input and output",
             [] {
                 ChildProcess child;
                 QVERIFY(child.run(shell(QStringLiteral("exec cat")), QByteArray("abc"), 10s, 100)
                             .exit.exitedWith(0));
             }},
            {"run past its output cap",
             [] {
                 ChildProcess child;
                 // yes writes without end, so the run can stop only by its cap, with output still
                 // waiting in the pipe.
                 QVERIFY(child.run(shell(QStringLiteral("yes")), std::nullopt, 10s, 100).outputTooLarge);
             }},
            {"run of a missing program",
             [&missing] {
                 ChildProcess::Options options;
                 options.program = missing;
                 ChildProcess child;
                 QVERIFY(!child.run(options, QByteArray("abc"), 10s, 100).started);
             }},
            {"run cancelled before it started",
             [] {
                 ChildProcess child;
                 child.cancel();
                 QVERIFY(!child.run(shell(QStringLiteral("true")), std::nullopt, 10s, 100).started);
             }},
            {"start, a line, end",
             [] {
                 ChildProcess child;
                 QVERIFY(child.start(shell(QStringLiteral("echo hi; exec sleep 30"))));
                 QByteArray line;
                 QCOMPARE(child.readLine(&line, in(10s)), ChildProcess::Io::Done);
                 QCOMPARE(child.end().signal, SIGTERM);
             }},
            {"start of a missing program",
             [&missing] {
                 ChildProcess::Options options;
                 options.program = missing;
                 ChildProcess child;
                 QVERIFY(!child.start(options));
             }},
            {"start, then the object goes",
             [] {
                 ChildProcess child;
                 QVERIFY(child.start(shell(QStringLiteral("exec sleep 30"))));
             }},
            {"start, then release",
             [] {
                 ChildProcess child;
                 QVERIFY(child.start(shell(QStringLiteral("exec cat"))));
                 child.release();
             }},
            {"detached", [] { QVERIFY(ChildProcess::startDetached(shell(QStringLiteral("true")))); }},
        };
        for (const auto& [name, way] : ways) {
            const QMap<int, QString> before = openDescriptors();
            way();
            // A failing QVERIFY inside a way returns only from that function. Without this check
            // the loop would go on to the next way after a failure.
            if (QTest::currentTestFailed())
                return;
            const QMap<int, QString> after = openDescriptors();
            QStringList changed;
            // The numbers from both listings are joined, so a descriptor that was left open and
            // one that was closed by mistake both show. Comparing targets also finds a number that
            // now leads elsewhere.
            for (int fd :
                 QSet<int>(before.keyBegin(), before.keyEnd()) + QSet<int>(after.keyBegin(), after.keyEnd()))
                if (before.value(fd, QStringLiteral("none")) != after.value(fd, QStringLiteral("none")))
                    changed << QStringLiteral("%1: %2 -> %3")
                                   .arg(fd)
                                   .arg(before.value(fd, QStringLiteral("none")),
                                        after.value(fd, QStringLiteral("none")));
            QVERIFY2(changed.isEmpty(),
                     qPrintable(QLatin1String(name) + QStringLiteral(": ") + changed.join(u", ")));
        }
    }

    void processGroup_data() {
        QTest::addColumn<bool>("newGroup");
        QTest::newRow("a group of its own") << true;
        QTest::newRow("this process's group") << false;
    }
    void processGroup() {
        QFETCH(bool, newGroup);
        ChildProcess::Options options = shell(QStringLiteral("exec sleep 30"));
        options.newProcessGroup = newGroup;
        ChildProcess child;
        QVERIFY(child.start(options));
        // A group's id is the pid of its leader, so a child in a new group has a group id equal to
        // its own pid. In the other row the child shares the test's group, where a signal sent to
        // the whole group would hit this process too.
        QCOMPARE(::getpgid(child.pid()), newGroup ? child.pid() : ::getpgrp());
        const ChildProcess::ExitStatus status = child.end();
        QCOMPARE(status.kind, Kind::Signalled);
        QCOMPARE(status.signal, SIGTERM);
        QVERIFY(reaped(child.pid()));
    }

    void linesBothWays() {
        ChildProcess::Options options = shell(QStringLiteral("while read -r l; do echo \"got $l\"; done"));
        options.maxLineBytes = 100;
        ChildProcess child;
        QVERIFY(child.start(options));
        // The second line is split over two writes and completed by the next one. write() adds no
        // line end of its own, or the child would answer "got b" and then an empty "got ".
        QVERIFY(child.write("a\nb"));
        QVERIFY(child.write("\n"));
        QCOMPARE(child.flush(in(10s)), ChildProcess::Io::Done);
        QByteArray line;
        QCOMPARE(child.readLine(&line, in(10s)), ChildProcess::Io::Done);
        QCOMPARE(line, QByteArray("got a"));
        QCOMPARE(child.readLine(&line, in(10s)), ChildProcess::Io::Done);
        QCOMPARE(line, QByteArray("got b"));
        // The child is waiting for more input and has nothing to say. Running out of time does not
        // spoil the pipes: the next read still reports the output's end properly.
        QCOMPARE(child.readLine(&line, in(50ms)), ChildProcess::Io::Timeout);
        // The end of its input is what ends it.
        child.closeInput();
        QCOMPARE(child.readLine(&line, in(10s)), ChildProcess::Io::Closed);
        // The loop ends by itself when its input closes, and exit status 0 shows that no signal
        // was needed.
        QVERIFY(child.end(10s).exitedWith(0));
    }

    // Lines and counted bytes mixed: a header line, then more bytes than a line may hold and than one read
    // takes, then the next line; bytes that did not all come end as the output closes.
    void bytesAfterALine() {
        // The read that brings in "head" may already hold some of the bytes after it. These have
        // to be kept for readBytes, and likewise "tail" for the readLine that follows, or the
        // count would be off.
        ChildProcess::Options options =
            shell(QStringLiteral("echo head; head -c 200000 /dev/zero | tr '\\0' x; echo tail; printf ab"));
        options.maxLineBytes = 100;
        ChildProcess child;
        QVERIFY(child.start(options));
        QByteArray line;
        QCOMPARE(child.readLine(&line, in(10s)), ChildProcess::Io::Done);
        QCOMPARE(line, QByteArray("head"));
        QByteArray bytes;
        // The 200000 bytes hold no line end and exceed the line limit of 100, which applies to
        // readLine only.
        QCOMPARE(child.readBytes(&bytes, 200000, in(10s)), ChildProcess::Io::Done);
        QCOMPARE(bytes, QByteArray(200000, 'x'));
        QCOMPARE(child.readLine(&line, in(10s)), ChildProcess::Io::Done);
        QCOMPARE(line, QByteArray("tail"));
        // Only "ab" is left, two bytes where three are asked for. As the child has exited, the
        // answer is Closed at once and not a wait until the deadline.
        QCOMPARE(child.readBytes(&bytes, 3, in(10s)), ChildProcess::Io::Closed);
        QVERIFY(child.end(10s).exitedWith(0));
    }

    void lineOverTheCap() {
        // 3000 bytes without a line end, and a child that lives on: neither a line nor the end of
        // output will come. Only the limit of 1000 can end the read before its deadline.
        ChildProcess::Options options = shell(QStringLiteral("head -c 3000 /dev/zero; exec sleep 30"));
        options.maxLineBytes = 1000;
        ChildProcess child;
        QVERIFY(child.start(options));
        QByteArray line;
        QCOMPARE(child.readLine(&line, in(10s)), ChildProcess::Io::TooLong);
        child.end();
        QVERIFY(reaped(child.pid()));
    }

    void writeNeverWaitsForAChildThatDoesNotRead() {
        ChildProcess::Options options = shell(QStringLiteral("exec sleep 30"));
        options.maxPendingInput = 2 * 1024 * 1024;
        ChildProcess child;
        QVERIFY(child.start(options));
        // More than a pipe holds: the rest stays queued instead of holding this thread.
        QVERIFY(child.write(QByteArray(1024 * 1024, 'x')));
        // A default pipe takes about 64 KiB of the 1 MiB, and the rest is what is counted here.
        QVERIFY(child.pendingInput() > 0);
        QVERIFY(!child.write(QByteArray(2 * 1024 * 1024, 'x'))); // past the queue's cap
        // flush() does wait, but no longer than its deadline, and reports Timeout while the input
        // is still queued.
        QCOMPARE(child.flush(in(100ms)), ChildProcess::Io::Timeout);
        QCOMPARE(child.end().signal, SIGTERM);
    }

    void endEscalatesToSigkill() {
        // An empty trap makes the shell ignore SIGTERM, and an ignored signal stays ignored across
        // exec, so the sleep ignores it as well. "ready" is printed after the trap is set; ending
        // the child sooner could still kill it with SIGTERM.
        ChildProcess::Options options = shell(QStringLiteral("trap '' TERM; echo ready; exec sleep 30"));
        options.grace = 300ms;
        ChildProcess child;
        QVERIFY(child.start(options));
        QByteArray line;
        QCOMPARE(child.readLine(&line, in(10s)), ChildProcess::Io::Done); // the trap is set
        QElapsedTimer timer;
        timer.start();
        const ChildProcess::ExitStatus status = child.end();
        // SIGKILL may come only after the whole grace, so a faster end would mean that the child
        // was not given its time.
        QVERIFY(timer.elapsed() >= 300 - 20);
        QCOMPARE(status.kind, Kind::Signalled);
        QCOMPARE(status.signal, SIGKILL);
    }

    // A child let go finishes what it does once its input ends, unsignalled, and is still reaped.
    void releasedChildEndsOnItsOwn() {
        const QString mark = testsupport::testRoot() + QStringLiteral("/released");
        // The file tells the two endings apart: "term" if a signal arrived, "done" if cat merely
        // saw its input end. The shell is not replaced with exec here, since its trap has to stay
        // in place while cat runs.
        ChildProcess::Options options = shell(
            QStringLiteral(
                "trap 'echo term > \"%1\"; exit 1' TERM; echo ready; cat > /dev/null; echo done > \"%1\"")
                .arg(mark));
        pid_t pid = 0;
        {
            ChildProcess child;
            QVERIFY(child.start(options));
            QByteArray line;
            QCOMPARE(child.readLine(&line, in(10s)), ChildProcess::Io::Done); // the trap is set
            // Taken before release(), which sets the object's pid to 0. The checks below need the
            // number after the object has let go of it.
            pid = child.pid();
            child.release();
            QCOMPARE(child.pid(), 0);
        } // nor does its destructor signal it
        QTRY_VERIFY_WITH_TIMEOUT(reaped(pid), 10000);
        QCOMPARE(testsupport::readAll(mark), QByteArray("done\n"));
    }

    void detachedChildLeadsItsSessionAndIsReaped() {
        const QString fifo = testsupport::testRoot() + QStringLiteral("/detached");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Opening a FIFO for reading would normally block until a writer comes; O_NONBLOCK returns
        // at once. It is opened before the child starts, so the child finds a reader and its own
        // open does not block.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // Its pid and session from /proc/self/stat, then it exits.
        QString error;
        // Words 1 and 6 of /proc/self/stat are the pid and the session id; the shell's name, the
        // second word, holds no space that would shift them. Equal numbers mean that the child
        // leads its own session. The builtin read keeps "self" the shell.
        QVERIFY2(
            ChildProcess::startDetached(
                shell(QStringLiteral("read -r s < /proc/self/stat; set -- $s; echo $1 $6 > '%1'").arg(fifo)),
                &error),
            qPrintable(error));
        // The non-blocking read would not wait for the child, so poll does, for at most ten
        // seconds.
        pollfd ready{fd, POLLIN, 0};
        QCOMPARE(::poll(&ready, 1, 10000), 1);
        char buffer[64] = {};
        const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        QVERIFY(n > 0);
        const QList<QByteArray> ids = QByteArray(buffer, n).trimmed().split(' ');
        QCOMPARE(ids.size(), 2);
        QCOMPARE(ids.at(1), ids.at(0));
        // Reaped by then: no zombie of ours stays in /proc.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/") + QString::fromLatin1(ids.at(0))),
                                 5000);
    }

    void cancelFromAnotherThread_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("atLeastMs");
        // The minimum is 0 because SIGTERM ends this child at once. The next row has to wait out
        // the grace of 300 ms before SIGKILL.
        QTest::newRow("a child that ends on SIGTERM") << "echo > '%1'; exec sleep 30" << SIGTERM << 0;
        QTest::newRow("a child ignoring SIGTERM")
            << "trap '' TERM; echo > '%1'; exec sleep 30" << SIGKILL << 300;
    }
    void cancelFromAnotherThread() {
        QFETCH(QString, script);
        QFETCH(int, signal);
        QFETCH(int, atLeastMs);
        // The child says it is ready (its trap set) through a FIFO; the other thread cancels once it has heard.
        const QString fifo = testsupport::testRoot() + QStringLiteral("/ready-%1").arg(signal);
        // The name carries the signal number, so the two rows make "ready-15" and "ready-9". With
        // one shared name the second mkfifo would fail because the file exists.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        ChildProcess child;
        ChildProcess::Options options = shell(script.arg(fifo));
        options.grace = 300ms;
        QElapsedTimer timer;
        // run() holds this thread until the child has ended, so the cancel has to come from
        // another one.
        std::thread canceller([&] {
            // Bounded, so a child that never gets there fails the test instead of hanging it.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            pollfd ready{fd, POLLIN, 0};
            ::poll(&ready, 1, 30000);
            ::close(fd);
            // Started just before the cancel, so the time measured leaves out the child's start.
            // This thread reads the timer only after join(), when the other no longer touches it.
            timer.start();
            child.cancel();
        });
        // The deadline of 60 s is longer than the canceller's wait of at most 30 s, so even then
        // the cancel comes before the timeout.
        const ChildProcess::RunResult r = child.run(options, std::nullopt, 60s, 100);
        canceller.join();
        QVERIFY(r.started);
        QVERIFY(r.cancelled);
        QVERIFY(!r.timedOut);
        QCOMPARE(r.exit.kind, Kind::Signalled);
        QCOMPARE(r.exit.signal, signal);
        QVERIFY(timer.elapsed() >= atLeastMs - 20);
        QVERIFY(reaped(child.pid()));
        child.cancel(); // after the reap: nothing left to signal
    }

    void cancelBeforeStartStartsNothing() {
        const QString marker = testsupport::testRoot() + QStringLiteral("/marker");
        ChildProcess child;
        // A cancel is remembered by the object even with no child to signal. That closes the gap
        // in which another thread cancels just before the start.
        child.cancel();
        const ChildProcess::RunResult r =
            child.run(shell(QStringLiteral("touch ") + marker), std::nullopt, 10s, 100);
        QVERIFY(!r.started);
        QVERIFY(r.cancelled);
        QVERIFY(!QFile::exists(marker));
        // A fresh object, so that its own cancel is what stops start(); the run above has already
        // shown the same for run().
        ChildProcess later;
        later.cancel();
        QVERIFY(!later.start(shell(QStringLiteral("touch ") + marker)));
        QVERIFY(!QFile::exists(marker));
    }

    void cancelWakesAWaitingRead() {
        ChildProcess child;
        QVERIFY(child.start(shell(QStringLiteral("exec sleep 30"))));
        // The cancel may come before readLine() begins to wait or during the wait, and both must
        // give Cancelled. A wake-up lost in between would show as Timeout after 60 s.
        std::thread canceller([&] { child.cancel(); });
        QByteArray line;
        const ChildProcess::Io io = child.readLine(&line, in(60s));
        canceller.join();
        QCOMPARE(io, ChildProcess::Io::Cancelled);
        QCOMPARE(child.end().signal, SIGTERM);
    }
};

QTEST_GUILESS_MAIN(TestChildProcess)
#include "test_child_process.moc"
