#include "fakes/FakeDesktopFocus.h"
#include "fakes/FakeTrayProbe.h"
#include "l10n/Localization.h"
#include "platform/TrayColorsNotifier.h"
#include "ui/TrayMonitor.h"
#include "ui/TrayVisibilityView.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFutureWatcher>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace {

struct Fixture {
    explicit Fixture(bool gated, int probeTimeLimitMs = TrayMonitor::kDefaultProbeTimeLimitMs)
        : probe(std::make_shared<FakeTrayProbe>(gated)),
          monitor(*probe, desktop, trayColors, probeTimeLimitMs) {}
    ~Fixture() { probe->gate.release(100); } // never leave the worker waiting
    std::shared_ptr<FakeTrayProbe> probe;
    FakeDesktopFocus desktop;
    TrayColorsNotifier trayColors;
    QSystemTrayIcon item;
    TrayMonitor monitor;
};

QString label(const QWidget& view, const char* name) {
    auto* l = view.findChild<QLabel*>(QString::fromLatin1(name));
    return l && l->isVisibleTo(const_cast<QWidget*>(&view)) ? l->text() : QString();
}

QPushButton* button(const QWidget& view, const char* name) {
    return view.findChild<QPushButton*>(QString::fromLatin1(name));
}

} // namespace

Q_DECLARE_METATYPE(TrayVisibility)

class TestTray : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    void rawValues() {
        const QStringList raws = {"checking", "visible", "hidden", "temporarilyHidden", "unavailable"};
        for (const QString& raw : raws) {
            const std::optional<TrayVisibility> visibility = trayVisibilityFromRaw(raw);
            QVERIFY2(visibility, qPrintable(raw));
            QCOMPARE(rawValue(*visibility), raw);
        }
        QVERIFY(!trayVisibilityFromRaw("Visible"));
        QVERIFY(!trayVisibilityFromRaw("temporarily_hidden"));
        QVERIFY(!trayVisibilityFromRaw(""));
    }

    // Ten requests during one probe: the running probe's result is dropped and exactly one more probe
    // follows.
    void requestsDuringAProbeCoalesce() {
        Fixture f(true);
        f.monitor.setItem(&f.item);
        QSignalSpy published(&f.monitor, &TrayMonitor::visibilityChanged);
        f.monitor.check();
        QTRY_COMPARE(f.probe->probes.load(), 1);
        QVERIFY(f.monitor.isChecking());
        for (int i = 0; i < 10; ++i)
            f.monitor.check();
        QCOMPARE(f.monitor.revision(), 11);
        QCOMPARE(f.probe->probes.load(), 1);

        f.probe->gate.release();
        QTRY_COMPARE(f.probe->probes.load(), 2);
        QCOMPARE(f.monitor.visibility(), TrayVisibility::Checking); // the stale result was not published
        f.probe->gate.release();
        QTRY_COMPARE(f.monitor.visibility(), TrayVisibility::Visible);
        QVERIFY(!f.monitor.isChecking());
        QCOMPARE(f.probe->probes.load(), 2);
        QCOMPARE(published.size(), 1);

        // A running check keeps the last value until its own result arrives.
        f.probe->answer = TrayVisibility::Hidden;
        f.monitor.check();
        QTRY_COMPARE(f.probe->probes.load(), 3);
        QCOMPARE(f.monitor.visibility(), TrayVisibility::Visible);
        f.probe->gate.release();
        QTRY_COMPARE(f.monitor.visibility(), TrayVisibility::Hidden);
        // Probes run one after another: had the ten requests left any other probe behind, it would have taken
        // the single release above and this result would not be here.
        QCOMPARE(f.probe->probes.load(), 3);
        QCOMPARE(published.size(), 2);
    }

    // Without a status item (never set, or gone) a check does nothing.
    void noItemNoCheck() {
        Fixture f(false);
        f.monitor.check();
        {
            auto* item = new QSystemTrayIcon;
            f.monitor.setItem(item);
            delete item;
        }
        f.monitor.check();
        QCOMPARE(f.monitor.revision(), 0);
        QCOMPARE(f.monitor.visibility(), TrayVisibility::Checking);
        // With an item the next check is the first probe: nothing was left over from the checks before.
        f.monitor.setItem(&f.item);
        f.monitor.check();
        QTRY_COMPARE(f.monitor.visibility(), TrayVisibility::Visible);
        QCOMPARE(f.probe->probes.load(), 1);
        QCOMPARE(f.monitor.revision(), 1);
    }

    // A probe that does not answer in time counts as unavailable; its late answer is dropped, and checks made
    // while it still holds the worker answer at once instead of queueing behind it.
    void probeTimeLimit() {
        // Long enough for a probe that answers at once, short enough to wait out.
        Fixture f(true, 1000);
        f.monitor.setItem(&f.item);
        f.monitor.check();
        QTRY_COMPARE(f.monitor.visibility(), TrayVisibility::Unavailable);
        QVERIFY(!f.monitor.isChecking());

        f.monitor.check();
        QTRY_VERIFY(!f.monitor.isChecking());
        QCOMPARE(f.probe->probes.load(), 1);

        f.probe->gate.release(); // the hung probe answers "visible" far too late
        // Its answer has been handled once the monitor let go of the probe's watcher.
        QTRY_VERIFY(f.monitor.findChildren<QFutureWatcherBase*>().isEmpty());
        QCOMPARE(f.monitor.visibility(), TrayVisibility::Unavailable);

        f.probe->gate.release();
        f.monitor.check();
        QTRY_COMPARE(f.monitor.visibility(), TrayVisibility::Visible);
        QCOMPARE(f.probe->probes.load(), 2);
    }

    // start() checks a second after it is called, and then every 30 s while the icon is not seen (a seen one is
    // lost only on events that check anyway); once seen again the periodic check stops.
    void startSchedulesChecks() {
        Fixture f(false);
        f.probe->answer = TrayVisibility::Hidden;
        f.monitor.start(&f.item, nullptr);
        QCOMPARE(f.probe->probes.load(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.probe->probes.load(), 1, 3000);
        const auto periodic = [&f] {
            bool active = false;
            for (QTimer* timer : f.monitor.findChildren<QTimer*>())
                active = active || (timer->isActive() && timer->interval() == 30000);
            return active;
        };
        QTRY_COMPARE(f.monitor.visibility(), TrayVisibility::Hidden);
        QVERIFY(periodic());
        f.probe->answer = TrayVisibility::Visible;
        f.monitor.check();
        QTRY_COMPARE(f.monitor.visibility(), TrayVisibility::Visible);
        QVERIFY(!periodic());
        f.probe->answer = TrayVisibility::TemporarilyHidden;
        f.monitor.check();
        QTRY_COMPARE(f.monitor.visibility(), TrayVisibility::TemporarilyHidden);
        QVERIFY(periodic());
    }

    // Once started, another active window (or desktop) and a change of the tray's colours each ask for a check
    // at once.
    void startChecksOnDesktopChanges() {
        Fixture f(false);
        f.monitor.setItem(&f.item);
        int revision = f.monitor.revision();
        emit f.desktop.activeWindowChanged();
        emit f.trayColors.changed();
        QCOMPARE(f.monitor.revision(), revision); // not started: no trigger is followed
        f.monitor.start(&f.item, nullptr);
        revision = f.monitor.revision();
        emit f.desktop.activeWindowChanged();
        QCOMPARE(f.monitor.revision(), revision + 1);
        emit f.trayColors.changed();
        QCOMPARE(f.monitor.revision(), revision + 2);
    }

    void outcomes_data() {
        QTest::addColumn<TrayVisibility>("visibility");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("advice");
        QTest::addColumn<QString>("settingsButton");
        QTest::addColumn<bool>("warns");
        const QString traySettings = QStringLiteral("打开面板设置");
        QTest::newRow("checking") << TrayVisibility::Checking << "正在检查托盘图标…"
                                  << "" << traySettings << false;
        QTest::newRow("visible") << TrayVisibility::Visible << "已检测到可操作的托盘图标"
                                 << "" << traySettings << false;
        QTest::newRow("hidden")
            << TrayVisibility::Hidden << "当前未检测到可操作的 Marlune 图标"
            << "面板上没有可放图标的系统托盘（通知区域）。请在面板中添加“系统托盘”或“通知区域”"
               "（GNOME 需启用托盘图标扩展），然后重新检查；“退出 Marlune”按钮仍可使用。"
            << traySettings << true;
        QTest::newRow("temporarilyHidden")
            << TrayVisibility::TemporarilyHidden << "面板当前处于自动隐藏或全屏状态"
            << "将指针移到面板所在的屏幕边缘使它出现，或退出全屏后重新检查。这不表示 Marlune 的系统开关被关闭。"
            << traySettings << false;
        QTest::newRow("unavailable")
            << TrayVisibility::Unavailable << "暂时无法确认托盘图标是否可见"
            << "系统暂未返回可用的图标信息，可能正在切换屏幕或响应超时。请稍后重新检查。" << traySettings
            << false;
    }
    // Each outcome's message, advice and buttons as the view shows them, rendered offscreen; the warning-only
    // view shows something only for the outcomes that need the user.
    void outcomes() {
        QFETCH(TrayVisibility, visibility);
        QFETCH(QString, message);
        QFETCH(QString, advice);
        QFETCH(QString, settingsButton);
        QFETCH(bool, warns);

        Fixture f(false);
        f.probe->answer = visibility;
        if (visibility != TrayVisibility::Checking)
            f.monitor.setItem(&f.item); // without an item the monitor stays at "checking"

        TrayVisibilityView view(false, &f.monitor);
        view.resize(360, 160);
        view.show(); // showing the view checks
        QTRY_COMPARE(f.monitor.visibility(), visibility);
        QTRY_VERIFY(!f.monitor.isChecking());
        // Kept in the build folder for a look.
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/tray");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(view.grab().save(folder + "/" + rawValue(visibility) + ".png"));
        QCOMPARE(label(view, "message"), message);
        QCOMPARE(label(view, "advice"), advice);
        QCOMPARE(button(view, "checkButton")->text(), QStringLiteral("检查托盘图标"));
        QCOMPARE(button(view, "settingsButton")->text(), settingsButton);

        const int before = f.probe->probes.load();
        button(view, "settingsButton")->click();
        QCOMPARE(f.probe->settingsOpened, std::vector<TrayVisibility>{visibility});
        button(view, "checkButton")->click();
        if (visibility != TrayVisibility::Checking)
            QTRY_COMPARE(f.probe->probes.load(), before + 1);

        TrayVisibilityView warning(true, &f.monitor);
        warning.show();
        QTRY_VERIFY(!f.monitor.isChecking());
        QCOMPARE(label(warning, "message").isEmpty(), !warns);
        if (warns)
            QCOMPARE(label(warning, "advice"), advice);
    }

    // The tray's published icon colour comes with each answered check, told once per change; a probe that
    // overran its limit tells nothing about it.
    void trayForegroundFollowsTheProbe() {
        Fixture f(false);
        f.monitor.setItem(&f.item);
        QSignalSpy changed(&f.monitor, &TrayMonitor::trayForegroundChanged);
        f.probe->foreground = 0x336699;
        f.monitor.check();
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(f.monitor.trayForeground(), std::optional<QColor>(QColor(0x33, 0x66, 0x99)));
        f.monitor.check();
        QTRY_VERIFY(!f.monitor.isChecking());
        QCOMPARE(changed.size(), 1); // unchanged: not told again
        f.probe->foreground = -1;
        f.monitor.check();
        QTRY_COMPARE(changed.size(), 2);
        QCOMPARE(f.monitor.trayForeground(), std::optional<QColor>());
    }

    // A hidden icon's advice names the quit button: the view offers the status menu's own quit (which
    // goes through the app's quit guard). The settings button shows only where the desktop has a settings
    // program for its panel.
    void buttonsMatchTheAdvice() {
        Fixture f(false);
        QAction quit;
        QSignalSpy quits(&quit, &QAction::triggered);
        f.probe->known = false;
        f.probe->answer = TrayVisibility::Hidden;
        f.monitor.setItem(&f.item, &quit);
        TrayVisibilityView view(false, &f.monitor);
        view.show();
        QTRY_COMPARE(f.monitor.visibility(), TrayVisibility::Hidden);
        QTRY_VERIFY(!f.monitor.isChecking());
        QPushButton* quitButton = button(view, "quitButton");
        QVERIFY(quitButton->isVisibleTo(&view));
        QCOMPARE(quitButton->text(), QStringLiteral("退出 Marlune"));
        QVERIFY(!button(view, "settingsButton")->isVisibleTo(&view));
        quitButton->click();
        QCOMPARE(quits.size(), 1);

        f.probe->known = true;
        f.probe->answer = TrayVisibility::Unavailable; // its advice names no quit
        f.monitor.check();
        QTRY_COMPARE(f.monitor.visibility(), TrayVisibility::Unavailable);
        QVERIFY(button(view, "settingsButton")->isVisibleTo(&view));
        QVERIFY(!quitButton->isVisibleTo(&view));

        // Without the app's quit (the status menu was never built) there is nothing to offer.
        Fixture bare(false);
        bare.probe->answer = TrayVisibility::Hidden;
        bare.monitor.setItem(&bare.item);
        TrayVisibilityView warning(true, &bare.monitor);
        warning.show();
        QTRY_COMPARE(bare.monitor.visibility(), TrayVisibility::Hidden);
        QVERIFY(!button(warning, "quitButton")->isVisibleTo(&warning));
    }

    // The view follows the monitor and the interface language.
    void viewFollowsChanges() {
        Fixture f(false);
        f.monitor.setItem(&f.item);
        f.probe->answer = TrayVisibility::Visible;
        TrayVisibilityView warning(true, &f.monitor);
        warning.show();
        QTRY_COMPARE(f.monitor.visibility(), TrayVisibility::Visible);
        QCOMPARE(label(warning, "message"), QString());
        f.probe->answer = TrayVisibility::Hidden;
        f.monitor.check();
        QTRY_COMPARE(label(warning, "message"), QStringLiteral("当前未检测到可操作的 Marlune 图标"));
        L10n::applyPreference(QStringLiteral("en"));
        QCOMPARE(label(warning, "message"), QStringLiteral("No usable Marlune status icon was found"));
        QCOMPARE(button(warning, "checkButton")->text(), QStringLiteral("Check tray icon"));
        L10n::applyPreference(QStringLiteral("zh-Hans"));
    }
};

QTEST_MAIN(TestTray)
#include "test_tray.moc"
