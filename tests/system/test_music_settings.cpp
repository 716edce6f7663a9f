// The general page's music group over stand-in players and the real controller: what "当前播放" shows.

#include "fakes/FakeMediaPlayers.h"
#include "fakes/NamedControl.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "system/MusicController.h"
#include "system/MusicSettings.h"
#include "ui/SettingsViews.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

using testsupport::named;

namespace {

const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.a");

MediaPlayerState playing(const QString& title) {
    MediaPlayerState state;
    state.identity = QStringLiteral("Fake Player");
    state.playbackStatus = QStringLiteral("Playing");
    state.title = title;
    state.artist = QStringLiteral("Artist feat. Guest");
    return state;
}

} // namespace

class TestMusicSettings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // Beside "读取当前播放" the track the island shows: there as soon as it is known, the new one after a read,
    // and nothing once no player is left.
    void theTrackIsShownBesideTheReadButton() {
        Defaults defaults(testsupport::testRoot() + QStringLiteral("/music-settings.json"));
        FakeMediaPlayers players;
        players.add(kPlayer, playing(QStringLiteral("Song - Live")));
        MusicController music(defaults, players);
        MusicSettings page(defaults, &music);
        named<SettingsDisclosure>(page, "music-players")->setExpanded(true);
        page.show();
        auto* track = named<QLabel>(page, "music-track");
        QCOMPARE(track->text(), QStringLiteral("Song · Artist"));
        QVERIFY(track->isVisible());

        players.found.insert(kPlayer, playing(QStringLiteral("Other Song (Remix)")));
        named<QAbstractButton>(page, "music-read")->click();
        QTRY_COMPARE(track->text(), QStringLiteral("Other Song · Artist"));
        QVERIFY(!named<QLabel>(page, "music-error")->isVisible());

        players.remove(kPlayer);
        QTRY_VERIFY(!track->isVisible());
    }
};

QTEST_MAIN(TestMusicSettings)
#include "test_music_settings.moc"
