// The app's alerts and the settings window on a desktop with a window manager (openbox, xfwm4 in a second run,
// openbox without a compositor in a third): the settings window opens with the keyboard focus and lets the
// next application come over it; the quit guard's alert, asked from the window's "退出 Marlune" with settings
// that cannot be written, stands above that window with the focus and its text painted (read back from the X
// server), and answers Escape and Return with its safe choice; so does an alert from the status menu while the
// user is in another window, and one shown while a window that bypasses the window manager (the island's)
// covers the screen. Screenshots go to the build folder.

#include "../island/DesktopSupport.h"
#include "ShellRecorder.h"

#include "app/MarluneDelegate.h"
#include "app/MessageBoxAlerts.h"
#include "app/SettingsWindowService.h"
#include "dictation/VoiceRecoveryControls.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/TestPaths.h"
#include "l10n/Localization.h"
#include "platform/LoopTimer.h"
#include "platform/WindowTraits.h"
#include "relay/RelayClient.h"
#include "settings/MarluneSettings.h"
#include "settings/SettingsWindow.h"
#include "ui/MarluneAppearance.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

QString shotPath(const QString& name) {
    QDir().mkpath(testpaths::screenshotDir());
    return testpaths::screenshotDir(u"/") + name;
}

QString windowManager() {
    const QByteArray name = qgetenv("MARLUNE_TEST_WM");
    return name.isEmpty() ? QStringLiteral("openbox") : QString::fromLatin1(name);
}

quintptr activeWindow() {
    return x11::value32(x11::property(x11::rootWindow(), x11::atom("_NET_ACTIVE_WINDOW"), 1).get(), 0);
}

// The root's topmost child that is mapped and on the screen (a managed window's frame; openbox keeps a window
// of its own mapped above everything, off the screen).
xcb_window_t topmostMapped() {
    xcb_connection_t* c = x11::connection();
    const auto tree =
        x11::take<xcb_query_tree_reply_t>(xcb_query_tree_reply, c, xcb_query_tree(c, x11::rootWindow()));
    if (!tree)
        return XCB_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
        const auto attributes = x11::take<xcb_get_window_attributes_reply_t>(
            xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, children[i]));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            desktop::serverGeometry(children[i]).intersects(QRect(QPoint(), QSize(1440, 900))))
            return children[i];
    }
    return XCB_NONE;
}

// The last of the window manager's stacking list (bottom first).
quintptr topOfStacking() {
    const auto list =
        x11::values32(x11::property(x11::rootWindow(), x11::atom("_NET_CLIENT_LIST_STACKING"), 1024).get());
    return list.empty() ? 0 : list.back();
}

// A window of another client, made active the way a pager asks: the user works in another application.
struct OtherApplication {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t window = XCB_NONE;

    OtherApplication() {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        const uint32_t white = screen->white_pixel;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 40, 40, 600, 500, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &white);
        const QByteArray title("another application");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(title.size()), title.constData());
        xcb_map_window(c, window);
        xcb_flush(c);
    }
    ~OtherApplication() {
        xcb_destroy_window(c, window);
        xcb_disconnect(c);
    }
    void activate() {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = x11::atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2;
        xcb_send_event(c, 0, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c);
    }
    // Active, as the window manager says, and Qt knows the app is not.
    bool takeFocus() {
        return QTest::qWaitFor(
            [this] {
                if (activeWindow() != window)
                    activate();
                return activeWindow() == window && !QApplication::activeWindow();
            },
            10000);
    }
};

// Waits until the window stands still where Qt thinks it is (the window manager may still place it).
bool settled(QWidget* window) {
    QRect last;
    return QTest::qWaitFor(
        [&] {
            const QRect now = desktop::serverGeometry(window->winId());
            const bool still = now == last && now == window->geometry();
            last = now;
            return still;
        },
        10000);
}

QMessageBox* shownBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// How far the alert's text, as the X server shows it, matches what the box draws there itself: the share of
// the label's ink (its pixels clearly off its background) that the screen shows alike (0 when the label
// cannot be read from the screen). A blank box, or one covered by a window of its own colour, shows none.
double paintedShare(QMessageBox* box) {
    const char* name = box->informativeText().isEmpty() ? "qt_msgbox_label" : "qt_msgbox_informativelabel";
    const auto* label = box->findChild<QLabel*>(QLatin1String(name));
    if (!label || !label->isVisible() || label->width() < 40)
        return 0;
    const QRect local(label->mapTo(box, QPoint()), label->size());
    const QPoint global = box->mapToGlobal(local.topLeft());
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, global.x(), global.y(), local.width(), local.height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    const QImage own = box->grab(local).toImage().convertToFormat(QImage::Format_RGB32);
    if (screen.size() != own.size() || own.isNull())
        return 0;
    const int paper = qGray(own.pixel(0, 0));
    qint64 ink = 0;
    qint64 same = 0;
    for (int y = 0; y < own.height(); ++y) {
        for (int x = 0; x < own.width(); ++x) {
            const QRgb b = own.pixel(x, y);
            if (qAbs(qGray(b) - paper) < 60)
                continue;
            ++ink;
            const QRgb a = screen.pixel(x, y);
            if (qAbs(qRed(a) - qRed(b)) < 24 && qAbs(qGreen(a) - qGreen(b)) < 24 &&
                qAbs(qBlue(a) - qBlue(b)) < 24)
                ++same;
        }
    }
    return ink < 50 ? 0 : double(same) / double(ink);
}

// The text the box draws is there to read: its label holds pixels of two clearly different colours.
bool showsText(QMessageBox* box) {
    const char* name = box->informativeText().isEmpty() ? "qt_msgbox_label" : "qt_msgbox_informativelabel";
    const auto* label = box->findChild<QLabel*>(QLatin1String(name));
    if (!label)
        return false;
    const QImage own = box->grab(QRect(label->mapTo(box, QPoint()), label->size())).toImage();
    int darkest = 255;
    int lightest = 0;
    for (int y = 0; y < own.height(); ++y) {
        for (int x = 0; x < own.width(); ++x) {
            const int grey = qGray(own.pixel(x, y));
            darkest = std::min(darkest, grey);
            lightest = std::max(lightest, grey);
        }
    }
    return lightest - darkest > 100;
}

// Runs while a modal alert's own loop runs: waits for the box, checks it is on top with the focus and its text
// painted on the screen, shoots the screen and answers it with `answer` (as the user would). Gives up (closing
// it) after the time limit.
struct AlertCheck {
    QString shot;
    std::function<void(QMessageBox*)> answer;
    QString failure = QStringLiteral("no alert was shown");
    bool done = false;
    QTimer timer;
    QElapsedTimer clock;

    AlertCheck(QString shotName, std::function<void(QMessageBox*)> answerWith)
        : shot(std::move(shotName)), answer(std::move(answerWith)) {
        clock.start();
        timer.setInterval(50);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }
    // Clicks the button titled `title`, or closes the box when none is given.
    AlertCheck(QString shotName, QString title)
        : AlertCheck(std::move(shotName), [title](QMessageBox* box) {
              for (QAbstractButton* button : box->buttons()) {
                  if (!title.isEmpty() && button->text() == title) {
                      button->click();
                      return;
                  }
              }
              box->reject();
          }) {}
    void poll() {
        QMessageBox* box = shownBox();
        if (!box || done)
            return;
        const xcb_window_t frame = desktop::topLevelOf(xcb_window_t(box->winId()));
        const bool onTop = topmostMapped() == frame && topOfStacking() == box->winId();
        const bool focused = activeWindow() == box->winId() && box->isActiveWindow();
        const double painted = onTop ? paintedShare(box) : 0;
        const bool ok = onTop && focused && painted > 0.9 && showsText(box);
        if (!ok && clock.elapsed() < 20000)
            return;
        failure = ok ? QString()
                     : QStringLiteral("on top %1 (stacking top %2, box %3, frame %6, topmost %7), focused %4 "
                                      "(active %5), text painted on the screen %8, drawn %9")
                           .arg(onTop)
                           .arg(topOfStacking())
                           .arg(box->winId())
                           .arg(focused)
                           .arg(activeWindow())
                           .arg(frame)
                           .arg(topmostMapped())
                           .arg(paintedShare(box))
                           .arg(showsText(box));
        QGuiApplication::primaryScreen()->grabWindow(0).save(shotPath(shot));
        done = true;
        timer.stop();
        if (ok)
            answer(box);
        else
            box->reject();
    }
};

// A key pressed as the user would, into the window that has the focus.
std::function<void(QMessageBox*)> pressKey(const QString& key) {
    return [key](QMessageBox*) { (void)desktop::xdotool({"key", key}); };
}

// The status menu's reconnect outcome, one of its alerts.
QString reconnected() {
    return tx("Codex 读取已重新启动。当前会话和草稿已保留，正在运行的任务不受影响。").displayString();
}

} // namespace

class TestAlertsDesktop : public QObject {
    Q_OBJECT
    FakeSecretStore m_secrets;
    std::unique_ptr<RelayClient> m_relay;
    ShellRecorder m_shell;
    MessageBoxAlerts m_boxes;
    std::unique_ptr<MarluneDelegate> m_delegate;
    std::unique_ptr<SettingsWindowService> m_settings;

    SettingsWindow* window() const { return m_settings->window(); }

    // The settings window's "退出 Marlune", once the window is open, active and settled.
    QAbstractButton* quitButton() {
        m_settings->open();
        if (!QTest::qWaitForWindowExposed(window()) ||
            !QTest::qWaitFor([this] { return activeWindow() == window()->winId(); }, 10000) ||
            !settled(window()))
            return nullptr;
        auto* controls = window()->findChild<VoiceRecoveryControls*>();
        QAbstractButton* quit = controls ? controls->quitButton() : nullptr;
        return quit && QTest::qWaitFor([quit] { return quit->isVisible(); }) ? quit : nullptr;
    }

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform");
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QTRY_VERIFY_WITH_TIMEOUT(x11::wmSupports(x11::atom("_NET_ACTIVE_WINDOW")), 30000);
        Defaults& defaults = Defaults::standard();
        m_relay = std::make_unique<RelayClient>(defaults, m_secrets);
        // The app's delegate with the real message boxes; the settings cannot be written.
        m_shell.syncAnswer = false;
        m_delegate = std::make_unique<MarluneDelegate>(m_shell.services(m_boxes));
        m_settings = std::make_unique<SettingsWindowService>(
            defaults, SettingsWindowService::appPages(
                          {}, [this] { m_delegate->requestQuit(); }, m_relay.get()));
    }

    void cleanupTestCase() {
        m_settings.reset();
        m_delegate.reset();
        m_relay.reset();
    }

    // Opened while the user works in another application (from the island's quick settings, which never takes
    // the focus), and again later, the window has the keyboard focus.
    void settingsWindowOpensWithFocus() {
        OtherApplication other;
        QVERIFY(other.takeFocus());
        m_settings->open();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), window()->winId(), 10000);
        QTRY_VERIFY(window()->isActiveWindow());
        QVERIFY(other.takeFocus());
        m_settings->open();
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), window()->winId(), 10000);
    }

    // "退出 Marlune" in the window, with settings that cannot be written: "有内容尚未保存" stands above the
    // window, the topmost mapped window, with the keyboard focus and its text painted; "取消退出" leaves the app
    // running.
    void quitAlertAboveTheWindow() {
        QAbstractButton* quit = quitButton();
        QVERIFY(quit);
        QSignalSpy terminated(m_delegate.get(), &MarluneDelegate::terminated);
        AlertCheck check(QStringLiteral("quit-alert-above-settings-%1.png").arg(windowManager()),
                         QStringLiteral("取消退出"));
        QVERIFY(desktop::clickAt(quit->mapToGlobal(quit->rect().center())));
        QTRY_VERIFY_WITH_TIMEOUT(check.done, 30000);
        QVERIFY2(check.failure.isEmpty(), qPrintable(check.failure));
        QVERIFY(terminated.isEmpty());
        QVERIFY(window()->isVisible());
    }

    // The keyboard answers the quit alert with its safe choice: Escape cancels as Return picks the default
    // button, "取消退出"; the box goes and the app runs on.
    void quitAlertAnsweredByTheKeyboard_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("Escape") << QStringLiteral("Escape");
        QTest::newRow("Return") << QStringLiteral("Return");
    }
    void quitAlertAnsweredByTheKeyboard() {
        QFETCH(QString, key);
        QAbstractButton* quit = quitButton();
        QVERIFY(quit);
        QSignalSpy terminated(m_delegate.get(), &MarluneDelegate::terminated);
        AlertCheck check(QStringLiteral("quit-alert-%1-%2.png").arg(key.toLower(), windowManager()),
                         pressKey(key));
        QVERIFY(desktop::clickAt(quit->mapToGlobal(quit->rect().center())));
        QTRY_VERIFY_WITH_TIMEOUT(check.done, 30000);
        QVERIFY2(check.failure.isEmpty(), qPrintable(check.failure));
        QTRY_VERIFY_WITH_TIMEOUT(!shownBox(), 10000);
        QVERIFY(terminated.isEmpty());
        QVERIFY(window()->isVisible());
    }

    // The settings window is a normal window: not kept above others, so the application the user switches to
    // (to dictate or type into it) comes over it.
    void settingsWindowUnderTheNextApplication() {
        m_settings->open();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), window()->winId(), 10000);
        const auto states = x11::values32(
            x11::property(xcb_window_t(window()->winId()), x11::atom("_NET_WM_STATE"), 32).get());
        QVERIFY(std::find(states.begin(), states.end(), x11::atom("_NET_WM_STATE_ABOVE")) == states.end());
        OtherApplication other;
        QVERIFY(other.takeFocus());
        QTRY_COMPARE_WITH_TIMEOUT(topOfStacking(), quintptr(other.window), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(topmostMapped(), desktop::topLevelOf(other.window), 10000);
    }

    // An alert while a window of the app that bypasses the window manager (as the island's do) covers the
    // screen: that window steps below the alert, which shows on top with its text painted, and is on top again
    // once the alert is answered.
    void alertOverAFloatingWindow() {
        QWidget floating(nullptr, WindowTraits::shared().floatingFlags());
        floating.setAutoFillBackground(true);
        floating.setGeometry(0, 0, 1440, 900);
        floating.show();
        QVERIFY(QTest::qWaitForWindowExposed(&floating));
        QTRY_COMPARE_WITH_TIMEOUT(topmostMapped(), xcb_window_t(floating.winId()), 10000);
        AlertCheck check(QStringLiteral("alert-over-floating-%1.png").arg(windowManager()), QString());
        m_delegate->alert({QStringLiteral("Marlune"), reconnected(), {}}); // as the menu's reconnect tells it
        QTRY_VERIFY_WITH_TIMEOUT(check.done, 30000);
        QVERIFY2(check.failure.isEmpty(), qPrintable(check.failure));
        QTRY_COMPARE_WITH_TIMEOUT(topmostMapped(), xcb_window_t(floating.winId()), 10000);
    }

    // An alert of the status menu while the user works in another application floats above the app's windows
    // and every other, and takes the focus.
    void menuAlertAboveEverything() {
        m_settings->open();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        OtherApplication other;
        QVERIFY(other.takeFocus());
        AlertCheck check(QStringLiteral("menu-alert-%1.png").arg(windowManager()), QString());
        m_delegate->alert({QStringLiteral("Marlune"), reconnected(), {}}); // as the menu's reconnect tells it
        QTRY_VERIFY_WITH_TIMEOUT(check.done, 30000);
        QVERIFY2(check.failure.isEmpty(), qPrintable(check.failure));
    }
};

QTEST_MAIN(TestAlertsDesktop)
#include "test_alerts_desktop.moc"
