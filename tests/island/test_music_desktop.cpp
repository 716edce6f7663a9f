// The island's music row end to end: a media player of its own process on the private session bus (and an
// impostor sending the player's signal on the same path), the app's MPRIS backend and music controller, and the
// expanded island on a real X server under openbox with a compositor. Screenshots go to the build folder.

#include "DesktopSupport.h"

#include "fakes/FakeIslandServices.h"
#include "fakes/MprisPlayerProcess.h"
#include "fakes/TestPaths.h"
#include "island/IslandViewContext.h"
#include "island/IslandWidgets.h"
#include "island/MarluneIslandView.h"
#include "island/MarlunePanel.h"
#include "island/MusicRow.h"
#include "l10n/Localization.h"
#include "platform/MotionPreference.h"
#include "platform/dbus/MprisPlayers.h"
#include "system/MusicController.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.fakeplayer");

// Every PropertiesChanged on the players' path, whoever sends it: shows that the impostor's signal does reach
// this process.
class AnySender : public QObject {
    Q_OBJECT
public:
    QStringList titles;
public slots:
    void changed(const QString&, const QVariantMap& properties, const QStringList&) {
        MediaPlayerState state;
        MprisPlayers::apply(state, properties);
        titles << state.title.value_or(QString());
    }
};

QString shotPath(const QString& name) {
    QDir().mkpath(testpaths::screenshotDir());
    return testpaths::screenshotDir(u"/") + name;
}

QString symbolOf(AccessibleButton* button) {
    auto* symbol = qobject_cast<SymbolView*>(button->content());
    return symbol ? symbol->symbol() : QString();
}

} // namespace

class TestMusicDesktop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform");
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs a session bus");
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QTRY_VERIFY_WITH_TIMEOUT(x11::wmSupports(x11::atom("_NET_ACTIVE_WINDOW")), 30000);
    }

    void rowFollowsThePlayer() {
        DesktopIsland island(QStringLiteral("music"));
        // Granted before: the player is read as it appears.
        Setting::musicAutomationGranted.set(true, *island.defaults);
        MprisPlayers players(QDBusConnection::sessionBus());
        MusicController music(*island.defaults, players);
        QStringList titlesSeen;
        connect(&music, &MusicController::changed, this,
                [&] { titlesSeen << music.trackTitle().value_or(QString()); });

        MarluneIslandController& c = island.start();
        IdleVoice voice;
        NoUpdates updates;
        FakeSettingsWindow settingsWindow;
        IslandViewServices services{.defaults = *island.defaults,
                                    .panel = c.state(),
                                    .codex = *island.codex,
                                    .voice = voice,
                                    .updates = updates,
                                    .settingsWindow = settingsWindow,
                                    .motion = MotionPreference::shared(),
                                    .links = noService,
                                    .drafts = noService,
                                    .tray = noService,
                                    .chats = noService,
                                    .music = music,
                                    .updater = noService};
        IslandViewContext context(services);
        installIslandViews(c, context);
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        c.show(false);
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        auto* row = c.panel()->findChild<MusicRow*>();
        QVERIFY(row);
        QVERIFY(!row->isVisible()); // no player yet

        MprisPlayerProcess impostor({QStringLiteral("--impostor")});
        QVERIFY(impostor.waitFor(QStringLiteral("ready")));
        MprisPlayerProcess player({QStringLiteral("fakeplayer"), QStringLiteral("Paused"),
                                   QStringLiteral("Song - Remastered 2011"),
                                   QStringLiteral("Artist feat. Guest")});
        QVERIFY(player.waitFor(QStringLiteral("ready")));
        QTRY_VERIFY_WITH_TIMEOUT(row->isVisible(), 10'000);
        QCOMPARE(row->title()->fullText(), QStringLiteral("Song"));
        QCOMPARE(row->artist()->fullText(), QStringLiteral("Artist"));
        QCOMPARE(symbolOf(row->playButton()), QStringLiteral("play-fill"));
        QCOMPARE(music.followed(), kPlayer);

        // The impostor's track on the player's own path is never taken. The bus passes messages on in the order
        // they came, so once the player's later report is here, the impostor's would have been too.
        QSignalSpy reports(&players, &MediaPlayers::playerReported);
        AnySender anySender;
        QVERIFY(QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/org/mpris/MediaPlayer2"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("PropertiesChanged"), &anySender,
                                                      SLOT(changed(QString, QVariantMap, QStringList))));
        impostor.send("emit");
        QVERIFY(impostor.waitFor(QStringLiteral("emitted")));
        player.send("status Paused");
        QVERIFY(reports.wait(10'000));
        QTRY_VERIFY(anySender.titles.contains(QStringLiteral("Impostor")));
        QVERIFY2(!titlesSeen.contains(QStringLiteral("Impostor")), qPrintable(titlesSeen.join('|')));
        QCOMPARE(row->title()->fullText(), QStringLiteral("Song"));
        QVERIFY(!music.musicPlaying());

        // The panel window grows to take the row in on its own time.
        auto onScreen = [&](QWidget* widget) {
            const QRect rect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
            return desktop::serverGeometry(c.panel()->winId()).contains(rect);
        };
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(row), 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(desktop::compositorRunning(), 10000);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QImage paused = screen->grabWindow(0).toImage();
        QVERIFY(paused.save(shotPath("music-row-paused.png")));

        // A click on play: one PlayPause; the player says it plays, and the symbol turns to pause.
        const QPoint play = row->playButton()->mapToGlobal(row->playButton()->rect().center());
        QVERIFY(desktop::clickAt(play));
        QTRY_VERIFY2_WITH_TIMEOUT(music.musicPlaying(), qPrintable(player.lines.join('|')), 10'000);
        QTRY_COMPARE(symbolOf(row->playButton()), QStringLiteral("pause-fill"));
        QCOMPARE(player.lines.count(QStringLiteral("call PlayPause")), 1);
        // The compositor draws on its own time: the play triangle's middle becomes the gap between the bars.
        QImage playing;
        QTRY_VERIFY_WITH_TIMEOUT(
            (playing = screen->grabWindow(0).toImage()).pixelColor(play) != paused.pixelColor(play), 5000);
        QVERIFY(playing.save(shotPath("music-row-playing.png")));
        // Disabled while the call ran, enabled again: the artist line is secondary text, not the disabled shade.
        QTRY_VERIFY(row->isEnabled());
        QCOMPARE(row->artist()->palette().color(QPalette::WindowText),
                 secondaryColor(row->palette().color(QPalette::Active, QPalette::WindowText)));

        // The player quits: the row goes.
        player.send("quit");
        QVERIFY(player.waitForEnd());
        QTRY_VERIFY_WITH_TIMEOUT(!row->isVisible(), 10'000);
        QVERIFY(!music.trackTitle());
        QCOMPARE(player.lines.count(QStringLiteral("call PlayPause")), 1);
    }
};

QTEST_MAIN(TestMusicDesktop)
#include "test_music_desktop.moc"
