#include "../reply/ReaderFixture.h"
#include "IslandFixture.h"

#include "content/ResultPreviewPanel.h"
#include "fakes/FakeIslandServices.h"
#include "fakes/NamedControl.h"
#include "island/CompletionNoticeView.h"
#include "island/ExpandedContent.h"
#include "island/IslandCompletionNotice.h"
#include "island/IslandHeaders.h"
#include "island/IslandMessageNotice.h"
#include "island/IslandTick.h"
#include "island/IslandViewContext.h"
#include "island/MarluneIslandView.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "island/QuotaWatch.h"
#include "island/TopicRail.h"
#include "platform/MotionPreference.h"
#include "reply/ReplyDrafts.h"
#include "reply/TaskReplyReader.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneAppearance.h"
#include "ui/TintedButton.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

QJsonObject finished(const QString& id, double eventAt) {
    return taskJson(id, "finished", {{"turnId", "turn-" + id.right(2)}, {"eventAt", eventAt}});
}

class KeyCounter : public QObject {
public:
    int keys = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        keys += event->type() == QEvent::KeyPress;
        return false;
    }
};

// The pointer moving with the left button held, as the window under it sees it.
void dragTo(QWidget* widget, QPoint global) {
    QMouseEvent move(QEvent::MouseMove, widget->mapFromGlobal(QPointF(global)), QPointF(global), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(widget, &move);
}

// One code block of an answer, as the task page hands it to the preview.
QList<ReplyArtifact> oneArtifact() {
    ReplyMarkdown::Block block;
    block.text = {ReplyRun::plain(QStringLiteral("make"))};
    block.code = true;
    ReplyArtifact artifact;
    artifact.block = block;
    return {artifact};
}

// Runs the tick until it stops by itself, as it does a few ticks after the last change; whether it did.
bool settles(MarluneIslandController& c) {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        if (!c.tick().running())
            return true;
        c.runTick();
    }
    return false;
}

IslandDragHandle* handleOf(QWidget* window) {
    return window->findChild<IslandDragHandle*>();
}

// A view with a text field, as the task page will be.
QLineEdit* putEditorInto(MarluneIslandController& controller) {
    auto* view = new QWidget;
    auto* field = new QLineEdit(view);
    (new QVBoxLayout(view))->addWidget(field);
    controller.setContentView(view);
    return field;
}

QJsonObject answering(const QJsonValue& out) {
    return QJsonObject{{"stdout", out}};
}

// The verbs of the bridge's runs so far, in the order they started.
QStringList verbsRun() {
    QList<QJsonObject> runs = bridgefixture::runs();
    std::sort(runs.begin(), runs.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value("startMs").toDouble() < b.value("startMs").toDouble();
    });
    QStringList verbs;
    for (const QJsonObject& run : runs)
        verbs << run.value("verb").toString();
    return verbs;
}

// The island's own views over fake services, installed into the fixture's controller.
struct InstalledViews {
    FakeIslandVoice voice;
    NoUpdates updates;
    FakeSettingsWindow settingsWindow;
    IslandViewContext context;

    InstalledViews(IslandFixture& f, MarluneIslandController& c)
        : context({.defaults = f.defaults(),
                   .panel = c.state(),
                   .codex = f.codex(),
                   .voice = voice,
                   .updates = updates,
                   .settingsWindow = settingsWindow,
                   .motion = MotionPreference::shared(),
                   .links = noService,
                   .drafts = noService,
                   .tray = noService,
                   .chats = noService,
                   .music = noService,
                   .updater = noService}) {
        installIslandViews(c, context);
    }
};

} // namespace

class TestIslandController : public ObserverTestCase {
    Q_OBJECT
private slots:
    void initTestCase() {
        ObserverTestCase::initTestCase();
        qRegisterMetaType<Qt::MouseButton>();
    }

    // Island mode at the top centre of the first screen; the panel hangs below the band; the header takes
    // clicks only on the capsule.
    void islandPlacement() {
        IslandFixture f("placement");
        MarluneIslandController& c = f.make();
        QCOMPARE(c.header()->geometry(), QRect(53, 0, 1334, 24));
        QVERIFY(c.header()->isVisible());
        QVERIFY(!c.panel()->isVisible());
        QCOMPARE(f.state().topBandHeight(), 24.0);
        QCOMPARE(f.state().availableSize(), QSizeF(1416, 888));
        c.show(false);
        QVERIFY(c.panel()->isVisible());
        QCOMPARE(c.panel()->geometry(), QRect(304, 36, 832, 320)); // the placeholder's 320 high body
        // The rail stands 12 left of the body, top-aligned.
        QVERIFY(c.rail()->isVisible());
        QCOMPARE(c.rail()->geometry(), QRect(304 - 12 - 205, 36, 205, 240));

        QVERIFY(f.shape.takesClickAt(c.header(), QPoint(667, 12)));       // the capsule's middle
        QVERIFY(f.shape.takesClickAt(c.header(), QPoint(667 - 153, 12))); // its left end
        QVERIFY(!f.shape.takesClickAt(c.header(), QPoint(667 - 154, 12)));
        QVERIFY(!f.shape.takesClickAt(c.header(), QPoint(100, 12)));
        QVERIFY(!f.shape.takesClickAt(c.header(), QPoint(1300, 12)));
        // Where no compositor runs, each window is cut to what it draws (their transparent parts would be
        // black).
        QCOMPARE(f.shape.clipped, (QList<const QWidget*>{c.panel(), c.header(), c.rail(), c.completionPanel(),
                                                         c.messagePanel()}));
    }

    // An idle tick places nothing; the first tick after a change of what the placement reads places again, and
    // the hit region stays the capsule's.
    void idleTickPlacesNothing() {
        IslandFixture f("idle");
        MarluneIslandController& c = f.make();
        c.show(false);
        for (int i = 0; i < 3; ++i)
            c.runTick();
        const quint64 placed = c.tick().placingTicks();
        for (int i = 0; i < 5; ++i)
            c.runTick();
        QCOMPARE(c.tick().placingTicks(), placed);

        // A measured height reaches the panel on the next tick.
        const int height = c.panel()->height();
        f.state().setContentHeight(f.state().contentHeight() + 40);
        c.runTick();
        QCOMPARE(c.tick().placingTicks(), placed + 1);
        QCOMPARE(c.panel()->height(), height + 40);
        // A window someone else moved is put back.
        c.header()->move(0, 300);
        c.runTick();
        QCOMPARE(c.header()->geometry(), QRect(53, 0, 1334, 24));
        QVERIFY(f.shape.takesClickAt(c.header(), QPoint(667, 12)));
        QVERIFY(!f.shape.takesClickAt(c.header(), QPoint(100, 12)));
        // A preview that appears is placed beside the body by the next tick.
        f.observer.feed({m_clock->now(), {finished(ids::A, m_t0 + 1)}});
        QCoreApplication::processEvents();
        f.state().openTopic(f.codex().tasks().first());
        c.runTick();
        const quint64 opened = c.tick().placingTicks();
        f.preview.updateArtifacts(oneArtifact(), QStringLiteral("o"));
        f.preview.panel()->move(0, 0);
        c.runTick();
        QCOMPARE(c.tick().placingTicks(), opened + 1);
        QCOMPARE(f.preview.panel()->geometry().left(), c.panel()->geometry().right() + 1 + 12);
    }

    // A stored screen number is replaced by that screen's identifier; an unknown identifier is kept.
    void displayChoice_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("headerX");
        QTest::newRow("screen number 1") << "1"
                                         << "EDID-B" << 1452;
        QTest::newRow("identifier") << "EDID-B"
                                    << "EDID-B" << 1452;
        QTest::newRow("unknown") << "EDID-Z"
                                 << "EDID-Z" << 53;
    }
    void displayChoice() {
        QFETCH(QString, stored);
        QFETCH(QString, after);
        QFETCH(int, headerX);
        IslandFixture f("display");
        Setting::displayID.set(stored, f.defaults());
        MarluneIslandController& c = f.make();
        QCOMPARE(Setting::displayID.value(f.defaults()), after);
        QCOMPARE(c.header()->geometry().x(), headerX);
    }

    // Floating mode from its defaults: the header at the bottom centre of the visible area, the panel
    // opening upward; the header takes clicks everywhere; a settings change switches mode at once.
    void floatingMode() {
        IslandFixture f("floating");
        MarluneIslandController& c = f.make();
        Setting::windowMode.set(Setting::kFloatingWindowMode, f.defaults());
        QTRY_VERIFY(f.state().floating());
        QCOMPARE(c.header()->geometry(), QRect(560, 900 - 12 - 44, 320, 44));
        QVERIFY(f.shape.takesClickAt(c.header(), QPoint(2, 2)));
        c.show(false);
        QVERIFY(c.panel()->geometry().bottom() < c.header()->geometry().top());
        QCOMPARE(c.panel()->geometry().center().x(), c.header()->geometry().center().x());
        QCOMPARE(c.panel()->displayPreference, &Setting::floatingDisplayID);
        Setting::windowMode.set(QStringLiteral("island"), f.defaults());
        QTRY_VERIFY(!f.state().floating());
        QCOMPARE(c.header()->geometry(), QRect(53, 0, 1334, 24));
    }

    // While a dictation shows, the floating header is the voice panel at the panel's size, centred on the
    // header's place; the bar comes back when it ends.
    void floatingHeaderTakesTheVoicePanel() {
        IslandFixture f("floating-voice");
        MarluneIslandController& c = f.make();
        InstalledViews views(f, c);
        Setting::windowMode.set(Setting::kFloatingWindowMode, f.defaults());
        QTRY_VERIFY(f.state().floating());
        QCOMPARE(c.header()->geometry(), QRect(560, 900 - 12 - 44, 320, 44));
        auto* header = c.header()->findChild<FloatingHeaderView*>();
        QVERIFY(header);
        // The panel the voice service makes, which takes the bar's place while a dictation shows.
        auto voicePanel = [header] {
            return header->findChild<QWidget*>(QStringLiteral("fake-voice-panel"));
        };
        QVERIFY(!voicePanel());

        views.voice.setPhase(VoicePhase::Recording);
        QCOMPARE(c.header()->geometry(), QRect(720 - 210, 900 - 12 - 142, 420, 142));
        QCOMPARE(f.state().floatingHeaderSize(), QSizeF(420, 142));
        QVERIFY(voicePanel());
        QVERIFY(!voicePanel()->isHidden());
        QVERIFY(testsupport::named<QWidget>(header, FloatingHeaderView::kBarName)->isHidden());
        QCOMPARE(voicePanel()->size(), QSize(420, 142));
        views.voice.panelHeight = 222;
        views.voice.setMessage(LocalizedText::fromRaw(QStringLiteral("longer")));
        QCOMPARE(c.header()->geometry(), QRect(720 - 210, 900 - 12 - 222, 420, 222));
        QCOMPARE(views.voice.panelsMade, 1);

        views.voice.setPhase(VoicePhase::Idle);
        QCOMPARE(c.header()->geometry(), QRect(560, 900 - 12 - 44, 320, 44));
        QVERIFY(voicePanel()->isHidden());
        QVERIFY(!testsupport::named<QWidget>(header, FloatingHeaderView::kBarName)->isHidden());
    }

    // Escape in the open panel collapses it and never reaches the field; elsewhere it passes.
    void escape() {
        IslandFixture f("escape");
        MarluneIslandController& c = f.make();
        QLineEdit* field = putEditorInto(c);
        KeyCounter counter;
        field->installEventFilter(&counter);
        c.show(false);
        QTest::keyClick(field, Qt::Key_A);
        QCOMPARE(counter.keys, 1);
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!f.state().expanded());
        QCOMPARE(counter.keys, 1);              // swallowed
        QTest::keyClick(field, Qt::Key_Escape); // panel closed: passes
        QCOMPARE(counter.keys, 2);

        QWidget settings; // a window of the application that is not the island's
        auto* other = new QLineEdit(&settings);
        KeyCounter otherCounter;
        other->installEventFilter(&otherCounter);
        c.show(false);
        QTest::keyClick(other, Qt::Key_Escape);
        QVERIFY(f.state().expanded());
        QCOMPARE(otherCounter.keys, 1);
    }

    // Clicks outside the island close the panel unless it is pinned; clicks on the island's own windows
    // and presses this application's windows took do not; a modal dialog blocks all of it.
    void outsideClicks_data() {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("modal");
        QTest::newRow("plain") << false << false;
        QTest::newRow("pinned") << true << false;
        QTest::newRow("modal dialog up") << false << true;
    }
    void outsideClicks() {
        QFETCH(bool, pinned);
        QFETCH(bool, modal);
        IslandFixture f("outside");
        Setting::pinExpandedPanel.set(pinned, f.defaults());
        MarluneIslandController& c = f.make();
        QWidget settings;
        settings.setGeometry(100, 400, 300, 200);
        settings.show();
        QDialog dialog;
        if (modal) {
            dialog.setModal(true);
            dialog.show();
            QTRY_VERIFY(QApplication::activeModalWidget());
        }
        const bool closes = !pinned && !modal;

        c.show(false);
        QTest::mouseClick(c.rail(), Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseClick(c.panel(), Qt::LeftButton, {}, QPoint(416, 160)); // inside the edges that drag
        QVERIFY(f.state().expanded());
        f.pointer.press(Qt::LeftButton, QPointF(500, 500), true); // went to a window of this application
        QVERIFY(f.state().expanded());

        QTest::mouseClick(&settings, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(f.state().expanded(), !closes);
        c.show(false);
        f.pointer.press(Qt::RightButton, QPointF(500, 700), false); // another application
        QCOMPARE(f.state().expanded(), !closes);
        c.show(false);
        QTest::keyClick(c.panel(), Qt::Key_Escape);
        QCOMPARE(f.state().expanded(), modal);
    }

    // Opening the panel gives it focus; closing it gives focus back; a header click while open brings
    // typing to the panel.
    void focusFollowsThePanel() {
        IslandFixture f("focus");
        MarluneIslandController& c = f.make();
        f.focus.log.clear();
        c.show(true);
        QVERIFY(f.focus.focused == c.panel());
        QVERIFY(f.state().quotaExpanded());
        f.state().toggle(true);
        QVERIFY(!f.state().expanded());
        QVERIFY(!f.focus.focused);
        QVERIFY(!c.panel()->isVisible());
        QVERIFY(!c.rail()->isVisible());
        QCOMPARE(f.focus.log.last(), QStringLiteral("back:island-panel"));
        f.state().toggle(false);
        f.focus.focused = nullptr;
        QTest::mouseClick(c.header(), Qt::LeftButton, {}, QPoint(667, 10));
        QVERIFY(f.focus.focused == c.panel());
        QVERIFY(f.state().expanded());
        // Passive windows are prepared as such; the panel is not.
        QVERIFY(f.traits.prepared.value(c.header()));
        QVERIFY(!f.traits.prepared.value(c.panel(), true));
    }

    // Another application covering the island's screen hides every island window within about a second;
    // the test runs at most once a second, per owning application.
    void fullscreenHiding_data() {
        QTest::addColumn<QList<ListedWindow>>("windows");
        QTest::addColumn<bool>("hides");
        const qint64 self = QCoreApplication::applicationPid();
        QTest::newRow("one app over the screen")
            << QList<ListedWindow>{{1, 4242, QRectF(0, 0, 1440, 900), true}} << true;
        QTest::newRow("two apps together") << QList<ListedWindow>{{1, 4242, QRectF(0, 0, 1440, 450), false},
                                                                  {2, 4343, QRectF(0, 450, 1440, 450), false}}
                                           << false;
        QTest::newRow("one app, two windows")
            << QList<ListedWindow>{{1, 4242, QRectF(0, 0, 1440, 450), false},
                                   {2, 4242, QRectF(0, 450, 1440, 450), false}}
            << true;
        QTest::newRow("on the other screen")
            << QList<ListedWindow>{{1, 4242, QRectF(1440, 0, 1280, 1024), true}} << false;
        QTest::newRow("this application's own")
            << QList<ListedWindow>{{1, self, QRectF(0, 0, 1440, 900), true}} << false;
        QTest::newRow("a maximised window below the panel")
            << QList<ListedWindow>{{1, 4242, QRectF(0, 24, 1440, 876), false}} << false;
    }
    void fullscreenHiding() {
        QFETCH(QList<ListedWindow>, windows);
        QFETCH(bool, hides);
        IslandFixture f("fullscreen");
        Setting::hideInFullscreen.set(true, f.defaults());
        MarluneIslandController& c = f.make();
        c.show(false);
        f.windows.list = windows;
        c.runTick(); // the first tick after a placement tests at once
        QCOMPARE(c.header()->isVisible(), !hides);
        QCOMPARE(c.panel()->isVisible(), !hides);
        QCOMPARE(c.rail()->isVisible(), !hides);
        if (!hides)
            return;
        QVERIFY(!c.completionPanel()->isVisible());
        // The open panel had focus: it goes back to where it came from, not to a window that is gone.
        QVERIFY(!f.focus.focused);
        // Gone again: seen at the next test, a second after the last.
        f.windows.change(QList<ListedWindow>{});
        QVERIFY(c.tick().running());
        const int reads = f.windows.reads;
        m_clock->advance(0.5);
        c.runTick();
        QVERIFY(!c.header()->isVisible());
        QCOMPARE(f.windows.reads, reads);
        m_clock->advance(0.6);
        c.runTick();
        QVERIFY(c.header()->isVisible());
        QVERIFY(c.panel()->isVisible()); // back in its state
        // Switching the setting off shows the island at once.
        f.windows.change(windows);
        m_clock->advance(1.1);
        c.runTick();
        QVERIFY(!c.header()->isVisible());
        Setting::hideInFullscreen.set(false, f.defaults());
        c.runTick();
        QVERIFY(c.header()->isVisible());
    }

    // The quota figures count as on screen while the island shows and the user is at the machine: covered by
    // a fullscreen application, or with the user away, they are not, and input brings them back at the next
    // look; hidden, the idle time is not followed. Where it cannot be known, the user is there.
    void quotaFiguresFollowTheIslandAndTheUser() {
        IslandFixture f("quota");
        Setting::hideInFullscreen.set(true, f.defaults());
        MarluneIslandController& c = f.make();
        const QList<ListedWindow> covering{{1, 4242, QRectF(0, 0, 1440, 900), true}};
        const auto coveredBy = [&](const QList<ListedWindow>& windows) {
            f.windows.change(windows);
            m_clock->advance(1.1);
            c.runTick();
        };
        c.runTick();
        QVERIFY(c.shown());
        QVERIFY(f.codex().quotaFreshness().shown());
        QVERIFY(c.quotaWatch().following()); // again when the idle time could reach the limit
        coveredBy(covering);
        QVERIFY(!c.shown());
        QVERIFY(!f.codex().quotaFreshness().shown());
        QVERIFY(!c.quotaWatch().following());

        // Away: the desktop tells of the next input, and nothing is asked meanwhile.
        f.presence.idle = QuotaWatch::kAwayMs + 1000;
        coveredBy({});
        QVERIFY(c.shown());
        QVERIFY(c.quotaWatch().away());
        QVERIFY(!f.codex().quotaFreshness().shown());
        QVERIFY(f.presence.listener);
        int asked = f.presence.asked;
        QTest::qWait(QuotaWatch::kReturnCheckMs + 500);
        QCOMPARE(f.presence.asked, asked);
        f.presence.input();
        QVERIFY(f.codex().quotaFreshness().shown());
        QVERIFY(!c.quotaWatch().away());
        QVERIFY(c.quotaWatch().following()); // again when the idle time could reach the limit

        // Where the desktop cannot tell of input, the idle time is asked again and again while away.
        f.presence.hears = false;
        coveredBy(covering);
        QVERIFY(!f.presence.listener); // hidden: no longer listened for
        f.presence.idle = QuotaWatch::kAwayMs + 1000;
        coveredBy({});
        QVERIFY(c.quotaWatch().away());
        asked = f.presence.asked;
        f.presence.idle = 40;
        QTRY_VERIFY_WITH_TIMEOUT(f.codex().quotaFreshness().shown(), 10000);
        QVERIFY(f.presence.asked > asked);
        QVERIFY(!c.quotaWatch().away());

        coveredBy(covering);
        f.presence.idle.reset();
        coveredBy({});
        QVERIFY(f.codex().quotaFreshness().shown());
        QVERIFY(!c.quotaWatch().following());
    }

    void fullscreenNeedsTheSetting() {
        IslandFixture f("setting");
        MarluneIslandController& c = f.make();
        f.windows.list = QList<ListedWindow>{{1, 4242, QRectF(0, 0, 1440, 900), true}};
        c.runTick();
        QVERIFY(c.header()->isVisible());
        QCOMPARE(f.windows.reads, 0); // the list is not even read
        QVERIFY(!f.windows.watched);  // nor watched
    }

    // The tick runs only while it has something to do: a tick that finds nothing changed is the last, and what
    // changes what it keeps starts it again (a resize of a window, the panel opening, a drag until its end).
    void tickRunsOnlyWhileNeeded() {
        IslandFixture f("tick");
        Setting::lastGreeting.set(m_clock->now(), f.defaults()); // no greeting on its time
        MarluneIslandController& c = f.make();
        QVERIFY(c.tick().running());
        QVERIFY(settles(c));

        // A window someone else resized: the tick puts it back.
        c.header()->resize(500, 24);
        QVERIFY(c.tick().running());
        QVERIFY(settles(c));
        QCOMPARE(c.header()->geometry(), QRect(53, 0, 1334, 24));

        c.show(false);
        QVERIFY(c.tick().running());
        QVERIFY(settles(c));
        QVERIFY(c.panel()->isVisible());
        const quint64 placed = c.tick().placingTicks();

        // A drag keeps it running until the button comes up.
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        QVERIFY(settles(c));
        IslandDragHandle* handle = handleOf(c.header());
        f.pointer.state = {QPointF(720, 12), Qt::LeftButton};
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFrom(c.header(), QPoint(667, 12)));
        QVERIFY(c.tick().running());
        for (int i = 0; i < 8; ++i)
            c.runTick();
        QVERIFY(c.tick().running());
        f.pointer.state = {QPointF(730, 12), Qt::NoButton};
        QTest::mouseRelease(handle, Qt::LeftButton);
        QVERIFY(settles(c));
        QVERIFY(!c.panel()->dragStart());
        QVERIFY(c.tick().placingTicks() > placed);
    }

    // With "hideInFullscreen" the desktop's windows are watched, not polled: the test runs when they change,
    // and waiting reads nothing. Without the setting a change is not heard.
    void fullscreenFollowsTheDesktop() {
        IslandFixture f("watch");
        Setting::lastGreeting.set(m_clock->now(), f.defaults());
        Setting::hideInFullscreen.set(true, f.defaults());
        MarluneIslandController& c = f.make();
        QVERIFY(f.windows.watched);
        QVERIFY(settles(c));
        const int reads = f.windows.reads;
        QVERIFY(reads > 0); // the first test
        m_clock->advance(5);
        QCoreApplication::processEvents();
        QVERIFY(!c.tick().running());
        QCOMPARE(f.windows.reads, reads);

        f.windows.change(QList<ListedWindow>{{1, 4242, QRectF(0, 0, 1440, 900), true}});
        QVERIFY(c.tick().running());
        c.runTick();
        QVERIFY(!c.shown());
        QVERIFY(settles(c));

        // Two changes within a second: tested once now and once a second after, while the tick runs.
        m_clock->advance(2);
        f.windows.change(QList<ListedWindow>{});
        c.runTick();
        QVERIFY(c.shown());
        f.windows.change(QList<ListedWindow>{{1, 4242, QRectF(0, 0, 1440, 900), true}});
        const int before = f.windows.reads;
        m_clock->advance(0.5);
        c.runTick();
        QVERIFY(c.tick().running());
        QCOMPARE(f.windows.reads, before);
        m_clock->advance(0.6);
        c.runTick();
        QVERIFY(!c.shown());

        Setting::hideInFullscreen.set(false, f.defaults());
        QVERIFY(!f.windows.watched);
        c.runTick();
        QVERIFY(c.shown());
        QVERIFY(settles(c));
        f.windows.change(QList<ListedWindow>{});
        QVERIFY(!c.tick().running());
    }

    // Two reminders show "2 个任务已完成" for 6 s; a third 4 s later keeps the notice up until 6 s after it.
    void completionNotice_data() {
        QTest::addColumn<bool>("third");
        QTest::newRow("two") << false;
        QTest::newRow("a third at 4 s") << true;
    }
    void completionNotice() {
        QFETCH(bool, third);
        IslandFixture f("notice");
        MarluneIslandController& c = f.make();
        f.observer.feed({m_clock->now(), {finished(ids::A, m_t0 + 1), finished(ids::B, m_t0 + 1)}});
        QTRY_VERIFY(c.completionPanel()->isVisible());
        QCOMPARE(c.notice().view()->title(), QStringLiteral("2 个任务已完成"));
        QCOMPARE(c.notice().view()->subtitle(), QStringLiteral("Topic 0a"));
        // The notice hangs 8 below the capsule, centred on the island.
        QCOMPARE(c.completionPanel()->geometry(), QRect(550, 32, 340, 68));

        m_clock->advance(4);
        if (third) {
            f.observer.feed(
                {m_clock->now(),
                 {finished(ids::A, m_t0 + 1), finished(ids::B, m_t0 + 1), finished(ids::C, m_t0 + 5)}});
            // The notice is updated once the observer's change is complete: a fresh 6 s from now.
            QTRY_COMPARE(c.notice().expiry(), std::optional<double>(m_clock->monotonic() + 6));
            QCOMPARE(c.notice().view()->title(), QStringLiteral("3 个任务已完成"));
        }
        m_clock->advance(1.9);
        c.runTick();
        QVERIFY(c.completionPanel()->isVisible());
        m_clock->advance(0.2); // 6.1 s after the first two
        c.runTick();
        QCOMPARE(c.completionPanel()->isVisible(), third);
        if (!third)
            return;
        m_clock->advance(3.8);
        c.runTick();
        QVERIFY(c.completionPanel()->isVisible());
        m_clock->advance(0.2); // 6.1 s after the third
        c.runTick();
        QVERIFY(!c.completionPanel()->isVisible());
    }

    // Beside a page with results the notice covers none of the island's windows: not the body, the rail or the
    // preview with the turn's results (it stood over the list's title and first card), nor the capsule. Once
    // the preview has gone it stands right of the body again.
    void noticeCoversNoIslandWindow() {
        IslandFixture f("beside");
        MarluneIslandController& c = f.make();
        f.observer.feed({m_clock->now(), {finished(ids::A, m_t0 + 1)}});
        QTRY_VERIFY(c.completionPanel()->isVisible());
        // A 500 wide body: the notice's place right of it is the preview's.
        f.state().setWideDetail(false);
        f.state().openTopic(f.codex().tasks().first());
        f.preview.updateArtifacts(oneArtifact(), QStringLiteral("o"));
        c.runTick();
        QVERIFY(f.preview.panel() && f.preview.panel()->isVisible());
        m_clock->advance(1);
        f.observer.feed({m_clock->now(), {finished(ids::A, m_t0 + 1), finished(ids::B, m_t0 + 2)}});
        QTRY_COMPARE(c.notice().view()->title(), QStringLiteral("2 个任务已完成"));
        QVERIFY(c.completionPanel()->isVisible());
        const QRect notice = c.completionPanel()->geometry();
        const QRect capsule(53 + (1334 - 306) / 2, 0, 306, 24);
        for (const QRect& window :
             {c.panel()->geometry(), c.rail()->geometry(), f.preview.panel()->geometry(), capsule})
            QVERIFY2(!notice.intersects(window), qPrintable(QStringLiteral("%1,%2 over %3,%4 %5x%6")
                                                                .arg(notice.x())
                                                                .arg(notice.y())
                                                                .arg(window.x())
                                                                .arg(window.y())
                                                                .arg(window.width())
                                                                .arg(window.height())));
        QVERIFY(QRect(0, 24, 1440, 876).contains(notice));

        // The preview goes (the quota page shows instead of the task): the notice moves back beside the body.
        f.state().setQuotaExpanded(true);
        c.runTick();
        QVERIFY(!f.preview.panel());
        c.runTick();
        QVERIFY(!c.completionPanel()->geometry().intersects(c.panel()->geometry()));
    }

    // Dismissing hides the notice and keeps the reminders; they are not announced again, a new one is.
    void dismissKeepsReminders() {
        IslandFixture f("dismiss");
        MarluneIslandController& c = f.make();
        f.observer.feed({m_clock->now(), {finished(ids::A, m_t0 + 1)}});
        QTRY_VERIFY(c.completionPanel()->isVisible());
        QCOMPARE(c.notice().view()->title(), QStringLiteral("任务已完成"));
        c.notice().view()->dismissButton()->click();
        QVERIFY(!c.completionPanel()->isVisible());
        QCOMPARE(f.codex().completions().pendingCompletions().size(), 1);
        m_clock->advance(3);
        f.observer.feed({m_clock->now(), {finished(ids::A, m_t0 + 1)}});
        QCoreApplication::processEvents();
        QVERIFY(!c.completionPanel()->isVisible());
        f.observer.feed({m_clock->now(), {finished(ids::A, m_t0 + 1), finished(ids::B, m_t0 + 2)}});
        QTRY_VERIFY(c.completionPanel()->isVisible());
    }

    // Opening the first ready reminder opens its task and clears it; a reminder whose task is gone stays.
    void openCompletion() {
        IslandFixture f("open");
        MarluneIslandController& c = f.make();
        f.observer.feed({m_clock->now(), {finished(ids::A, m_t0 + 1)}});
        m_clock->advance(3);
        f.observer.feed({m_clock->now(), {finished(ids::B, m_t0 + 1)}}); // A left the list
        QCoreApplication::processEvents();
        QCOMPARE(f.codex().completions().pendingCompletions().size(), 2);
        c.notice().open(); // B is the only ready one
        QVERIFY(f.state().expanded());
        QCOMPARE(f.state().replyTask()->id, ids::B);
        QCOMPARE(f.codex().completions().pendingCompletions(),
                 (QList<CodexCompletionReminder>{{ids::A, "turn-0a"}}));
        QVERIFY(!c.completionPanel()->isVisible());
        f.state().setExpanded(false);
        c.notice().open(); // A is not ready: its task is missing
        QVERIFY(!f.state().expanded());
        QCOMPARE(f.codex().completions().pendingCompletions().size(), 1);
    }

    // While a dictation runs the notice opens nothing: its button is disabled and open() refuses, so no task
    // page takes the focus the dictation is to fill; idle or showing its result, it opens the task again.
    void completionWaitsForTheDictation() {
        IslandFixture f("dictating");
        MarluneIslandController& c = f.make();
        FakeIslandVoice voice;
        c.setVoice(&voice);
        voice.setPhase(VoicePhase::Recording);
        f.observer.feed({m_clock->now(), {finished(ids::A, m_t0 + 1)}});
        QTRY_VERIFY(c.completionPanel()->isVisible());
        TintedButton* open = c.notice().view()->openButton();
        for (VoicePhase phase : {VoicePhase::Preparing, VoicePhase::Recording, VoicePhase::Transcribing,
                                 VoicePhase::Organizing}) {
            voice.setPhase(phase);
            QVERIFY(!open->isEnabled());
            open->click();
            c.notice().open();
            QVERIFY(!f.state().expanded());
            QVERIFY(c.completionPanel()->isVisible());
            QCOMPARE(f.codex().completions().pendingCompletions().size(), 1);
        }
        voice.setPhase(VoicePhase::Result);
        QVERIFY(open->isEnabled());
        voice.setPhase(VoicePhase::Idle);
        QVERIFY(open->isEnabled());
        open->click();
        QVERIFY(f.state().expanded());
        QCOMPARE(f.state().replyTask()->id, ids::A);
        QVERIFY(f.codex().completions().pendingCompletions().isEmpty());
        c.setVoice(nullptr);
    }

    // A message told in passing shows beside the island for 6 s and then goes, the pointer resting on it or
    // not (it asks nothing and takes no click); a newer one replaces it for a fresh 6 s; beside the completion
    // notice it covers neither that nor the island's windows.
    void messagePasses() {
        IslandFixture f("message");
        MarluneIslandController& c = f.make();
        QVERIFY(!c.messagePanel()->isVisible());
        c.tell(LocalizedText::fromRaw(QStringLiteral("restarted")));
        QVERIFY(c.messagePanel()->isVisible());
        QCOMPARE(c.message().text(), QStringLiteral("restarted"));
        QCOMPARE(c.messagePanel()->geometry(), QRect(550, 32, 340, 68)); // where the completion notice goes
        // The pointer comes to rest on it, and stays.
        QTest::mouseMove(c.messagePanel(), c.messagePanel()->rect().center());
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), c.messagePanel()->mapToGlobal(QPointF(10, 10)));
        QCoreApplication::sendEvent(c.messagePanel(), &enter);
        QTest::mouseClick(c.messagePanel(), Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(c.messagePanel()->isVisible());
        m_clock->advance(3);
        c.tell(LocalizedText::fromRaw(QStringLiteral("restarted again")));
        QCOMPARE(c.message().text(), QStringLiteral("restarted again"));
        m_clock->advance(5.9);
        c.runTick();
        QVERIFY(c.messagePanel()->isVisible());
        m_clock->advance(0.2); // 6.1 s after the second
        c.runTick();
        QVERIFY(!c.messagePanel()->isVisible());
        QVERIFY(!c.message().expiry());

        f.observer.feed({m_clock->now(), {finished(ids::A, m_t0 + 1)}});
        QTRY_VERIFY(c.completionPanel()->isVisible());
        c.tell(LocalizedText::fromRaw(QStringLiteral("restarted")));
        QVERIFY(c.messagePanel()->isVisible());
        QVERIFY(!c.messagePanel()->geometry().intersects(c.completionPanel()->geometry()));
        const QRect capsule(53 + (1334 - 306) / 2, 0, 306, 24);
        QVERIFY(!c.messagePanel()->geometry().intersects(capsule));
        QVERIFY(QRect(0, 24, 1440, 876).contains(c.messagePanel()->geometry()));
        c.updateUIWillShow();
        QVERIFY(!c.messagePanel()->isVisible());
    }

    // The message drawn in the app's colour scheme, whatever the tray's: shots in both languages and schemes.
    void messageShots() {
        IslandFixture f("message-shots");
        MarluneIslandController& c = f.make();
        QDir().mkpath(QStringLiteral(MARLUNE_SCREENSHOT_DIR));
        for (const QString& language : {QStringLiteral("zh-Hans"), QStringLiteral("en")}) {
            L10n::applyPreference(language);
            for (const QString& scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
                MarluneAppearance::apply(scheme);
                c.tell(tx("语音功能已重新启动。历史、词库和快捷键设置保留。"));
                QTRY_COMPARE(colorSchemeOf(c.messagePanel()),
                             scheme == QLatin1String("dark") ? ColorScheme::Dark : ColorScheme::Light);
                QVERIFY(c.messagePanel()->grab().save(
                    QStringLiteral(MARLUNE_SCREENSHOT_DIR "/island-message-%1-%2.png")
                        .arg(language, scheme)));
            }
        }
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        MarluneAppearance::apply(QStringLiteral("system"));
    }

    // Hidden over a fullscreen application no notice shows; what became ready meanwhile shows after.
    void noticeWaitsWhileHidden() {
        IslandFixture f("hidden");
        Setting::hideInFullscreen.set(true, f.defaults());
        MarluneIslandController& c = f.make();
        f.windows.list = QList<ListedWindow>{{1, 4242, QRectF(0, 0, 1440, 900), true}};
        c.runTick();
        QVERIFY(!c.shown());
        f.observer.feed({m_clock->now(), {finished(ids::A, m_t0 + 1)}});
        QCoreApplication::processEvents();
        QVERIFY(!c.completionPanel()->isVisible());
        f.windows.change(QList<ListedWindow>{});
        m_clock->advance(1.1);
        c.runTick();
        QVERIFY(c.completionPanel()->isVisible());
    }

    void shortPress() {
        IslandFixture f("short");
        MarluneIslandController& c = f.make();
        c.shortPress();
        QVERIFY(f.state().expanded());
        QVERIFY(!f.state().replyTask());
        // Each press turns to the island, closing it too: it comes back above a window it stepped aside for.
        const int returned = f.traits.returnedAbove;
        c.shortPress();
        QVERIFY(!f.state().expanded());
        QCOMPARE(f.traits.returnedAbove, returned + 1);
        f.observer.feed({m_clock->now(), {finished(ids::A, m_t0 + 1)}});
        c.shortPress(); // a finished task waits: it opens
        QCOMPARE(f.state().replyTask()->id, ids::A);
    }

    // A reconnect ends the open task's read begun on the old connection (bridge runs of one kind queue, so
    // until it ends no other read would run), then reads Codex again: the snapshot and the project list, and
    // the open task's detail (forced, although one was in flight) and then its progress, into the reader
    // the task page holds.
    void reconnectStopsTheReaderAndReadsTheOpenTaskAgain() {
        using namespace readerfixture;
        const QString never = testsupport::testRoot() + "/never";
        bridgefixture::setScenario({{"--thread " + ids::A, QJsonObject{{"waitForFiles", QJsonArray{never}},
                                                                       {"waitTimeoutMs", 30000}}}});
        IslandFixture f("reconnect");
        MarluneIslandController& c = f.make();
        f.state().openTopic(taskOf(taskJson(ids::A, "finished")));
        const std::shared_ptr<TaskReplyReader> reader = f.state().replyReader();
        QCoro::Task<void> held = reader->refresh(ids::A, std::nullopt, TaskReplyReader::Refresh::Retry);
        QTRY_COMPARE(bridgefixture::runs().size(), 1);
        const qint64 heldPid = bridgefixture::runs().first().value("pid").toInteger();

        bridgefixture::setScenario(
            {{"", QJsonObject{{"stdoutText",
                               QString::fromUtf8(snapshotBytes({m_t0, {taskJson(ids::A, "finished")}}))}}},
             {"--projects", answering(QJsonArray{})},
             {"--thread " + ids::A, answering(QJsonObject{{"detail", detail(ids::A, "t2")}})},
             {"--thread " + ids::A + " --progress",
              answering(QJsonObject{{"progress", progress(ids::A, "t2", "finished")}})},
             {"*", QJsonObject{{"exit", 1}}}});
        QVERIFY(QCoro::waitFor(c.reconnectCodex()));
        f.codex().stop();
        QTRY_VERIFY(held.isReady());
        QTRY_VERIFY(bridgefixture::notRunning(heldPid));

        QVERIFY(reader->detail());
        QCOMPARE(reader->detail()->latestTurnId, QStringLiteral("t2"));
        QVERIFY(reader->progress());
        QCOMPARE(reader->progress()->turnId, QStringLiteral("t2"));
        QVERIFY(!reader->loading());
        const QStringList verbs = verbsRun();
        QVERIFY2(verbs.contains("") && verbs.contains("--projects"), qPrintable(verbs.join(", ")));
        QCOMPARE(verbs.count("--thread " + ids::A), 1);
        QVERIFY2(verbs.indexOf("--thread " + ids::A) < verbs.indexOf("--thread " + ids::A + " --progress"),
                 qPrintable(verbs.join(", ")));
    }

    // Without a task open nothing of a thread is read; the session browser, when open, reads its page again.
    void reconnectReloadsTheBrowser_data() {
        QTest::addColumn<bool>("browsing");
        QTest::newRow("nothing open") << false;
        QTest::newRow("browser open") << true;
    }
    void reconnectReloadsTheBrowser() {
        QFETCH(bool, browsing);
        bridgefixture::setScenario(
            {{"", QJsonObject{{"stdoutText", QString::fromUtf8(snapshotBytes({m_t0}))}}},
             {"--projects", answering(QJsonArray{})},
             {"--browse-chats", answering(QJsonObject{{"threads", QJsonArray{}}})},
             {"*", QJsonObject{{"exit", 1}}}});
        IslandFixture f("reconnect-browser");
        MarluneIslandController& c = f.make();
        if (browsing)
            f.state().browseProject("proj-1");
        QVERIFY(QCoro::waitFor(c.reconnectCodex()));
        f.codex().stop();
        const QStringList verbs = verbsRun();
        QVERIFY2(verbs.contains("--projects"), qPrintable(verbs.join(", ")));
        QCOMPARE(verbs.count("--browse-chats"), browsing ? 1 : 0);
        for (const QString& verb : verbs)
            QVERIFY2(!verb.startsWith("--thread"), qPrintable(verbs.join(", ")));
    }

    // A dictation that starts goes into the reply open in the island only while the panel shows that task
    // and has the keyboard: the task's draft with the range at its end.
    void openReply_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("captures");
        QTest::newRow("task page with the keyboard") << "" << true;
        QTest::newRow("without the keyboard") << "inactive" << false;
        QTest::newRow("collapsed") << "collapsed" << false;
        QTest::newRow("quota page over the task") << "quota" << false;
        QTest::newRow("no task open") << "none" << false;
    }
    void openReply() {
        QFETCH(QString, situation);
        QFETCH(bool, captures);
        IslandFixture f("open-reply");
        MarluneIslandController& c = f.make();
        ReplyDrafts drafts(testsupport::testRoot() + "/drafts-" +
                               QString::number(ObserverFixture::counter()++),
                           QStringLiteral("task-replies.json"));
        QVERIFY(drafts.edit(ids::A, QStringLiteral("回复草稿")));
        if (situation != "none")
            f.state().openTopic(taskOf(taskJson(ids::A, "finished")));
        c.show(situation == "quota");
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        QWidget other; // another window of the application has the keyboard
        if (situation == "inactive") {
            other.show();
            QApplication::setActiveWindow(&other);
            QTRY_VERIFY(!c.panel()->isActiveWindow());
        } else {
            QApplication::setActiveWindow(c.panel());
            QTRY_VERIFY(c.panel()->isActiveWindow());
        }
        if (situation == "collapsed")
            f.state().setExpanded(false);
        const std::optional<ReplyCapture> capture = c.openReply(drafts);
        QCOMPARE(capture.has_value(), captures);
        if (!capture)
            return;
        QCOMPARE(capture->draft.id, ids::A);
        QCOMPARE(capture->draft.text, QStringLiteral("回复草稿"));
        QCOMPARE(capture->location, 4);
        QCOMPARE(capture->length, 0);
    }

    // The greeting shows for 4 s when the last one is more than 6 hours ago.
    void greeting_data() {
        QTest::addColumn<double>("hoursAgo"); // negative: never greeted
        QTest::addColumn<bool>("greets");
        QTest::newRow("never") << -1.0 << true;
        QTest::newRow("5 hours ago") << 5.0 << false;
        QTest::newRow("exactly 6 hours ago") << 6.0 << false;
        QTest::newRow("7 hours ago") << 7.0 << true;
    }
    void greeting() {
        QFETCH(double, hoursAgo);
        QFETCH(bool, greets);
        IslandFixture f("greeting");
        const double last = m_clock->now() - hoursAgo * 3600;
        if (hoursAgo >= 0)
            Setting::lastGreeting.set(last, f.defaults());
        MarluneIslandController& c = f.make();
        QCOMPARE(f.state().greeting(), greets);
        QCOMPARE(Setting::lastGreeting.value(f.defaults()),
                 greets ? m_clock->now() : (hoursAgo >= 0 ? last : 0));
        if (!greets)
            return;
        m_clock->advance(3.9);
        c.runTick();
        QVERIFY(f.state().greeting());
        m_clock->advance(0.2);
        c.runTick();
        QVERIFY(!f.state().greeting());
    }

    // A drag from the capsule to the other screen, moved by the island itself (no window manager moves it
    // here): the screen is stored and the island snaps to the top of it. A click without moving stores
    // nothing and re-places the island.
    void dragToTheOtherScreen() {
        IslandFixture f("drag");
        MarluneIslandController& c = f.make();
        QWidget* header = c.header();
        QVERIFY(QTest::qWaitForWindowExposed(header)); // its view laid out
        IslandDragHandle* handle = handleOf(header);
        QCOMPARE(handle->geometry(), QRect(667 - 153, 0, 306, 24)); // the capsule
        f.pointer.state = {QPointF(720, 12), Qt::LeftButton};
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFrom(header, QPoint(667, 12)));
        QVERIFY(c.panel()->dragStart());
        QVERIFY(c.panel()->ownMoveRunning());
        dragTo(handle, QPoint(2000, 500));
        QCOMPARE(header->geometry().topLeft(), QPoint(53 + 2000 - 720, 500 - 12));
        c.runTick(); // the panel follows
        QCOMPARE(c.panel()->geometry().topLeft() - header->geometry().topLeft(), QPoint(304 - 53, 36));
        f.pointer.state = {QPointF(2000, 500), Qt::NoButton};
        QTest::mouseRelease(handle, Qt::LeftButton);
        QVERIFY(!c.panel()->ownMoveRunning());
        c.runTick();
        QVERIFY(!c.panel()->dragStart());
        QCOMPARE(Setting::displayID.value(f.defaults()), QStringLiteral("EDID-B"));
        QCOMPARE(header->geometry(), QRect(1452, 0, 1256, 24));

        // A click without a move: nothing stored, the island placed again.
        QTRY_COMPARE(handle->geometry(), QRect(628 - 153, 0, 306, 24));
        f.pointer.state = {QPointF(2080, 12), Qt::LeftButton};
        QTest::mousePress(handle, Qt::LeftButton);
        f.pointer.state = {QPointF(2082, 12), Qt::NoButton};
        QTest::mouseRelease(handle, Qt::LeftButton);
        c.runTick();
        QVERIFY(!c.panel()->dragStart());
        QCOMPARE(Setting::displayID.value(f.defaults()), QStringLiteral("EDID-B"));
        QCOMPARE(header->geometry(), QRect(1452, 0, 1256, 24));
    }

    // The island open on a session's page with a PDF in the preview, no session running: a turn that starts
    // on another session (which becomes the followed, selected one) replaces neither the page nor the preview;
    // they stay until the user leaves them.
    void openPageAndPreviewStayWhileAnotherSessionStarts() {
        IslandFixture f("open-page-preview");
        MarluneIslandController& c = f.make();
        InstalledViews views(f, c);
        const QJsonObject earlier = finished(ids::A, m_t0 - 500);
        f.observer.feed({m_clock->now(), {earlier}});
        c.show(false);
        c.runTick();
        QCOMPARE(f.state().replyTask()->id, ids::A);
        const QString pdf = testsupport::testRoot() + "/report.pdf";
        testsupport::writeAll(pdf, "%PDF-1.4\n%%EOF\n");
        f.preview.show(*ReplyResource::make(QUrl::fromLocalFile(pdf), QString(), QString(), false));
        c.runTick();
        QVERIFY(f.preview.panel() && f.preview.panel()->isVisible());

        m_clock->setNow(m_t0 + 3);
        f.observer.feed({m_clock->now(), {earlier, taskJson(ids::B, "working", {{"startedAt", m_t0 + 2}})}});
        QCOMPARE(f.codex().followedTopics().topics().selectedID, std::optional<QString>(ids::B));
        // A few of the island's ticks (a running session keeps it ticking).
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            c.runTick();
        }
        QCOMPARE(f.state().replyTask()->id, ids::A);
        QVERIFY(f.preview.panel() && f.preview.panel()->isVisible());
        QCOMPARE(f.preview.resource()->url, QUrl::fromLocalFile(pdf));
    }

    // The preview stands 12 right of the body on the island's screen, counts as an island window, closes
    // when the panel collapses or leaves the task, comes back with the list while a task is open; a drag
    // begun in it moves the island with it and does not re-place it.
    void previewFollowsTheIsland() {
        IslandFixture f("preview");
        MarluneIslandController& c = f.make();
        QCOMPARE(f.preview.anchor(), c.panel());
        f.observer.feed({m_clock->now(), {finished(ids::A, m_t0 + 1)}});
        QCoreApplication::processEvents();
        f.state().openTopic(f.codex().tasks().first());
        c.runTick();
        QCOMPARE(f.preview.anchoring().screen->displayID, QStringLiteral("EDID-A"));
        QCOMPARE(f.preview.anchoring().contentWidth, f.state().bodyWidth());
        QCOMPARE(f.preview.anchoring().contentFrame, std::nullopt); // island mode

        f.preview.updateArtifacts(oneArtifact(), QStringLiteral("reader:thread:turn"));
        ResultPreviewPanel* preview = f.preview.panel();
        QVERIFY(preview && preview->isVisible());
        QCOMPARE(preview->dragTarget(), c.panel());
        QCOMPARE(preview->geometry().left(), c.panel()->geometry().right() + 1 + 12);
        QCOMPARE(preview->geometry().top(), c.panel()->geometry().top());
        QTest::mouseClick(preview, Qt::LeftButton, {}, QPoint(100, 100));
        QVERIFY(f.state().expanded()); // a click in the preview keeps the panel open

        // A drag begun in the preview moves the island but leaves the preview where the user holds it.
        const QRect placed = preview->geometry();
        f.pointer.state = {QPointF(placed.topLeft() + QPoint(100, 5)), Qt::LeftButton};
        QTest::mousePress(handleOf(preview), Qt::LeftButton, {}, QPoint(100, 5));
        QCOMPARE(c.panel()->dragSource(), preview);
        const QPoint island = c.panel()->geometry().topLeft();
        dragTo(handleOf(preview), placed.topLeft() + QPoint(300, 205));
        c.runTick();
        QCOMPARE(preview->geometry(),
                 placed.translated(200, 200)); // where the pointer took it, not re-placed
        QCOMPARE(c.panel()->geometry().topLeft(), island + QPoint(200, 200));
        f.pointer.state = {QPointF(placed.topLeft() + QPoint(300, 205)), Qt::NoButton};
        QTest::mouseRelease(handleOf(preview), Qt::LeftButton);
        c.runTick();
        QVERIFY(!c.panel()->dragStart());

        f.state().setQuotaExpanded(true);
        c.runTick();
        QVERIFY(!f.preview.panel());
        f.state().setQuotaExpanded(false);
        c.runTick();
        QVERIFY(f.preview.panel() && f.preview.panel()->isVisible());
        QCOMPARE(f.preview.artifacts(), oneArtifact());

        f.state().setExpanded(false);
        c.runTick();
        QVERIFY(!f.preview.panel());
        c.runTick();
        QVERIFY(!f.preview.panel()); // not brought back while collapsed
        c.updateUIWillShow();
        QVERIFY(!f.preview.panel());
    }

    // Floating on a narrow screen, the preview cannot stand beside the panel and its side rail: the rail
    // shortens to leave it room below, by the island's rule; without a preview the rail takes the viewport.
    void floatingRailLeavesRoomForThePreview() {
        IslandFixture f("rail", {{QRect(0, 0, 950, 900), QRect(0, 24, 950, 876), QStringLiteral("EDID-A")}});
        Setting::windowMode.set(Setting::kFloatingWindowMode, f.defaults());
        MarluneIslandController& c = f.make();
        f.observer.feed({m_clock->now(), {finished(ids::A, m_t0 + 1)}});
        QCoreApplication::processEvents();
        f.state().setWideDetail(false); // a 500 wide body and the side rail fit, the preview beside them not
        f.state().openTopic(f.codex().tasks().first());
        c.runTick();
        QCOMPARE(f.state().sideRailWidth(), 217.0);
        const double viewport = f.state().floatingViewportHeight();
        QCOMPARE(f.state().floatingRailHeight(), viewport);
        QCOMPARE(f.preview.anchoring().contentFrame, std::optional<QRectF>(c.placement().frameOf(c.panel())));

        f.preview.updateArtifacts(oneArtifact(), QStringLiteral("o"));
        c.runTick();
        const QRectF panel = c.placement().frameOf(c.panel());
        const double a =
            std::max(c.placement().selectedScreen()->visibleFrame.bottom() - panel.top() - 24, 1.0);
        const double expected = std::min(std::max(a - std::min(a / 2, 440.0), 120.0), viewport);
        QCOMPARE(f.state().floatingRailHeight(), expected);
        QVERIFY(expected < viewport);
    }

    // In floating mode the drop is stored as the screen of larger overlap and fractions of its area.
    // The collapsed island holds only its header: the body's content and the rail's rows are built as the panel
    // opens, before the windows are placed, so the first placement already has the heights they measured. A
    // collapsed island builds no page for the thread that becomes its recent topic until it opens again.
    void viewsAreBuiltAsThePanelOpens() {
        IslandFixture f("built-on-open");
        MarluneIslandController& c = f.make();
        InstalledViews views(f, c);
        const QJsonObject a = finished(ids::A, m_t0 - 500);
        const QJsonObject b = finished(ids::B, m_t0 - 400);
        f.observer.feed({m_clock->now(), {a, b}});
        QCoreApplication::processEvents();
        auto* body = qobject_cast<MarluneIslandView*>(c.content());
        auto* rail = qobject_cast<MarluneIslandView*>(c.railContent());
        QVERIFY(body && rail);
        QVERIFY(f.state().replyTask());
        QVERIFY(!body->expandedContent());
        QVERIFY(rail->topicRail()->rows().isEmpty());

        c.show(false);
        ExpandedContent* content = body->expandedContent();
        QVERIFY(content && content->taskPage() && content->taskPage() == content->currentPage());
        QCOMPARE(rail->topicRail()->rows().size(), 2);
        const QRect panel = c.panel()->geometry();
        const QRect railFrame = c.rail()->geometry();
        QCOMPARE(panel.height(), int(f.state().contentHeight()));
        QCOMPARE(railFrame.height(), int(f.state().topicHeight()));
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            c.runTick();
        }
        QCOMPARE(c.panel()->geometry(), panel);
        QCOMPARE(c.rail()->geometry(), railFrame);

        c.state().setExpanded(false);
        m_clock->setNow(m_t0 + 3);
        f.observer.feed({m_clock->now(), {a, b, taskJson(ids::C, "working", {{"startedAt", m_t0 + 2}})}});
        QCOMPARE(f.state().replyTask()->id, ids::C);
        QTRY_VERIFY_WITH_TIMEOUT(!content->taskPage(), 5000); // A's page, dropped later
        QCOMPARE(rail->topicRail()->rows().size(), 2); // kept from the last opening, not brought up to date
        c.show(false);
        QVERIFY(content->taskPage());
        QCOMPARE(testsupport::named<ClampedText>(content->taskPage(), TaskTitleRow::kTitleName)->text(),
                 f.codex().task(ids::C)->name);
        QCOMPARE(rail->topicRail()->rows().size(), 3);
    }

    void floatingDropIsStored() {
        IslandFixture f("drop");
        Setting::windowMode.set(Setting::kFloatingWindowMode, f.defaults());
        MarluneIslandController& c = f.make();
        QWidget* header = c.header();
        QVERIFY(QTest::qWaitForWindowExposed(header));
        IslandDragHandle* handle = handleOf(header);
        const QRect start = header->geometry();
        f.pointer.state = {QPointF(start.center()), Qt::LeftButton};
        QTest::mousePress(handle, Qt::LeftButton);
        dragTo(handle, start.center() + QPoint(1500, -300));
        QCOMPARE(header->geometry().topLeft(), start.topLeft() + QPoint(1500, -300));
        f.pointer.state = {QPointF(start.center() + QPoint(1500, -300)), Qt::NoButton};
        QTest::mouseRelease(handle, Qt::LeftButton);
        c.runTick();
        QCOMPARE(Setting::floatingDisplayID.value(f.defaults()), QStringLiteral("EDID-B"));
        // Dropped at x 2060 of the area 1452…2708 (slack 936), its bottom at 588 of 12…1012 (slack 956).
        QCOMPARE(Setting::floatingPositionX.value(f.defaults()), (2060.0 - 1452) / 936);
        QCOMPARE(Setting::floatingPositionY.value(f.defaults()), (1012.0 - 588) / 956);
        QCOMPARE(header->geometry(), start.translated(1500, -300));
    }
};

QTEST_MAIN(TestIslandController)
#include "test_island_controller.moc"
