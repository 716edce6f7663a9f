#include "BridgeFixture.h"
#include "ObserverFixture.h"

#include "platform/CodexAppProcess.h"

#include <atomic>

using namespace bridgefixture;

namespace {

// Stands in for the Codex app: the process the loop would find, changed by the test.
class FakeCodexApp final : public CodexAppProcess {
public:
    std::optional<pid_t> runningProcess() const override {
        const pid_t pid = m_pid.load();
        return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
    }
    void set(pid_t pid) { m_pid.store(pid); }

private:
    std::atomic<pid_t> m_pid{0};
};

QJsonObject reply(const QString& id, const QString& state, const QJsonObject& extra = {}) {
    return withFields({{"stdout", QJsonObject{{"id", id}, {"state", state}}}}, extra);
}

int connectionRuns() {
    int n = 0;
    for (const QJsonObject& run : runs())
        n += run.value("verb").toString().startsWith("--connection") ? 1 : 0;
    return n;
}

} // namespace

class TestCodexConnection : public ObserverTestCase {
    Q_OBJECT
    FakeCodexApp m_app;
    QString m_gate;

    void recover(CodexObserver& observer, const QString& thread, std::optional<pid_t> pid) {
        QCoro::waitFor(observer.recoverConnection(thread, pid));
    }

private slots:
    void initTestCase() {
        CodexObserver::setBridgeForTesting(fakeBridge());
        CodexAppProcess::setShared(&m_app);
    }
    void cleanupTestCase() { CodexAppProcess::setShared(nullptr); }
    void init() {
        ObserverTestCase::init();
        m_app.set(0);
        static int n = 0;
        m_gate = testsupport::testRoot() + "/gate-" + QString::number(++n);
    }

    void stateMachine() {
        setScenario({{"--connection " + ids::A, reply(ids::A, "ready")},
                     {"--connection " + ids::B, reply(ids::B, "owner_unavailable")}});
        ObserverFixture f("machine");
        CodexObserver& observer = f.make();
        QStringList seen;
        connect(&observer, &CodexObserver::connectionStateChanged, this,
                [&] { seen << observer.connectionState(); });

        // No Codex app: nothing is asked.
        recover(observer, ids::A, std::nullopt);
        QCOMPARE(observer.connectionState(), QStringLiteral("desktop_unavailable"));
        QCOMPARE(observer.connectionThreadID(), std::optional<QString>(ids::A));
        QCOMPARE(connectionRuns(), 0);

        // The app appears: recovering while the bridge is asked, then its answer.
        recover(observer, ids::A, 100);
        QCOMPARE(seen, (QStringList{"recovering", "ready"}));
        QCOMPARE(observer.connectionCheckedAt(), m_t0);
        QCOMPARE(observer.connectionProcessID(), std::optional<pid_t>(100));
        QVERIFY(!observer.checkingConnection());
        QCOMPARE(connectionRuns(), 1);

        // "ready" is asked again only after 15 s, and stays "ready" while it is.
        m_clock->advance(10);
        recover(observer, ids::A, 100);
        QCOMPARE(connectionRuns(), 1);
        m_clock->advance(4.9);
        recover(observer, ids::A, 100);
        QCOMPARE(connectionRuns(), 1);
        m_clock->advance(0.1);
        seen.clear();
        recover(observer, ids::A, 100);
        QCOMPARE(connectionRuns(), 2);
        QCOMPARE(seen, QStringList{});
        QCOMPARE(observer.connectionCheckedAt(), m_t0 + 15);

        // A new app process resets the state and asks again in the same pass.
        seen.clear();
        recover(observer, ids::A, 200);
        QCOMPARE(seen, (QStringList{"desktop_unavailable", "recovering", "ready"}));
        QCOMPARE(connectionRuns(), 3);

        // Another thread: the same reset; a state other than "ready" is asked on every pass.
        seen.clear();
        recover(observer, ids::B, 200);
        QCOMPARE(seen, (QStringList{"desktop_unavailable", "recovering", "owner_unavailable"}));
        recover(observer, ids::B, 200);
        QCOMPARE(connectionRuns(), 5);

        // The app quits: no bridge, "desktop_unavailable".
        recover(observer, ids::B, std::nullopt);
        QCOMPARE(observer.connectionState(), QStringLiteral("desktop_unavailable"));
        QCOMPARE(observer.connectionCheckedAt(), CodexObserver::kDistantPast);
        QCOMPARE(connectionRuns(), 5);

        // A selected id that is not a UUID leaves everything as it is.
        recover(observer, "abc", 300);
        QCOMPARE(observer.connectionThreadID(), std::optional<QString>(ids::B));
        QCOMPARE(observer.connectionProcessID(), std::nullopt);
        QCOMPARE(connectionRuns(), 5);
    }

    // A reply that does not echo the thread or names no known state counts as a failure, like a failed run.
    void badRepliesCountAsFailures_data() {
        QTest::addColumn<QJsonObject>("action");
        QTest::newRow("another thread's id") << reply(ids::B, "ready");
        QTest::newRow("id in other letter case") << reply(ids::A.toUpper(), "ready");
        QTest::newRow("unknown state") << reply(ids::A, "Ready");
        QTest::newRow("recovering is not a bridge state") << reply(ids::A, "recovering");
        QTest::newRow("missing state") << QJsonObject{{"stdout", QJsonObject{{"id", ids::A}}}};
        QTest::newRow("failed run") << QJsonObject{{"exit", 1}};
    }
    void badRepliesCountAsFailures() {
        QFETCH(QJsonObject, action);
        setScenario({{"--connection", reply(ids::A, "ready")}});
        ObserverFixture f("bad");
        CodexObserver& observer = f.make();
        recover(observer, ids::A, 100);
        QCOMPARE(observer.connectionState(), QStringLiteral("ready"));
        setScenario({{"--connection", action}});
        m_clock->advance(20);
        recover(observer, ids::A, 100);
        QCOMPARE(observer.connectionState(), QStringLiteral("desktop_unavailable"));
        QCOMPARE(observer.connectionCheckedAt(), m_t0); // a failure leaves the time of the last report
        QCOMPARE(connectionRuns(), 1);
    }

    void inspectRefusesABadIdWithoutABridge() {
        setScenario({{"*", reply(ids::A, "ready", {{"marker", m_gate}})}});
        const CodexResult<QString> result = QCoro::waitFor(CodexObserver::inspectConnection("abc"));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().kind, CodexError::Kind::ValidationMissingMandatoryProperty);
        QVERIFY(!QFile::exists(m_gate));
        QCOMPARE(QCoro::waitFor(CodexObserver::inspectConnection(ids::A)).value(), QStringLiteral("ready"));
        QVERIFY(QFile::exists(m_gate));
    }

    // A check for the previous thread completes after the selection moved: its state does not count.
    void resultForAnotherTargetDoesNotCount() {
        setScenario(
            {{"--connection " + ids::A, reply(ids::A, "ready", {{"waitForFiles", QJsonArray{m_gate}}})},
             {"--connection " + ids::B, reply(ids::B, "ready")}});
        ObserverFixture f("moved");
        CodexObserver& observer = f.make();
        auto first = observer.recoverConnection(ids::A, 100);
        QTRY_COMPARE(connectionRuns(), 1);
        QVERIFY(observer.checkingConnection());
        // While a check is in flight no other starts; the target is already switched.
        QCoro::waitFor(observer.recoverConnection(ids::B, 100));
        QCOMPARE(observer.connectionThreadID(), std::optional<QString>(ids::B));
        QCOMPARE(observer.connectionState(), QStringLiteral("desktop_unavailable"));
        testsupport::writeAll(m_gate, "go");
        QCoro::waitFor(std::move(first));
        QCOMPARE(observer.connectionState(), QStringLiteral("desktop_unavailable"));
        QVERIFY(!observer.checkingConnection());
        QCoro::waitFor(observer.recoverConnection(ids::B, 100));
        QCOMPARE(observer.connectionState(), QStringLiteral("ready"));
    }

    void invalidate() {
        setScenario({{"--connection", reply(ids::A, "ready")}});
        ObserverFixture f("invalidate");
        CodexObserver& observer = f.make();
        recover(observer, ids::A, 100);
        observer.invalidateConnection(ids::B);
        QCOMPARE(observer.connectionState(), QStringLiteral("ready"));
        QCOMPARE(observer.connectionCheckedAt(), m_t0);
        observer.invalidateConnection(ids::A);
        QCOMPARE(observer.connectionState(), QStringLiteral("desktop_unavailable"));
        QCOMPARE(observer.connectionCheckedAt(), CodexObserver::kDistantPast);
        recover(observer, ids::A, 100);
        QCOMPARE(connectionRuns(), 2);
        QCOMPARE(observer.connectionState(), QStringLiteral("ready"));
    }

    // The loop checks the selected topic against the Codex app it finds; stop() ends a check in flight.
    void loopFollowsTheSelectionAndTheApp() {
        setScenario({{"--connection " + ids::A, reply(ids::A, "ready")},
                     {"--connection " + ids::B, reply(ids::B, "ready", {{"sleepMs", 60000}})},
                     {"*", QJsonObject{{"exit", 1}}}});
        ObserverFixture f("loop");
        CodexObserver& observer = f.make();
        observer.setIntervals(60'000, 60'000, 30);
        observer.start(fixedRead(SnapshotFixture(m_t0)));
        QTest::qWait(100);
        QCOMPARE(connectionRuns(), 0); // no selected topic
        observer.followTask(taskOf(taskJson(ids::A, "working")));
        QTest::qWait(100);
        QCOMPARE(observer.connectionThreadID(), std::optional<QString>(ids::A));
        QCOMPARE(connectionRuns(), 0); // no Codex app
        m_app.set(4242);
        QTRY_COMPARE(observer.connectionState(), QStringLiteral("ready"));
        QCOMPARE(observer.connectionProcessID(), std::optional<pid_t>(4242));
        m_app.set(0);
        QTRY_COMPARE(observer.connectionState(), QStringLiteral("desktop_unavailable"));

        m_app.set(4243);
        observer.followTask(taskOf(taskJson(ids::B, "working")));
        QTRY_VERIFY(observer.checkingConnection());
        QCOMPARE(observer.connectionState(), QStringLiteral("recovering"));
        QTRY_VERIFY(runs().size() > 0 && runs().last().value("verb").toString().endsWith(ids::B));
        const qint64 pid = runs().last().value("pid").toInteger();
        observer.stop();
        QVERIFY(!observer.checkingConnection());
        QTRY_VERIFY_WITH_TIMEOUT(
            testsupport::readAll(QStringLiteral("/proc/%1/stat").arg(pid)).isEmpty() ||
                testsupport::readAll(QStringLiteral("/proc/%1/stat").arg(pid)).contains(") Z"),
            5000);
        QCOMPARE(observer.connectionState(), QStringLiteral("recovering"));
    }
};

QTEST_GUILESS_MAIN(TestCodexConnection)
#include "test_codex_connection.moc"
