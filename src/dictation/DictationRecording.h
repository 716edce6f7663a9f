#pragma once

// The recording of one dictation: the sound server reached and the chosen microphone resolved, the speech
// engine loaded and reset, the microphone capture on that route, the WAVE file beside the voice store, the
// samples fed to the speech engine in slices with a partial request every half second, the level, and the route
// watch that stops the recording when the microphone goes or changes. Part of the voice controller: it asks
// after every wait of the preparation whether the dictation still prepares, and tells by signals what the
// controller shows or ends; main thread only.

#include "dictation/DictationModels.h"
#include "dictation/DictationTiming.h"
#include "l10n/Localization.h"
#include "platform/AudioInput.h"
#include "speech/VoiceEngine.h"
#include "speech/VoiceError.h"
#include "speech/VoiceLocal.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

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

    struct Services {
        AudioInput& audio;
        VoiceLocal& local;
        DictationModels& models;
    };
    // How a preparation ended without an error: recording (on the microphone named device), or dropped because
    // the dictation stopped preparing meanwhile.
    struct Started {
        enum class Outcome { Recording, Dropped };
        Outcome outcome = Outcome::Dropped;
        QString device;
    };

    DictationRecording(Services services, VoiceControllerTiming timing, QObject* parent = nullptr);
    ~DictationRecording() override;

    double level() const { return m_level; }
    // The last start failed, or the recording stopped, because the sound server could not be reached.
    bool serverMissing() const { return m_serverMissing; }
    const std::optional<QString>& audioPath() const { return m_audioPath; }
    bool cleanupPending() const { return m_cleanupPending; }

    // The engine of this dictation (loaded by start), fed while it records; dropEngine stops its partial texts.
    const std::shared_ptr<VoiceEngine>& engine() const { return m_engine; }
    void dropEngine();

    // Asks for the microphone, loads and resets the engine, makes the file and starts the capture of the
    // dictation of generation (inputUID: the stored microphone choice; keepAudio: its entry names the file).
    // preparing answers whether that dictation still prepares; it is asked after every wait.
    QCoro::Task<VoiceResult<Started>> start(QUuid generation, QString inputUID, bool keepAudio,
                                            std::function<bool()> preparing);
    // Samples of the recording of generation.
    void collected(QList<qint16> samples, QUuid generation);
    void partialTick();
    // Stops the capture and closes the file (its header completes in the background).
    void stopAudio();
    // Deletes the recording unless it is kept (keep: "voiceKeepAudio" and words were heard).
    VoiceResult<void> cleanupAudio(bool keep);
    // The cancelled dictation's file: false when it exists and cannot be deleted.
    bool removeFile();
    void forgetFile();

signals:
    // A step of the preparation to show.
    void progress(LocalizedText text);
    // The history entry of the dictation, made with its file.
    void entryMade(VoiceHistory entry);
    // A partial transcript of the dictation of generation.
    void partial(QString text, QUuid generation);
    // The recording cannot go on: message, already rendered, says why.
    void failed(QString message);
    // The speech engine stopped taking the recording (it ended, or its pipe broke).
    void engineLost();
    // The microphone went or changed (message: already rendered).
    void routeLost(QString message);
    // The recording reached its longest length.
    void limitReached();
    // The level, the file's cleanup or the path changed.
    void changed();

private:
    QCoro::Task<VoiceResult<Started>> record(QUuid generation, QString inputUID, bool keepAudio,
                                             std::function<bool()> preparing);
    QCoro::Task<void> routeChanged(QUuid generation, AudioCapture* capture);

    Services m_services;
    VoiceControllerTiming m_timing;
    // The dictation being recorded (from the start of the capture until stopAudio), its start and microphone.
    std::optional<QUuid> m_recording;
    double m_startedAt = 0;
    QString m_inputUID;
    std::shared_ptr<VoiceEngine> m_engine;
    std::unique_ptr<AudioCapture> m_capture;
    std::unique_ptr<WaveFile> m_audioFile;
    std::optional<QString> m_audioPath;
    bool m_cleanupPending = false;
    bool m_serverMissing = false;
    double m_level = 0;
    QTimer m_partialTimer;
    std::optional<VoiceInputRoute> m_route;
    QMetaObject::Connection m_devicesObserver;
};
