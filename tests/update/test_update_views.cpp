// The update group of the settings, the island's reminder and the updater's dialog over a real driver and a
// scripted engine, rendered offscreen (with screenshots into the build folder).

#include "fakes/FakeClock.h"
#include "fakes/FakeLoopTimer.h"
#include "fakes/FakeUpdateEngine.h"
#include "fakes/NamedControl.h"
#include "fakes/TestPaths.h"
#include "platform/Defaults.h"
#include "platform/NetworkReachability.h"
#include "platform/WakeNotifier.h"
#include "ui/SettingsViews.h"
#include "ui/TintedButton.h"
#include "update/MarluneUpdateReminder.h"
#include "update/MarluneUpdateSettings.h"
#include "update/MarluneUpdater.h"
#include "update/UpdateDialog.h"
#include "update/UpdateSettings.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using testsupport::named;

namespace {

// Gives the text the interface shows for a key, looked up the same way as the views' own, so the
// expectations follow the chosen language instead of repeating translated strings.
QString t(const char* key) {
    return tx(key).displayString();
}

// Creates the folder on each call, because saving an image into a folder that does not exist fails
// and the surrounding QVERIFY with it.
QString shotPath(const QString& name) {
    QDir().mkpath(testpaths::screenshotDir());
    return testpaths::screenshotDir(u"/") + name;
}

// Members are built in the order declared and destroyed in reverse, so the order matters: the log
// and the clock have to precede the fakes and the updater that hold pointers or references to
// them, and the updater comes last.
struct Rig {
    QTemporaryDir dir;
    QStringList log;
    FakeClock clock;
    Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    FakeUpdateEngine engine{&log};
    FakeUpdateHost host{&log};
    WakeNotifier wake;
    NetworkReachability network;
    MarluneUpdater updater{defaults, engine, host,   std::make_unique<FakeLoopTimer>(&clock),
                           clock,    wake,   network};
};

// Version 0.1.1, build 2, with markup and a line break in the notes: the dialog test needs both to
// show that notes are displayed as plain text.
const FoundUpdate kUpdate{QStringLiteral("0.1.1"), QStringLiteral("2"),
                          QStringLiteral("<b>Fixes</b>\nFaster.")};

} // namespace

// Each private slot is one test, run in declared order, and builds its own objects so that no
// state passes between them. A failing QCOMPARE or QVERIFY leaves its slot at once, so the later
// steps of a slot can rely on the earlier ones.
class TestUpdateViews : public QObject {
    Q_OBJECT
private slots:
    // Fixes the language before the first test, since some expectations are literal text, such as
    // the dialog's heading, and would otherwise depend on the machine's locale.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    void settingsFollowTheDriver() {
        Rig rig;
        rig.engine.canCheck = false;
        // Without a build number the version line shows a dash in its brackets, as the first
        // comparison below expects.
        rig.engine.build.reset();
        // A second updater over the same fakes, built after the engine was changed, so that the
        // view starts from the changed state. The rig's own updater was constructed before that.
        MarluneUpdater updater(rig.defaults, rig.engine, rig.host,
                               std::make_unique<FakeLoopTimer>(&rig.clock), rig.clock, rig.wake, rig.network);
        MarluneUpdateSettings view(updater);
        auto* version = named<SettingsRow>(view, "update-version");
        auto* action = named<QPushButton>(view, "update-action");
        auto* latest = named<QWidget>(view, "update-latest");
        auto* download = named<SettingsDisclosure>(view, "update-download");
        auto* lastSuccess = named<QWidget>(view, "update-last-success");
        view.resize(560, view.sizeHint().height());
        view.show();
        QCOMPARE(version->titleLabel()->text(), QStringLiteral("Marlune 0.1.0 (—)"));
        QCOMPARE(version->detailLabel()->text(), t("尚未检查"));
        QCOMPARE(action->text(), t("检查 Marlune 更新…"));
        QVERIFY(!action->isEnabled());
        QVERIFY(!latest->isVisibleTo(&view));
        QVERIFY(!download->isExpanded());
        // Opened first, so that a collapsed section cannot be the reason the last success is
        // hidden.
        download->headerButton()->click();
        QVERIFY(!lastSuccess->isVisibleTo(&view));

        // The view already exists here: the button has to follow the engine's report without being
        // rebuilt.
        rig.engine.reportCanCheck(true);
        QVERIFY(action->isEnabled());
        action->click();
        QCOMPARE(rig.log.last(), QStringLiteral("engine.check"));

        // The found update goes in through the engine's delegate, as a real engine would report
        // it. One call has to change the title, the status line, the latest version and the time
        // of the last success.
        rig.engine.delegate->didFindValidUpdate(kUpdate);
        QVERIFY(latest->isVisibleTo(&view));
        QCOMPARE(named<QLabel>(view, "update-latest-version")->text(), QStringLiteral("0.1.1 (2)"));
        QCOMPARE(action->text(), t("查看 Marlune 更新…"));
        QCOMPARE(version->detailLabel()->text(), t("发现新版本"));
        QVERIFY(lastSuccess->isVisibleTo(&view));
        QVERIFY(!named<QLabel>(view, "update-last-success-time")->text().isEmpty());
        QCoreApplication::processEvents(); // the rows' new sizes
        view.resize(560, view.sizeHint().height());
        QVERIFY(view.grab().save(shotPath("update-settings-found.png")));

        // A put-off installation: its own title, enabled while the engine cannot check.
        rig.host.busy = true;
        // With checking ruled out, the button can only be enabled because of the installation that
        // waits.
        rig.engine.reportCanCheck(false);
        QVERIFY(rig.engine.delegate->shouldPostponeRelaunch(kUpdate, [] {}));
        QCOMPARE(action->text(), t("更新并重新打开"));
        QVERIFY(action->isEnabled());
        QCOMPARE(version->detailLabel()->text(), t("当前操作完成后可更新"));

        named<QAbstractButton>(view, "update-automatic-checks")->click();
        QCOMPARE(Setting::updateChecks.stored(rig.defaults), false);
        QVERIFY(!updater.automaticChecks());
        // This switch is checked through the engine's log, while the one for checks above is
        // looked up in the stored defaults and in the updater.
        named<QAbstractButton>(view, "update-automatic-downloads")->click();
        QCOMPARE(rig.log.last(), QStringLiteral("engine.autoDownload=0"));
        QCOMPARE(named<QAbstractButton>(view, "update-automatic-checks")->accessibleName(),
                 t("自动检查更新"));
    }

    // A copy whose updates come from where it was installed from: the status line says so and the two
    // automatic switches are off limits, shown off though both are stored on, without the note on installing
    // at quit that never happens; the copy's own updates keep them usable and show what is stored.
    void managedElsewhere_data() {
        QTest::addColumn<bool>("own");
        QTest::newRow("updated by its install source") << false;
        QTest::newRow("updates itself") << true;
    }
    // Runs once per data row. The row's flag serves both as the engine's setting and as the
    // expected value of the checks below, so each of them is tried in both directions.
    void managedElsewhere() {
        QFETCH(bool, own);
        Rig rig;
        rig.engine.managed = own;
        rig.engine.canCheck = own;
        rig.engine.autoDownload = true; // and automatic checks are on by default
        MarluneUpdater updater(rig.defaults, rig.engine, rig.host,
                               std::make_unique<FakeLoopTimer>(&rig.clock), rig.clock, rig.wake, rig.network);
        MarluneUpdateSettings view(updater);
        auto* automaticChecks = named<QAbstractButton>(view, "update-automatic-checks");
        auto* automaticDownloads = named<QAbstractButton>(view, "update-automatic-downloads");
        // isVisible() is true only when every ancestor is shown too, so the section has to be open
        // and the view shown before the note is looked at.
        named<SettingsDisclosure>(view, "update-download")->headerButton()->click();
        view.resize(560, view.sizeHint().height());
        view.show();
        QCOMPARE(named<SettingsRow>(view, "update-version")->detailLabel()->text(),
                 own ? t("尚未检查") : t("此副本的更新由安装来源管理"));
        QCOMPARE(named<QPushButton>(view, "update-action")->isEnabled(), own);
        QCOMPARE(automaticChecks->isEnabled(), own);
        QCOMPARE(automaticDownloads->isEnabled(), own);
        QCOMPARE(automaticChecks->isChecked(), own);
        QCOMPARE(automaticDownloads->isChecked(), own);
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("update-download-note"))->isVisible(), own);
        if (!own) {
            automaticChecks->click();
            // A click on a disabled button does nothing, so the defaults must still hold no value
            // at all, not merely the old one.
            QVERIFY(!Setting::updateChecks.isSet(rig.defaults));
            QCoreApplication::processEvents();
            view.resize(560, view.sizeHint().height());
            QVERIFY(view.grab().save(shotPath("update-settings-managed-elsewhere.png")));
        }
    }

    // Follows one reminder through two builds: closing it for build 2 keeps it away when the panel
    // opens again, and build 3 brings it back.
    void reminderOncePerBuild() {
        Rig rig;
        QWidget host; // the island's body
        host.resize(360, 60);
        // Declared after its parent, so it is destroyed first; the other way round the parent
        // would delete a child that lives on the stack.
        MarluneUpdateReminder reminder(rig.updater, &host);
        reminder.resize(360, 48);
        // Shown before the first check, since a child of a hidden parent is never visible and the
        // check would prove nothing.
        host.show();
        QVERIFY(!reminder.isVisible());
        rig.engine.delegate->didFindValidUpdate(kUpdate);
        rig.updater.panelOpened();
        QVERIFY(reminder.isVisible());
        QCOMPARE(reminder.viewButton()->toolTip(), t("查看更新"));
        QCOMPARE(reminder.closeButton()->toolTip(), t("关闭提示"));
        QCOMPARE(reminder.closeButton()->accessibleName(), t("关闭更新提示"));
        QVERIFY(reminder.grab().save(shotPath("update-reminder.png")));
        reminder.setSuppressed(true);
        QVERIFY(!reminder.isVisible());
        reminder.setSuppressed(false);

        reminder.closeButton()->click();
        QVERIFY(!reminder.isVisible());
        rig.updater.panelOpened();
        QVERIFY(!reminder.isVisible());

        // The higher build, not a new panel opening alone, is what makes the reminder return.
        rig.engine.delegate->didFindValidUpdate({QStringLiteral("0.1.2"), QStringLiteral("3"), {}});
        rig.updater.panelOpened();
        QVERIFY(reminder.isVisible());
        reminder.viewButton()->click();
        QVERIFY(!reminder.isVisible());
        QCOMPARE(rig.log.last(), QStringLiteral("engine.check"));
    }

    // Uses the dialog without an updater and collects its answers from the chose signal, so the
    // count of answers can be checked after each way of closing.
    void dialogChoices() {
        UpdateDialog dialog;
        QList<UpdateChoice> chosen;
        connect(&dialog, &UpdateUserDriver::chose, this, [&](UpdateChoice choice) { chosen << choice; });
        dialog.showProgress(1, 2); // nothing opens a window but a check or an update
        QVERIFY(!dialog.window());

        dialog.showUpdate(kUpdate, false);
        // The same window is kept and checked through every later step, so the dialog has to reuse
        // it instead of making one per update.
        QDialog* window = dialog.window();
        QVERIFY(window && window->isVisible());
        QCOMPARE(dialog.headingLabel()->text(), QStringLiteral("Marlune 0.1.1 可以安装"));
        QCOMPARE(window->findChild<QPlainTextEdit*>()->toPlainText(), kUpdate.notes); // never markup
        for (QPushButton* button :
             {dialog.installNowButton(), dialog.installOnQuitButton(), dialog.skipButton()})
            QVERIFY(button->isVisible());
        QVERIFY(!dialog.closeButton()->isVisible());
        QCOMPARE(dialog.installNowButton()->text(), t("立即安装并重新打开"));
        QCOMPARE(dialog.installOnQuitButton()->text(), t("退出时安装"));
        QCOMPARE(dialog.skipButton()->text(), t("跳过此版本"));
        QVERIFY(window->grab().save(shotPath("update-dialog.png")));

        dialog.installOnQuitButton()->click();
        QCOMPARE(chosen, QList<UpdateChoice>{UpdateChoice::InstallOnQuit});
        QVERIFY(!dialog.installNowButton()->isVisible());
        // Progress is accepted now that an update has opened the window; the call before it opened
        // none.
        dialog.showProgress(512, 1024);
        QVERIFY(dialog.statusLabel()->text().startsWith(t("正在下载更新…")));

        // True stands for an update that is already downloaded, which changes the status line.
        dialog.showUpdate(kUpdate, true);
        QCOMPARE(dialog.statusLabel()->text(), t("更新已准备好"));
        window->reject(); // its close button or Escape
        QCOMPARE(chosen.last(), UpdateChoice::Dismiss);
        dialog.showUpdate(kUpdate, false);
        dialog.close(); // the updater's own close answers nothing
        // Two answers so far, InstallOnQuit and Dismiss; close() must not add a third.
        QCOMPARE(chosen.size(), 2);
        QVERIFY(!window->isVisible());

        dialog.showMessage(tx("更新校验或安装失败，已保留当前版本"));
        QVERIFY(dialog.closeButton()->isVisible() && !dialog.skipButton()->isVisible());
        dialog.closeButton()->click();
        QVERIFY(!window->isVisible());
        QCOMPARE(chosen.size(), 2);
    }
};

QTEST_MAIN(TestUpdateViews)
#include "test_update_views.moc"
