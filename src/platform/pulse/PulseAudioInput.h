#pragma once

#include "platform/AudioInput.h"

#include <chrono>
#include <memory>

class PulseServerWatch;

// The microphones of the session's PulseAudio (or PipeWire's PulseAudio) server, through libpulse
// (PulseLibrary). One connection with libpulse's own thread, made at the first use and never starting a server,
// lists the inputs (no output's monitor), follows their changes and carries the captures, whose buffers are
// converted on that thread (AudioConverter). When the server goes, the lists are nothing, every capture stops and
// devicesChanged() is told; the next use connects anew, so a server started again is found by the running app
// (while watched, at once: a PulseServerWatch tells when it appears).
// Nothing of the audio system is touched before the first use.
class PulseAudioInput final : public AudioInput {
    Q_OBJECT
public:
    // A start that the server does not confirm in this long has failed.
    static constexpr int kStartTimeoutMs = 5000;
    // Buffers of this many frames are converted and handed on.
    static constexpr int kBufferFrames = 4096;

    // timeout: how long reach() waits for the server to answer.
    explicit PulseAudioInput(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
                             QObject* parent = nullptr);
    ~PulseAudioInput() override;

    QCoro::Task<bool> reach() override;
    void reconnect() override;
    std::optional<QList<AudioDevice>> devices() override;
    std::optional<QString> defaultDeviceId() override;
    std::optional<AudioFormat> format(const QString& deviceId) override;
    QCoro::Task<Started> start(QString deviceId, AudioFormat format) override;

    // The connection, defined beside the backend; its captures hold it until they stop.
    struct Link;

signals:
    // A connection attempt ended: listed, or failed.
    void settled();

protected:
    void setWatching(bool on) override;

private:
    struct Source {
        AudioDevice device;
        AudioFormat format;
        bool operator==(const Source&) const = default;
    };
    struct Listing {
        QList<Source> sources;
        QString defaultId;
        bool operator==(const Listing&) const = default;
    };

    void connectLink();
    // The connection goes: its captures stop, what it listed is forgotten.
    void dropLink();
    void listed(quint64 link, Listing listing);
    void lost(quint64 link);

    std::chrono::milliseconds m_timeout;
    // While watched: tells when a server appears, so that one is connected to without a use.
    std::unique_ptr<PulseServerWatch> m_watch;
    std::shared_ptr<Link> m_link;
    quint64 m_links = 0;
    // What the current connection listed last; nothing until it listed, or without a connection.
    std::optional<Listing> m_listing;
};
