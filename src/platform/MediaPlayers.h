#pragma once

#include "platform/SharedBackend.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

// What a media player last told about itself. Texts come from the player: they are cut to kMaxTextLength.
struct MediaPlayerState {
    static constexpr int kMaxTextLength = 512;

    QString identity;       // the player's own name ("Rhythmbox"); empty while unknown
    QString playbackStatus; // "Playing", "Paused", "Stopped"; empty while unknown
    std::optional<QString> title;
    std::optional<QString> artist; // the first of the track's artists
    std::optional<QString> album;

    bool operator==(const MediaPlayerState&) const = default;
};

// The desktop's media players (MPRIS on the session bus): which are there, what each one reports, and the
// transport commands. A player's reports count only when they come from that player itself. A service that
// controls music takes one; tests pass tests/fakes/FakeMediaPlayers. Main thread only.
class MediaPlayers : public QObject, public SharedBackend<MediaPlayers> {
    Q_OBJECT
public:
    enum class Command { PlayPause, Next, Previous };
    // A call's outcome: nothing on success, else the bus's error name (a time-out reads
    // "org.freedesktop.DBus.Error.NoReply").
    using CallError = std::optional<QString>;

    static constexpr int kCallTimeoutMs = 5000;
    // Players beyond this many are not followed.
    static constexpr int kMaxPlayers = 32;

    using QObject::QObject;

    // The players' names, oldest first.
    virtual QStringList players() const = 0;
    virtual MediaPlayerState state(const QString& player) const = 0;
    // Reads the player's status and track (and its name); its state follows on success.
    virtual QCoro::Task<CallError> readStatus(QString player) = 0;
    virtual QCoro::Task<CallError> send(QString player, Command command) = 0;

signals:
    void playerAdded(const QString& player);
    void playerRemoved(const QString& player);
    // The player itself reported a change of its status or track (its state already holds it).
    void playerReported(const QString& player);
};
