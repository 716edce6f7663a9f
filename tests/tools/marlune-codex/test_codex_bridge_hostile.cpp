// The bridge against hostile surroundings: special files and unsafe folders where it keeps its cache and its
// creation journal, an app-server that floods it with answers nobody asked for, one thread whose turns cannot
// be read in time, and numbers no integer can hold.

#include "CodexFixture.h"
#include "fakes/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace codexfixture;
using namespace std::chrono_literals;

namespace {

const QString kThreadA = QStringLiteral("019ad95d-9420-7003-8003-00000000000a");
const QString kThreadB = QStringLiteral("019ad95d-9420-7003-8003-00000000000b");
const QString kThreadC = QStringLiteral("019ad95d-9420-7003-8003-00000000000c");
const QByteArray kRequestId = "7d3f7c52-8a51-4f6e-9d6c-2f1e0b8e4a10";

QJsonObject listing(const QJsonArray& threads) {
    return {{QStringLiteral("result"), QJsonObject{{QStringLiteral("data"), threads},
                                                   {QStringLiteral("nextCursor"), QJsonValue::Null},
                                                   {QStringLiteral("readStates"), QJsonObject()}}}};
}

// A plain poll: two listed threads, each with a completed last turn.
QJsonObject pollMethods() {
    return {{QStringLiteral("thread/list"),
             listing({fakeThread(kThreadA, 1764583300), fakeThread(kThreadB, 1764583400)})},
            {QStringLiteral("thread/turns/list"),
             QJsonObject{{QStringLiteral("result"), turnsOf(QStringLiteral("turn-1"))}}}};
}

// What a creation asks for: Codex would be asked to start a thread once the journal is read.
QJsonObject creationMethods() {
    const QJsonObject thread{{QStringLiteral("id"), kThreadC}, {QStringLiteral("cwd"), QDir::homePath()}};
    return {
        {QStringLiteral("model/list"),
         QJsonObject{
             {QStringLiteral("result"),
              QJsonObject{{QStringLiteral("data"),
                           QJsonArray{QJsonObject{{QStringLiteral("model"), QStringLiteral("gpt-6.2-sol")},
                                                  {QStringLiteral("supportedReasoningEfforts"),
                                                   QJsonArray{QJsonObject{{QStringLiteral("reasoningEffort"),
                                                                           QStringLiteral("high")}}}}}}},
                          {QStringLiteral("nextCursor"), QJsonValue::Null}}}}},
        {QStringLiteral("thread/start"),
         QJsonObject{{QStringLiteral("result"), QJsonObject{{QStringLiteral("thread"), thread}}}}}};
}

QByteArray creationRequest() {
    return R"({"requestId":")" + kRequestId +
           R"(","projectId":"","text":"hi","model":"gpt-6.2-sol","effort":"high","branch":"",)"
           R"("environment":"","environmentDigest":"","worktree":false})";
}

QJsonObject threadById(const BridgeRun& run, const QString& id) {
    for (const QJsonValue& t : run.object().value(QStringLiteral("threads")).toArray()) {
        if (t.toObject().value(QStringLiteral("id")).toString() == id)
            return t.toObject();
    }
    return {};
}

QByteArray tokenCountLine(const QByteArray& inputTokens) {
    return R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":)"
           R"({"input_tokens":)" +
           inputTokens + R"(,"output_tokens":1,"total_tokens":2}}}})" + '\n';
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
}

// The peak resident memory of a running process, in KiB (0 once it is gone).
qint64 peakKiB(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

} // namespace

class TestCodexBridgeHostile : public QObject {
    Q_OBJECT

private:
    // The bridge with the fake app-server, its cache in cacheHome.
    BridgeRun run(const QStringList& args, QProcessEnvironment env, const QString& cacheHome,
                  const QByteArray& input = {}) {
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome);
        return runBridge(args, input, testsupport::testRoot() + QStringLiteral("/nohome"), fakeAppServer(),
                         env);
    }

    // Each creation verb fails without asking Codex to create anything. "--verify-new" fails for want of its
    // journal; the others may also be refused earlier, for want of a Codex owner (which the fake is not).
    void creationsFail(const QString& cacheHome) {
        for (const QString& verb : {QStringLiteral("--verify-new"), QStringLiteral("--create-new"),
                                    QStringLiteral("--start-new")}) {
            QString log;
            const BridgeRun r =
                run({verb}, fakeScenario(creationMethods(), {}, &log), cacheHome, creationRequest());
            QVERIFY2(r.exitCode == 1, qPrintable(verb + QLatin1Char(' ') + QString::fromUtf8(r.out)));
            if (verb == QLatin1String("--verify-new"))
                QVERIFY2(r.err.contains("creation journal"), r.err.constData());
            QCOMPARE(callsIn(log, "thread/start"), 0);
            QCOMPARE(callsIn(log, "turn/start"), 0);
        }
    }

    static QString cacheHomeFor(const char* what) {
        return testsupport::testRoot() + u'/' + QString::fromLatin1(what).replace(u' ', u'-') + u'-' +
               QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    }

private slots:
    // A FIFO would hold an open for good, a folder or a device never reads as a cache. The poll caches are
    // then ignored and the poll answered; the creation journal guards against creating a thread twice, so the
    // creation verbs fail before Codex is asked to create anything.
    void specialFilesInTheCacheFolder_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kind");
        const QStringList files{QStringLiteral("codex-bridge.json"), QStringLiteral("codex-bridge-tasks"),
                                QStringLiteral("codex-bridge-creations.json")};
        for (const QString& file : files) {
            for (const char* kind : {"fifo", "symlink to a fifo", "folder", "symlink to /dev/zero"})
                QTest::addRow("%s, %s", qPrintable(file), kind) << file << QString::fromLatin1(kind);
        }
    }
    void specialFilesInTheCacheFolder() {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        const QString cacheHome = cacheHomeFor("special");
        const QString folder = cacheHome + QStringLiteral("/Marlune");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
        const QByteArray target = QFile::encodeName(folder + u'/' + file);
        const QByteArray fifo = QFile::encodeName(folder + QStringLiteral("/elsewhere.fifo"));
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(target.constData(), 0600), 0);
        else if (kind == QLatin1String("symlink to a fifo"))
            QVERIFY(::mkfifo(fifo.constData(), 0600) == 0 &&
                    ::symlink(fifo.constData(), target.constData()) == 0);
        else if (kind == QLatin1String("folder"))
            QCOMPARE(::mkdir(target.constData(), 0700), 0);
        else
            QCOMPARE(::symlink("/dev/zero", target.constData()), 0);

        if (file != QLatin1String("codex-bridge-creations.json")) {
            const BridgeRun poll = run({QStringLiteral("--tasks")}, fakeScenario(pollMethods()), cacheHome);
            QVERIFY2(poll.exitCode == 0, poll.err.constData());
            QCOMPARE(poll.object().value(QStringLiteral("threads")).toArray().size(), 2);
            QCOMPARE(threadById(poll, kThreadB).value(QStringLiteral("state")).toString(),
                     QStringLiteral("finished"));
            return;
        }
        creationsFail(cacheHome);
    }

    // A cache folder another user could have filled, or may change, is not used: the poll is answered without
    // a cache and nothing is written there; the creation verbs, which need their journal, fail before anything
    // is created. Our own folder that others can only read is made private and used.
    void cacheFolderMustBePrivate_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("usable");
        QTest::newRow("another user's folder, open to all") << "foreign" << false;
        QTest::newRow("our folder, writable by others") << "ours 0777" << false;
        QTest::newRow("our folder, writable by the group") << "ours 0770" << false;
        QTest::newRow("a symlink to our folder") << "symlink" << false;
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("our folder, readable by others") << "ours 0755" << true;
    }
    void cacheFolderMustBePrivate() {
        QFETCH(QString, kind);
        QFETCH(bool, usable);
        if (kind == QLatin1String("foreign") && ::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        const QString cacheHome = cacheHomeFor("folder");
        const QString folder = cacheHome + QStringLiteral("/Marlune");
        const QByteArray native = QFile::encodeName(folder);
        QVERIFY(QDir().mkpath(cacheHome));
        if (kind == QLatin1String("symlink")) {
            QVERIFY(QDir().mkpath(cacheHome + QStringLiteral("/real")));
            QCOMPARE(::chmod(QFile::encodeName(cacheHome + QStringLiteral("/real")).constData(), 0700), 0);
            QCOMPARE(::symlink("real", native.constData()), 0);
        } else if (kind == QLatin1String("file")) {
            testsupport::writeAll(folder, "not a folder");
        } else {
            QCOMPARE(::mkdir(native.constData(), 0700), 0);
            const mode_t mode = kind == QLatin1String("ours 0770")   ? 0770
                                : kind == QLatin1String("ours 0755") ? 0755
                                                                     : 0777;
            QCOMPARE(::chmod(native.constData(), mode), 0);
            if (kind == QLatin1String("foreign"))
                QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        }
        const QStringList entries = entriesOf(folder);

        const BridgeRun poll = run({QStringLiteral("--tasks")}, fakeScenario(pollMethods()), cacheHome);
        QVERIFY2(poll.exitCode == 0, poll.err.constData());
        QCOMPARE(poll.object().value(QStringLiteral("threads")).toArray().size(), 2);
        if (usable) {
            QCOMPARE(testsupport::modeOf(folder), 0700);
            QVERIFY(QFile::exists(folder + QStringLiteral("/codex-bridge.json")));
            // Its journal can be kept: nothing was created under this request id, and that is the answer.
            const BridgeRun verified = run({QStringLiteral("--verify-new")}, fakeScenario(creationMethods()),
                                           cacheHome, creationRequest());
            QVERIFY2(verified.exitCode == 0, verified.err.constData());
            QCOMPARE(verified.object().value(QStringLiteral("state")).toString(), QStringLiteral("rejected"));
            return;
        }
        creationsFail(cacheHome);
        QCOMPARE(entriesOf(folder), entries);
    }

    // Answers to ids the bridge never asked are dropped, not kept: memory stays bounded while the app-server
    // streams them, and the run ends at its read cap (256 MiB), which those answers count toward.
    void unsolicitedAnswersAreDropped() {
        QProcessEnvironment env = fakeScenario(
            {{QStringLiteral("thread/list"), QJsonObject{{QStringLiteral("flood"), 1024 * 1024}}}});
        env.insert(QStringLiteral("MARLUNE_BRIDGE_CALL_TIMEOUT_MS"), QStringLiteral("120000"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHomeFor("flood"));
        // Under AddressSanitizer freed memory waits in a quarantine (256 MiB by default) before it is reused;
        // a small one keeps the figure about what the bridge holds.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:quarantine_size_mb=16"));
        QTemporaryFile errors;
        QVERIFY(errors.open());
        const std::unique_ptr<ChildProcess> bridge =
            startBridge({QStringLiteral("--tasks")}, testsupport::testRoot() + QStringLiteral("/nohome"),
                        fakeAppServer(), env, errors.handle());
        QVERIFY(bridge);
        qint64 peak = 0;
        std::optional<ChildProcess::ExitStatus> status;
        const ChildProcess::Deadline limit = ChildProcess::Clock::now() + 100s;
        // The peak is looked at while the bridge runs (it is gone from /proc once reaped).
        while (!(status = bridge->waitForExit(ChildProcess::Clock::now() + 20ms)) &&
               ChildProcess::Clock::now() < limit)
            peak = std::max(peak, peakKiB(bridge->pid()));
        QVERIFY2(status, "the bridge did not stop at its read cap");
        QVERIFY(status->exitedWith(1));
        errors.seek(0);
        const QByteArray err = errors.readAll();
        QVERIFY2(err.contains("read cap reached"), err.constData());
        // Keeping what came would hold more than the 256 MiB read; the bridge itself needs a few dozen.
        QVERIFY2(peak > 0 && peak < 128 * 1024, qPrintable(QStringLiteral("peak %1 KiB").arg(peak)));
    }

    // A busy owner tells an idle client much that no watch waits for (each delta of a running turn): what the
    // watch waits for, told after ten thousand and one of those, ends it at once. For the turn-end watch that is
    // the thread leaving "active"; for the plain watch, a change to threads told while it looks at the list.
    void aFloodOfNoticesHidesNothingAWatchWaitsFor_data() {
        QTest::addColumn<bool>("turnEnd");
        QTest::newRow("a running turn's end") << true;
        QTest::newRow("a change to threads") << false;
    }
    void aFloodOfNoticesHidesNothingAWatchWaitsFor() {
        QFETCH(bool, turnEnd);
        const QJsonObject delta{
            {QStringLiteral("method"), QStringLiteral("item/agentMessage/delta")},
            {QStringLiteral("params"), QJsonObject{{QStringLiteral("threadId"), kThreadA},
                                                   {QStringLiteral("itemId"), QStringLiteral("item-1")},
                                                   {QStringLiteral("delta"), QString(512, u'x')}}}};
        const QJsonObject told =
            turnEnd
                ? QJsonObject{{QStringLiteral("method"), QStringLiteral("thread/status/changed")},
                              {QStringLiteral("params"),
                               QJsonObject{{QStringLiteral("threadId"), kThreadA},
                                           {QStringLiteral("status"),
                                            QJsonObject{{QStringLiteral("type"), QStringLiteral("idle")}}}}}}
                : QJsonObject{{QStringLiteral("method"), QStringLiteral("thread/name/updated")},
                              {QStringLiteral("params"),
                               QJsonObject{{QStringLiteral("threadId"), kThreadA},
                                           {QStringLiteral("threadName"), QStringLiteral("Renamed")}}}};
        const QJsonObject notices{{QStringLiteral("count"), 10001},
                                  {QStringLiteral("notification"), delta},
                                  {QStringLiteral("then"), QJsonArray{told}}};
        static int homes = 0;
        const QString home = testsupport::testRoot() + QStringLiteral("/flood-%1").arg(++homes);
        QVERIFY(QDir().mkpath(home));
        const QString cacheHome = cacheHomeFor("notices");
        QJsonObject methods = pollMethods();
        QJsonObject afterFirstList = methods;
        if (turnEnd) {
            afterFirstList.insert(QStringLiteral("initialize"),
                                  QJsonObject{{QStringLiteral("notices"), notices}});
        } else {
            // The plain watch looks at the list first: its answer is what the poll kept, the flood follows it.
            QJsonObject list = methods.value(QStringLiteral("thread/list")).toObject();
            list.insert(QStringLiteral("notices"), notices);
            afterFirstList.insert(QStringLiteral("thread/list"), list);
        }
        QProcessEnvironment env = fakeScenario(methods);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome);
        std::unique_ptr<ChildProcess> owner = startOwner(fakeAppServer(), home, env);
        QVERIFY(owner);
        if (!turnEnd) {
            const BridgeRun poll = runBridge({QStringLiteral("--tasks")}, {}, home, fakeAppServer(), env);
            QVERIFY2(poll.exitCode == 0, poll.err.constData());
        }
        owner.reset();
        QProcessEnvironment flooding = fakeScenario(afterFirstList);
        flooding.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome);
        owner = startOwner(fakeAppServer(), home, flooding);
        QVERIFY(owner);
        QStringList watch{QStringLiteral("--watch-tasks")};
        if (turnEnd)
            watch << QStringLiteral("--turn-end");
        // Its run would last 290 s: only what was told ends it within the test's wait.
        const BridgeRun r = runBridge(watch, {}, home, fakeAppServer(), flooding, 120000);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(r.object().value(QStringLiteral("changed")), QJsonValue(true));
        qInfo("The watch ended %lld ms after its start", r.elapsedMs);
    }

    // One thread whose turns Codex does not give in time (a huge rollout) costs one bounded wait: it is listed
    // from what the list said, its state unknown, the others as usual. The cache remembers the failure, so the
    // next poll does not wait for it again, until its rollout changes.
    void oneSlowThreadCostsOneBoundedWait() {
        const QString rollout = testsupport::testRoot() + QStringLiteral("/slow-rollout.jsonl");
        testsupport::writeAll(rollout, tokenCountLine("100"));
        QJsonObject slow = fakeThread(kThreadB, 1764583400, QStringLiteral("Slow thread"));
        slow.insert(QStringLiteral("path"), rollout);
        QJsonObject turns{{QStringLiteral("result"), turnsOf(QStringLiteral("turn-1"))},
                          {QStringLiteral("delayFor"), QJsonObject{{kThreadB, 600000}}}};
        QString log;
        QProcessEnvironment env = fakeScenario(
            {{QStringLiteral("thread/list"),
              listing({fakeThread(kThreadA, 1764583300), slow, fakeThread(kThreadC, 1764583500)})},
             {QStringLiteral("thread/turns/list"), turns}},
            {}, &log);
        // Calls may take a minute here: only the per-thread bound can end the slow one sooner.
        env.insert(QStringLiteral("MARLUNE_BRIDGE_CALL_TIMEOUT_MS"), QStringLiteral("60000"));
        const QString cacheHome = cacheHomeFor("slow");

        const BridgeRun first = run({QStringLiteral("--tasks")}, env, cacheHome);
        QVERIFY2(first.exitCode == 0, first.err.constData());
        QVERIFY2(first.elapsedMs < 30000, qPrintable(QStringLiteral("took %1 ms").arg(first.elapsedMs)));
        QCOMPARE(first.object().value(QStringLiteral("threads")).toArray().size(), 3);
        for (const QString& id : {kThreadA, kThreadC}) {
            QCOMPARE(threadById(first, id).value(QStringLiteral("state")).toString(),
                     QStringLiteral("finished"));
            QCOMPARE(threadById(first, id).value(QStringLiteral("turnId")).toString(),
                     QStringLiteral("turn-1"));
        }
        const QJsonObject unknown = threadById(first, kThreadB);
        QCOMPARE(unknown.value(QStringLiteral("state")).toString(), QStringLiteral("unknown"));
        QCOMPARE(unknown.value(QStringLiteral("name")).toString(), QStringLiteral("Slow thread"));
        QCOMPARE(unknown.value(QStringLiteral("cwd")).toString(), QStringLiteral("/work"));
        QCOMPARE(unknown.value(QStringLiteral("eventAt")).toDouble(), 1764583400.0);
        QVERIFY(!unknown.contains(QStringLiteral("turnId")));
        QCOMPARE(callsIn(log, "thread/turns/list"), 3);

        // Nothing changed: no thread is asked about, the slow one least of all.
        const BridgeRun second = run({QStringLiteral("--tasks")}, env, cacheHome);
        QVERIFY2(second.exitCode == 0, second.err.constData());
        QCOMPARE(second.object().value(QStringLiteral("threads")),
                 first.object().value(QStringLiteral("threads")));
        QCOMPARE(callsIn(log, "thread/turns/list"), 3);

        // Its rollout grew: it is asked about once more.
        testsupport::writeAll(rollout, tokenCountLine("100") + tokenCountLine("200"));
        const BridgeRun third = run({QStringLiteral("--tasks")}, env, cacheHome);
        QVERIFY2(third.exitCode == 0, third.err.constData());
        QCOMPARE(threadById(third, kThreadB).value(QStringLiteral("state")).toString(),
                 QStringLiteral("unknown"));
        QCOMPARE(callsIn(log, "thread/turns/list"), 4);
    }

    // Numbers beyond what an integer holds are never converted: an answer's id or an error's code is a
    // protocol error, a token count is no count.
    // A thread whose rollout was replaced by something that is not a regular file (a link to /dev/zero, which
    // Codex would read without end; a FIFO, which would hold it): its reads are refused before Codex starts.
    // Another thread of the same home is read as before. Codex descends into a linked day folder, and so does
    // the look: what lies behind one is refused alike.
    void aRolloutThatIsNoFileIsRefused_data() {
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("linkedFolder");
        QTest::newRow("a link to /dev/zero") << true << false;
        QTest::newRow("a FIFO") << false << false;
        QTest::newRow("a link to /dev/zero in a linked day folder") << true << true;
        QTest::newRow("a FIFO in a linked day folder") << false << true;
    }
    void aRolloutThatIsNoFileIsRefused() {
        QFETCH(bool, link);
        QFETCH(bool, linkedFolder);
        const QString home = cacheHomeFor(linkedFolder ? "odd rollout, linked folder" : "odd rollout");
        const QString day = home + QStringLiteral("/sessions/2025/11/30");
        // The linked folder lies outside the home; a link back to the home's own sessions folder is walked once.
        const QString folder = linkedFolder ? home + QStringLiteral("-elsewhere/day") : day;
        QVERIFY(QDir().mkpath(folder));
        if (linkedFolder) {
            QVERIFY(QDir().mkpath(QFileInfo(day).path()));
            QVERIFY(QFile::link(folder, day));
            QVERIFY(QFile::link(home + QStringLiteral("/sessions"), folder + QStringLiteral("/loop")));
        }
        const QString rollout =
            folder + QStringLiteral("/rollout-2025-11-30T10-00-00-") + kThreadA + ".jsonl";
        if (link)
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), rollout));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(rollout).constData(), 0600), 0);
        const QJsonObject methods{
            {QStringLiteral("thread/read"),
             QJsonObject{{QStringLiteral("result"),
                          QJsonObject{{QStringLiteral("thread"), fakeThread(kThreadB, 1764583400)}}}}},
            {QStringLiteral("thread/turns/list"),
             QJsonObject{{QStringLiteral("result"), turnsOf(QStringLiteral("turn-1"))}}}};
        for (const QStringList& args :
             {QStringList{QStringLiteral("--thread"), kThreadA},
              QStringList{QStringLiteral("--thread"), kThreadA, QStringLiteral("--progress")},
              QStringList{QStringLiteral("--effort-state"), kThreadA}}) {
            QString log;
            const BridgeRun r = runBridge(args, {}, home, fakeAppServer(), fakeScenario(methods, {}, &log));
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains("not a regular file"), r.err.constData());
            QCOMPARE(callsIn(log, "thread/read"), 0);
        }
        QString log;
        const BridgeRun other = runBridge({QStringLiteral("--thread"), kThreadB}, {}, home, fakeAppServer(),
                                          fakeScenario(methods, {}, &log));
        QCOMPARE(other.exitCode, 0);
        QVERIFY(callsIn(log, "thread/read") > 0);
    }

    void numbersBeyondIntegers_data() {
        QTest::addColumn<QJsonObject>("projectList");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("rpcCode"); // 0: none
        QTest::newRow("answer id 1e300")
            << QJsonObject{{QStringLiteral("raw"), QStringLiteral(R"({"id":1e300,"result":{"data":[]}})")}}
            << "invalid_response" << 0;
        QTest::newRow("answer id 2.5")
            << QJsonObject{{QStringLiteral("raw"), QStringLiteral(R"({"id":2.5,"result":{"data":[]}})")}}
            << "invalid_response" << 0;
        QTest::newRow("error code 1e300")
            << QJsonObject{{QStringLiteral("raw"),
                            QStringLiteral(R"({"id":2,"error":{"code":-1e300,"message":"no"}})")}}
            << "invalid_response" << 0;
        QTest::newRow("error code in range")
            << QJsonObject{{QStringLiteral("raw"),
                            QStringLiteral(R"({"id":2,"error":{"code":-32603,"message":"no"}})")}}
            << "rejected" << -32603;
    }
    void numbersBeyondIntegers() {
        QFETCH(QJsonObject, projectList);
        QFETCH(QString, reason);
        QFETCH(int, rpcCode);
        const BridgeRun r =
            run({QStringLiteral("--projects")}, fakeScenario({{QStringLiteral("project/list"), projectList}}),
                cacheHomeFor("numbers"));
        QCOMPARE(r.exitCode, 1);
        const QJsonObject record = r.object().value(QStringLiteral("readError")).toObject();
        QCOMPARE(record.value(QStringLiteral("stage")).toString(), QStringLiteral("project/list"));
        QCOMPARE(record.value(QStringLiteral("reason")).toString(), reason);
        QCOMPARE(record.contains(QStringLiteral("rpcCode")), rpcCode != 0);
        if (rpcCode != 0)
            QCOMPARE(record.value(QStringLiteral("rpcCode")).toInteger(), qint64(rpcCode));
    }

    void tokenCountsBeyondIntegers_data() {
        QTest::addColumn<QByteArray>("count");
        QTest::addColumn<bool>("usage");
        QTest::newRow("1e30") << QByteArray("1e30") << false;
        QTest::newRow("-1e300") << QByteArray("-1e300") << false;
        QTest::newRow("2^63") << QByteArray("9223372036854775808") << false;
        QTest::newRow("a fraction") << QByteArray("12.5") << false;
        QTest::newRow("a count") << QByteArray("1200") << true;
    }
    void tokenCountsBeyondIntegers() {
        QFETCH(QByteArray, count);
        QFETCH(bool, usage);
        const QString rollout =
            testsupport::testRoot() + QStringLiteral("/counts-%1.jsonl").arg(QTest::currentDataTag());
        testsupport::writeAll(rollout, tokenCountLine(count));
        QJsonObject thread = fakeThread(kThreadA, 1764583300);
        thread.insert(QStringLiteral("path"), rollout);
        const BridgeRun r =
            run({QStringLiteral("--tasks")},
                fakeScenario({{QStringLiteral("thread/list"), listing({thread})},
                              {QStringLiteral("thread/turns/list"),
                               QJsonObject{{QStringLiteral("result"), turnsOf(QStringLiteral("turn-1"))}}}}),
                cacheHomeFor("counts"));
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QJsonObject task = threadById(r, kThreadA);
        QCOMPARE(task.contains(QStringLiteral("localLastTurnUsage")), usage);
        if (usage)
            QCOMPARE(task.value(QStringLiteral("localLastTurnUsage"))
                         .toObject()
                         .value(QStringLiteral("input_tokens"))
                         .toInteger(),
                     count.toLongLong());
    }
};

QTEST_GUILESS_MAIN(TestCodexBridgeHostile)
#include "test_codex_bridge_hostile.moc"
