#pragma once

// The recording of one dictation: the microphone capture on the chosen route, the WAVE file beside the voice
// store, the samples fed to the speech engine in slices with a partial request every half second, the level,
// and the route watch that stops the recording when the microphone goes or changes. Part of the voice
// controller, whose generation and phase it checks after every wait; main thread only.

#include "platform/AudioInput.h"
#include "speech/VoiceEngine.h"
#include "speech/VoiceError.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <QCoroTask>

#include <memory>
#include <optional>

class VoiceController;
class WaveFile;

// The microphone route a recording started on.
struct VoiceInputRoute {
    QString uid;
    QString name;
    double sampleRate = 0;
    int channels = 0;

    // The message that stops the recording, or nothing when it may go on.
    std::optional<QString> interruption(const std::optional<VoiceInputRoute>& after, bool running) const;
};

class DictationRecording : public QObject {
    Q_OBJECT
public:
    static constexpr int kFeedSlice = 16'000;

    explicit DictationRecording(VoiceController& voice);
    ~DictationRecording() override;

    double level() const { return m_level; }
    const std::optional<QString>& audioPath() const { return m_audioPath; }
    bool cleanupPending() const { return m_cleanupPending; }

    // The engine of this dictation, fed while it records; dropEngine stops its partial texts.
    const std::shared_ptr<VoiceEngine>& engine() const { return m_engine; }
    void setEngine(std::shared_ptr<VoiceEngine> engine) { m_engine = std::move(engine); }
    void dropEngine();

    // Makes the file and starts the capture; the controller is recording once it returns without an error.
    QCoro::Task<VoiceResult<void>> record(QUuid generation);
    void collected(QList<qint16> samples, QUuid generation);
    void partialTick();
    // Stops the capture and closes the file (its header completes in the background).
    void stopAudio();
    // Deletes the recording unless it is kept (keep: "voiceKeepAudio" and words were heard).
    VoiceResult<void> cleanupAudio(bool keep);
    // The cancelled dictation's file: false when it exists and cannot be deleted.
    bool removeFile();
    void forgetFile();

private:
    QCoro::Task<void> routeChanged(QUuid generation, AudioCapture* capture);

    VoiceController& m_voice;
    std::shared_ptr<VoiceEngine> m_engine;
    std::unique_ptr<AudioCapture> m_capture;
    std::unique_ptr<WaveFile> m_audioFile;
    std::optional<QString> m_audioPath;
    bool m_cleanupPending = false;
    double m_level = 0;
    QTimer m_partialTimer;
    std::optional<VoiceInputRoute> m_route;
    QMetaObject::Connection m_devicesObserver;
};
