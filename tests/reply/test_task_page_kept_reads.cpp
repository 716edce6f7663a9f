// The task page of a finished thread as the app builds it (its reader and its effort control on the observer's
// kept thread reads), through the real bridge and the real Codex CLI on a hand-made CODEX_HOME without an owner:
// over several poll periods while nothing changes no process starts, and once the thread's rollout grows the
// next poll reads it and the page shows the new answer. The page's waits are fired by the test; the bridge and
// the CLI are wrapped by scripts that log each start, so starts are counted, not timed.

#include "../codex/ObserverFixture.h"
#include "ReplyFixture.h"
#include "content/ResultPreview.h"
#include "fakes/FakeLoopTimer.h"
#include "fakes/FakePasteBoard.h"
#include "fakes/FakeScreenModel.h"
#include "fakes/FakeWindowFocus.h"
#include "fakes/FakeWindowShape.h"
#include "fakes/FakeWindowTraits.h"
#include "fakes/IdleReplyVoice.h"
#include "fakes/NamedControl.h"
#include "l10n/Localization.h"
#include "newchat/ReasoningEffortControl.h"
#include "platform/CodexAppProcess.h"
#include "platform/qt/QtImageCodec.h"
#include "reply/ReplyDrafts.h"
#include "reply/TaskComposerRow.h"
#include "reply/TaskReplyReader.h"
#include "reply/TaskReplyView.h"
#include "tools/marlune-codex/CodexFixture.h"

#include <QElapsedTimer>
#include <QTest>

using namespace codexfixture;

namespace {

// The task page of a thread as the app builds it, on the fixture's observer's kept thread reads; it opens (and
// reads) at once. Its waits are fake timers the test fires.
struct Page {
    QtImageCodec images;
    ReplyDrafts drafts{replyfixture::freshFolder(), QStringLiteral("task-replies.json"),
                       replyfixture::fakeBridgeCalls(), images};
    FakeWindowTraits traits;
    FakeWindowShape shape;
    FakeWindowFocus focus;
    FakeScreenModel screens{{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875), QStringLiteral("d1")}}};
    ResultPreview preview{traits, shape, focus, screens};
    FakePasteBoard pasteBoard;
    IdleReplyVoice voice;
    std::shared_ptr<TaskReplyReader> reader;
    std::unique_ptr<TaskReplyView> view;
    FakeLoopTimer* tick = nullptr;
    FakeLoopTimer* effortTick = nullptr;
    ReasoningEffortControl* effort = nullptr;

    Page(ObserverFixture& fixture, const FixtureThread& target) {
        CodexObserver& observer = *fixture.observer;
        TaskPageArguments arguments;
        arguments.task.id = target.id;
        arguments.task.name = target.prompt;
        arguments.task.cwd = target.cwd;
        TaskReplyViewTimers timers{{std::make_unique<FakeLoopTimer>(), std::make_unique<FakeLoopTimer>()},
                                   std::make_unique<FakeLoopTimer>(),
                                   std::make_unique<FakeLoopTimer>()};
        tick = static_cast<FakeLoopTimer*>(timers.page.tick.get());
        effortTick = static_cast<FakeLoopTimer*>(timers.effort.get());
        reader = std::make_shared<TaskReplyReader>(observer.threadReads());
        view =
            std::make_unique<TaskReplyView>(arguments, reader, voice,
                                            TaskReplyView::Services{drafts, observer, *fixture.defaults,
                                                                    preview, pasteBoard, observer.bridge()},
                                            std::move(timers));
        view->resize(560, 800);
        view->show();
        effort = testsupport::named<TaskComposerRow>(*view, "task-composer")->effortControl();
    }
};

} // namespace

class TestTaskPageKeptReads : public QObject {
    Q_OBJECT

    QString m_codex;
    QString m_root;
    QList<FixtureThread> m_threads;

private slots:
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        m_codex = codexBinary();
        if (m_codex.isEmpty())
            QSKIP("the pinned Codex CLI is not installed (scripts/bootstrap installs it)");
        m_root = testsupport::testRoot();
        m_threads = standardThreads(12);
    }

    void cleanup() { qunsetenv("CODEX_HOME"); }

    void finishedThreadStartsNothingUntilItsRolloutGrows() {
        const QString home = m_root + QStringLiteral("/codex");
        writeCodexHome(home, m_threads);
        qputenv("CODEX_HOME", QFile::encodeName(home));
        const CountedStarts starts = countedStarts(m_root + QStringLiteral("/wrappers"), m_codex);
        // The app-server's first start on a fresh home fills its databases: done before the page.
        runBridge({QStringLiteral("--projects")}, {}, home, m_codex);

        ObserverFixture fixture(QStringLiteral("kept-page"));
        fixture.observer = std::make_unique<CodexObserver>(*fixture.defaults, Clock::shared().now(),
                                                           CodexBridge{starts.bridge},
                                                           CodexAppProcess::shared(), fixture.launcher);
        const FixtureThread& target = m_threads.at(4); // top level, its last turn completed
        Page page(fixture, target);
        TaskReplyReader* reader = page.reader.get();
        ReasoningEffortControl* effort = page.effort;
        FakeLoopTimer* tick = page.tick;
        FakeLoopTimer* effortTick = page.effortTick;
        TaskReplyView& view = *page.view;
        QTRY_VERIFY_WITH_TIMEOUT(tick->isActive() && effortTick->isActive(), 120000);
        QVERIFY(reader->currentAnswer());
        QCOMPARE(reader->currentAnswer()->text, target.answer);
        QVERIFY(effort->settings());

        // One poll period: the page's tick and the effort control's, each waited out until it waits again.
        const auto period = [&] {
            QVERIFY(tick->fire());
            QVERIFY(effortTick->fire());
            QTRY_VERIFY_WITH_TIMEOUT(tick->isActive() && effortTick->isActive(), 120000);
        };
        // The first periods may still read (a fresh home's database moves after the first starts).
        bool settled = false;
        for (int i = 0; i < 8 && !settled; ++i) {
            const int before = starts.bridgeStarts();
            period();
            settled = starts.bridgeStarts() == before;
        }
        QVERIFY2(settled, "every poll period started the bridge");
        const int bridges = starts.bridgeStarts();
        const int servers = starts.serverStarts();
        for (int i = 0; i < 5; ++i)
            period();
        QCOMPARE(starts.bridgeStarts(), bridges);
        QCOMPARE(starts.serverStarts(), servers);
        QCOMPARE(reader->currentAnswer()->text, target.answer);

        // A new turn in the rollout: the next poll reads the thread and the page shows its answer.
        QVERIFY(appendCompletedTurn(rolloutOf(home, target.id), QStringLiteral("turn-appended"),
                                    QStringLiteral("One more thing"), QStringLiteral("Done with that too."),
                                    target.mtime + 600));
        period();
        QVERIFY(starts.bridgeStarts("--thread-reads") > 0);
        QVERIFY(starts.bridgeStarts() > bridges);
        QTRY_COMPARE_WITH_TIMEOUT(reader->currentAnswer() ? reader->currentAnswer()->text : QString(),
                                  QStringLiteral("Done with that too."), 60000);
        QCOMPARE(reader->detail()->latestTurnId, QStringLiteral("turn-appended"));
        view.hide();
    }

    // With the observer running as the app runs it (its polls tell it when CODEX_HOME moves), the page and its
    // effort control read when told of a change, not on their 3 s waits: at rest neither waits on a timer and
    // nothing is read, and the thread's rollout growing reaches the page by itself.
    void withTheObserverRunningThePageReadsWhenTold() {
        const QString home = m_root + QStringLiteral("/codex-told");
        writeCodexHome(home, m_threads);
        qputenv("CODEX_HOME", QFile::encodeName(home));
        const CountedStarts starts = countedStarts(m_root + QStringLiteral("/wrappers-told"), m_codex);
        runBridge({QStringLiteral("--projects")}, {}, home, m_codex);

        ObserverFixture fixture(QStringLiteral("told-page"));
        CodexObserver::Periods periods;
        periods.fullReadMs = 3'600'000;
        periods.taskPollMs = 300;
        fixture.observer = std::make_unique<CodexObserver>(
            *fixture.defaults, Clock::shared().now(), CodexBridge{starts.bridge}, CodexAppProcess::shared(),
            fixture.launcher, periods);
        fixture.observer->start();
        const FixtureThread& target = m_threads.at(4); // top level, its last turn completed
        Page page(fixture, target);
        TaskReplyReader* reader = page.reader.get();
        QTRY_VERIFY_WITH_TIMEOUT(reader->currentAnswer() && page.effort->settings(), 120000);
        // At rest once two seconds pass with no read and no wait on a timer: a fresh home's databases may still
        // move as the first app-servers end, and each move is rightly read.
        const CodexReadKeeper& keeper = fixture.observer->keeper();
        QElapsedTimer time;
        time.start();
        bool rest = false;
        QString last;
        while (!rest && time.elapsed() < 120000) {
            // A wait armed before the watch could tell of changes runs out as a real timer would, once; what
            // follows it must not arm another.
            page.tick->fire();
            page.effortTick->fire();
            const quint64 reads = keeper.reads();
            const int bridges = starts.bridgeStarts();
            QTest::qWait(2000);
            rest = reader->changesTold() && keeper.reads() == reads && starts.bridgeStarts() == bridges &&
                   !page.tick->isActive() && !page.effortTick->isActive();
            last = QStringLiteral("told %1, reads %2, bridge runs %3, page waits %4, effort waits %5")
                       .arg(reader->changesTold())
                       .arg(keeper.reads() - reads)
                       .arg(starts.bridgeStarts() - bridges)
                       .arg(page.tick->isActive())
                       .arg(page.effortTick->isActive());
        }
        QVERIFY2(rest, qPrintable(QStringLiteral("the page or the observer read on at rest: ") + last));
        QCOMPARE(reader->currentAnswer()->text, target.answer);

        QVERIFY(appendCompletedTurn(rolloutOf(home, target.id), QStringLiteral("turn-told"),
                                    QStringLiteral("And then?"), QStringLiteral("Told, not polled."),
                                    target.mtime + 600));
        QTRY_COMPARE_WITH_TIMEOUT(reader->currentAnswer() ? reader->currentAnswer()->text : QString(),
                                  QStringLiteral("Told, not polled."), 60000);
        page.view->hide();
        fixture.observer->stop();
    }

    // Without an owner, the page opens on an observer that has kept nothing with one Codex start: its first
    // read brings the others (the detail, the effort) with it. The home is one in use, past the first starts
    // that still move a fresh home's databases.
    void aPageOpensWithOneCodexStart() {
        const QString home = m_root + QStringLiteral("/codex-open");
        writeCodexHome(home, m_threads);
        qputenv("CODEX_HOME", QFile::encodeName(home));
        const CountedStarts starts = countedStarts(m_root + QStringLiteral("/wrappers-open"), m_codex);
        runBridge({QStringLiteral("--projects")}, {}, home, m_codex);
        const FixtureThread& target = m_threads.at(4); // top level, its last turn completed
        const QList<QStringList> reads{{QStringLiteral("--thread"), target.id, QStringLiteral("--progress")},
                                       {QStringLiteral("--thread"), target.id},
                                       {QStringLiteral("--effort-state"), target.id},
                                       {QStringLiteral("--effort-settings"), target.id}};
        {
            ObserverFixture warm(QStringLiteral("warm-page"));
            warm.observer = std::make_unique<CodexObserver>(*warm.defaults, Clock::shared().now(),
                                                            CodexBridge{starts.bridge},
                                                            CodexAppProcess::shared(), warm.launcher);
            bool settled = false;
            for (int i = 0; i < 8 && !settled; ++i) {
                const int before = starts.bridgeStarts();
                for (const QStringList& read : reads)
                    QCoro::waitFor(warm.observer->threadReads().read(bridgefixture::requestOf(read)));
                settled = starts.bridgeStarts() == before;
            }
            QVERIFY2(settled, "every round of the page's reads started the bridge");
        }

        // An app-server may still move the home's databases as it ends, which the page's next read rightly takes
        // as a change and reads again, the page's four together: the page is opened on a fresh observer until one
        // finds the home still. Each open runs the bridge for the page's reads together, never for one alone.
        bool once = false;
        for (int open = 0; open < 8 && !once; ++open) {
            ObserverFixture fixture(QStringLiteral("open-page-%1").arg(open));
            fixture.observer = std::make_unique<CodexObserver>(*fixture.defaults, Clock::shared().now(),
                                                               CodexBridge{starts.bridge},
                                                               CodexAppProcess::shared(), fixture.launcher);
            const int servers = starts.serverStarts();
            const int alone = starts.bridgeStarts("--thread ") + starts.bridgeStarts("--effort-");
            const int together = starts.bridgeStarts("--thread-reads");
            Page page(fixture, target);
            QTRY_VERIFY_WITH_TIMEOUT(page.tick->isActive() && page.effortTick->isActive(), 120000);
            QVERIFY(page.reader->currentAnswer());
            QCOMPARE(page.reader->currentAnswer()->text, target.answer);
            QVERIFY(page.effort->settings());
            QVERIFY(starts.bridgeStarts("--thread-reads") > together);
            QCOMPARE(starts.bridgeStarts("--thread ") + starts.bridgeStarts("--effort-"), alone);
            once = starts.serverStarts() == servers + 1;
            page.view->hide();
        }
        QVERIFY2(once, "every open of the page started Codex more than once");
    }
};

QTEST_MAIN(TestTaskPageKeptReads)
#include "test_task_page_kept_reads.moc"
