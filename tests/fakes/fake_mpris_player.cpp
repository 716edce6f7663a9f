// fake-mpris-player: a media player on the session bus as MPRIS describes one, for tests.
//
//   fake-mpris-player <name> <status> <title> <artist>   owns org.mpris.MediaPlayer2.<name> and serves
//                                                          /org/mpris/MediaPlayer2 (Identity "Fake Player")
//   fake-mpris-player --impostor                          owns no player name; sends PropertiesChanged on the
//                                                          same path when told to
//
// Commands, one per line on standard input:
//   status <Playing|Paused|Stopped>   the player's status changes and it says so (PropertiesChanged)
//   flood <count>                     count changes in a burst, each said at once: track "Flood <i>", the status
//                                     Paused and Playing in turn; the last is "Flood <count>", Playing
//   own <name> / disown <name>        takes or gives up org.mpris.MediaPlayer2.<name> besides its own (one
//                                     process may own several names; each is a player to the bus)
//   emit                              the impostor sends a track "Impostor" that is playing
//   quit                              ends the process (its bus name goes with it)
// Reports, one per line on standard output:
//   ready                             the name is owned (the impostor: connected)
//   call <Member>                     a method of the Player interface was called
//   emitted                           a PropertiesChanged was sent (not for each of a flood)
//   flooded                           a flood's last change was handed to the bus
//   owned <name> / disowned <name>    the name was taken or given up

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

void report(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QVariantMap metadata(const QString& title, const QString& artist) {
    QVariantMap track;
    track.insert(QStringLiteral("mpris:trackid"),
                 QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/example/track/1"))));
    track.insert(QStringLiteral("xesam:title"), title);
    track.insert(QStringLiteral("xesam:artist"), QStringList{artist});
    track.insert(QStringLiteral("xesam:album"), QStringLiteral("Album"));
    return track;
}

void sendSignal(const QVariantMap& changed) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kProperties, QStringLiteral("PropertiesChanged"));
    signal << kPlayer << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

void sendChanged(const QVariantMap& changed) {
    sendSignal(changed);
    report("emitted");
}

class Player final : public QDBusVirtualObject {
public:
    Player(QString status, QString title, QString artist)
        : m_status(std::move(status)), m_title(std::move(title)), m_artist(std::move(artist)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() == kProperties) {
            connection.send(properties(message));
            return true;
        }
        if (message.interface() != kPlayer) {
            connection.send(message.createErrorReply(QDBusError::UnknownInterface, message.interface()));
            return true;
        }
        report("call " + message.member().toUtf8());
        connection.send(message.createReply());
        if (message.member() == QLatin1String("PlayPause"))
            setStatus(m_status == QLatin1String("Playing") ? QStringLiteral("Paused")
                                                           : QStringLiteral("Playing"));
        return true;
    }

    void setStatus(const QString& status) {
        m_status = status;
        sendChanged({{QStringLiteral("PlaybackStatus"), m_status}});
    }

    // Changes first to last, a batch per turn of the event loop so the queue toward the bus stays small.
    void flood(qint64 first, qint64 last) {
        const qint64 end = std::min(last, first + 499);
        for (qint64 i = first; i <= end; ++i) {
            m_title = QStringLiteral("Flood %1").arg(i);
            m_status = (last - i) % 2 == 0 ? QStringLiteral("Playing") : QStringLiteral("Paused");
            sendSignal({{QStringLiteral("PlaybackStatus"), m_status},
                        {QStringLiteral("Metadata"), metadata(m_title, m_artist)}});
        }
        if (end == last)
            report("flooded");
        else
            QTimer::singleShot(0, [this, end, last] { flood(end + 1, last); });
    }

private:
    QVariantMap all(const QString& interface) const {
        if (interface == kRoot)
            return {{QStringLiteral("Identity"), QStringLiteral("Fake Player")},
                    {QStringLiteral("CanQuit"), false}};
        if (interface == kPlayer)
            return {{QStringLiteral("PlaybackStatus"), m_status},
                    {QStringLiteral("Metadata"), metadata(m_title, m_artist)},
                    {QStringLiteral("CanControl"), true}};
        return {};
    }

    QDBusMessage properties(const QDBusMessage& message) const {
        const QVariantList args = message.arguments();
        const QVariantMap values = all(args.value(0).toString());
        if (message.member() == QLatin1String("GetAll"))
            return message.createReply(QVariant(values));
        if (message.member() == QLatin1String("Get") && values.contains(args.value(1).toString()))
            return message.createReply(
                QVariant::fromValue(QDBusVariant(values.value(args.value(1).toString()))));
        return message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such property"));
    }

    QString m_status;
    QString m_title;
    QString m_artist;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool impostor = args.value(1) == QLatin1String("--impostor");
    if (!impostor && args.size() != 5) {
        std::fprintf(stderr, "usage: fake-mpris-player <name> <status> <title> <artist> | --impostor\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return 1;
    std::unique_ptr<Player> player;
    if (!impostor) {
        player = std::make_unique<Player>(args.at(2), args.at(3), args.at(4));
        if (!bus.registerVirtualObject(kPath, player.get()) ||
            !bus.registerService(QStringLiteral("org.mpris.MediaPlayer2.") + args.at(1)))
            return 1;
    }
    report("ready");

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[512];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(chunk, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "quit")
                QCoreApplication::quit();
            else if (line.startsWith("status ") && player)
                player->setStatus(QString::fromUtf8(line.mid(7)));
            else if (line.startsWith("flood ") && player && line.mid(6).toLongLong() > 0)
                player->flood(1, line.mid(6).toLongLong());
            else if (line.startsWith("own ") && player &&
                     bus.registerService(QStringLiteral("org.mpris.MediaPlayer2.") +
                                         QString::fromUtf8(line.mid(4))))
                report("owned " + line.mid(4));
            else if (line.startsWith("disown ") && player &&
                     bus.unregisterService(QStringLiteral("org.mpris.MediaPlayer2.") +
                                           QString::fromUtf8(line.mid(7))))
                report("disowned " + line.mid(7));
            else if (line == "emit" && impostor)
                sendChanged({{QStringLiteral("PlaybackStatus"), QStringLiteral("Playing")},
                             {QStringLiteral("Metadata"),
                              metadata(QStringLiteral("Impostor"), QStringLiteral("Impostor Artist"))}});
        }
    });
    return app.exec();
}
