// The music controller over stand-in players: the display forms of titles and artists, which player it follows,
// what each kind of failure shows, the remembered grant, and one request at a time.

#include "fakes/FakeMediaPlayers.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "system/MusicController.h"

#include <QTest>

namespace {

// Drives a real MusicController over FakeMediaPlayers and compares what it shows. A test adds
// players with a given state, lets the controller pick one through their signals, then either
// reports a new state or sends a command and waits for busy() to fall. The fake's errors, found
// and hold decide how a read or command ends, and its reads and sent counters tell what reached
// the players. The grant is kept in Defaults, so its value when a controller is constructed
// decides whether that controller reads by itself. The two title and artist tests call static
// functions and need none of this.
MediaPlayerState player(const QString& status, const QString& title = QStringLiteral("Song"),
                        const QString& identity = QStringLiteral("Fake Player")) {
    MediaPlayerState state;
    state.identity = identity;
    state.playbackStatus = status;
    state.title = title;
    state.artist = QStringLiteral("Artist feat. Guest");
    state.album = QStringLiteral("Album");
    return state;
}

const QString kA = QStringLiteral("org.mpris.MediaPlayer2.a");
const QString kB = QStringLiteral("org.mpris.MediaPlayer2.b");
const QString kC = QStringLiteral("org.mpris.MediaPlayer2.c");

} // namespace

// The tests that build a controller declare the players before it, so the controller, which keeps
// reacting to them, is destroyed first.
class TestMusicController : public QObject {
    Q_OBJECT

    std::unique_ptr<Defaults> m_defaults;

private slots:
    // The failure texts below are compared literally in Chinese, so the language is fixed before
    // any test runs.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }
    // Qt Test runs this before each test function and each data row. Removing the file first means
    // a grant stored by an earlier row cannot make the next controller read by itself and upset
    // the read counts.
    void init() {
        QFile::remove(testsupport::testRoot() + QStringLiteral("/music.json"));
        m_defaults = std::make_unique<Defaults>(testsupport::testRoot() + QStringLiteral("/music.json"));
    }

    void shortTitle_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a version after the dash") << "Song - Remastered 2011"
                                                  << "Song";
        // Closing groups are taken off one after another: first "[Live]", then "(feat. Someone)".
        QTest::newRow("brackets of both kinds") << "Song (feat. Someone) [Live]"
                                                << "Song";
        // A cut that would leave an empty title is not made, so a title that is all brackets stays
        // whole.
        QTest::newRow("nothing before the bracket") << "(Intro)"
                                                    << "(Intro)";
        // The cut starts at the last "(", the one of "(2019))", and leaves "Song (Live". That no
        // longer ends in a closing bracket, so nothing more is cut.
        QTest::newRow("the last opening bracket") << "Song (Live (2019))"
                                                  << "Song (Live";
        QTest::newRow("no opening bracket") << "Song ]"
                                            << "Song ]";
        QTest::newRow("blanks at both ends") << " \tSong\t "
                                             << "Song";
        // The leading blank is expected to survive here, unlike in the row above: with nothing
        // before the dash the name comes back as it was.
        QTest::newRow("nothing before the dash") << " - Song"
                                                 << " - Song";
        QTest::newRow("empty") << ""
                               << "";
    }
    void shortTitle() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(MusicController::shortTitle(name), shown);
    }

    void featuredArtist_data() {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("shown");
        QTest::newRow("feat.") << "Artist feat. Guest"
                               << "Artist";
        QTest::newRow("FT. in capitals") << "Artist FT. Guest"
                                         << "Artist";
        // The marks are tried in order, not by position: "feat." is looked for first and cuts the
        // string there, and the earlier "ft." is then left alone.
        QTest::newRow("feat. first wins over ft.") << "A ft. B feat. C"
                                                   << "A ft. B";
        // The mark counts only with a blank before it, so a name that starts with it is kept.
        QTest::newRow("no blank before") << "feat. Guest"
                                         << "feat. Guest";
        QTest::newRow("nothing before") << " feat. Guest"
                                        << " feat. Guest";
        QTest::newRow("none") << "Artist & Band"
                              << "Artist & Band";
    }
    void featuredArtist() {
        QFETCH(QString, artist);
        QFETCH(QString, shown);
        QCOMPARE(MusicController::withoutFeatured(artist), shown);
    }

    // Playing over paused over the newest; the newest among equals.
    void followed_data() {
        QTest::addColumn<QStringList>("statuses"); // of a, b, c, oldest first
        QTest::addColumn<QString>("followed");
        QTest::addColumn<QString>("withoutC"); // once c has gone
        QTest::newRow("the one playing") << QStringList{"Paused", "Playing", "Stopped"} << kB << kB;
        QTest::newRow("paused over stopped") << QStringList{"Paused", "Stopped", "Stopped"} << kA << kA;
        // An empty status ranks with "Stopped", so c wins by being newest, and b is the newest
        // once c has gone.
        QTest::newRow("the newest") << QStringList{"Stopped", "Stopped", ""} << kC << kB;
        QTest::newRow("the newest of two playing") << QStringList{"Playing", "Playing", "Paused"} << kB << kB;
    }
    void followed() {
        QFETCH(QStringList, statuses);
        QFETCH(QString, followed);
        QFETCH(QString, withoutC);
        FakeMediaPlayers players;
        // The controller exists before any player does, so the choice is made anew as each one is
        // added.
        MusicController music(*m_defaults, players);
        const QStringList names{kA, kB, kC};
        for (int i = 0; i < 3; ++i)
            players.add(names.at(i), player(statuses.at(i), QStringLiteral("Track %1").arg(i)));
        QCOMPARE(music.followed(), followed);
        // "Track 1" and its like hold nothing to shorten, so the shown title equals the raw one.
        // The artist in the next check does lose its " feat. Guest".
        QCOMPARE(music.trackTitle(), players.state(followed).title);
        QCOMPARE(music.artist(), QStringLiteral("Artist"));
        QCOMPARE(music.musicPlaying(), players.state(followed).playbackStatus == QLatin1String("Playing"));

        // A player that starts playing is followed; when it goes, the rule picks again among the rest, and with
        // none left nothing is shown.
        players.report(kC, player(QStringLiteral("Playing"), QStringLiteral("Now - Live")));
        // In the rows where b is playing too, c wins as the newer of two equals.
        QCOMPARE(music.followed(), kC);
        QCOMPARE(music.trackTitle(), QStringLiteral("Now"));
        players.remove(kC);
        QCOMPARE(music.followed(), withoutC);
        players.remove(kA);
        players.remove(kB);
        QVERIFY(!music.followed());
        QVERIFY(!music.trackTitle());
        QVERIFY(!music.musicPlaying());
    }

    // Every failure's text, the grant it leaves, and what a later report or success clears.
    void failures_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("denied");
        QTest::newRow("refused") << "org.freedesktop.DBus.Error.AccessDenied"
                                 << "尚未允许 Marlune 控制 Fake Player；请确认系统权限。" << false << true;
        QTest::newRow("too slow") << "org.freedesktop.DBus.Error.NoReply"
                                  << "Fake Player 未及时响应，请重试。" << true << false;
        QTest::newRow("another error")
            << "org.mpris.MediaPlayer2.Player.Error.Failed"
            << "音乐操作失败（org.mpris.MediaPlayer2.Player.Error.Failed）。" << true << false;
    }
    void failures() {
        QFETCH(QString, error);
        QFETCH(QString, text);
        QFETCH(bool, granted);
        QFETCH(bool, denied);
        // Stored before the controller is made, because a remembered grant is what starts the
        // first read.
        Setting::musicAutomationGranted.set(true, *m_defaults);
        FakeMediaPlayers players;
        players.add(kA, player(QStringLiteral("Paused")));
        MusicController music(*m_defaults, players);
        QTRY_COMPARE(players.reads, 1); // a remembered grant reads at once
        // A command sent during that first read would be dropped, so the test waits for it to end
        // before setting the error.
        QTRY_VERIFY(!music.busy());

        players.errors.insert(kA, error);
        music.playPause();
        QTRY_VERIFY(!music.busy());
        QCOMPARE(music.error(), text);
        // Only the refusal takes the stored grant away. A timeout or another error says nothing
        // about permission and leaves it.
        QCOMPARE(Setting::musicAutomationGranted.value(*m_defaults), granted);
        QCOMPARE(music.musicAutomationDenied(), denied);
        QCOMPARE(music.trackTitle(), QStringLiteral("Song")); // the track stays

        // The followed player's own report clears the text; a success clears the refusal.
        players.report(kA, player(QStringLiteral("Playing")));
        // Checked without waiting: the report clears the text within the call.
        QVERIFY(!music.error());
        players.errors.remove(kA);
        music.requestAutomation();
        QTRY_VERIFY(!music.busy());
        QVERIFY(!music.musicAutomationDenied());
        QVERIFY(Setting::musicAutomationGranted.value(*m_defaults));
    }

    // A read of all players counts as done when one answers; the followed one's failure says why when none does.
    void statusReadOfAllPlayers() {
        FakeMediaPlayers players;
        // Neither player has a status yet, so b, the newest, would be followed until the read
        // finds a playing.
        players.add(kA, player(QString(), QString()));
        players.add(kB, player(QString(), QString()));
        players.found.insert(kA, player(QStringLiteral("Playing"), QStringLiteral("Found - Single")));
        players.errors.insert(kB, QStringLiteral("org.freedesktop.DBus.Error.NoReply"));
        MusicController music(*m_defaults, players); // no grant: nothing read by itself
        QCOMPARE(players.reads, 0);
        music.fetchAndApply();
        QTRY_VERIFY(!music.busy());
        // One read for each player, the failing one included.
        QCOMPARE(players.reads, 2);
        QCOMPARE(music.followed(), kA);
        QCOMPARE(music.trackTitle(), QStringLiteral("Found"));
        QVERIFY(!music.error());
        QVERIFY(Setting::musicAutomationGranted.value(*m_defaults));

        // With the grant, a new player is read as it appears.
        players.add(kC);
        // The two reads from before plus three more: the arrival of c reads all three players
        // again, not c alone.
        QTRY_COMPARE(players.reads, 5);
    }

    void noPlayer() {
        FakeMediaPlayers players;
        MusicController music(*m_defaults, players);
        QVERIFY(!music.isMusicRunning());
        music.fetchAndApply();
        // With no player to name, the text uses the general word for a music player. It is there
        // at once, as no request is started.
        QCOMPARE(music.error(), QStringLiteral("音乐播放器 未运行。"));
        music.playPause(); // nothing to send to, nothing said
        QVERIFY(players.sent.isEmpty());
    }

    // While one request runs, another is dropped, not queued.
    void secondCommandWhileBusyIsDropped() {
        FakeMediaPlayers players;
        players.add(kA, player(QStringLiteral("Paused")));
        MusicController music(*m_defaults, players);
        // Holds back the answer, so the controller stays busy until release().
        players.hold = true;
        music.playPause();
        QVERIFY(music.busy());
        music.playPause();
        music.nextTrack();
        music.fetchAndApply();
        QCOMPARE(players.sent.size(), 1);
        // No grant is stored, so no read happens at construction, and zero shows that
        // fetchAndApply was dropped as well.
        QCOMPARE(players.reads, 0);
        players.release();
        QTRY_VERIFY(!music.busy());
        // Counted again after the release, since a queued command would only be sent now.
        QCOMPARE(players.sent.size(), 1);
    }
};

// No widgets are used, so a QCoreApplication is enough. It still gives the QTRY checks an event
// loop to wait in.
QTEST_GUILESS_MAIN(TestMusicController)
#include "test_music_controller.moc"
