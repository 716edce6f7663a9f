/*
 * Tests the application delegate from launch to shutdown, with a recorder in place of its
 * services. The recorder gives scripted answers and logs the calls it receives, so comparing the
 * whole log proves order, number and absence of calls at once. The tests cover launch modes, start
 * order, the status menu, alerts, the quit guard and the shutdown sequence. The later ones check
 * how the appearance follows the settings and whether the tray icon stays legible. Appearance,
 * settings and language are shared by the whole process, so tests that change them put them back.
 */
#include "ShellRecorder.h"

#include "app/MarluneDelegate.h"
#include "app/MessageBoxAlerts.h"
#include "app/StatusIcon.h"
#include "fakes/LogCapture.h"
#include "fakes/TestPaths.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "platform/dbus/DesktopColorScheme.h"
#include "ui/MarluneAppearance.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <cmath>

using Reply = MarluneDelegate::TerminateReply;
// Lets Reply be a column type in a test table and be read back with QFETCH.
Q_DECLARE_METATYPE(Reply)

namespace {
// Expected texts go through the same lookup as translated interface text, so the comparisons
// follow the language in force instead of fixing one.
QString t(const char* key) {
    return tx(key).displayString();
}
} // namespace

// Tests that need services declare the recorder before the delegate. Locals are destroyed in
// reverse order, so the recorder outlives the delegate that calls into it.
class TestDelegate : public QObject {
    Q_OBJECT
private slots:
    void launchModes_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("mode");
        using M = MarluneDelegate::LaunchMode;
        QTest::newRow("none") << QStringList{"marlune"} << int(M::Normal);
        QTest::newRow("capability") << QStringList{"marlune", "--capability-check"}
                                    << int(M::CapabilityCheck);
        QTest::newRow("prepare") << QStringList{"marlune", "--prepare-voice-models"}
                                 << int(M::PrepareVoiceModels);
        // The order of the switches does not matter: the capability check comes first here and
        // still loses.
        QTest::newRow("both: prepare wins")
            << QStringList{"marlune", "--capability-check", "--prepare-voice-models"}
            << int(M::PrepareVoiceModels);
        // A switch must match the whole argument, so one with a value attached is ignored and the
        // launch is normal.
        QTest::newRow("prefix is not the switch")
            << QStringList{"marlune", "--capability-check=1"} << int(M::Normal);
    }
    void launchModes() {
        QFETCH(QStringList, arguments);
        QFETCH(int, mode);
        QCOMPARE(int(MarluneDelegate::launchMode(arguments)), mode);
    }

    void capabilityReport_data() {
        QTest::addColumn<int>("keyDown"); // -1: the keyboard cannot be read
        QTest::addColumn<QByteArray>("bytes");
        // QJsonObject keeps its keys sorted, and the keyboard key sorts after these three, so the
        // rows can share this beginning. The output is compact JSON ended by one newline, compared
        // byte for byte.
        const QByteArray head =
            R"({"accessibilityGranted":true,"codexIsForeground":false,"desktopInputVerified":false,)";
        QTest::newRow("held") << 1
                              << head + R"("physicalKeyboardState":"held"})"
                                        "\n";
        QTest::newRow("released") << 0
                                  << head + R"("physicalKeyboardState":"released"})"
                                            "\n";
        QTest::newRow("unavailable") << -1
                                     << head + R"("physicalKeyboardState":"unavailable"})"
                                               "\n";
    }
    void capabilityReport() {
        QFETCH(int, keyDown);
        QFETCH(QByteArray, bytes);
        QJsonObject capability;
        // Inserted in another order than the expected bytes show, as the order of insertion has no
        // effect on the output.
        capability.insert("desktopInputVerified", false);
        capability.insert("accessibilityGranted", true);
        capability.insert("codexIsForeground", false);
        // Maps the table's number to three states: -1 becomes no value, 0 becomes false and 1
        // becomes true. "Cannot be read" thus stays distinct from "released".
        const std::optional<bool> down = keyDown < 0 ? std::nullopt : std::optional<bool>(keyDown == 1);
        QCOMPARE(MarluneDelegate::capabilityReportBytes(capability, down), bytes);
    }

    // The model preparation ends the process with 0 only when the models are ready; nothing else starts.
    void prepareVoiceModelsExitStatus_data() {
        QTest::addColumn<bool>("ready");
        QTest::newRow("ready") << true;
        QTest::newRow("not ready") << false;
    }
    void prepareVoiceModelsExitStatus() {
        QFETCH(bool, ready);
        // A minimal model service whose readiness is set by the test and does not change during
        // prepare(), so the exit status can only come from what ready() reports.
        struct Models : shell::VoiceModels {
            bool isReady = false;
            int prepared = 0;
            QCoro::Task<void> prepare(bool download, bool manual) override {
                // Counts only calls that ask for a download and are not manual. A call with other
                // flags leaves the count at 0 and fails the comparison below.
                prepared += download && !manual;
                co_return;
            }
            bool ready() const override { return isReady; }
            LocalizedText messageText() const override { return LocalizedText::fromRaw("models checked"); }
        } models;
        models.isReady = ready;
        ShellRecorder r;
        shell::Services services = r.services();
        services.voiceModels = models;
        MarluneDelegate delegate(services);
        QSignalSpy terminated(&delegate, &MarluneDelegate::terminated);
        // Both switches are passed, so this also covers a real launch in which preparing wins over
        // the capability check.
        delegate.launch({"marlune", "--capability-check", "--prepare-voice-models"});
        // The preparation is a coroutine, so the end may be signalled after launch() has returned;
        // hence the polling.
        QTRY_COMPARE(terminated.size(), 1);
        QCOMPARE(terminated[0][0].toInt(), ready ? 0 : 1);
        QCOMPARE(models.prepared, 1);
        QVERIFY(!delegate.statusItem());
        QCOMPARE(r.log, QStringList{}); // no service started, no guard, no shutdown
    }

    // Every service starts once, in the fixed order, after the status item and its monitor.
    void normalStartOrder() {
        ShellRecorder r;
        MarluneDelegate delegate(r.services());
        delegate.startNormally();
        // The list is compared as a whole, so a service started twice, left out or moved fails the
        // test. A new service needs its entry at the right place here.
        QCOMPARE(r.log, (QStringList{"monitor.start", "island.make", "voiceOverlay.make", "observer.start",
                                     "relay.start", "relayDesktop.start", "voice.start", "music.touch",
                                     "updater.start"}));
        QVERIFY(delegate.statusItem());
        QCOMPARE(delegate.statusItem()->toolTip(), QStringLiteral("Marlune"));
        QCOMPARE(delegate.statusItem()->contextMenu(), delegate.statusMenu());
    }

    // What this build has: no later services at all. The start, menu, guard and shutdown still work.
    void startWithoutLaterServices() {
        ShellRecorder r;
        // Unlike services(), this set lacks the later services, so each call below has to cope
        // with a missing one.
        MarluneDelegate delegate(r.bare());
        delegate.startNormally();
        QVERIFY(delegate.statusItem());
        delegate.showIsland();
        delegate.restartVoice();
        delegate.reconnectCodex();
        QVERIFY(!delegate.reconnecting());
        // The spy is read straight after requestQuit(), so the signal must be emitted within that
        // call, not later from the event loop.
        QSignalSpy terminated(&delegate, &MarluneDelegate::terminated);
        delegate.requestQuit();
        QCOMPARE(terminated.size(), 1);
    }

    void menuTitlesAndRefresh() {
        ShellRecorder r;
        MarluneDelegate delegate(r.services());
        delegate.startNormally();
        const QList<QAction*> actions = delegate.statusMenu()->actions();
        QCOMPARE(actions.size(), 6);
        QStringList titles;
        // Separators are kept as "-" because they take up positions: show is 0, restart 2,
        // reconnect 3 and quit 5. Other tests trigger actions by these positions, so a change in
        // the layout affects them too.
        for (QAction* a : actions)
            titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(titles, (QStringList{t("显示 Marlune"), "-", t("重启语音功能"), t("重新连接 Codex"), "-",
                                      t("退出 Marlune")}));
        QCOMPARE(actions[5]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        r.log.clear();
        // No tray opens the menu here, so the signal is emitted by hand. It has to lead to one
        // monitor check and, with no reconnect running, leave every action enabled.
        emit delegate.statusMenu()->aboutToShow();
        QCOMPARE(r.log, QStringList{"monitor.check"});
        for (QAction* a : actions)
            QVERIFY(a->isEnabled());

        // The item tagged 106 is the one a running reconnect greys out.
        delegate.reconnectCodex();
        // The states are read after another refresh, as a user opening the menu during a reconnect
        // would find them. Actions are told apart by their data value, not their position.
        emit delegate.statusMenu()->aboutToShow();
        for (QAction* a : actions)
            QCOMPARE(a->isEnabled(), a->data().toInt() != 106);
        // The reconnect runs until the recorder reports its end. Waiting for that here lets it
        // finish while the delegate and the recorder still exist.
        emit r.reconnectFinished(true);
        QTRY_VERIFY(!delegate.reconnecting());
    }

    void showAndReopen() {
        ShellRecorder r;
        MarluneDelegate delegate(r.services());
        delegate.showIsland(); // before start-up there is no island
        delegate.handleReopen();
        QCOMPARE(r.log, QStringList{});
        delegate.startNormally();
        r.log.clear();
        // The first menu entry and a reopen request must have the same effect, hence two equal
        // entries in the log.
        delegate.statusMenu()->actions()[0]->trigger();
        delegate.handleReopen();
        QCOMPARE(r.log, (QStringList{"island.show(0)", "island.show(0)"}));
    }

    // The restart needs no answer: no alert holds the app. The island tells the outcome in passing, which it
    // does whether or not a tray shows the status icon (here none can: no tray on this display).
    void restartVoiceAsksNothing() {
        ShellRecorder r;
        // The recorder's recovery text must come back word for word in the island's message, which
        // shows that the outcome of the reset is passed on and not replaced by a fixed text.
        r.recoveryText = QStringLiteral("restarted, all kept");
        MarluneDelegate delegate(r.services());
        delegate.startNormally();
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        r.log.clear();
        // Position 2 is the restart entry, since the separator after the first entry counts as
        // well.
        delegate.statusMenu()->actions()[2]->trigger();
        QCOMPARE(r.log, (QStringList{"voice.reset", "island.tell:restarted, all kept"}));
        QVERIFY(r.alerts.isEmpty());
    }

    // Without an alerts service the delegate shows a message box; text from elsewhere stays plain text there.
    void messageBoxShowsPlainText() {
        ShellRecorder r;
        r.recoveryText = QStringLiteral("<b>reset</b> & <i>done</i>");
        MessageBoxAlerts boxes;
        MarluneDelegate delegate(r.services(boxes));
        delegate.startNormally();
        QStringList shown;
        // alert() returns only once the box is closed, so the check is queued beforehand and runs
        // in the box's own event loop. Accepting the box at the end of the check lets the test go
        // on.
        QTimer::singleShot(0, this, [&shown] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            for (QLabel* label : box->findChildren<QLabel*>()) {
                // For a label showing rich text, Qt's accessible name has the markup removed:
                // "<b>reset</b>" would read "reset". Tags that are still there prove the label
                // treats the text as plain.
                if (!label->text().isEmpty())
                    shown << QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
            }
            box->accept();
        });
        delegate.alert({QStringLiteral("Marlune"), r.recoveryText, {}});
        QVERIFY(shown.contains(QStringLiteral("<b>reset</b> & <i>done</i>")));
    }

    // The message box reads as the interface does: Qt's own button text in Chinese (Qt's translations follow
    // the language), the text at a readable width, no maximise button; back in English the button is Qt's.
    void messageBoxInTheInterfaceLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("ok");
        QTest::newRow("Chinese") << "zh-Hans" << QStringLiteral("确定");
        QTest::newRow("English") << "en" << QStringLiteral("OK");
    }
    void messageBoxInTheInterfaceLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, ok);
        ShellRecorder r;
        MessageBoxAlerts boxes;
        MarluneDelegate delegate(r.services(boxes));
        delegate.startNormally();
        // Applied after the start and before the box is built, so the button text has to follow a
        // language change made while the app runs.
        L10n::applyPreference(language);
        QString button;
        int width = 0;
        Qt::WindowFlags flags;
        // The box exists only while alert() runs, so its button text, width and flags are copied
        // out here and compared afterwards.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            QCOMPARE(box->buttons().size(), 1);
            button = box->buttons().constFirst()->text();
            width = box->width();
            flags = box->windowFlags();
            box->accept();
        });
        delegate.alert({QStringLiteral("Marlune"), r.recoveryText, {}});
        QVERIFY(!button.isEmpty());
        // Chinese is restored before the comparisons below, because a failed comparison leaves the
        // test at once and the later tests would then run in English.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        // Removes the mnemonic marker, so "&OK" compares equal to "OK".
        QCOMPARE(button.remove(QLatin1Char('&')), ok);
        QVERIFY2(width >= 300, qPrintable(QString::number(width)));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    }

    void reconnectAlerts_data() {
        QTest::addColumn<bool>("arrived");
        QTest::addColumn<QString>("text");
        // The flag is what the recorder reports when the reconnect ends. It alone selects the
        // text: true for a new snapshot, false when reading restarted but brought nothing new.
        QTest::newRow("new snapshot")
            << true << t("Codex 读取已重新启动。当前会话和草稿已保留，正在运行的任务不受影响。");
        QTest::newRow("nothing new")
            << false
            << t("已重新启动读取，但尚未取得新的 Codex 状态。请确认 Codex 已打开；当前会话和草稿已保留。");
    }
    void reconnectAlerts() {
        QFETCH(bool, arrived);
        QFETCH(QString, text);
        ShellRecorder r;
        MarluneDelegate delegate(r.services());
        delegate.startNormally();
        delegate.reconnectCodex();
        // The call returns while the reconnect is still under way, and the flag stays set until
        // the recorder signals the end.
        QVERIFY(delegate.reconnecting());
        emit r.reconnectFinished(arrived);
        QTRY_VERIFY(!delegate.reconnecting());
        // Exactly one alert per reconnect, with the app's name as its message and the outcome in
        // the informative text.
        QCOMPARE(r.alerts.size(), 1);
        QCOMPARE(r.alerts[0].message, QStringLiteral("Marlune"));
        QCOMPARE(r.alerts[0].informative, text);
    }

    // The guard checks a session being created, then a pending update, then busy dictation, then
    // unsaved content, and the first one that settles the matter ends it. Rows that stop early set
    // later columns to values that must have no effect, and the log proves those steps were not
    // reached.
    void quitGuard_data() {
        QTest::addColumn<bool>("submitting");
        QTest::addColumn<bool>("updatePending");
        QTest::addColumn<bool>("prepare");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("preserve");
        QTest::addColumn<bool>("sync");
        // The index of the button the recorder presses. In the busy and unsaved alerts 0 stays in
        // the app and 1 quits; rows without an alert do not use it.
        QTest::addColumn<int>("button");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QStringList>("log");
        const QString busyTitle = "alert:" + t("停止当前操作并退出 Marlune？");
        const QString unsaved = "alert:" + t("有内容尚未保存");
        QTest::newRow("nothing unsaved quits at once")
            << false << false << false << false << true << true << 0 << Reply::Now
            << QStringList{"voice.preserve", "defaults.sync"};
        // Button 1 is pressed and the reply is still Cancel: this alert informs and offers no way
        // to quit.
        QTest::newRow("creating a session always cancels")
            << true << true << true << true << true << true << 1 << Reply::Cancel
            << QStringList{"alert:Marlune"};
        // Dictation is busy here, yet no alert appears and neither preserve nor sync is logged:
        // once the updater has agreed, its answer is final.
        QTest::newRow("update ready never reaches the dictation check")
            << false << true << true << true << true << true << 0 << Reply::Now
            << QStringList{"updater.prepare"};
        QTest::newRow("update not ready")
            << false << true << false << true << true << true << 1 << Reply::Cancel
            << QStringList{"updater.prepare", "alert:" + t("暂时无法退出并更新")};
        QTest::newRow("busy: keep using") << false << false << false << true << true << true << 0
                                          << Reply::Cancel << QStringList{busyTitle};
        // Preserve and sync both answer false, but no second alert follows. They still run after
        // the interruption, as the log shows; only their results are ignored, because the user has
        // already chosen to quit.
        QTest::newRow("busy: stop and quit, answers not consulted")
            << false << false << false << true << false << false << 1 << Reply::Now
            << QStringList{busyTitle, "voice.interrupt:" + t("正在退出，已停止语音处理。"), "voice.preserve",
                           "defaults.sync"};
        // A failed preserve goes straight to the alert. The settings are not synced, so
        // "defaults.sync" is absent from the log.
        QTest::newRow("not preserved: cancel") << false << false << false << false << false << true << 0
                                               << Reply::Cancel << QStringList{"voice.preserve", unsaved};
        QTest::newRow("defaults not written: discard and quit")
            << false << false << false << false << true << false << 1 << Reply::Now
            << QStringList{"voice.preserve", "defaults.sync", unsaved};
        // Gives the same log as the row before last: after the failed preserve the sync is not
        // attempted, so its own failure does not show.
        QTest::newRow("neither preserved nor written")
            << false << false << false << false << false << false << 0 << Reply::Cancel
            << QStringList{"voice.preserve", unsaved};
    }
    void quitGuard() {
        QFETCH(bool, submitting);
        QFETCH(bool, updatePending);
        QFETCH(bool, prepare);
        QFETCH(bool, busy);
        QFETCH(bool, preserve);
        QFETCH(bool, sync);
        QFETCH(int, button);
        QFETCH(Reply, reply);
        QFETCH(QStringList, log);
        ShellRecorder r;
        r.submitting = submitting;
        r.updatePending = updatePending;
        r.prepareAnswer = prepare;
        r.voiceBusy = busy;
        r.preserveAnswer = preserve;
        r.syncAnswer = sync;
        // One answer is enough, because no row raises more than one alert.
        r.alertAnswers = {button};
        MarluneDelegate delegate(r.services());
        // Asking only decides. The logs contain no stop calls, so the shutdown must remain a
        // separate step.
        QCOMPARE(delegate.shouldTerminate(), reply);
        QCOMPARE(r.log, log);
        // Only a refused update leads to this alert. With a session being created, that alert
        // comes first and the updater is not asked.
        if (updatePending && !prepare && !submitting)
            QCOMPARE(r.alerts[0].informative, QStringLiteral("drafts not saved"));
        // Copying the text is advised only where text may be lost: settings alone say what is at stake.
        if (log.contains("alert:" + t("有内容尚未保存"))) {
            // With preserve true only the settings write can have failed, so the text speaks of
            // lost settings and the disk. With preserve false, drafts or voice results are at
            // stake and copying them is advised.
            const QString why =
                preserve
                    ? t("设置未能写入磁盘，退出会丢失最近更改的设置。建议取消退出，检查磁盘空间与权限后再试。")
                    : t("退出会丢失未保存的草稿、语音结果或偏好。建议取消退出，先复制文字妥善保留，再重试。");
            QCOMPARE(r.alerts.last().informative, why);
        }
    }

    void quitRunsShutdownInOrderOnce_data() {
        QTest::addColumn<bool>("keepAwakeReleases");
        QTest::newRow("released") << true;
        QTest::newRow("release fails, ignored") << false;
    }
    void quitRunsShutdownInOrderOnce() {
        QFETCH(bool, keepAwakeReleases);
        ShellRecorder r;
        // A failed release must neither stop the later steps nor change the exit code: both rows
        // expect the same log and 0.
        r.keepAwakeReleases = keepAwakeReleases;
        MarluneDelegate delegate(r.services());
        QSignalSpy terminated(&delegate, &MarluneDelegate::terminated);
        delegate.requestQuit();
        delegate.shutdown(); // the event loop's own end calls it again
        // Saving comes before the first stop. The second shutdown() must add nothing, or the stop
        // entries would appear twice.
        QCOMPARE(r.log, (QStringList{"voice.preserve", "defaults.sync", "keepAwake.release", "observer.stop",
                                     "relayDesktop.cancelLoop", "relay.stop", "voice.stop"}));
        QCOMPARE(terminated.size(), 1);
        QCOMPARE(terminated[0][0].toInt(), 0);
        QVERIFY(r.alerts.isEmpty());
    }

    // A staged update is installed as the shutdown's last step, only when this exit agreed to it: through the
    // quit guard, or asked before anything stops when the session ends without one.
    void installsStagedUpdateLast_data() {
        QTest::addColumn<bool>("guarded"); // through requestQuit(), else shutdown() alone
        QTest::addColumn<bool>("prepare");
        QTest::addColumn<QStringList>("log");
        const QStringList stops{"keepAwake.release", "observer.stop", "relayDesktop.cancelLoop", "relay.stop",
                                "voice.stop"};
        QTest::newRow("quit guard agreed")
            << true << true << QStringList{"updater.prepare"} + stops + QStringList{"updater.install"};
        // Without requestQuit() nobody has asked the updater yet, so shutdown() asks it before the
        // first stop. The quit guard's saving steps do not appear on this path.
        QTest::newRow("session ends, agreed")
            << false << true << QStringList{"updater.prepare"} + stops + QStringList{"updater.install"};
        // A refusal holds back only the installation; the services are stopped all the same.
        QTest::newRow("session ends, refused") << false << false << QStringList{"updater.prepare"} + stops;
    }
    void installsStagedUpdateLast() {
        QFETCH(bool, guarded);
        QFETCH(bool, prepare);
        QFETCH(QStringList, log);
        ShellRecorder r;
        r.updatePending = true;
        r.prepareAnswer = prepare;
        MarluneDelegate delegate(r.services());
        guarded ? delegate.requestQuit() : delegate.shutdown();
        // A repeated shutdown must not ask the updater again, stop anything twice or install a
        // second time.
        delegate.shutdown();
        QCOMPARE(r.log, log);
    }

    void cancelledQuitStopsNothing() {
        ShellRecorder r;
        r.submitting = true;
        MarluneDelegate delegate(r.services());
        QSignalSpy terminated(&delegate, &MarluneDelegate::terminated);
        // A cancelled quit leaves only the alert in the log: nothing is saved, stopped or
        // signalled, so the app can carry on.
        delegate.requestQuit();
        QCOMPARE(r.log, QStringList{"alert:Marlune"});
        QCOMPARE(terminated.size(), 0);
    }

    // A change of "appearance" re-applies at once; any other change re-applies the same value, which sets
    // nothing.
    void appearanceFollowsDefaults() {
        // Set before the start, so the first check shows that starting applies a stored choice,
        // not only later changes.
        Setting::appearance.set("light");
        ShellRecorder r;
        MarluneDelegate delegate(r.bare());
        delegate.startNormally();
        MarluneAppearance& appearance = MarluneAppearance::shared();
        QCOMPARE(appearance.explicitAppearance(), MarluneAppearance::Mode::Light);
        // Created after the start, so the line logged for the first application is not counted and
        // the change to "dark" must account for exactly one.
        LogCapture log(QStringLiteral("app.marlune.desktop.settings"), true);
        Setting::appearance.set("dark");
        QCOMPARE(appearance.explicitAppearance(), MarluneAppearance::Mode::Dark);
        QCOMPARE(appearance.scheme(), ColorScheme::Dark);
        QCOMPARE(log.count(QtDebugMsg, QStringLiteral("appearance set")), 1);
        Defaults::standard().setValue("somethingElse", true);
        QCOMPARE(log.count(QtDebugMsg, QStringLiteral("appearance set")), 1);
        // With the key gone there is no explicit appearance left, which also clears the setting
        // for the tests that follow.
        Setting::appearance.remove();
        QVERIFY(!appearance.explicitAppearance());
    }

    // An XEmbed tray draws the icon's pixels over a background nobody publishes: the mark in the panel's
    // foreground, ringed by a halo of the other colour, reads on a dark and on a light panel alike, whichever
    // colour it was drawn for; without the image ">_" is drawn the same way. Renders are kept for looking at.
    void statusIconReadsOnAnyPanel_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("icon") << ":/icons/marlune-status.svg";
        // The path leads nowhere on purpose, so that the icon falls back to drawing the text and
        // has to pass the same checks.
        QTest::newRow("fallback title") << ":/icons/does-not-exist.svg";
    }
    void statusIconReadsOnAnyPanel() {
        QFETCH(QString, path);
        QVERIFY(statusIconColor(ColorScheme::Dark).lightness() > 200);
        QVERIFY(statusIconColor(ColorScheme::Light).lightness() < 60);
        // Relative luminance as WCAG defines it: each channel is scaled from 0-255 to 0-1, made
        // linear and weighted, with green counting most. The result runs from 0 for black to 1 for
        // white.
        const auto luminance = [](QColor c) {
            const auto linear = [](double v) {
                v /= 255.0;
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
        };
        // The ratio runs from 1 for equal colours to 21 for black on white. The dark panel has a
        // luminance of about 0.014, so a pixel needs about 0.14 to reach 3:1; the light panel has
        // about 0.87, so a pixel must stay below about 0.26.
        const auto contrast = [&](QColor a, QColor b) {
            const double x = luminance(a) + 0.05;
            const double y = luminance(b) + 0.05;
            return std::max(x, y) / std::min(x, y);
        };
        QDir().mkpath(testpaths::buildDir(u"/screenshots"));
        // Each foreground is drawn on both panels, so half of the cases pair the icon with the
        // panel it was not coloured for. There the halo has to supply the contrast.
        for (ColorScheme scheme : {ColorScheme::Dark, ColorScheme::Light}) {
            const QColor colour = statusIconColor(scheme);
            const QIcon icon = marluneStatusIcon(colour, path);
            for (const QColor panel : {QColor(0x20, 0x20, 0x20), QColor(0xf0, 0xf0, 0xf0)}) {
                for (int side : {16, 22, 24}) {
                    const QPixmap drawn = icon.pixmap(side, side);
                    // QIcon may return a smaller pixmap than requested, so the size is checked
                    // before pixels are counted.
                    QCOMPARE(drawn.size(), QSize(side, side));
                    // The image has no alpha channel, so transparent and half-transparent icon
                    // pixels blend with the panel colour, and the contrast is measured on what
                    // would be seen.
                    QImage onPanel(side, side, QImage::Format_RGB32);
                    onPanel.fill(panel);
                    QPainter painter(&onPanel);
                    painter.drawPixmap(0, 0, drawn);
                    painter.end();
                    // The pixels that stand out from the panel as text must (WCAG's 3:1 for large marks).
                    int legible = 0;
                    for (int y = 0; y < side; ++y)
                        for (int x = 0; x < side; ++x)
                            legible += contrast(onPanel.pixelColor(x, y), panel) >= 3.0 ? 1 : 0;
                    // The minimum grows with the icon: 8 pixels at 16, 11 at 22 and 12 at 24. On
                    // failure the message names the count and both colours.
                    QVERIFY2(legible >= side / 2, qPrintable(QStringLiteral("%1 px of %2 on %3 stand out")
                                                                 .arg(legible)
                                                                 .arg(colour.name(), panel.name())));
                    // One size is enough for looking at. The picture is enlarged eight times, to
                    // 176 by 176, without smoothing so that single pixels stay visible; mid(1)
                    // drops the "#" from the colour names used in the file name.
                    if (side == 22 && path.endsWith(QLatin1String("marlune-status.svg"))) {
                        const QString name = testpaths::buildDir(u"/screenshots/status-icon-%1-on-%2.png")
                                                 .arg(colour.name().mid(1), panel.name().mid(1));
                        QVERIFY(
                            onPanel.scaled(side * 8, side * 8, Qt::KeepAspectRatio, Qt::FastTransformation)
                                .save(name));
                    }
                }
            }
        }
    }

    // The tray's own icon colour wins over the panel's guessed scheme; without it the desktop's published
    // scheme, else the application's own appearance, decides (openbox and xfwm4 publish none).
    void statusIconColourChoice() {
        QCOMPARE(statusIconForeground(QColor(0x12, 0x34, 0x56), ColorScheme::Dark), QColor(0x12, 0x34, 0x56));
        QCOMPARE(statusIconForeground(std::nullopt, ColorScheme::Dark), statusIconColor(ColorScheme::Dark));
        QCOMPARE(statusIconForeground(std::nullopt, ColorScheme::Light), statusIconColor(ColorScheme::Light));
        // The halo is the opposite of the mark: dark around the light foreground and light around
        // the dark one.
        QVERIFY(statusIconHalo(statusIconColor(ColorScheme::Dark)).lightness() < 60);
        QVERIFY(statusIconHalo(statusIconColor(ColorScheme::Light)).lightness() > 200);

        ShellRecorder r;
        MarluneDelegate delegate(r.services());
        delegate.startNormally();
        QSystemTrayIcon* item = delegate.statusItem();
        // The delegate must have installed its callback in the monitor by now; the test calls it
        // below to play a tray that reports its colour.
        QVERIFY(item && r.monitor.trayColour);
        // Scans row by row for the first fully opaque pixel. If there is none it returns 0, whose
        // alpha is 0, so it cannot equal any of the opaque colours compared below.
        const auto inked = [item] {
            // The mark's own colour: a pixel it covers whole (the halo alone is never opaque).
            const QImage image = item->icon().pixmap(22, 22).toImage();
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) == 255)
                        return QColor(image.pixel(x, y)).rgb();
            return QRgb(0);
        };
        MarluneAppearance::apply(QStringLiteral("dark"));
        // The desktop running the test may publish a scheme of its own, which would outrank the
        // app's appearance, so the dark icon is expected only if neither dark nor light is
        // published.
        const DesktopColorScheme::Preference published = MarluneAppearance::shared().desktop()->preference();
        if (published != DesktopColorScheme::Preference::Dark &&
            published != DesktopColorScheme::Preference::Light)
            QCOMPARE(inked(),
                     statusIconColor(ColorScheme::Dark).rgb()); // no portal: the app's own appearance
        // The tray's colour arrives as one number with red in the highest byte: 0xcc2222 is red
        // 0xcc, green 0x22 and blue 0x22. The icon must be redrawn within the call.
        r.monitor.trayColour(0xcc2222u);
        QCOMPARE(inked(), QColor(0xcc, 0x22, 0x22).rgb());
        // Taking the tray's colour away must return the icon to the panel scheme. The expected
        // value is asked from the appearance, so this holds whatever the desktop publishes.
        r.monitor.trayColour(std::nullopt);
        QCOMPARE(inked(), statusIconColor(MarluneAppearance::shared().panelScheme()).rgb());
        // The appearance is shared by the process, so the explicit dark choice is taken back.
        MarluneAppearance::apply(QStringLiteral("system"));
    }
};

QTEST_MAIN(TestDelegate)
#include "test_delegate.moc"
