// The task page's kept reads of a thread (CodexThreadReads) through the observer's bridge, on the fake bridge
// over a hand-made CODEX_HOME whose stamps decide: which reads are kept, a change handed to any bridge, a
// running thread, an owner without a watch, and the bound on what is kept. Runs are counted by the fake's
// record. The real bridge and CLI are in test_codex_kept_reads.

#include "CodexFixture.h"
#include "ObserverFixture.h"
#include "codex/CodexThreadReads.h"

#include <unistd.h>

using namespace bridgefixture;
using namespace codexfixture;

namespace {

QJsonObject progressOf(const QString& id, const QString& state, bool stored = true) {
    QJsonObject progress{{"id", id}, {"turnId", "turn-0"}, {"state", state}, {"messages", QJsonArray()}};
    if (stored)
        progress.insert("syncState", "stored");
    return QJsonObject{{"progress", progress}};
}

QJsonObject detailOf(const QString& id) {
    return QJsonObject{{"detail", QJsonObject{{"id", id},
                                              {"name", "Thread"},
                                              {"updatedAt", 1764583230},
                                              {"latestTurnId", "turn-0"},
                                              {"latestTurnStatus", "completed"}}}};
}

QJsonObject effortOf(const QString& id) {
    return QJsonObject{{"threadId", id},
                       {"model", "gpt-6.2-sol"},
                       {"reasoningEffort", "high"},
                       {"effectiveReasoningEffort", "high"}};
}

QJsonObject answer(const QJsonObject& body) {
    return QJsonObject{{"stdout", body}};
}

int runsOf(const QString& verb) {
    int count = 0;
    for (const QJsonObject& run : runs())
        count += run.value("verb").toString() == verb;
    return count;
}

} // namespace

class TestCodexThreadReads : public ObserverTestCase {
    Q_OBJECT

    QString m_id;
    QString m_home;
    std::unique_ptr<ObserverFixture> m_fixture;

    QStringList progress() const { return {"--thread", m_id, "--progress"}; }
    QStringList detail() const { return {"--thread", m_id}; }
    QStringList effort() const { return {"--effort-state", m_id}; }
    QString progressVerb() const { return progress().join(' '); }
    QString detailVerb() const { return detail().join(' '); }

    CodexResult<QByteArray> read(const QStringList& arguments) const {
        return QCoro::waitFor(m_fixture->observer->threadBridge().run(arguments, std::nullopt, true));
    }
    // Answers for the thread: its progress in state, its detail and its effort.
    void answerWith(const QString& state, bool stored = true) const {
        setScenario({{progressVerb(), answer(progressOf(m_id, state, stored))},
                     {detailVerb(), answer(detailOf(m_id))},
                     {"--effort-state", answer(effortOf(m_id))},
                     {"--set-effort", answer(effortOf(m_id))}});
    }

private slots:
    void init() {
        ObserverTestCase::init();
        static int n = 0;
        const QList<FixtureThread> threads = standardThreads(1);
        m_id = threads.first().id;
        m_home = testsupport::testRoot() + QStringLiteral("/home-%1").arg(++n);
        writeCodexHome(m_home, threads);
        qputenv("CODEX_HOME", QFile::encodeName(m_home));
        m_fixture = std::make_unique<ObserverFixture>(QStringLiteral("thread-reads"));
        m_fixture->make();
        answerWith(QStringLiteral("finished"));
    }
    void cleanup() {
        m_fixture.reset();
        qunsetenv("CODEX_HOME");
        ObserverTestCase::cleanup();
    }

    void keptReadsAreThePagesReadsOfOneThread_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("kept");
        const QString id = standardThreads(1).first().id;
        QTest::newRow("detail") << QStringList{"--thread", id} << true;
        QTest::newRow("progress") << QStringList{"--thread", id, "--progress"} << true;
        QTest::newRow("effort state") << QStringList{"--effort-state", id} << true;
        QTest::newRow("effort settings") << QStringList{"--effort-settings", id} << true;
        QTest::newRow("not a thread id") << QStringList{"--thread", "../x"} << false;
        QTest::newRow("more operands") << QStringList{"--thread", id, "--progress", "--progress"} << false;
        QTest::newRow("connection") << QStringList{"--connection", id} << false;
        QTest::newRow("task poll") << QStringList{"--tasks"} << false;
        QTest::newRow("full read") << QStringList{} << false;
    }
    void keptReadsAreThePagesReadsOfOneThread() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, kept);
        QCOMPARE(CodexThreadReads::threadOf(arguments).has_value(), kept);
    }

    // Nothing changed: each read runs once and is then given from what was kept, byte for byte; the thread's
    // rollout moving sends the next read of each kind to the bridge again.
    void readsAreKeptWhileTheStampsHold() {
        // What is given again is the answer as the bridge gave it, each time.
        for (const QStringList& arguments : {progress(), detail(), effort()}) {
            const QByteArray first = read(arguments).value();
            QVERIFY(json(first).contains(arguments.first() == "--thread"
                                             ? (arguments.size() == 3 ? "progress" : "detail")
                                             : "threadId"));
            for (int i = 0; i < 3; ++i)
                QCOMPARE(read(arguments).value(), first);
        }
        QCOMPARE(runsOf(progressVerb()), 1);
        QCOMPARE(runsOf(detailVerb()), 1);
        QCOMPARE(runsOf("--effort-state"), 1);
        QCOMPARE(m_fixture->observer->threadReads().keptGiven(), 9u);

        QVERIFY(appendCompletedTurn(rolloutOf(m_home, m_id), "turn-1", "More", "Done", 1764590000));
        read(progress());
        read(effort());
        QCOMPARE(runsOf(progressVerb()), 2);
        QCOMPARE(runsOf("--effort-state"), 2);
        // And kept again after that.
        read(progress());
        QCOMPARE(runsOf(progressVerb()), 2);
    }

    // An answer that is not about the thread asked for (not JSON, another thread) is not kept.
    void onlyAnAnswerAboutTheThreadIsKept() {
        setScenario({{progressVerb(), QJsonObject{{"stdoutText", ""}}},
                     {"--effort-state", answer(effortOf(standardThreads(2).last().id))}});
        read(progress());
        read(progress());
        read(effort());
        read(effort());
        QCOMPARE(runsOf(progressVerb()), 2);
        QCOMPARE(runsOf("--effort-state"), 2);
    }

    // A change handed to a bridge (here an effort change through another bridge, which the fake makes without
    // touching the home): what was read before it is not given again. So is a reconnect.
    void aChangeThroughAnyBridgeSendsTheNextReadToCodex() {
        read(effort());
        read(effort());
        QCOMPARE(runsOf("--effort-state"), 1);
        QVERIFY(QCoro::waitFor(bridge().run({"--set-effort"}, QByteArray("{}"), false)).ok());
        read(effort());
        QCOMPARE(runsOf("--effort-state"), 2);
        read(effort());
        QCOMPARE(runsOf("--effort-state"), 2);
        m_fixture->observer->stop();
        read(effort());
        QCOMPARE(runsOf("--effort-state"), 3);
    }

    // While the thread's last progress shows its turn running, each of its reads asks Codex; once it has
    // finished they are kept again.
    void aRunningThreadIsAlwaysRead() {
        answerWith(QStringLiteral("working"));
        for (int i = 0; i < 3; ++i) {
            read(progress());
            read(effort());
        }
        QCOMPARE(runsOf(progressVerb()), 3);
        QCOMPARE(runsOf("--effort-state"), 3);
        answerWith(QStringLiteral("finished"));
        for (int i = 0; i < 3; ++i) {
            read(progress());
            read(effort());
        }
        QCOMPARE(runsOf(progressVerb()), 1);
        QCOMPARE(runsOf("--effort-state"), 1);
    }

    // With an owner, only a watch on it vouches for an answer: none runs here, so every read asks Codex; and
    // without one, an answer the owner confirmed (no syncState) is not taken as made without it.
    void noWatchNoOwnerAnswerIsKept() {
        m_fixture->app.set(::getpid());
        answerWith(QStringLiteral("finished"), false);
        read(progress());
        read(progress());
        QCOMPARE(runsOf(progressVerb()), 2);
        m_fixture->app.set(0);
        read(progress());
        read(progress());
        QCOMPARE(runsOf(progressVerb()), 4);
    }

    // With an owner, a watch that ends on a word that changed nothing the page shows (the owner loading or
    // unloading the thread, the end of its run) drops none of the page's reads: the poll after it says of the
    // thread what the one before said. One that says the thread changed (here a new name) sends them to Codex.
    void keptReadsOutliveAWatchThatEndedOnNothing() {
        m_fixture->app.set(::getpid());
        const QString told = testsupport::testRoot() + QStringLiteral("/told-%1-").arg(::getpid());
        const auto owned = [this, &told](const QString& name, int watch) {
            const QJsonObject task = taskJson(m_id, "finished",
                                              {{"name", name},
                                               {"eventAt", 1764583230},
                                               {"turnId", "turn-0"},
                                               {"lastState", "finished"},
                                               {"revision", name + QString::number(watch)}});
            setScenario(
                {{progressVerb(), answer(progressOf(m_id, "finished", false))},
                 {detailVerb(), answer(detailOf(m_id))},
                 {"--effort-state", answer(effortOf(m_id))},
                 {"--tasks", QJsonObject{{"stdoutText",
                                          QString::fromUtf8(snapshotBytes(SnapshotFixture(m_t0, {task})))}}},
                 {"--watch-tasks", QJsonObject{{"waitForFiles", QJsonArray{told + QString::number(watch)}},
                                               {"waitTimeoutMs", 60000},
                                               {"stdout", QJsonObject{{"changed", true}}}}}});
        };
        const auto pollUntilWatched = [this] {
            for (int i = 0; i < 4 && !m_fixture->observer->keeper().watching(); ++i)
                QCoro::waitFor(m_fixture->observer->refreshTasks());
            QVERIFY(m_fixture->observer->keeper().watching());
            // Started on the scenario of now, before the next replaces it.
            QTRY_VERIFY_WITH_TIMEOUT(runsOf("--watch-tasks") > 0, 10000);
        };
        const auto readPage = [this] {
            for (const QStringList& arguments : {progress(), detail(), effort()})
                QVERIFY(read(arguments).ok());
        };
        const auto endWatch = [this, &told](int watch) {
            testsupport::writeAll(told + QString::number(watch), "told");
            QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->observer->keeper().watching(), 10000);
        };

        owned("Thread", 1);
        pollUntilWatched();
        readPage();
        readPage();
        QCOMPARE(runsOf(progressVerb()) + runsOf(detailVerb()) + runsOf("--effort-state"), 3);

        // The watch ends; the next says the same of the thread, its revision aside.
        owned("Thread", 2);
        endWatch(1);
        pollUntilWatched();
        readPage();
        readPage();
        QCOMPARE(runsOf(progressVerb()) + runsOf(detailVerb()) + runsOf("--effort-state"), 0);

        // Renamed: read again, and kept again under the watch that comes after.
        owned("Renamed", 3);
        endWatch(2);
        pollUntilWatched();
        readPage();
        readPage();
        QCOMPARE(runsOf(progressVerb()) + runsOf(detailVerb()) + runsOf("--effort-state"), 3);
    }

    // At most kMaxAnswers answers are kept, the least recently used going first; an answer over the size bound
    // is never kept.
    void whatIsKeptIsBounded() {
        QList<FixtureThread> threads = standardThreads(CodexThreadReads::kMaxAnswers + 1);
        writeCodexHome(m_home, threads);
        QJsonObject verbs;
        for (const FixtureThread& t : threads)
            verbs.insert("--effort-state " + t.id, answer(effortOf(t.id)));
        verbs.insert("--effort-settings",
                     QJsonObject{{"stdoutFillerBytes", CodexThreadReads::kMaxAnswerBytes + 1}});
        setScenario(verbs);
        for (const FixtureThread& t : threads)
            read({"--effort-state", t.id});
        QCOMPARE(runs().size(), threads.size());
        // The first was dropped for the last; the others are still kept.
        read({"--effort-state", threads.at(1).id});
        QCOMPARE(runs().size(), threads.size());
        read({"--effort-state", threads.at(0).id});
        QCOMPARE(runs().size(), threads.size() + 1);
        read({"--effort-settings", m_id});
        read({"--effort-settings", m_id});
        QCOMPARE(runsOf("--effort-settings"), 2);
    }
};

QTEST_GUILESS_MAIN(TestCodexThreadReads)
#include "test_codex_thread_reads.moc"
