#pragma once

#include "platform/AudioInput.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QObject;

// QtMultimedia's audio inputs as QtAudioInput uses them. They live in the media module (libmarlune-media.so
// beside the executable, platform/ModuleLibrary), which the app does not link: QtMultimedia brings PulseAudio's
// client and its codecs, and all of it loads with the first listing or capture. Main thread.
class Microphones {
public:
    // A capture running on a thread of its own, where each buffer is also converted (AudioConverter). It stops
    // when it goes, and tells nothing afterwards.
    class Capture {
    public:
        // Told on the main thread.
        class Listener {
        public:
            // The device started, or did not (a developer's text why).
            virtual void captureStarted(bool ok, const QString& error) = 0;
            virtual void captureSamples(const QList<qint16>& converted) = 0;
            // It stopped on its own.
            virtual void captureStopped() = 0;

        protected:
            ~Listener() = default;
        };

        virtual ~Capture() = default;
    };

    // Told on the main thread.
    class Watcher {
    public:
        // An input came or went, or the default one moved.
        virtual void inputsChanged() = 0;

    protected:
        ~Watcher() = default;
    };

    // The module's microphones, loaded at the first call; null when it cannot load. Blocking the first time.
    static Microphones* load();

    virtual QList<AudioDevice> inputs() = 0;
    virtual std::optional<QString> defaultInput() = 0;
    // The device's own format; none when it is not there.
    virtual std::optional<AudioFormat> preferredFormat(const QString& deviceId) = 0;
    // Follows the inputs until the returned object goes.
    virtual std::unique_ptr<QObject> watch(Watcher& watcher) = 0;
    // Starts capturing from the device at the format's rate and channels, in 16-bit samples where the device
    // takes them and in its own sample format otherwise, converting buffers of bufferFrames frames; the
    // listener hears whether it started first. Null when the device is not there.
    virtual std::unique_ptr<Capture> start(const QString& deviceId, AudioFormat format, int bufferFrames,
                                           Capture::Listener& listener) = 0;

protected:
    ~Microphones() = default;
};
