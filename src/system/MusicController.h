#pragma once

#include "platform/MediaPlayers.h"
#include "platform/SettingValue.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

class Defaults;

namespace Setting {
// Set after any successful request to a player, cleared after a refusal: with it, the controller reads the
// players by itself when it starts and when a player appears.
inline const SettingValue<bool> musicAutomationGranted{"marlune.musicAutomationGranted", false};
} // namespace Setting

// What the desktop's media players are playing, and play/pause and skipping for the island. It follows one
// player: the one playing, else one paused, else the newest (the newest wins among equals). What it shows comes
// from that player's own reports and from status reads; commands go to it. One request (a status read or a
// command) runs at a time, each call bounded by the players' time-out; a request made meanwhile is dropped.
// Error texts are kept rendered in the interface language. One shared instance; main thread only.
class MusicController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool musicPlaying READ musicPlaying NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
public:
    MusicController(Defaults& defaults, MediaPlayers& players, QObject* parent = nullptr);

    static MusicController& shared();

    // The followed player's track: the title shortened, the artist without featured artists.
    const std::optional<QString>& trackTitle() const { return m_title; }
    const std::optional<QString>& artist() const { return m_artist; }
    const std::optional<QString>& album() const { return m_album; }
    bool musicPlaying() const { return m_playing; }
    // The last request was refused by the player or the bus.
    bool musicAutomationDenied() const { return m_denied; }
    const std::optional<QString>& error() const { return m_error; }
    bool busy() const { return m_busy; }

    // The followed player's bus name; none without players.
    std::optional<QString> followed() const;
    // The followed player's own name, else "音乐播放器".
    QString playerName() const;
    // A player is there to be controlled.
    bool isMusicRunning() const;

    // Reads every player's status and track now (or says that none runs).
    void fetchAndApply();
    // There is no consent to ask for here: the same read, which remembers the grant when it succeeds.
    void requestAutomation();
    void playPause();
    void nextTrack();
    void previousTrack();

    // The display form of a track name: the part before " - ", trailing bracketed parts cut from the last
    // opening bracket of their kind; the name unchanged when nothing would be left.
    static QString shortTitle(const QString& name);
    // The artist before " feat." or " ft." (any case), unless nothing would be left.
    static QString withoutFeatured(const QString& artist);

signals:
    void changed();

private:
    enum class Request { Status, PlayPause, Next, Previous };
    QCoro::Task<void> run(Request request);
    QCoro::Task<MediaPlayers::CallError> readAll();
    void applyOutcome(const MediaPlayers::CallError& error);
    void playerAdded();
    void playerReported(const QString& player);
    // Takes the followed player's state into the published fields.
    void follow();
    void setError(std::optional<QString> error);

    Defaults& m_defaults;
    MediaPlayers& m_players;
    std::optional<QString> m_title;
    std::optional<QString> m_artist;
    std::optional<QString> m_album;
    bool m_playing = false;
    bool m_denied = false;
    std::optional<QString> m_error;
    bool m_busy = false;
};
