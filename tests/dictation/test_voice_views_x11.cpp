// The dictation overlay on a real desktop: openbox and xcompmgr on Xvfb, a private session bus with the
// accessibility bus, PulseAudio whose only input is a pipe source, the speech engine on the generated tone model,
// "voiceMode" raw and another process's line edit focused. Holding the stand-in key maps the overlay at the
// bottom centre, above the other application, which keeps the X focus; the tone is dictated, the key released,
// the text confirmed in the other application and the overlay unmapped; the settings window's history page then
// lists the text, as an assistive technology reads it. Screenshots go to the build folder.
#include "../island/AccessibleTree.h"
#include "../island/DesktopSupport.h"
#include "DictationFixture.h"
#include "OtherApp.h"
#include "dictation/DictationSettings.h"
#include "dictation/VoiceController.h"
#include "dictation/VoiceHistoryPage.h"
#include "dictation/VoiceOverlayController.h"
#include "dictation/VoicePanel.h"
#include "dictation/VoiceRecoveryControls.h"
#include "fakes/AppSettingsTabs.h"
#include "fakes/FakeDictationHooks.h"
#include "fakes/FakeMotionPreference.h"
#include "fakes/NamedControl.h"
#include "platform/WindowShape.h"
#include "platform/WindowTraits.h"
#include "platform/dbus/AtspiAccessibility.h"
#include "platform/pulse/PulseAudioInput.h"
#include "platform/qt/QtPasteBoard.h"
#include "platform/x11/X11DesktopFocus.h"
#include "platform/x11/X11KeySender.h"
#include "platform/x11/X11KeyboardState.h"
#include "platform/x11/X11ShortcutKeys.h"
#include "relay/RelayFixture.h"
#include "reply/ReplyDrafts.h"
#include "settings/SettingsWindow.h"
#include "ui/PassiveNoticePanel.h"
#include "ui/SettingsPage.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QMutex>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include "ToneDesktop.h"
#include "fakes/TestPaths.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace tonedesktop;

const QString kShots = testpaths::screenshotDir();

bool mapped(quintptr window) {
    xcb_connection_t* c = x11::connection();
    const auto attributes = x11::take<xcb_get_window_attributes_reply_t>(
        xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, xcb_window_t(window)));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool overrideRedirect(quintptr window) {
    xcb_connection_t* c = x11::connection();
    const auto attributes = x11::take<xcb_get_window_attributes_reply_t>(
        xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, xcb_window_t(window)));
    return attributes && attributes->override_redirect;
}

// The top-level window that holds the X input focus.
xcb_window_t focusedTopLevel() {
    xcb_connection_t* c = x11::connection();
    const auto focus =
        x11::take<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply, c, xcb_get_input_focus(c));
    return focus ? desktop::topLevelOf(focus->focus) : XCB_NONE;
}

// The screen's picture of an area, as the compositor shows it, read on a connection and a thread of their own
// as fast as the server answers; every picture that differs from the one before is kept with the time it was
// read (no more than kMaxFrames).
class ScreenFrames {
public:
    static constexpr int kMaxFrames = 400;
    struct Frame {
        QImage image;
        std::chrono::steady_clock::time_point at;
    };

    explicit ScreenFrames(QRect area) : m_area(area) {
        m_connection = xcb_connect(nullptr, nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_thread = std::thread([this] { run(); });
    }
    ~ScreenFrames() {
        stop();
        xcb_disconnect(m_connection);
    }
    void stop() {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    QList<Frame> frames() {
        QMutexLocker lock(&m_mutex);
        return m_frames;
    }
    qsizetype reads() const { return m_reads.load(); }

private:
    void run() {
        QImage last;
        while (!m_stop.load()) {
            xcb_get_image_reply_t* reply = xcb_get_image_reply(
                m_connection,
                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(m_area.x()),
                              int16_t(m_area.y()), uint16_t(m_area.width()), uint16_t(m_area.height()), ~0u),
                nullptr);
            if (!reply)
                return;
            const QImage image =
                QImage(xcb_get_image_data(reply), m_area.width(), m_area.height(), QImage::Format_RGB32)
                    .copy();
            std::free(reply);
            ++m_reads;
            if (image == last)
                continue;
            last = image;
            QMutexLocker lock(&m_mutex);
            if (m_frames.size() < kMaxFrames)
                m_frames.append({image, std::chrono::steady_clock::now()});
        }
    }

    QRect m_area;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<qsizetype> m_reads{0};
    QMutex m_mutex;
    QList<Frame> m_frames;
};

// How many separate stretches of something other than the desktop the column x of a picture crosses going
// down: one for each panel shown over it. The picture's top left pixel is the desktop's.
int panelsAcross(const QImage& picture, int x) {
    const QRgb desktop = picture.pixel(0, 0);
    int panels = 0;
    bool inside = false;
    for (int y = 0; y < picture.height(); ++y) {
        const QRgb p = picture.pixel(x, y);
        const bool other = qAbs(qRed(p) - qRed(desktop)) + qAbs(qGreen(p) - qGreen(desktop)) +
                               qAbs(qBlue(p) - qBlue(desktop)) >
                           24;
        panels += other && !inside;
        inside = other;
    }
    return panels;
}

// The last row of the picture's column x that is not the desktop's; -1 when the column shows only the desktop.
int lowestAcross(const QImage& picture, int x) {
    const QRgb desktop = picture.pixel(0, 0);
    for (int y = picture.height() - 1; y >= 0; --y) {
        const QRgb p = picture.pixel(x, y);
        if (qAbs(qRed(p) - qRed(desktop)) + qAbs(qGreen(p) - qGreen(desktop)) +
                qAbs(qBlue(p) - qBlue(desktop)) >
            24)
            return y;
    }
    return -1;
}

// Records what the panel showed each time it was painted.
class PaintLog : public QObject {
public:
    explicit PaintLog(VoicePanel* panel) : m_panel(panel) { panel->installEventFilter(this); }
    QStringList shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_panel && event->type() == QEvent::Paint)
            shown << (testsupport::named<QWidget>(m_panel, "voice-result")->isVisible()
                          ? QStringLiteral("result: ")
                          : QStringLiteral("working: ")) +
                         testsupport::named<QLabel>(m_panel, "voice-message")->text();
        return false;
    }

private:
    VoicePanel* m_panel;
};

void screenshot(const QString& name) {
    QDir().mkpath(kShots);
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(kShots + QLatin1Char('/') + name));
}

// The overlay on the world's controller and the real X11 window services.
VoiceOverlayController::Services overlayServices(DictationWorld& w, FakeMotionPreference& motion) {
    return {w.c(),
            *w.local,
            *w.relay.defaults,
            ScreenModel::shared(),
            GlobalPointerMonitor::shared(),
            WindowTraits::shared(),
            WindowShape::shared(),
            &motion};
}

} // namespace

class TestVoiceViewsX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X display");
        if (!accessibility.available())
            QSKIP("no accessibility bus on this session bus");
        if (!QFileInfo(kModelRoot + QStringLiteral("/wav/hello.wav")).exists())
            QSKIP("the test model was not generated");
        // The bare run (tests/with-desktop --no-compositor) cuts the panel to its drawing instead.
        if (qEnvironmentVariable("MARLUNE_TEST_WM") != QStringLiteral("openbox-bare"))
            QTRY_VERIFY_WITH_TIMEOUT(desktop::compositorRunning(), 10'000);
        // tests/with-pulse runs PulseAudio with a pipe as its only input; clients find it by PULSE_SERVER.
        micPipe = qEnvironmentVariable("MARLUNE_TEST_MIC_PIPE");
        if (micPipe.isEmpty() || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no test PulseAudio (run under tests/with-pulse)");
        L10n::applyPreference(QStringLiteral("zh-Hans"));
    }

    void overlayFollowsADictation() {
        PulseAudioInput audio;
        QVERIFY(QTest::qWaitFor([&] { return audio.devices() && !audio.devices()->isEmpty(); }, 10'000));
        OtherApp other;
        QVERIFY(other.show());
        CodexInput input(accessibility, focus, board, keys, inputDefaults);
        QVERIFY(QTest::qWaitFor([&] { return input.capture().ok(); }, 15'000));
        const std::optional<ActiveWindow> active = focus.activeWindow();
        QVERIFY(active);
        QCOMPARE(active->pid, other.pid());

        RelayWorld relay;
        relay.makeClient();
        Setting::voiceMode.set(QStringLiteral("raw"), *relay.defaults);
        const QString folder = testsupport::testRoot() + QStringLiteral("/voice");
        VoiceLocal local(folder, relay.defaults.get());
        ToneModels models;
        X11ShortcutKeys shortcut;
        X11KeyboardState keyboard;
        ReplyDrafts drafts(folder, QStringLiteral("task-replies.json"));
        FakeDictationHooks hooks;
        VoiceController controller(VoiceController::Services{local, *relay.client, *relay.defaults, models,
                                                             audio, input, shortcut, keyboard, drafts, hooks,
                                                             hooks, hooks});
        FakeMotionPreference motion(true);
        VoiceOverlayController overlay(VoiceOverlayController::Services{
            controller, local, *relay.defaults, ScreenModel::shared(), GlobalPointerMonitor::shared(),
            WindowTraits::shared(), WindowShape::shared(), &motion});
        controller.start();

        QVERIFY(pushToTalkOf(controller).following());
        QVERIFY(pressKey(XK_Control_R, true));
        QTRY_COMPARE_WITH_TIMEOUT(controller.phase(), VoicePhase::Recording, 20'000);
        PassiveNoticePanel* panel = overlay.panel();
        QTRY_VERIFY_WITH_TIMEOUT(mapped(panel->winId()), 10'000);
        // Bottom centre of the 1440 × 900 screen (openbox reserves nothing), 24 above its bottom edge.
        const QRect frame = desktop::serverGeometry(panel->winId());
        QCOMPARE(frame.size(), panel->size());
        QCOMPARE(frame.x() + frame.width() / 2, 720);
        QCOMPARE(frame.bottom() + 1, 900 - 24);
        QVERIFY(overrideRedirect(panel->winId()));
        QVERIFY(desktop::stackingIndex(panel->winId()) > desktop::stackingIndex(active->window));
        // The other application keeps the focus, and with it the text's destination.
        QCOMPARE(focusedTopLevel(), desktop::topLevelOf(xcb_window_t(active->window)));
        QCOMPARE(focus.activeWindow()->pid, other.pid());
        screenshot(QStringLiteral("voice-overlay-recording.png"));

        QVERIFY(writeTone(micPipe));
        QTRY_VERIFY_WITH_TIMEOUT(controller.text().contains(QStringLiteral("WORLD")), 20'000);
        QVERIFY(pressKey(XK_Control_R, false));
        QTRY_VERIFY_WITH_TIMEOUT(controller.filled(), 20'000);
        QCOMPARE(controller.text(), QStringLiteral("你好 HELLO WORLD"));
        QTRY_COMPARE(other.text(), QStringLiteral("你好 HELLO WORLD"));
        QCOMPARE(controller.phase(), VoicePhase::Result);
        QVERIFY(panel->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!mapped(panel->winId()), 10'000);

        // The history page of the settings window lists the dictation.
        SettingsPages pages{
            {SettingsPlace::VoiceHistory,
             [&](Defaults& defaults) { return new VoiceHistoryPage(defaults, local, controller); }},
            {SettingsPlace::BottomBar, [&](Defaults& defaults) {
                 return SettingsPage::holding(defaults, new VoiceRecoveryControls(controller));
             }}};
        Setting::settingsTab.set(QStringLiteral("voice"), *relay.defaults);
        Setting::voiceSettingsPage.set(QStringLiteral("history"), *relay.defaults);
        SettingsWindow settings(*relay.defaults, appSettingsTabs(pages, relay.client.get()));
        settings.open();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        QList<atspitree::Node> tree;
        const auto listed = [&tree] {
            return std::any_of(tree.cbegin(), tree.cend(), [](const atspitree::Node& node) {
                return node.name.contains(QStringLiteral("你好 HELLO WORLD")) && node.showing;
            });
        };
        QTRY_VERIFY2_WITH_TIMEOUT((tree = atspitree::read(), listed()), qPrintable(atspitree::dump(tree)),
                                  30'000);
        screenshot(QStringLiteral("voice-history-page.png"));
        controller.stop();
    }

    // Right after the key's release the panel grows for the result (about 100 taller): what the window holds
    // at that moment is already the panel drawn at its new size, never its old picture with a second copy of
    // it where the window grew.
    void resultDrawnWithItsNewSize() {
        DictationWorld w; // the fake engine; no destination, so the result stays on screen
        w.finals({QStringLiteral("kept words")});
        FakeMotionPreference motion(true);
        VoiceOverlayController overlay(overlayServices(w, motion));
        QVERIFY(w.record());
        PassiveNoticePanel* panel = overlay.panel();
        QTRY_VERIFY_WITH_TIMEOUT(mapped(panel->winId()), 10'000);
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        const auto picture = [panel] {
            return QGuiApplication::primaryScreen()
                ->grabWindow(panel->winId())
                .toImage()
                .convertToFormat(QImage::Format_ARGB32);
        };
        // Connected after the overlay: runs once the overlay has set the new frame. The window's picture then,
        // against the panel as it draws itself at that moment.
        QImage held;
        QImage drawn;
        QSize last = panel->size();
        connect(&w.c(), &VoiceController::changed, panel, [&] {
            if (!panel->isVisible() || panel->size() == last)
                return;
            last = panel->size();
            held = picture();
            drawn = panel->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        });
        const QSize recording = panel->size();
        w.c().finish(); // what the key's release does
        QVERIFY(w.settle());
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        QVERIFY(panel->isVisible());
        QVERIFY2(panel->height() > recording.height() + 50,
                 qPrintable(QStringLiteral("%1 then %2").arg(recording.height()).arg(panel->height())));
        QVERIFY(!held.isNull());
        QDir().mkpath(kShots);
        QVERIFY(held.save(kShots + QStringLiteral("/voice-overlay-right-after-release.png")));
        QVERIFY(drawn.save(kShots + QStringLiteral("/voice-overlay-drawn-at-release.png")));
        QCOMPARE(held.size(), drawn.size());
        int differing = 0;
        for (int y = 0; y < held.height(); ++y)
            for (int x = 0; x < held.width(); ++x) {
                const QColor a = held.pixelColor(x, y);
                const QColor b = drawn.pixelColor(x, y);
                differing += qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) +
                                 qAbs(a.blue() - b.blue()) + qAbs(a.alpha() - b.alpha()) >
                             24;
            }
        QVERIFY2(differing < held.width() * held.height() / 100, qPrintable(QString::number(differing)));
        w.c().dismissResult();
    }

    // The step from transcribing to the result grows the panel upwards by about 100, and the result's message
    // comes with it. No picture the screen shows meanwhile has the panel twice (X once kept the window's old
    // picture at its new top, over a second copy where it grew) nor anywhere but on its bottom edge (without a
    // compositor the old cut once showed it about 100 higher until the next cut), and the panel is never
    // painted as the result with the transcribing message.
    void resultStepShowsThePanelOnce() {
        DictationWorld w; // the fake engine; no destination, so the result stays on screen
        QJsonObject finalize{{QStringLiteral("sleepMs"), 500},
                             {QStringLiteral("texts"), QJsonArray{QStringLiteral("kept words")}}};
        w.models.folder = w.scenario(QJsonObject{{QStringLiteral("finalize"), finalize}});
        FakeMotionPreference motion(true);
        VoiceOverlayController overlay(overlayServices(w, motion));
        QVERIFY(w.record());
        PassiveNoticePanel* panel = overlay.panel();
        QTRY_VERIFY_WITH_TIMEOUT(mapped(panel->winId()), 10'000);
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        PaintLog paints(overlay.content());
        const QRect recording = panel->geometry();
        // Room above for the result's frame, which keeps the bottom edge; a margin of the desktop at the left.
        const QRect area(recording.x() - 8, recording.bottom() + 1 - recording.height() - 240,
                         recording.width() + 16, recording.height() + 248);
        ScreenFrames frames(area);
        QTRY_VERIFY(!frames.frames().isEmpty());
        w.c().finish();
        QVERIFY(w.settle());
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        QVERIFY(panel->height() > recording.height() + 50);
        // Until the screen has held one picture for a while.
        QTRY_VERIFY_WITH_TIMEOUT(std::chrono::steady_clock::now() - frames.frames().last().at >
                                     std::chrono::milliseconds(500),
                                 10'000);
        frames.stop();
        const QList<ScreenFrames::Frame> seen = frames.frames();
        QVERIFY(seen.size() < ScreenFrames::kMaxFrames);
        QDir().mkpath(kShots);
        QVERIFY(seen.first().image.save(kShots + QStringLiteral("/voice-overlay-step-before.png")));
        QVERIFY(seen.last().image.save(kShots + QStringLiteral("/voice-overlay-step-after.png")));
        // 8 into the picture is the panel's left edge: a column just inside it, left of everything it shows.
        const int column = 8 + 6;
        QCOMPARE(panelsAcross(seen.first().image, column), 1);
        QCOMPARE(panelsAcross(seen.last().image, column), 1);
        const int bottom = lowestAcross(seen.first().image, column);
        QCOMPARE(lowestAcross(seen.last().image, column), bottom);
        for (qsizetype i = 0; i < seen.size(); ++i) {
            const int panels = panelsAcross(seen.at(i).image, column);
            const int lowest = lowestAcross(seen.at(i).image, column);
            if (panels == 1 && lowest == bottom)
                continue;
            seen.at(i).image.save(kShots + QStringLiteral("/voice-overlay-step-moved.png"));
            QFAIL(qPrintable(
                QStringLiteral("picture %1 of %2 (%3 reads) shows the panel %4 times, its lowest row "
                               "at %5 (its bottom edge is at %6)")
                    .arg(i + 1)
                    .arg(seen.size())
                    .arg(frames.reads())
                    .arg(panels)
                    .arg(lowest)
                    .arg(bottom)));
        }
        // Painted as the result only with the result's own message.
        const QString message = w.message();
        QVERIFY(!message.isEmpty());
        QVERIFY(paints.shown.contains(QStringLiteral("working: ")));
        for (const QString& shown : std::as_const(paints.shown))
            QVERIFY2(!shown.startsWith(QStringLiteral("result: ")) ||
                         shown == QStringLiteral("result: ") + message,
                     qPrintable(paints.shown.join(QLatin1Char('\n'))));
        w.c().dismissResult();
    }

    // A kept text waiting while the user opens the settings window: the panel goes where it covers none of the
    // window (its footer with the recovery controls included), and back to its place once the user leaves it.
    void resultStepsAsideFromTheSettingsWindow() {
        DictationWorld w; // the fake engine; no destination, so the result stays on screen
        w.finals({QStringLiteral("kept words")});
        FakeMotionPreference motion(true);
        VoiceOverlayController overlay(overlayServices(w, motion));
        QVERIFY(w.dictate());
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        PassiveNoticePanel* panel = overlay.panel();
        QTRY_VERIFY_WITH_TIMEOUT(mapped(panel->winId()), 10'000);

        SettingsPages pages{{SettingsPlace::BottomBar, [&](Defaults& defaults) {
                                 return SettingsPage::holding(defaults, new VoiceRecoveryControls(w.c()));
                             }}};
        SettingsWindow settings(*w.relay.defaults, appSettingsTabs(pages, w.relay.client.get()));
        settings.open();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &settings, 10'000);
        const auto clear = [&] {
            const QRect frame = settings.frameGeometry();
            return !mapped(panel->winId()) || !desktop::serverGeometry(panel->winId()).intersects(frame);
        };
        QTRY_VERIFY_WITH_TIMEOUT(clear(), 5000);
        screenshot(QStringLiteral("voice-overlay-settings-centred.png"));
        QCOMPARE(w.c().phase(), VoicePhase::Result); // out of the way, still there to copy
        // Moved to the left, the window leaves room at its right: the panel shows there, clear of it.
        settings.move(20, 20);
        QTRY_VERIFY_WITH_TIMEOUT(mapped(panel->winId()) && clear(), 10'000);
        const QRect beside = desktop::serverGeometry(panel->winId());
        QVERIFY(beside.left() > settings.frameGeometry().right());
        // Drawn there: the screen's picture at its middle is no longer the desktop's.
        const auto pixel = [](QPoint at) {
            return QGuiApplication::primaryScreen()
                ->grabWindow(0, at.x(), at.y(), 1, 1)
                .toImage()
                .pixelColor(0, 0);
        };
        const QColor desktopColor = pixel(QPoint(1430, 10));
        QTRY_VERIFY_WITH_TIMEOUT(pixel(beside.center()) != desktopColor, 10'000);
        screenshot(QStringLiteral("voice-overlay-beside-settings.png"));

        // The settings window gone, the result keeps its place: a click aimed at its buttons still finds them.
        settings.hide();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() != &settings, 10'000);
        QCoreApplication::processEvents();
        QVERIFY(mapped(panel->winId()));
        QCOMPARE(desktop::serverGeometry(panel->winId()), beside);
        w.c().dismissResult();
    }

private:
    QString micPipe;
    AtspiAccessibility accessibility;
    X11DesktopFocus focus;
    QtPasteBoard board;
    X11KeySender keys;
    // Where the text filler marks the desktop's accessibility switch it turned on.
    Defaults inputDefaults{testsupport::testRoot() + QStringLiteral("/input-defaults.json")};
};

QTEST_MAIN(TestVoiceViewsX11)
#include "test_voice_views_x11.moc"
