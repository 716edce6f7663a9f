// The update driver over a scripted engine, a fake clock and a timer the test fires: when checks come, what
// the user is told, and when an installation may go ahead.

#include "fakes/FakeClock.h"
#include "fakes/FakeLoopTimer.h"
#include "fakes/FakeUpdateEngine.h"
#include "platform/Defaults.h"
#include "platform/NetworkReachability.h"
#include "platform/WakeNotifier.h"
#include "update/MarluneUpdater.h"
#include "update/UpdateSchedule.h"
#include "update/UpdateSettings.h"

#include <QJsonValue>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>

namespace {

// The fake clock's first reading, in seconds. The tests give times as offsets from it, so an
// attempt 10 minutes ago is kStart - 600.
constexpr double kStart = 1'700'000'000.0;

// No language is applied in these tests. Expectations go through the same lookup as the driver's
// texts, so they hold whichever language is in force.
QString t(const char* key) {
    return tx(key).displayString();
}

// Takes the bare number, so a test can name a code without an enumerator for it.
UpdateError failure(qint64 code) {
    return UpdateError::make(UpdateError::Code(code), QStringLiteral("test"));
}

// A driver with everything around it. The defaults survive a restart (make() again).
struct Rig {
    // Comes first because the defaults' path is built from it, and so is removed last, after
    // everything that may write into it.
    QTemporaryDir dir;
    // The engine, the host and the uiWillShow handler write into one list, so a comparison checks
    // the order across all three and not just that each was called.
    QStringList log;
    FakeClock clock{kStart};
    Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    FakeUpdateEngine engine{&log};
    FakeUpdateHost host{&log};
    WakeNotifier wake;
    NetworkReachability network;
    // Belongs to the updater, which gets the loop as a unique_ptr. make() replaces it, so a
    // pointer or reference kept from before a restart is no longer valid.
    FakeLoopTimer* timer = nullptr;
    // The last member, so it is destroyed before the engine, host, clock and defaults it refers
    // to.
    std::unique_ptr<MarluneUpdater> updater;

    MarluneUpdater& make() {
        // The old driver has to be gone before the new one is built on the same engine and
        // defaults. A plain assignment would construct the new one first and only then destroy the
        // old.
        updater.reset();
        auto loop = std::make_unique<FakeLoopTimer>(&clock);
        timer = loop.get();
        updater =
            std::make_unique<MarluneUpdater>(defaults, engine, host, std::move(loop), clock, wake, network);
        // The updater is also the context object, so the handler goes with it and a restarted rig
        // logs an announcement once.
        QObject::connect(updater.get(), &MarluneUpdater::uiWillShow, updater.get(),
                         [this] { log << "uiWillShow"; });
        return *updater;
    }
    // Gives -1 for a timer that is not armed, which no real wait can equal. Milliseconds are cut
    // to whole seconds: 59'999 ms reads as 59.
    qint64 armedSeconds() const { return timer->isActive() ? timer->interval().count() / 1000 : -1; }
};

} // namespace

// Each test builds its own Rig, so nothing carries over. The tests play the engine's part by
// calling rig.engine.delegate directly, play the system's part by emitting wake and network
// signals, and let time pass only by firing the timer or advancing the clock.
class TestUpdateDriver : public QObject {
    Q_OBJECT
private slots:
    // The first check is due 1800 s after the last attempt but no sooner than 15 s after launch.
    // An attempt 600 s ago leaves 1200 s; one a day ago is long overdue and gets the 15 s.
    void firstCheck_data() {
        QTest::addColumn<double>("lastAttemptAgo"); // < 0: none stored
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("first launch") << -1.0 << qint64(15);
        QTest::newRow("attempt 10 minutes ago") << 600.0 << qint64(1200);
        QTest::newRow("attempt a day ago") << 86400.0 << qint64(15);
    }
    void firstCheck() {
        QFETCH(double, lastAttemptAgo);
        QFETCH(qint64, seconds);
        Rig rig;
        // A negative value stores nothing at all, which is not the same as storing an old date:
        // this is the copy that has never checked.
        if (lastAttemptAgo >= 0)
            Setting::updateLastAttempt.set(kStart - lastAttemptAgo, rig.defaults);
        MarluneUpdater& updater = rig.make();
        QVERIFY(!rig.timer->isActive()); // nothing before start()
        QCOMPARE(updater.statusText(), tx("尚未检查"));
        updater.start();
        QCOMPARE(rig.armedSeconds(), seconds);
        QVERIFY(rig.timer->fire());
        QCOMPARE(rig.log, (QStringList{"engine.start", "engine.background"}));
        // The attempt is stored when the check begins; the cycle has not ended yet. The clock has
        // moved on by the wait, so 10 minutes ago becomes kStart + 1200.
        QCOMPARE(Setting::updateLastAttempt.stored(rig.defaults), kStart + double(seconds));
        QCOMPARE(updater.statusText(), tx("正在检查…"));
        QVERIFY(!rig.timer->isActive()); // the cycle's end arms the next one
    }

    // A stored attempt is read within [0, now]: one in the future or out of range neither stops the checks nor
    // spins the timer; the first check comes at most 30 minutes after launch, in one wait.
    void storedAttemptBounded_data() {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("10 minutes ago") << QJsonValue(kStart - 600) << qint64(1200);
        // A date ahead counts as now, so the full 1800 s remain instead of 30 days and more.
        QTest::newRow("30 days ahead") << QJsonValue(kStart + 30 * 86400.0) << qint64(1800);
        QTest::newRow("1e300") << QJsonValue(1e300) << qint64(1800);
        // Pulled up to 0, which is long ago, so the check is overdue and comes after the minimum
        // of 15 s.
        QTest::newRow("-1e300") << QJsonValue(-1e300) << qint64(15);
        QTest::newRow("max double") << QJsonValue(std::numeric_limits<double>::max()) << qint64(1800);
        // Not a number, so it counts as no attempt stored.
        QTest::newRow("a string") << QJsonValue(QStringLiteral("soon")) << qint64(15);
    }
    void storedAttemptBounded() {
        QFETCH(QJsonValue, stored);
        QFETCH(qint64, seconds);
        Rig rig;
        // Written under the raw key and not through the typed setting, which could not store a
        // string.
        QVERIFY(rig.defaults.setValue(Setting::updateLastAttempt.key(), stored));
        MarluneUpdater& updater = rig.make();
        updater.start();
        QCOMPARE(rig.armedSeconds(), seconds);
        QVERIFY(rig.timer->fire());
        QCOMPARE(rig.log.last(), QStringLiteral("engine.background"));
        // The first check replaces the odd value with a proper date, so it cannot affect the next
        // launch.
        QCOMPARE(Setting::updateLastAttempt.stored(rig.defaults), kStart + double(seconds));
    }

    // The timer's wait: at least a second, never past what Qt's int milliseconds hold, a wait longer than one
    // step re-armed for the rest when the step ends.
    void timerWait_data() {
        QTest::addColumn<double>("ahead");
        QTest::addColumn<qint64>("milliseconds");
        // Taken from the schedule itself, so the rows follow when the longest step changes.
        const qint64 longest = UpdateSchedule::kLongestWait.count();
        QTest::newRow("past") << -100.0 << qint64(1000);
        // 500 ms is raised to 1000: the minimum keeps a date that is nearly due from firing the
        // timer in quick succession.
        QTest::newRow("half a second") << 0.5 << qint64(1000);
        QTest::newRow("an hour") << 3600.0 << qint64(3'600'000);
        // 60 days are 5'184'000'000 ms, more than an int holds, so the first step is the longest
        // wait.
        QTest::newRow("60 days") << 60 * 86400.0 << longest;
        QTest::newRow("1e300") << 1e300 << longest;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << longest;
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << qint64(1000);
        // NaN compares false with everything, so it has to be handled on purpose. It gives the
        // longest wait, as a short one would be repeated again and again.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << longest;
    }
    void timerWait() {
        QFETCH(double, ahead);
        QFETCH(qint64, milliseconds);
        // Qt's timers count int milliseconds, which end just below 2^31, about 24.8 days. A longer
        // step would overflow.
        QVERIFY(UpdateSchedule::kLongestWait.count() < (qint64(1) << 31));
        QCOMPARE(UpdateSchedule::waitUntil(kStart + ahead, kStart).count(), milliseconds);
    }

    // Asked of launchDate directly, as JSON has no form for these values and they could not pass
    // through the defaults. NaN counts as no attempt, infinity as now and minus infinity as long
    // ago.
    void launchDateNotANumber() {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QCOMPARE(UpdateSchedule::launchDate(kStart, nan), kStart + 15);
        QCOMPARE(UpdateSchedule::launchDate(kStart, inf), kStart + 1800);
        QCOMPARE(UpdateSchedule::launchDate(kStart, -inf), kStart + 15);
    }

    // Busy dictation moves the check by 60 s each time, storing no attempt; a running session arms nothing.
    void busyAndSessionPostpone() {
        Rig rig;
        MarluneUpdater& updater = rig.make();
        updater.start();
        rig.host.busy = true;
        // Several times in a row, to show that the delay stays at 60 s and does not give up while
        // dictation goes on.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(rig.timer->fire());
            QCOMPARE(rig.armedSeconds(), qint64(60));
        }
        QVERIFY(!Setting::updateLastAttempt.isSet(rig.defaults));
        QVERIFY(!rig.log.contains("engine.background"));
        rig.host.busy = false;
        rig.engine.session = true;
        QVERIFY(rig.timer->fire());
        // Arming here would be pointless: while a session runs, the end of its cycle sets the next
        // time.
        QVERIFY(!rig.timer->isActive());
        QVERIFY(!rig.log.contains("engine.background"));
        // The session's end arms the next check.
        rig.engine.session = false;
        rig.engine.delegate->didFinishUpdateCycle(UpdateCheckKind::UserInitiated, std::nullopt);
        // The regular wait is six hours plus up to 30 minutes, so the test checks a range and not
        // one value.
        QVERIFY(rig.armedSeconds() >= 21600 && rig.armedSeconds() <= 23400);
    }

    // Failures alternate between a one-hour retry and the regular wait; no update found is a success.
    void cycleEnds() {
        Rig rig;
        MarluneUpdater& updater = rig.make();
        updater.start();
        // Ends a background cycle with the given error and returns the seconds until the next
        // check, or -1 if none is armed.
        const auto end = [&](std::optional<UpdateError> error) {
            rig.engine.delegate->didFinishUpdateCycle(UpdateCheckKind::Background, error);
            return rig.armedSeconds();
        };
        QCOMPARE(end(failure(2001)), qint64(3600));
        // The failure text is compared as raw text: it was already looked up when the driver
        // stored it, whereas the other states keep a key.
        QCOMPARE(updater.statusText(), LocalizedText::fromRaw(t("暂时无法获取更新，请检查网络后重试")));
        const qint64 second = end(failure(3001));
        // The second failure in a row gets the regular wait, so a server that stays down is not
        // asked every hour.
        QVERIFY2(second >= 21600 && second <= 23400, qPrintable(QString::number(second)));
        QCOMPARE(end(failure(4012)), qint64(3600));
        updater.setAutomaticChecks(true); // unchanged, re-arms for the same time
        QCOMPARE(rig.armedSeconds(), qint64(3600));

        // Puts a known text in place first; otherwise a status left from the failure before could
        // not be told from a new one.
        updater.willDownloadUpdate({});
        // Finding no update arrives as an error but counts as success. The failure before it got
        // the hour, so without the reset the next one would get the regular wait; the last line
        // expects 3600 again.
        const qint64 none = end(failure(UpdateError::NoUpdate));
        QVERIFY(none >= 21600 && none <= 23400);
        QCOMPARE(updater.statusText(), tx("正在下载更新…")); // no failure text
        // A success resets the alternation.
        QCOMPARE(end(failure(1000)), qint64(3600));
    }

    void checksOff() {
        Rig rig;
        MarluneUpdater& updater = rig.make();
        updater.start();
        updater.setAutomaticChecks(false);
        QCOMPARE(Setting::updateChecks.stored(rig.defaults), false);
        QVERIFY(!rig.timer->isActive());
        // Far past the first check's time, so the two signals below come while a check is due and
        // only the switch holds it back.
        rig.clock.advance(100'000);
        emit rig.wake.woke();
        emit rig.network.online();
        QVERIFY(!rig.log.contains("engine.background"));

        // A manual check still works; its cycle end sets the next time without arming.
        updater.check();
        // mid(1) drops the engine.start that start() had logged.
        QCOMPARE(rig.log.mid(1), (QStringList{"uiWillShow", "engine.activate", "engine.check"}));
        rig.engine.delegate->didFinishUpdateCycle(UpdateCheckKind::UserInitiated, std::nullopt);
        QVERIFY(!rig.timer->isActive());
        const double next = updater.nextCheck();

        updater.setAutomaticChecks(true);
        // Switching on arms for the time the manual check had set; it does not start a new wait
        // from now.
        QCOMPARE(rig.armedSeconds(), qint64(next - rig.clock.now()));
        updater.setAutomaticChecks(false);
        // Five seconds past the due time, so switching on finds an overdue check and arms the
        // shortest wait, 1 s, and not a negative one.
        rig.clock.advance(next - rig.clock.now() + 5);
        updater.setAutomaticChecks(true);
        QCOMPARE(rig.armedSeconds(), qint64(1));
        // On again, a wake while due checks.
        emit rig.wake.woke();
        QCOMPARE(rig.log.last(), QStringLiteral("engine.background"));
    }

    void notADueTrigger() {
        Rig rig;
        MarluneUpdater& updater = rig.make();
        emit rig.wake.woke(); // before start(): nothing
        updater.start();
        emit rig.wake.woke(); // not due: re-arms only
        QCOMPARE(rig.armedSeconds(), qint64(15));
        // Past the 15 s without the timer firing, as after a sleep. The network coming back then
        // starts the check by itself.
        rig.clock.advance(20);
        emit rig.network.online();
        QCOMPARE(rig.log.last(), QStringLiteral("engine.background"));
    }

    // The network's backend loads at the first automatic check, never for a copy that does not check by itself.
    void networkFollowedFromTheFirstCheck_data() {
        QTest::addColumn<bool>("managedHere");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("watched");
        QTest::newRow("checks") << true << true << false << true;
        // The timer does fire here, but the check is moved by 60 s and never begins, so the
        // network is not watched either.
        QTest::newRow("dictation busy at the due time") << true << true << true << false;
        QTest::newRow("automatic checks off") << true << false << false << false;
        QTest::newRow("managed elsewhere") << false << true << false << false;
    }
    void networkFollowedFromTheFirstCheck() {
        QFETCH(bool, managedHere);
        QFETCH(bool, automatic);
        QFETCH(bool, busy);
        QFETCH(bool, watched);
        Rig rig;
        rig.engine.managed = managedHere;
        Setting::updateChecks.set(automatic, rig.defaults);
        rig.host.busy = busy;
        MarluneUpdater& updater = rig.make();
        updater.start();
        QVERIFY(!rig.network.watching());
        // Only a managed copy with automatic checks on arms anything; the other two rows have no
        // timer to fire.
        QCOMPARE(rig.timer->isActive(), managedHere && automatic);
        if (rig.timer->isActive())
            QVERIFY(rig.timer->fire());
        QCOMPARE(rig.log.contains("engine.background"), watched);
        // Watching goes with the check itself: it follows the same column as engine.background
        // above.
        QCOMPARE(rig.network.watching(), watched);
    }

    // The questions have a fixed order and the first refusal ends them: dictation or a session
    // being created, then the drafts, then the defaults. The asked column shows how far each case
    // gets, so nothing is saved for an installation that is refused anyway.
    void refusals_data() {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("creating");
        QTest::addColumn<bool>("preserves");
        QTest::addColumn<bool>("syncs");
        QTest::addColumn<QString>("status"); // empty: agreed, status unchanged
        QTest::addColumn<QStringList>("asked");
        const QString later = t("当前操作完成后可更新");
        QTest::newRow("dictation busy") << true << true << false << false << later << QStringList();
        QTest::newRow("creating a session") << false << true << false << false << later << QStringList();
        QTest::newRow("drafts not kept")
            << false << false << false << false << t("草稿尚未保存，请先处理后再更新")
            << QStringList{"host.preserve"};
        QTest::newRow("defaults not written")
            << false << false << true << false << t("偏好与新问题草稿保存失败，请稍后重试")
            << QStringList{"host.preserve", "host.sync"};
        QTest::newRow("agreed") << false << false << true << true << QString()
                                << QStringList{"host.preserve", "host.sync"};
    }
    void refusals() {
        QFETCH(bool, busy);
        QFETCH(bool, creating);
        QFETCH(bool, preserves);
        QFETCH(bool, syncs);
        QFETCH(QString, status);
        QFETCH(QStringList, asked);
        Rig rig;
        MarluneUpdater& updater = rig.make();
        rig.host.busy = busy;
        rig.host.creating = creating;
        rig.host.preserves = preserves;
        rig.host.syncs = syncs;
        QCOMPARE(updater.prepareInstallation(), status.isEmpty());
        // An agreement leaves the text alone, so it still reads as at the start.
        QCOMPARE(updater.statusText().displayString(), status.isEmpty() ? t("尚未检查") : status);
        QCOMPARE(rig.log, asked);
    }

    // A relaunch wanted while busy is put off with an alert; only check() resumes it, once idle.
    void putOffRelaunch() {
        Rig rig;
        MarluneUpdater& updater = rig.make();
        int resumed = 0;
        rig.host.busy = true;
        // True tells the engine to wait. The driver keeps the block and runs it later from
        // check().
        QVERIFY(rig.engine.delegate->shouldPostponeRelaunch({}, [&] { ++resumed; }));
        QCOMPARE(rig.host.alerts.size(), 1);
        QCOMPARE(rig.host.alerts[0].first, t("当前操作完成后可更新"));
        QCOMPARE(rig.host.alerts[0].second,
                 t("当前操作完成后可更新") + t("。完成后可从设置或额度面板点击“更新并重新打开”。"));
        QVERIFY(updater.installDeferred());
        QCOMPARE(updater.actionTitle(), tx("更新并重新打开"));
        rig.engine.canCheck = false; // the engine's session runs: only the put-off install enables the button

        // Still busy, so the driver asks again, is refused again and keeps the block for another
        // try.
        updater.check();
        QCOMPARE(resumed, 0);
        QVERIFY(updater.installDeferred());
        rig.host.busy = false;
        rig.log.clear();
        updater.check();
        QCOMPARE(resumed, 1);
        // Consent is asked for anew on resuming, as drafts may have changed since. Only after that
        // is the window announced, so a refusal would leave the island open.
        QCOMPARE(rig.log, (QStringList{"host.preserve", "host.sync", "uiWillShow", "engine.activate"}));
        QVERIFY(!updater.installDeferred());
        QVERIFY(updater.installing());
        updater.check(); // the block went with its first use
        QCOMPARE(resumed, 1);

        // Agreed at once: no alert, installing.
        rig.host.alerts.clear();
        // False tells the engine to go on by itself, so this block is not run and resumed stays at
        // 1.
        QVERIFY(!rig.engine.delegate->shouldPostponeRelaunch({}, [&] { ++resumed; }));
        QVERIFY(rig.host.alerts.isEmpty());
        // A put-off block is dropped at the cycle's end, with installing.
        rig.host.busy = true;
        QVERIFY(rig.engine.delegate->shouldPostponeRelaunch({}, [&] { ++resumed; }));
        rig.engine.delegate->didFinishUpdateCycle(UpdateCheckKind::UserInitiated, std::nullopt);
        QVERIFY(!updater.installDeferred() && !updater.installing());
        rig.host.busy = false;
        updater.check();
        // The second block was dropped with its cycle, so this check has nothing to resume.
        QCOMPARE(resumed, 1);
    }

    void reminderOncePerBuild() {
        Rig rig;
        MarluneUpdater& updater = rig.make();
        updater.panelOpened();
        QVERIFY(!updater.reminder()); // nothing found yet
        rig.engine.delegate->didFindValidUpdate({QStringLiteral("0.1.1"), QStringLiteral("2"), {}});
        QCOMPARE(updater.latest(), QStringLiteral("0.1.1 (2)"));
        QCOMPARE(updater.statusText(), tx("发现新版本"));
        QCOMPARE(updater.actionTitle(), tx("查看 Marlune 更新…"));
        QVERIFY(updater.lastSuccess());
        updater.panelOpened();
        QVERIFY(updater.reminder());
        // The build is noted when the reminder is raised, not when it is dismissed, so it is not
        // raised again even if the app ends in between.
        QCOMPARE(Setting::updateNotifiedBuild.stored(rig.defaults), QStringLiteral("2"));
        updater.dismissReminder();
        updater.panelOpened();
        QVERIFY(!updater.reminder());

        // Copied before make(), which destroys the updater that the reference names.
        const std::optional<double> lastSuccess = updater.lastSuccess();
        MarluneUpdater& restarted = rig.make();
        QCOMPARE(restarted.lastSuccess(), lastSuccess);
        rig.engine.delegate->didFindValidUpdate({QStringLiteral("0.1.1"), QStringLiteral("2"), {}});
        restarted.panelOpened();
        // The noted build is in the defaults and survives the restart: finding build 2 again
        // raises nothing, while build 3 below does.
        QVERIFY(!restarted.reminder());
        rig.engine.delegate->didFindValidUpdate({QStringLiteral("0.1.2"), QStringLiteral("3"), {}});
        restarted.panelOpened();
        QVERIFY(restarted.reminder());
        // The window taking the user's attention notes its build and closes the reminder.
        rig.engine.delegate->didReceiveUserAttention({QStringLiteral("0.1.3"), QStringLiteral("4"), {}});
        QVERIFY(!restarted.reminder());
        QCOMPARE(Setting::updateNotifiedBuild.stored(rig.defaults), QStringLiteral("4"));

        // Skipping forgets the update.
        restarted.panelOpened();
        rig.engine.delegate->didExtractUpdate({});
        rig.engine.delegate->userDidMakeChoice(UpdateChoice::Skip, {}, {});
        // Skip clears the found version, the reminder and the prepared state together; any of them
        // left over would keep offering an update the user turned down.
        QVERIFY(!restarted.latest() && !restarted.reminder() && !restarted.preparedForQuit());
        QCOMPARE(restarted.statusText(), tx("已跳过此版本，可手动检查恢复"));
        rig.engine.delegate->didFindValidUpdate({QStringLiteral("0.1.3"), QStringLiteral("4"), {}});
        rig.engine.delegate->didNotFindUpdate(failure(UpdateError::NoUpdate));
        // An update found earlier is withdrawn when a later check finds none, so the settings do
        // not go on offering it.
        QVERIFY(!restarted.latest());
        QCOMPARE(restarted.statusText(), tx("稳定渠道暂无可安装的新版本"));
    }

    // Every window of the engine is announced first: the manual check, a resumed install, the engine's
    // alert and its window getting attention. The reminder's check clears it.
    void windowsAnnounced() {
        Rig rig;
        MarluneUpdater& updater = rig.make();
        QSignalSpy changed(&updater, &MarluneUpdater::changed);
        rig.engine.delegate->didFindValidUpdate({QStringLiteral("0.1.1"), QStringLiteral("2"), {}});
        updater.panelOpened();
        rig.log.clear();
        updater.check();
        QVERIFY(!updater.reminder());
        // The announcement comes before activation and before the check, which gives the island
        // time to collapse before the engine's window takes the focus.
        QCOMPARE(rig.log, (QStringList{"uiWillShow", "engine.activate", "engine.check"}));
        rig.log.clear();
        rig.engine.delegate->willShowModalAlert();
        rig.engine.delegate->didReceiveUserAttention({});
        QCOMPARE(rig.log, (QStringList{"uiWillShow", "engine.activate", "uiWillShow", "engine.activate"}));
        QVERIFY(changed.size() > 0);

        // Not while the engine cannot check and nothing waits.
        rig.engine.reportCanCheck(false);
        QVERIFY(!updater.canCheckForUpdates());
        rig.log.clear();
        updater.check();
        // Not even uiWillShow is logged: announcing a window that will not come would collapse the
        // island for nothing.
        QVERIFY(rig.log.isEmpty());
    }

    void engineStates() {
        Rig rig;
        MarluneUpdater& updater = rig.make();
        rig.engine.delegate->willHandleShowingUpdate(true, {QStringLiteral("0.1.1"), QStringLiteral("2"), {}},
                                                     UpdateState{UpdateState::Downloaded});
        QCOMPARE(updater.availableBuild(), QStringLiteral("2"));
        QCOMPARE(updater.statusText(), tx("更新已准备好"));
        QVERIFY(!updater.preparedForQuit());
        // The status depends on the engine's stage. Downloaded alone is not ready for quitting;
        // Installing is.
        rig.engine.delegate->willHandleShowingUpdate(true, {}, UpdateState{UpdateState::Installing});
        QVERIFY(updater.preparedForQuit());
        rig.engine.delegate->didFinishUpdateCycle(UpdateCheckKind::Background, failure(3002));
        QVERIFY(!updater.preparedForQuit()); // a failed cycle drops it
        // The driver returns false and does not keep the block, so the installation at quit stays
        // with the engine. The block fails the test if it is ever called.
        QVERIFY(!rig.engine.delegate->willInstallUpdateOnQuit({}, [] { QFAIL("kept and called"); }));
        QVERIFY(updater.preparedForQuit());
        QCOMPARE(updater.statusText(), tx("更新已准备好，退出时安装"));
        rig.engine.delegate->didDownloadUpdate({});
        QCOMPARE(updater.statusText(), tx("更新已下载，正在校验…"));
        QVERIFY(rig.engine.delegate->supportsGentleScheduledUpdateReminders());
        // The engine is not to show a scheduled find itself; the driver's reminder does that,
        // without taking the focus.
        QVERIFY(!rig.engine.delegate->shouldHandleShowingScheduledUpdate({}, true));
    }

    void failureTexts_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("text");
        const QString fetch = t("暂时无法获取更新，请检查网络后重试");
        const QString verify = t("更新校验或安装失败，已保留当前版本");
        const QString write = t("无法写入更新，请检查磁盘空间与权限");
        const QString other = t("更新未完成，请稍后重试；当前版本仍可使用");
        const QString domain = UpdateError::kDomain;
        // newRow copies its tag, so the temporary string behind qPrintable may go away afterwards.
        for (qint64 code : {1000, 2001})
            QTest::newRow(qPrintable(QString::number(code))) << domain << code << fetch;
        QTest::newRow("1002, a malformed feed")
            << domain << qint64(1002) << t("更新信息无法读取，请稍后重试；当前版本仍可使用");
        for (qint64 code : {3001, 3002, 4005})
            QTest::newRow(qPrintable(QString::number(code))) << domain << code << verify;
        for (qint64 code : {4000, 4012})
            QTest::newRow(qPrintable(QString::number(code))) << domain << code << write;
        QTest::newRow("another code") << domain << qint64(1003) << other;
        // 2^32 + 1000 cut to 32 bits would be 1000 and read as a network failure. Clamped, it
        // matches no known code and gets the general text.
        QTest::newRow("past 32 bits, clamped") << domain << (qint64(1) << 32) + 1000 << other;
        // A code has its meaning only within its domain, so 3001 from elsewhere is not taken for a
        // failed verification.
        QTest::newRow("another domain") << QStringLiteral("elsewhere") << qint64(3001) << other;
    }
    void failureTexts() {
        QFETCH(QString, domain);
        QFETCH(qint64, code);
        QFETCH(QString, text);
        QCOMPARE(MarluneUpdater::failureMessage(UpdateError{domain, code, {}}), text);
    }

    void automaticDownloadsPushedOnlyWhenDifferent() {
        Rig rig;
        MarluneUpdater& updater = rig.make();
        QVERIFY(updater.automaticDownloads());
        updater.setAutomaticDownloads(false);
        updater.setAutomaticDownloads(false);
        QCOMPARE(rig.log, QStringList{"engine.autoDownload=0"});
        // The change comes from the engine. Sending it back would be a needless echo, so the log
        // still holds the single push from above.
        rig.engine.reportAutoDownload(true); // the engine's own change lands without a push back
        QVERIFY(updater.automaticDownloads());
        QCOMPARE(rig.log.size(), 1);
    }

    void versionAndUnmanagedCopy() {
        Rig rig;
        QCOMPARE(rig.make().currentVersion(), QStringLiteral("0.1.0 (1)"));
        rig.engine.build.reset();
        // Without a build number a dash stands in the brackets, so the version keeps its form.
        QCOMPARE(rig.make().currentVersion(), QStringLiteral("0.1.0 (—)"));
        // A copy updated from elsewhere says so and never arms a check.
        rig.engine.managed = false;
        MarluneUpdater& updater = rig.make();
        QCOMPARE(updater.statusText(), tx("此副本的更新由安装来源管理"));
        updater.start();
        QVERIFY(!rig.timer->isActive());
        // Longer than any wait the schedule sets, so a check would be overdue here if this copy
        // ever checked by itself.
        rig.clock.advance(100'000);
        emit rig.wake.woke();
        QVERIFY(!rig.log.contains("engine.background"));
    }
};

// Runs on a QCoreApplication: the driver is tested without widgets, so this needs no display.
QTEST_GUILESS_MAIN(TestUpdateDriver)
#include "test_update_driver.moc"
