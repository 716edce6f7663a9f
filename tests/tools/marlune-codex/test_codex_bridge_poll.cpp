// The "--tasks" poll without an owner against the real Codex CLI: a repeat poll starts no app-server while
// nothing under CODEX_HOME changed, and every change that can alter the answer is seen on the next poll. The
// CLI is wrapped by a script that logs each start, so starts are counted, not timed.

#include "CodexFixture.h"
#include "MockModelServer.h"
#include "fakes/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

using namespace codexfixture;
using namespace std::chrono_literals;

namespace {

QJsonObject taskOf(const QJsonObject& answer, const QString& id) {
    for (const QJsonValue& t : answer.value(QStringLiteral("threads")).toArray()) {
        if (t.toObject().value(QStringLiteral("id")).toString() == id)
            return t.toObject();
    }
    return {};
}

// The answer without its read times: what must stay the same while nothing changed.
QJsonObject withoutTime(QJsonObject answer) {
    answer.remove(QStringLiteral("observedAt"));
    answer.remove(QStringLiteral("limitsObservedAt"));
    return answer;
}

// A field of /proc/<pid>/status in kB (VmPeak, VmHWM); 0 when the process is gone.
qint64 statusKb(pid_t pid, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The soft limit of the address space (/proc/<pid>/limits), in bytes; -1 for none or when it is gone.
qint64 addressSpaceLimit(pid_t pid) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (line.startsWith("Max address space"))
            return line.mid(26).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The state letter of /proc/<pid>/stat ('T' for stopped); 0 when the process is gone.
char processState(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const qsizetype paren = line.lastIndexOf(')');
    return paren > 0 && paren + 2 < line.size() ? line.at(paren + 2) : 0;
}

// Whether a signal waits to be delivered to the process (a stopped one takes it only once continued).
bool signalPending(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if ((line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) &&
            line.mid(7).trimmed().toULongLong(nullptr, 16) != 0)
            return true;
    }
    return false;
}

constexpr qint64 kStartingBound = 3LL * 1024 * 1024 * 1024;

} // namespace

class TestCodexBridgePoll : public QObject {
    Q_OBJECT

private:
    QString m_codex;
    QString m_fixture;
    QList<FixtureThread> m_threads;
    int m_homes = 0;

    struct Home {
        QString path;
        QString wrapper; // the CLI the bridge is given: logs each start, then runs the real one
        QString held;    // the same, but it stops itself before it runs the real one, until continued
        QString log;
        QProcessEnvironment env;
    };

    // A copy of the fixture with a Codex wrapper that logs each start.
    Home copiedHome(const QString& fixture) {
        Home h;
        const QString root = testsupport::testRoot() + QStringLiteral("/home-%1").arg(++m_homes);
        h.path = root + QStringLiteral("/codex");
        copyTree(fixture, h.path);
        h.log = root + QStringLiteral("/starts.log");
        h.wrapper = root + QStringLiteral("/codex-wrapper");
        testsupport::writeAll(h.wrapper, QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexec '%2' \"$@\"\n")
                                             .arg(h.log, m_codex)
                                             .toUtf8());
        QFile::setPermissions(h.wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A start-up the test holds for as long as it likes: the app-server cannot answer before the test
        // continues it, however fast Codex or the machine.
        h.held = root + QStringLiteral("/codex-held");
        testsupport::writeAll(
            h.held, QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nkill -STOP $$\nexec '%2' \"$@\"\n")
                        .arg(h.log, m_codex)
                        .toUtf8());
        QFile::setPermissions(h.held, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        h.env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        return h;
    }

    Home freshHome(const QString& fixture = {}) {
        Home h = copiedHome(fixture.isEmpty() ? m_fixture : fixture);
        // The app-server's first start on a fresh home fills its databases, slowly on a busy machine: done
        // before the polls, so no poll's last-turn reads wait on it (a thread not read in time is remembered
        // as such, and an answer with one is not kept).
        runBridge({QStringLiteral("--projects")}, {}, h.path, m_codex, h.env);
        return h;
    }

    // A home Codex has never started in: no state database yet. Its rollout of thread 1 is made size bytes long
    // by a hole at its end: its last line then holds size bytes, which Codex reads whole as it fills its state
    // database.
    Home unindexedHome(qint64 size) {
        Home h = copiedHome(m_fixture);
        if (!QFile::resize(rolloutOf(h.path, m_threads.at(1).id), size))
            qFatal("cannot pad the rollout");
        return h;
    }

    static int starts(const Home& h) { return int(testsupport::readAll(h.log).count("app-server")); }

    // A task poll, or with full a full read.
    static QJsonObject poll(const Home& h, bool full = false) {
        const QStringList args = full ? QStringList() : QStringList{QStringLiteral("--tasks")};
        const BridgeRun r = runBridge(args, {}, h.path, h.wrapper, h.env);
        if (r.exitCode != 0)
            qWarning("read failed: %s", r.err.constData());
        return r.object();
    }

    // Polls until one starts no app-server; false when none does within several. On a fresh home the first
    // app-servers still move Codex's database (SQLite folds its log into it when one closes), which the next
    // poll rightly takes as a change.
    static bool settle(const Home& h, QJsonObject* answer, bool full = false) {
        for (int i = 0; i < 8; ++i) {
            const int before = starts(h);
            *answer = poll(h, full);
            if (starts(h) == before)
                return true;
        }
        return false;
    }

private slots:
    void initTestCase() {
        m_codex = codexBinary();
        if (m_codex.isEmpty())
            QSKIP("the pinned Codex CLI is not installed (scripts/bootstrap installs it)");
        // The app-servers the bridge lets go come to this process when the bridge ends, not to init: one the
        // test holds stopped would otherwise be in an orphaned process group, which the kernel sends SIGHUP.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        m_threads = standardThreads(24);
        m_fixture = testsupport::testRoot() + QStringLiteral("/fixture");
        writeCodexHome(m_fixture, m_threads);
    }

    void repeatPollStartsNothingWhileNothingChanged() {
        const Home h = freshHome();
        const QJsonObject first = poll(h);
        QCOMPARE(first.value(QStringLiteral("threads")).toArray().size(), m_threads.size());
        QCOMPARE(starts(h), 1);
        QVERIFY(!first.value(QStringLiteral("threads"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("state"))
                     .isUndefined());
        QJsonObject settled;
        QVERIFY2(settle(h, &settled), "every poll started an app-server");
        const int before = starts(h);
        double lastSeen = settled.value(QStringLiteral("observedAt")).toDouble();
        for (int i = 0; i < 3; ++i) {
            const QJsonObject again = poll(h);
            QCOMPARE(starts(h), before);
            QCOMPARE(withoutTime(again), withoutTime(first));
            // The kept answer goes out with the time of this poll.
            const double observedAt = again.value(QStringLiteral("observedAt")).toDouble();
            QVERIFY(observedAt >= lastSeen);
            lastSeen = observedAt;
        }
    }

    // The full read keeps its answer by the same rule: while nothing changed it starts nothing and gives the
    // kept answer at the time of the read; a change asks Codex again, and so does a read asked for now. Without
    // a login Codex refuses to read the quota (-32600): the figures are those its rollouts hold, which the stamps
    // vouch for, so the kept answer gives them as read now.
    void aFullReadKeepsItsAnswerByTheSameRule() {
        const Home h = freshHome();
        QJsonObject settled;
        QVERIFY2(settle(h, &settled, true), "every full read started an app-server");
        QVERIFY(settled.contains(QStringLiteral("limits")));
        QVERIFY(settled.value(QStringLiteral("limitsFromRollouts")).toBool());
        const int before = starts(h);
        const QJsonObject again = poll(h, true);
        QCOMPARE(starts(h), before);
        QCOMPARE(withoutTime(again), withoutTime(settled));
        const double observedAt = again.value(QStringLiteral("observedAt")).toDouble();
        QVERIFY(observedAt >= settled.value(QStringLiteral("observedAt")).toDouble());
        QCOMPARE(again.value(QStringLiteral("limitsObservedAt")).toDouble(), observedAt);
        // Asked to read now (the user's refresh), the bridge asks Codex whatever it kept.
        const BridgeRun now = runBridge({QStringLiteral("--read-now")}, {}, h.path, h.wrapper, h.env);
        QCOMPARE(now.exitCode, 0);
        QCOMPARE(starts(h), before + 1);
        QCOMPARE(withoutTime(now.object()), withoutTime(settled));
        QVERIFY(now.object().value(QStringLiteral("limitsObservedAt")).toDouble() >= observedAt);
        QCOMPARE(
            runBridge({QStringLiteral("--tasks"), QStringLiteral("--read-now")}, {}, h.path, h.wrapper, h.env)
                .exitCode,
            2);
        // The poll's kept answer is another: a full read does not answer for it.
        poll(h);
        QCOMPARE(starts(h), before + 2);
        const QString id = m_threads.at(5).id;
        const QJsonObject request{{QStringLiteral("threadId"), id},
                                  {QStringLiteral("name"), QStringLiteral("Renamed before a full read")}};
        QCOMPARE(runBridge({QStringLiteral("--rename")},
                           QJsonDocument(request).toJson(QJsonDocument::Compact), h.path, h.wrapper, h.env)
                     .exitCode,
                 0);
        const int beforeRead = starts(h);
        QCOMPARE(taskOf(poll(h, true), id).value(QStringLiteral("name")).toString(),
                 QStringLiteral("Renamed before a full read"));
        QCOMPARE(starts(h), beforeRead + 1);
    }

    // With a login, the quota windows come from the account service: they move with use elsewhere (which no
    // stamp sees) and reset at their time. The full read's kept answer holds while its stamps do but not past
    // the reset of one of its windows, nor with figures the app would no longer show (two minutes old; it reads
    // every 30 s): the first full read after it asks Codex. A service out of reach is no refusal: its
    // fallback to the rollouts' figures is not taken as lasting.
    void aFullReadsKeptAnswerEndsWhenItsQuotaRunsOut_data() {
        QTest::addColumn<bool>("resetSoon");
        QTest::newRow("a window resets") << true;
        QTest::newRow("the figures grow old") << false;
    }
    void aFullReadsKeptAnswerEndsWhenItsQuotaRunsOut() {
        QFETCH(bool, resetSoon);
        MockModelServer account;
        const qint64 resetsAt = QDateTime::currentSecsSinceEpoch() + (resetSoon ? 60 : 4 * 3600);
        account.setPrimaryResetAt(resetsAt);
        const QString fixture = testsupport::testRoot() + QStringLiteral("/fixture-login-%1").arg(resetSoon);
        writeCodexHome(fixture, m_threads, loginConfig(fixture, account.port()));
        const Home h = freshHome(fixture);
        QJsonObject answer;
        QVERIFY2(settle(h, &answer, true), "every full read started an app-server");
        QVERIFY(account.usageReads() > 0);
        QVERIFY(!answer.contains(QStringLiteral("limitsFromRollouts")));
        const QJsonArray windows = answer.value(QStringLiteral("limits"))
                                       .toObject()
                                       .value(QStringLiteral("codex"))
                                       .toObject()
                                       .value(QStringLiteral("windows"))
                                       .toArray();
        QVERIFY(!windows.isEmpty());
        QCOMPARE(windows.first().toObject().value(QStringLiteral("remainingPercent")).toDouble(), 58.0);
        QCOMPARE(windows.first().toObject().value(QStringLiteral("resetsAt")).toInteger(), resetsAt);
        const double limitsAt = answer.value(QStringLiteral("limitsObservedAt")).toDouble();
        const int before = starts(h);
        if (resetSoon && QDateTime::currentSecsSinceEpoch() < resetsAt - 2) {
            poll(h, true);
            QCOMPARE(starts(h), before);
        }
        // Each kept answer given meanwhile: with the figures as read then, never ones the app would find stale.
        QList<double> keptAges;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QJsonObject again = poll(h, true);
                if (starts(h) > before)
                    return true;
                keptAges << (again.value(QStringLiteral("limitsObservedAt")).toDouble() == limitsAt
                                 ? again.value(QStringLiteral("observedAt")).toDouble() - limitsAt
                                 : -1);
                return false;
            }(),
            150000);
        for (const double age : std::as_const(keptAges))
            QVERIFY2(age >= 0 && age < 120, qPrintable(QString::number(age)));
        if (resetSoon)
            QVERIFY(QDateTime::currentSecsSinceEpoch() >= resetsAt);
        if (resetSoon)
            return;
        // The account service out of reach: the figures fall back to the rollouts', unmarked.
        testsupport::writeAll(h.path + QStringLiteral("/config.toml"),
                              QByteArrayLiteral("chatgpt_base_url = \"http://127.0.0.1:9/backend-api/\"\n"));
        const QJsonObject unreachable = poll(h, true);
        QVERIFY(unreachable.contains(QStringLiteral("limits")));
        QVERIFY(!unreachable.contains(QStringLiteral("limitsFromRollouts")));
    }

    // What the app-server a read started writes to the state database's log as it ends (SQLite folds the log
    // into the database when its last connection closes, at some runs; here a wrapper around the real CLI
    // writes to the log once the app-server has ended, so that it happens when the test asks) is no change:
    // the next poll and full read start nothing. The same write made by another process between two reads is
    // one.
    void codexsOwnDatabaseWritesAreNoChange() {
        const Home h = freshHome();
        // The CLI's wrapper writes to the log after the app-server has ended while the flag file is there (the
        // wrapper itself must not change: it is the CLI the stamps take).
        const QString wal = h.path + QStringLiteral("/state_5.sqlite-wal");
        const QString flag = h.path + QStringLiteral("/../write-log");
        testsupport::writeAll(h.wrapper,
                              QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n'%2' \"$@\"\nstatus=$?\n"
                                             "[ -e '%3' ] && printf '\\n' >> '%4'\nexit $status\n")
                                  .arg(h.log, m_codex, flag, wal)
                                  .toUtf8());
        // Until a round of a poll and a full read starts nothing: both kept answers hold.
        bool settled = false;
        for (int i = 0; i < 8 && !settled; ++i) {
            const int round = starts(h);
            poll(h);
            poll(h, true);
            settled = starts(h) == round;
        }
        QVERIFY2(settled, "every round started an app-server");
        const int before = starts(h);
        const qint64 walBefore = QFileInfo(wal).size();
        testsupport::writeAll(flag, "on");
        QCOMPARE(runBridge({QStringLiteral("--read-now")}, {}, h.path, h.wrapper, h.env).exitCode, 0);
        QVERIFY(QFile::remove(flag));
        QCOMPARE(starts(h), before + 1);
        QVERIFY(QFileInfo(wal).size() > walBefore);
        poll(h);
        QCOMPARE(starts(h), before + 1);
        poll(h, true);
        QCOMPARE(starts(h), before + 1);

        QFile log(wal);
        QVERIFY(log.open(QIODevice::Append));
        QCOMPARE(log.write("\n"), 1);
        log.close();
        poll(h);
        QCOMPARE(starts(h), before + 2);
    }

    void eachChangeIsSeenOnTheNextPoll_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("renamed through the CLI") << "rename";
        QTest::newRow("a new rollout file") << "new rollout";
        QTest::newRow("a line appended to a rollout") << "appended line";
        QTest::newRow("a rollout removed") << "removed rollout";
        QTest::newRow("the kept answer damaged") << "damaged cache";
    }

    void eachChangeIsSeenOnTheNextPoll() {
        QFETCH(QString, change);
        const Home h = freshHome();
        QJsonObject settled;
        QVERIFY2(settle(h, &settled), "every poll started an app-server");
        const FixtureThread& target = m_threads.at(7);
        const QString rollout = rolloutOf(h.path, target.id);
        QVERIFY(!rollout.isEmpty());
        if (change == QLatin1String("rename")) {
            const QJsonObject request{{QStringLiteral("threadId"), target.id},
                                      {QStringLiteral("name"), QStringLiteral("Renamed by the CLI")}};
            const BridgeRun renamed =
                runBridge({QStringLiteral("--rename")}, QJsonDocument(request).toJson(QJsonDocument::Compact),
                          h.path, h.wrapper, h.env);
            QCOMPARE(renamed.exitCode, 0);
        } else if (change == QLatin1String("new rollout")) {
            // A thread newer than all others, written beside them as another Codex process would.
            const QString scratch = testsupport::testRoot() + QStringLiteral("/new-%1").arg(m_homes);
            writeCodexHome(scratch, {standardThreads(m_threads.size() + 1).last()});
            copyTree(scratch + QStringLiteral("/sessions"), h.path + QStringLiteral("/sessions"));
        } else if (change == QLatin1String("appended line")) {
            QFile file(rollout);
            QVERIFY(file.open(QIODevice::Append));
            file.write(
                R"({"timestamp":"2025-12-01T10:00:00.000Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":987654,"output_tokens":1,"total_tokens":987655}},"rate_limits":null}})"
                "\n");
        } else if (change == QLatin1String("removed rollout")) {
            QVERIFY(QFile::remove(rollout));
        } else {
            const QString kept =
                h.env.value(QStringLiteral("XDG_CACHE_HOME")) + QStringLiteral("/Marlune/codex-bridge-tasks");
            QByteArray bytes = testsupport::readAll(kept);
            QVERIFY(bytes.size() > 100);
            bytes[bytes.size() / 2] = bytes[bytes.size() / 2] == 'x' ? 'y' : 'x';
            testsupport::writeAll(kept, bytes);
        }
        const int before = starts(h);
        const QJsonObject next = poll(h);
        // Each change takes the normal path: Codex is asked again.
        QCOMPARE(starts(h), before + 1);
        const QJsonObject task = taskOf(next, target.id);
        if (change == QLatin1String("rename")) {
            QCOMPARE(task.value(QStringLiteral("name")).toString(), QStringLiteral("Renamed by the CLI"));
        } else if (change == QLatin1String("new rollout")) {
            const QString newId = standardThreads(m_threads.size() + 1).last().id;
            QCOMPARE(next.value(QStringLiteral("threads")).toArray().size(), m_threads.size() + 1);
            QCOMPARE(next.value(QStringLiteral("threads"))
                         .toArray()
                         .first()
                         .toObject()
                         .value(QStringLiteral("id")),
                     QJsonValue(newId));
        } else if (change == QLatin1String("appended line")) {
            QCOMPARE(task.value(QStringLiteral("localLastTurnUsage"))
                         .toObject()
                         .value(QStringLiteral("input_tokens"))
                         .toDouble(),
                     987654.0);
        } else if (change == QLatin1String("damaged cache")) {
            QCOMPARE(withoutTime(next), withoutTime(settled));
        } else {
            QVERIFY(!next.value(QStringLiteral("threads")).toArray().isEmpty());
        }
        // And once that is taken in, the polls after it start nothing again.
        QVERIFY2(settle(h, &settled), "polls kept starting app-servers after the change");
    }

    // What a symlink among the session folders points at can change without any stamp moving: such a home is
    // always asked.
    void aSymlinkAmongTheSessionFoldersIsAlwaysAsked() {
        const Home h = freshHome();
        const QString elsewhere = testsupport::testRoot() + QStringLiteral("/elsewhere-%1").arg(m_homes);
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, h.path + QStringLiteral("/sessions/linked")));
        for (int i = 0; i < 3; ++i) {
            const int before = starts(h);
            QCOMPARE(poll(h).value(QStringLiteral("threads")).toArray().size(), m_threads.size());
            QCOMPARE(starts(h), before + 1);
        }
    }

    // A first start on a home with a large rollout: Codex fills its state database from the rollouts before it
    // answers. A poll that ends meanwhile (here by the runner's SIGTERM, as when the fill outlasts the runner's
    // time) must leave the start-up to finish: a fill cut short stays marked as running, and every later start
    // in that home, the user's own codex included, waits 30 s and gives up, for about ten minutes. The
    // app-server's start-up is held by the test until the poll is over, so the poll ends inside it whatever
    // the fill's speed; held, the app-server keeps any signal sent to it pending, where the test sees it.
    void aLargeHomeStaysUsableAfterAPollIsCutShort() {
        const Home h = copiedHome(m_fixture);
        {
            // 160 MiB in one rollout: a fill of a second or more.
            QFile rollout(rolloutOf(h.path, m_threads.at(5).id));
            QVERIFY(rollout.open(QIODevice::Append));
            const QJsonObject message{
                {QStringLiteral("timestamp"), QStringLiteral("2025-12-01T10:00:00.000Z")},
                {QStringLiteral("type"), QStringLiteral("event_msg")},
                {QStringLiteral("payload"),
                 QJsonObject{{QStringLiteral("type"), QStringLiteral("agent_message")},
                             {QStringLiteral("message"), QString(8000, u'x')}}}};
            const QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
            for (qint64 written = 0; written < 160LL * 1024 * 1024; written += line.size())
                QVERIFY(rollout.write(line) == line.size());
        }
        const std::unique_ptr<ChildProcess> cut =
            startBridge({QStringLiteral("--tasks")}, h.path, h.held, h.env);
        QVERIFY(cut);
        QList<pid_t> children;
        QVERIFY(waitUntil([&] { return !(children = childrenOf(cut->pid())).isEmpty(); }));
        const pid_t server = children.first();
        const auto stop = qScopeGuard([server] { ::kill(server, SIGKILL); }); // not to outlive the test
        QVERIFY(waitUntil([&] { return processState(server) == 'T'; }));
        ::kill(cut->pid(), SIGTERM);
        const std::optional<ChildProcess::ExitStatus> status =
            cut->waitForExit(ChildProcess::Clock::now() + 10s);
        QVERIFY(status && status->exitedWith(128 + SIGTERM));
        // Nothing was sent to the app-server still starting.
        QVERIFY(!signalPending(server));
        ::kill(server, SIGCONT);

        // The app's next poll meets the fill (or what it left) and answers.
        const BridgeRun next = runBridge({QStringLiteral("--tasks")}, {}, h.path, h.wrapper, h.env);
        QVERIFY2(next.exitCode == 0, next.err.right(2000).constData());
        QCOMPARE(next.object().value(QStringLiteral("threads")).toArray().size(), m_threads.size());
        // The cut poll's app-server ended by itself once its start-up was done.
        QVERIFY(waitUntil([&] { return !processAlive(server); }, 120000));
        // And the user's own codex starts at once in that home.
        const QString root = QFileInfo(h.path).absolutePath();
        StdioAppServer cli(m_codex, h.path);
        const QJsonObject listed = cli.call(QStringLiteral("thread/list"), {{QStringLiteral("limit"), 5}});
        QVERIFY2(listed.contains(QStringLiteral("result")),
                 testsupport::readAll(root + QStringLiteral("/holder.log")).constData());
        QVERIFY(!testsupport::readAll(root + QStringLiteral("/holder.log")).contains("backfill"));
    }

    // A home Codex has not indexed yet with a rollout too large to fill from (8 GiB, sparse: its one line Codex
    // would hold several times over, 14 GB and more): no app-server is started, and the answer says why.
    void aHomeTooLargeToIndexStartsNothing() {
        const Home h = unindexedHome(8LL * 1024 * 1024 * 1024);
        const auto remove = qScopeGuard([&] { QFile::remove(rolloutOf(h.path, m_threads.at(1).id)); });
        for (const QStringList& args : {QStringList{QStringLiteral("--tasks")}, QStringList{},
                                        QStringList{QStringLiteral("--projects")}}) {
            const BridgeRun r = runBridge(args, {}, h.path, h.wrapper, h.env);
            QCOMPARE(r.exitCode, 76);
            QVERIFY2(r.err.contains("initialize unindexable"), r.err.constData());
        }
        QCOMPARE(starts(h), 0);
    }

    // A first start whose fill outlasts the run: the app-server is let go to finish it, bounded in memory while
    // it does (it never answered, so its bound stays), and the answer says Codex is indexing. Polls meanwhile
    // say so at once and start nothing; once the fill is over it ends by itself and the next poll answers. The
    // test holds the app-server's start-up past the run (a fill that outlasts it whatever Codex's speed), and
    // lets it go on once the run is over.
    void aFillThatOutlastsTheRunIsLetGoUnderABound() {
        const Home h = unindexedHome(200LL * 1024 * 1024);
        QProcessEnvironment shortRun = h.env;
        shortRun.insert(QStringLiteral("MARLUNE_BRIDGE_RUN_MS"), QStringLiteral("1500"));
        const BridgeRun first = runBridge({QStringLiteral("--tasks")}, {}, h.path, h.held, shortRun);
        QCOMPARE(first.exitCode, 75);
        QVERIFY2(first.err.contains("initialize indexing"), first.err.constData());
        const QJsonObject record =
            QJsonDocument::fromJson(testsupport::readAll(h.env.value(QStringLiteral("XDG_CACHE_HOME")) +
                                                         QStringLiteral("/Marlune/codex-filling.json")))
                .object();
        const auto server = pid_t(record.value(QStringLiteral("pid")).toInteger());
        QVERIFY(server > 0);
        const auto stop = qScopeGuard([server] { ::kill(server, SIGKILL); }); // not to outlive the test
        QCOMPARE(addressSpaceLimit(server), kStartingBound);

        const BridgeRun meanwhile = runBridge({QStringLiteral("--tasks")}, {}, h.path, h.wrapper, h.env);
        QCOMPARE(meanwhile.exitCode, 75);
        QCOMPARE(starts(h), 1);

        // Once it has stopped itself (it may not have got that far before the run ended), it goes on to fill.
        QVERIFY(waitUntil([&] { return processState(server) == 'T'; }));
        ::kill(server, SIGCONT);
        qint64 peakKb = 0;
        QVERIFY(waitUntil(
            [&] {
                peakKb = std::max(peakKb, statusKb(server, "VmPeak"));
                return !processAlive(server);
            },
            240000));
        QVERIFY2(peakKb > 0 && peakKb * 1024 <= kStartingBound, qPrintable(QString::number(peakKb)));
        qInfo("The let-go app-server's peak address space: %lld MiB", peakKb / 1024);

        const BridgeRun after = runBridge({QStringLiteral("--tasks")}, {}, h.path, h.wrapper, h.env);
        QVERIFY2(after.exitCode == 0, after.err.right(2000).constData());
        QCOMPARE(after.object().value(QStringLiteral("threads")).toArray().size(), m_threads.size());
    }

    // The bound bites: a fill that would take more address space than it allows fails its allocation, and
    // Codex ends by itself without a signal from the bridge, never past the bound.
    void aFillOverTheBoundEndsWithinIt() {
        const Home h = unindexedHome(200LL * 1024 * 1024);
        QProcessEnvironment bounded = h.env;
        bounded.insert(QStringLiteral("MARLUNE_BRIDGE_STARTING_SERVER_MB"), QStringLiteral("900"));
        const std::unique_ptr<ChildProcess> bridge =
            startBridge({QStringLiteral("--tasks")}, h.path, h.wrapper, bounded);
        QVERIFY(bridge);
        QList<pid_t> children;
        QVERIFY(waitUntil([&] { return !(children = childrenOf(bridge->pid())).isEmpty(); }));
        const pid_t server = children.first();
        const auto stop = qScopeGuard([server] { ::kill(server, SIGKILL); });
        qint64 peakKb = 0;
        QVERIFY(waitUntil(
            [&] {
                peakKb = std::max(peakKb, statusKb(server, "VmPeak"));
                return !processAlive(server);
            },
            120000));
        const std::optional<ChildProcess::ExitStatus> status =
            bridge->waitForExit(ChildProcess::Clock::now() + 60s);
        QVERIFY(status && status->exitedWith(1));
        QVERIFY2(peakKb > 0 && peakKb <= 900 * 1024, qPrintable(QString::number(peakKb)));
    }

    void anOwnerAppearingIsAskedAtOnce() {
        const Home h = freshHome();
        QJsonObject settled;
        QVERIFY2(settle(h, &settled), "every poll started an app-server");
        QCOMPARE(settled.value(QStringLiteral("threads"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("syncState")),
                 QJsonValue(QStringLiteral("stored")));
        std::unique_ptr<ChildProcess> owner = startOwner(m_codex, h.path);
        QVERIFY(owner);
        const QJsonObject live = poll(h);
        QCOMPARE(live.value(QStringLiteral("threads")).toArray().size(), m_threads.size());
        // A state the owner confirmed carries no syncState.
        QVERIFY(!live.value(QStringLiteral("threads"))
                     .toArray()
                     .first()
                     .toObject()
                     .contains(QStringLiteral("syncState")));
        owner.reset();
        // The owner gone, the kept live answer is not given as a stored one.
        const int before = starts(h);
        const QJsonObject stored = poll(h);
        QCOMPARE(starts(h), before + 1);
        QCOMPARE(stored.value(QStringLiteral("threads"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("syncState")),
                 QJsonValue(QStringLiteral("stored")));
    }

    void withAnOwnerChangedThreadsAreRebuiltAlike_data() {
        QTest::addColumn<int>("threads");
        QTest::newRow("one list page") << 24;
        // Past a list page, whose second page a poll asks for together with the first.
        QTest::newRow("two list pages") << 130;
    }

    // With an owner a poll rebuilds only the tasks whose threads changed; what it gives must be what a poll
    // that builds everything anew gives.
    void withAnOwnerChangedThreadsAreRebuiltAlike() {
        QFETCH(int, threads);
        QString fixture;
        if (threads != m_threads.size()) {
            fixture = testsupport::testRoot() + QStringLiteral("/fixture-%1").arg(threads);
            writeCodexHome(fixture, standardThreads(threads));
        }
        const Home h = freshHome(fixture);
        std::unique_ptr<ChildProcess> owner = startOwner(m_codex, h.path);
        QVERIFY(owner);
        QProcessEnvironment fresh;
        const QString freshCache = testsupport::testRoot() + QStringLiteral("/fresh-cache-%1").arg(m_homes);
        fresh.insert(QStringLiteral("XDG_CACHE_HOME"), freshCache);
        const auto pollAnew = [&] {
            QDir(freshCache).removeRecursively();
            return runBridge({QStringLiteral("--tasks")}, {}, h.path, h.wrapper, fresh).object();
        };
        poll(h);
        const QJsonObject again = poll(h);
        QCOMPARE(again.value(QStringLiteral("threads")).toArray().size(), threads);
        QCOMPARE(withoutTime(again), withoutTime(pollAnew()));
        const QString renamed = m_threads.at(3).id;
        const QJsonObject request{{QStringLiteral("threadId"), renamed},
                                  {QStringLiteral("name"), QStringLiteral("Renamed through the owner")}};
        QCOMPARE(runBridge({QStringLiteral("--rename")},
                           QJsonDocument(request).toJson(QJsonDocument::Compact), h.path, h.wrapper, h.env)
                     .exitCode,
                 0);
        const QJsonObject afterRename = poll(h);
        QCOMPARE(taskOf(afterRename, renamed).value(QStringLiteral("name")).toString(),
                 QStringLiteral("Renamed through the owner"));
        QCOMPARE(withoutTime(afterRename), withoutTime(pollAnew()));
        // A rollout that moved is read again even though its thread's listing did not change.
        const FixtureThread& appended = m_threads.at(11);
        QFile file(rolloutOf(h.path, appended.id));
        QVERIFY(file.open(QIODevice::Append));
        file.write(
            R"({"timestamp":"2025-12-01T10:00:00.000Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":55555,"output_tokens":1,"total_tokens":55556}},"rate_limits":null}})"
            "\n");
        file.close();
        const QJsonObject afterAppend = poll(h);
        QCOMPARE(taskOf(afterAppend, appended.id)
                     .value(QStringLiteral("localLastTurnUsage"))
                     .toObject()
                     .value(QStringLiteral("input_tokens"))
                     .toDouble(),
                 55555.0);
        QCOMPARE(withoutTime(afterAppend), withoutTime(pollAnew()));
        // None of this started a private app-server: the owner answered every poll.
        QCOMPARE(starts(h), 0);
    }
};

QTEST_GUILESS_MAIN(TestCodexBridgePoll)
#include "test_codex_bridge_poll.moc"
