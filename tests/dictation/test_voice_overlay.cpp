// The dictation overlay: its size, the screen and the frame it takes, when it shows and hides.
#include "DictationFixture.h"

#include "dictation/VoiceOverlayController.h"
#include "dictation/VoicePanel.h"
#include "dictation/VoiceTextBlock.h"
#include "fakes/FakeMotionPreference.h"
#include "fakes/FakePointerMonitor.h"
#include "fakes/FakeScreenModel.h"
#include "fakes/FakeWindowShape.h"
#include "fakes/FakeWindowTraits.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneTypography.h"
#include "ui/PassiveNoticePanel.h"
#include "ui/TintedButton.h"

#include <QFontMetricsF>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <cmath>
#include <functional>

namespace {

using Drive = std::function<void(DictationWorld&)>;

// The text block the panel needs for a text: measured as the overlay measures it, then scaled and clamped.
double measured(const QString& text, double width, bool large) {
    return QFontMetricsF(marluneFont(large ? 15 : 14))
        .boundingRect(QRectF(0, 0, std::max(width - 28, 0.0), 1000),
                      Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text)
        .height();
}

// Counts what the overlay does to its window: shows, and geometry changes once it is visible.
class WindowCounter : public QObject {
public:
    explicit WindowCounter(QWidget* window) { window->installEventFilter(this); }
    int shows = 0;
    int geometry = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show)
            ++shows;
        else if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            ++geometry;
        return false;
    }
};

// An overlay over a real controller, on two fake screens given as Qt reports them: A (1440 × 900, a 40 high
// panel at the bottom) and B to its right (1920 × 1080, its visible area 30 from the top).
struct OverlayWorld : DictationWorld {
    static QList<FakeScreenModel::Screen> twoScreens() {
        return {{QRect(0, 0, 1440, 900), QRect(0, 0, 1440, 860), QStringLiteral("A")},
                {QRect(1440, 0, 1920, 1080), QRect(1440, 30, 1920, 1050), QStringLiteral("B")}};
    }
    FakeScreenModel screens{twoScreens()};
    FakePointerMonitor pointer;
    FakeWindowTraits traits;
    FakeWindowShape shape;
    FakeMotionPreference motion{true};
    std::unique_ptr<VoiceOverlayController> overlay;

    OverlayWorld() {
        pointer.state.position = QPointF(2000, 500);
        overlay = std::make_unique<VoiceOverlayController>(VoiceOverlayController::Services{
            c(), *local, *relay.defaults, screens, pointer, traits, shape, &motion});
    }
    ~OverlayWorld() { overlay.reset(); }
    PassiveNoticePanel& panel() { return *overlay->panel(); }
    QSizeF expectedSize(double available) {
        return VoiceOverlayController::size(c(), *local, *relay.defaults, available);
    }
};

} // namespace

Q_DECLARE_METATYPE(Drive)

class TestVoiceOverlay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // The size of every shown state, against the same measurement: the width capped at 420 (and never above
    // the room), the text block clamped to 24…80 (result 24…180), +62, +100 in the result, +36 with candidates.
    void sizeTable_data() {
        QTest::addColumn<VoicePhase>("phase");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("candidates");
        QTest::addColumn<bool>("large");
        QTest::addColumn<double>("available");
        QTest::addColumn<QSizeF>("expected"); // empty: from the measurement
        const QString longText = QStringLiteral("这是一段很长的口述文字，").repeated(200);
        const QString middle = QStringLiteral("两行左右的口述文字，").repeated(3);
        QTest::newRow("short, floor")
            << VoicePhase::Recording << "ok" << false << true << 1000.0 << QSizeF(420, 86);
        QTest::newRow("short result")
            << VoicePhase::Result << "ok" << false << true << 1000.0 << QSizeF(420, 186);
        QTest::newRow("candidates") << VoicePhase::Recording << "ok" << true << true << 1000.0
                                    << QSizeF(420, 122);
        QTest::newRow("result with candidates")
            << VoicePhase::Result << "ok" << true << true << 1000.0 << QSizeF(420, 222);
        QTest::newRow("long, cap") << VoicePhase::Transcribing << longText << false << true << 1000.0
                                   << QSizeF(420, 142);
        QTest::newRow("long result, cap")
            << VoicePhase::Result << longText << true << true << 1000.0 << QSizeF(420, 378);
        QTest::newRow("middle, large")
            << VoicePhase::Recording << middle << false << true << 1000.0 << QSizeF();
        QTest::newRow("middle, small")
            << VoicePhase::Recording << middle << false << false << 1000.0 << QSizeF();
        QTest::newRow("middle result") << VoicePhase::Result << middle << false << true << 1000.0 << QSizeF();
        QTest::newRow("narrow frame")
            << VoicePhase::Recording << middle << false << true << 120.0 << QSizeF();
        QTest::newRow("narrower than the margins")
            << VoicePhase::Recording << "ok" << false << true << 20.0 << QSizeF();
    }
    void sizeTable() {
        QFETCH(VoicePhase, phase);
        QFETCH(QString, text);
        QFETCH(bool, candidates);
        QFETCH(bool, large);
        QFETCH(double, available);
        QFETCH(QSizeF, expected);
        const double width = std::min(available, 420.0);
        if (expected.isEmpty()) {
            const double block = std::clamp(std::ceil(measured(text, width, large) * 1.3), 24.0,
                                            phase == VoicePhase::Result ? 180.0 : 80.0);
            // The measured rows lie between the clamps, so the clamps do not hide a wrong measurement.
            if (QByteArray(QTest::currentDataTag()).startsWith("middle"))
                QVERIFY(block > 24 && block < 80);
            expected =
                QSizeF(width, block + 62 + (phase == VoicePhase::Result ? 100 : 0) + (candidates ? 36 : 0));
        }
        const VoicePanelShown shown{phase, text, candidates, large};
        QCOMPARE(VoiceOverlayController::size(shown, available), expected);
    }

    // A result's body under its text: a recognised text has the message line and the actions (+100); a refusal's
    // or failure's message has only its row of actions (+39), or nothing at all.
    void resultBodySize_data() {
        QTest::addColumn<bool>("recognised");
        QTest::addColumn<bool>("actions");
        QTest::addColumn<double>("height");
        QTest::newRow("recognised") << true << true << 186.0;
        QTest::newRow("a message with its way forward") << false << true << 125.0;
        QTest::newRow("a message alone") << false << false << 86.0;
    }
    void resultBodySize() {
        QFETCH(bool, recognised);
        QFETCH(bool, actions);
        QFETCH(double, height);
        VoicePanelShown shown{VoicePhase::Result, QStringLiteral("ok"), false, true};
        shown.recognised = recognised;
        shown.actions = actions;
        QCOMPARE(VoiceOverlayController::size(shown, 1000), QSizeF(420, height));
        // Outside the result there is no body at all.
        shown.phase = VoicePhase::Recording;
        QCOMPARE(VoiceOverlayController::size(shown, 1000), QSizeF(420, 86));
    }

    // What the size reads of the world: "largeIslandFont" absent or not a bool is large, false is small; an
    // empty text measures the message; a pending candidate adds the term row.
    void shownState() {
        DictationWorld w;
        const QString middle = QStringLiteral("两行左右的口述文字，").repeated(3);
        w.c().setText(middle);
        const auto large = [&w] { return VoicePanelShown::of(w.c(), *w.local, *w.relay.defaults).largeFont; };
        QVERIFY(large());
        w.relay.defaults->setValue(Setting::largeIslandFont.key(), QStringLiteral("no"));
        QVERIFY(large());
        Setting::largeIslandFont.set(false, *w.relay.defaults);
        QVERIFY(!large());
        QCOMPARE(VoicePanelShown::of(w.c(), *w.local, *w.relay.defaults).text, middle);
        QCOMPARE(VoiceOverlayController::size(w.c(), *w.local, *w.relay.defaults, 500),
                 VoiceOverlayController::size(VoicePanelShown{VoicePhase::Idle, middle, false, false}, 500));

        QVERIFY(w.record());
        w.c().setText(QString());
        QVERIFY(!w.c().messageText().displayString().isEmpty());
        QCOMPARE(VoicePanelShown::of(w.c(), *w.local, *w.relay.defaults).text,
                 w.c().messageText().displayString());
        QVERIFY(!VoicePanelShown::of(w.c(), *w.local, *w.relay.defaults).candidates);
        QCoro::waitFor(w.local->discover({QStringLiteral("Qwerty")}));
        QVERIFY(VoicePanelShown::of(w.c(), *w.local, *w.relay.defaults).candidates);
        w.c().cancel();
    }

    // Nothing at construction; shown with the first change on the screen under the pointer, centred 24 above
    // its visible bottom; kept there while visible, also when the pointer moves; re-picked when its screen
    // goes; hidden at the end of the dictation, and the pointer's screen picked anew the next time.
    void placement() {
        OverlayWorld w;
        QVERIFY(w.panel().isHidden());
        QVERIFY(!w.overlay->screenID());
        QVERIFY(w.record());
        QVERIFY(w.panel().isVisible());
        QCOMPARE(w.overlay->screenID(), QStringLiteral("B"));
        const QSizeF size = w.expectedSize(1920 - 24);
        QCOMPARE(w.panel().geometry().size(), size.toSize());
        QCOMPARE(w.panel().geometry().center().x(), 1440 + 960 - 1);
        QCOMPARE(w.panel().geometry().bottom() + 1, 1080 - 24);
        QVERIFY(w.traits.prepared.value(&w.panel())); // passive: never takes focus

        w.pointer.state.position = QPointF(100, 100);
        w.c().setText(QStringLiteral("more"));
        QCOMPARE(w.overlay->screenID(), QStringLiteral("B"));

        w.screens.set({{QRect(0, 0, 1440, 900), QRect(0, 0, 1440, 860), QStringLiteral("A")}});
        QCOMPARE(w.overlay->screenID(), QStringLiteral("A"));
        QCOMPARE(w.panel().geometry().center().x(), 720 - 1);
        QCOMPARE(w.panel().geometry().bottom() + 1, 860 - 24);

        w.c().cancel();
        QTRY_COMPARE(w.c().phase(), VoicePhase::Idle);
        QVERIFY(w.panel().isHidden());
        QVERIFY(!w.overlay->screenID());

        // The pointer on no screen: the first (primary) one.
        w.screens.set(OverlayWorld::twoScreens());
        w.pointer.state.position = QPointF(-500, -500);
        QVERIFY(w.record());
        QCOMPARE(w.overlay->screenID(), QStringLiteral("A"));
        w.c().cancel();
    }

    // Where a waiting result goes beside a window of the app: its usual place when clear, else below, above,
    // right of or left of the window, on the visible part of the screen; nowhere without room.
    void besideAWindow_data() {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QRect>("expected"); // empty: none
        const QRect usual(500, 600, 400, 200);
        QTest::newRow("clear of it") << QRect(0, 0, 300, 300) << usual;
        QTest::newRow("below it") << QRect(400, 100, 600, 550) << QRect(500, 662, 400, 200);
        QTest::newRow("above it") << QRect(400, 500, 600, 480) << QRect(500, 288, 400, 200);
        QTest::newRow("right of it") << QRect(100, 100, 600, 880) << QRect(712, 600, 400, 200);
        QTest::newRow("left of it") << QRect(450, 100, 900, 880) << QRect(38, 600, 400, 200);
        QTest::newRow("no room") << QRect(100, 50, 1200, 940) << QRect();
    }
    void besideAWindow() {
        QFETCH(QRect, window);
        QFETCH(QRect, expected);
        const std::optional<QRect> place =
            VoiceOverlayController::beside(QRect(500, 600, 400, 200), window, QRect(0, 0, 1400, 1000));
        QCOMPARE(place.value_or(QRect()), expected);
    }

    // A waiting result steps aside from the app's window the user is in (the settings window), hides while
    // there is no room beside it, and comes back to its place when the user leaves that window.
    void resultStepsAsideFromTheUsersWindow() {
        OverlayWorld w;
        w.finals({QStringLiteral("said words")});
        QVERIFY(w.dictate());
        QVERIFY(w.panel().isVisible());
        const QRect usual = w.panel().geometry();
        QCOMPARE(usual.bottom() + 1, 1080 - 24);

        QWidget settings;
        settings.setObjectName(QStringLiteral("settings-window"));
        settings.setGeometry(1440 + 560, 400, 800, 660); // over the panel's place on screen B
        settings.show();
        settings.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &settings);
        QTRY_VERIFY(!w.panel().geometry().intersects(settings.frameGeometry()));
        QVERIFY(w.panel().isVisible());
        QCOMPARE(w.panel().geometry().bottom() + 1, settings.frameGeometry().top() - 12); // above it

        settings.setGeometry(1440, 30, 1920, 1050); // the whole screen: no room
        QTRY_VERIFY(w.panel().isHidden());
        QCOMPARE(w.c().phase(), VoicePhase::Result); // only out of the way, not dismissed

        settings.hide();
        QTRY_VERIFY(w.panel().isVisible());
        QCOMPARE(w.panel().geometry(), usual);
    }

    // A waiting result keeps its place once shown: stepped aside from the settings window, it stays there when
    // the user goes to another window (the one to fill) and when the settings window goes, so a click aimed at
    // its buttons finds them; it still steps aside when that window comes over it.
    void resultKeepsItsPlace() {
        OverlayWorld w;
        w.finals({QStringLiteral("said words")});
        QVERIFY(w.dictate());
        QWidget settings;
        settings.setGeometry(1440 + 560, 400, 800, 660); // over the panel's place on screen B
        settings.show();
        settings.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &settings);
        QTRY_VERIFY(!w.panel().geometry().intersects(settings.frameGeometry()));
        const QRect aside = w.panel().geometry();

        QWidget other; // the application the text goes into
        other.setGeometry(0, 0, 600, 400);
        other.show();
        other.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &other);
        w.overlay->update(); // placed again, as any change of the result does
        QCOMPARE(w.panel().geometry(), aside);
        other.hide();
        QTRY_VERIFY(QApplication::activeWindow() != &other);
        QCOMPARE(w.panel().geometry(), aside);
        settings.hide();
        QCoreApplication::processEvents();
        QCOMPARE(w.panel().geometry(), aside);
        QVERIFY(w.panel().isVisible());

        // The settings window over it again: it steps aside from there.
        settings.setGeometry(aside.adjusted(-100, -100, 100, 100));
        settings.show();
        settings.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &settings);
        QTRY_VERIFY(!w.panel().geometry().intersects(settings.frameGeometry()));
        QVERIFY(w.panel().isVisible());

        // A new dictation starts from the usual place.
        settings.hide();
        w.c().dismissResult();
        QVERIFY(w.panel().isHidden());
        QVERIFY(w.record());
        QCOMPARE(w.panel().geometry().bottom() + 1, 1080 - 24);
        w.c().cancel();
    }

    // Floating mode hides it at once; back in island mode it shows again.
    void floatingModeHides() {
        OverlayWorld w;
        QVERIFY(w.record());
        QVERIFY(w.panel().isVisible());
        Setting::windowMode.set(Setting::kFloatingWindowMode, *w.relay.defaults);
        QVERIFY(w.panel().isHidden());
        QVERIFY(!w.overlay->screenID());
        Setting::windowMode.set(QStringLiteral("island"), *w.relay.defaults);
        QVERIFY(w.panel().isVisible());
        w.c().cancel();
    }

    // A confirmed fill into another application's field hides the overlay though the phase is still result;
    // a result that stays (nothing captured) keeps it.
    void confirmedFillHides() {
        OverlayWorld w;
        w.field->text = QStringLiteral("ab \nend");
        w.field->caret = 3;
        w.keys.onPaste = [&w] {
            w.board.fetch();
            QString text = *w.field->text;
            text.insert(w.field->caret, w.board.text);
            w.field->text = text;
        };
        w.finals({QStringLiteral("filled words")});
        QVERIFY(w.record(w.c().captureInput()));
        w.c().finish();
        QVERIFY(w.settle());
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        QVERIFY(w.c().filled());
        QVERIFY(w.panel().isHidden());

        w.finals({QStringLiteral("kept words")});
        QVERIFY(w.dictate());
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        QVERIFY(!w.c().filled());
        QVERIFY(w.panel().isVisible());
        QCOMPARE(w.panel().geometry().size(), w.expectedSize(1920 - 24).toSize());
    }

    // A line of text fits the text area the size gives it, in both languages: no scroll bar (its arrows showed
    // for one English line); a text of many lines scrolls.
    void oneLineNeedsNoScrollBar_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("line");
        QTest::newRow("English") << QStringLiteral("en") << QStringLiteral("Hello there");
        QTest::newRow("Chinese") << QStringLiteral("zh-Hans") << QStringLiteral("你好，世界");
    }
    void oneLineNeedsNoScrollBar() {
        QFETCH(QString, language);
        QFETCH(QString, line);
        L10n::applyPreference(language);
        OverlayWorld w;
        QVERIFY(w.record());
        QScrollBar* bar = w.overlay->content()->scrollView()->verticalScrollBar();
        const auto laidOut = [] {
            for (int pass = 0; pass < 4; ++pass)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        };
        w.c().setText(line);
        laidOut();
        QCOMPARE(bar->maximum(), 0);
        QVERIFY(!bar->isVisible());
        const QString renders = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
        QDir().mkpath(renders);
        QVERIFY(
            w.panel().grab().save(renders + QStringLiteral("/voice-overlay-one-line-%1.png").arg(language)));
        w.c().setText(QStringLiteral("%1 ").arg(line).repeated(40));
        laidOut();
        QVERIFY(bar->maximum() > 0);
        w.c().cancel();
        L10n::applyPreference(QStringLiteral("zh-Hans"));
    }

    // A refusal or failure shows all of itself and no more, in both languages: its message without a scroll bar,
    // its way forward (the voice settings) whole inside the panel, no empty room under the lowest of them; a
    // recognised text keeps the room of its message line and actions, none of them squeezed.
    void resultFitsItsContent_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Drive>("drive");
        QTest::addColumn<bool>("recognised");
        const Drive noModels = [](DictationWorld& w) {
            w.models.isReady = false;
            w.c().begin({});
        };
        const Drive damaged = [](DictationWorld& w) {
            w.models.isReady = false;
            w.models.damaged = QStringLiteral("encoder-epoch-99-avg-1.int8.onnx");
            w.c().begin({});
        };
        const Drive noMicrophone = [](DictationWorld& w) {
            w.audio.list = QList<AudioDevice>{};
            w.c().begin({});
        };
        const Drive interrupted = [](DictationWorld& w) {
            QVERIFY(w.record());
            w.c().interrupt(QStringLiteral("stopped"));
        };
        const Drive wentWithText = [](DictationWorld& w) {
            w.models.folder = w.scenario(
                QJsonObject{{QStringLiteral("partial"),
                             QJsonObject{{QStringLiteral("texts"), QJsonArray{QStringLiteral("你好")}}}}});
            QVERIFY(w.record());
            recordingOf(w.c()).partialTick();
            QTRY_COMPARE(w.c().text(), QStringLiteral("你好"));
            w.audio.list = QList<AudioDevice>{};
            w.audio.changeDevices();
        };
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
            const QByteArray tag = language.toUtf8() + ": ";
            QTest::newRow(tag + "no models") << language << noModels << false;
            QTest::newRow(tag + "a damaged model file") << language << damaged << false;
            QTest::newRow(tag + "no microphone") << language << noMicrophone << false;
            QTest::newRow(tag + "interrupted, nothing heard") << language << interrupted << false;
            QTest::newRow(tag + "the microphone went after a text") << language << wentWithText << true;
        }
    }
    void resultFitsItsContent() {
        QFETCH(QString, language);
        QFETCH(Drive, drive);
        QFETCH(bool, recognised);
        L10n::applyPreference(language);
        OverlayWorld w;
        drive(w);
        QTRY_COMPARE(w.c().phase(), VoicePhase::Result);
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        VoicePanel& content = *w.overlay->content();
        QCOMPARE(w.panel().geometry().size(), w.expectedSize(1920 - 24).toSize());
        QTRY_COMPARE(content.scrollView()->verticalScrollBar()->maximum(), 0);

        const QRect inside = w.panel().rect().marginsRemoved(QMargins(12, 12, 12, 12));
        int lowest = content.textBlock()->mapTo(&w.panel(), QPoint(0, content.textBlock()->height())).y();
        for (TintedButton* button :
             {content.copyButton(), content.rawButton(), content.settingsButton(), content.fillButton()}) {
            if (!button->isVisibleTo(&content))
                continue;
            const QRect at(button->mapTo(&w.panel(), QPoint(0, 0)), button->size());
            QVERIFY2(inside.contains(at), qPrintable(button->objectName()));
            QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->objectName()));
            lowest = std::max(lowest, at.bottom() + 1);
        }
        if (!recognised) {
            QVERIFY(w.panel().height() < VoiceOverlayController::kMaxWidth / 2);
            // The margin and what the text block's measure keeps spare, no more.
            QVERIFY2(w.panel().height() - lowest <= 12 + 12,
                     qPrintable(QStringLiteral("%1 below the content").arg(w.panel().height() - lowest)));
        }
        const QString renders = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
        QDir().mkpath(renders);
        QString name = QString::fromUtf8(QTest::currentDataTag());
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z-]+")), QStringLiteral("-"));
        QVERIFY(w.panel().grab().save(renders + QStringLiteral("/voice-result-%1.png").arg(name)));
        L10n::applyPreference(QStringLiteral("zh-Hans"));
    }

    // The frame is set only when it changes and the panel shown only when hidden: a new level or an equal-sized
    // text changes nothing; a taller text moves the frame; a term candidate grows it by the row.
    void frameSetOnlyWhenNeeded() {
        OverlayWorld w;
        WindowCounter counter(&w.panel());
        QVERIFY(w.record());
        QCOMPARE(counter.shows, 1);
        w.c().setText(QStringLiteral("a"));
        const int settled = counter.geometry;
        const QRect first = w.panel().geometry();
        w.c().setText(QStringLiteral("b"));
        w.overlay->update();
        QCOMPARE(w.panel().geometry(), first);
        QCOMPARE(counter.geometry, settled);

        w.c().setText(QStringLiteral("很长的口述文字，").repeated(30));
        QVERIFY(w.panel().geometry().height() > first.height());
        QVERIFY(counter.geometry > settled);
        const int grown = counter.geometry;
        const int height = w.panel().geometry().height();
        QCoro::waitFor(w.local->discover({QStringLiteral("Qwerty")}));
        QCOMPARE(w.panel().geometry().height(), height + 36);
        QVERIFY(counter.geometry > grown);
        QCOMPARE(counter.shows, 1);
        QCOMPARE(w.overlay->content()->termRow()->isVisible(), true);
        w.c().cancel();
    }
};

QTEST_MAIN(TestVoiceOverlay)
#include "test_voice_overlay.moc"
