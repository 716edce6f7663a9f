// The music controller over the MPRIS backend on a private session bus, against fake players of their own
// process: a player flooding the bus with its reports, and players beyond the bound of those followed.

#include "fakes/MprisPlayerProcess.h"
#include "fakes/TestSupport.h"
#include "platform/Defaults.h"
#include "platform/dbus/MprisPlayers.h"
#include "system/MusicController.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString kPrefix = QStringLiteral("org.mpris.MediaPlayer2.");

// Counts every PropertiesChanged on the players' path that reaches this process.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void changed(const QString&, const QVariantMap&, const QStringList&) { ++count; }
};

QString nth(int i) {
    return QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'));
}

} // namespace

class TestMusicBus : public QObject {
    Q_OBJECT

    std::unique_ptr<Defaults> m_defaults;

private slots:
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs a session bus");
    }
    void init() {
        QFile::remove(testsupport::testRoot() + QStringLiteral("/music.json"));
        m_defaults = std::make_unique<Defaults>(testsupport::testRoot() + QStringLiteral("/music.json"));
    }

    // A player sending its changes as fast as the bus takes them: what reached the app while its main thread
    // was busy is taken in one turn, one report for it, and the last change is what shows.
    void aFloodIsTakenOncePerTurn() {
        constexpr int kSignals = 5000;
        MprisPlayerProcess flooder({QStringLiteral("flooder"), QStringLiteral("Paused"),
                                    QStringLiteral("Song"), QStringLiteral("Artist")});
        QVERIFY(flooder.waitFor(QStringLiteral("ready")));
        QDBusConnection bus = QDBusConnection::sessionBus();
        MprisPlayers players(bus);
        MusicController music(*m_defaults, players);
        QTRY_COMPARE(players.players(), QStringList{kPrefix + QStringLiteral("flooder")});
        SignalCounter every;
        QVERIFY(bus.connect(QString(), QStringLiteral("/org/mpris/MediaPlayer2"),
                            QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("PropertiesChanged"), &every,
                            SLOT(changed(QString, QVariantMap, QStringList))));
        QSignalSpy reports(&players, &MediaPlayers::playerReported);
        QSignalSpy changes(&music, &MusicController::changed);

        flooder.send("flood " + QByteArray::number(kSignals));
        // The main thread is held while the flood comes: until the last change is sent, then until the player
        // answers a call, which the bus passes on after every signal the player sent before.
        QVERIFY(flooder.waitBlockingFor(QStringLiteral("flooded")));
        QDBusMessage getAll = QDBusMessage::createMethodCall(
            kPrefix + QStringLiteral("flooder"), QStringLiteral("/org/mpris/MediaPlayer2"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        getAll << QStringLiteral("org.mpris.MediaPlayer2.Player");
        QCOMPARE(bus.call(getAll, QDBus::Block, 30'000).type(), QDBusMessage::ReplyMessage);

        QTRY_COMPARE(every.count, kSignals);
        QTRY_COMPARE(music.trackTitle(), std::optional<QString>(QStringLiteral("Flood %1").arg(kSignals)));
        QVERIFY(music.musicPlaying());
        QCOMPARE(music.artist(), std::optional<QString>(QStringLiteral("Artist")));
        QVERIFY2(reports.count() * 100 < kSignals, qPrintable(QString::number(reports.count())));
        QVERIFY2(changes.count() * 100 < kSignals, qPrintable(QString::number(changes.count())));
    }

    // Beyond the bound a player is not followed; once a followed one goes, it is.
    void aPlayerBeyondTheBoundIsFollowedOnceOneGoes() {
        MprisPlayerProcess host(
            {nth(0), QStringLiteral("Paused"), QStringLiteral("Song"), QStringLiteral("Artist")});
        QVERIFY(host.waitFor(QStringLiteral("ready")));
        MprisPlayers players(QDBusConnection::sessionBus());
        QTRY_COMPARE(players.players().size(), 1);
        for (int i = 1; i < MediaPlayers::kMaxPlayers; ++i)
            host.send("own " + nth(i).toUtf8());
        QTRY_COMPARE(players.players().size(), MediaPlayers::kMaxPlayers);

        const QString extra = nth(MediaPlayers::kMaxPlayers);
        host.send("own " + extra.toUtf8());
        QVERIFY(host.waitFor(QStringLiteral("owned ") + extra));
        // The bus answers after it has sent the name's change to this process, which is taken before the answer.
        QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(kPrefix + extra));
        QCoreApplication::processEvents();
        QCOMPARE(players.players().size(), MediaPlayers::kMaxPlayers);
        QVERIFY(!players.players().contains(kPrefix + extra));

        QSignalSpy added(&players, &MediaPlayers::playerAdded);
        host.send("disown " + nth(5).toUtf8());
        QVERIFY(added.wait(10'000));
        QCOMPARE(added.first().first().toString(), kPrefix + extra);
        QVERIFY(!players.players().contains(kPrefix + nth(5)));
        QCOMPARE(players.players().size(), MediaPlayers::kMaxPlayers);
    }
};

QTEST_GUILESS_MAIN(TestMusicBus)
#include "test_music_bus.moc"
