#pragma once

// The application's one speech-model store, as the voice controller uses it, made on first use on the voice
// store's folder with its hot words. Dictation is the layer above the store that knows whether a dictation runs,
// so this is where the store's DictationActivity is filled: from the phase of the voice controller that uses
// the store (the app's, which it is given once made; before that no dictation can run).

#include "dictation/VoiceController.h"
#include "speech/DictationActivity.h"
#include "speech/VoiceModels.h"

class DictationModelStore final : public DictationModels, public DictationActivity {
public:
    static DictationModelStore& shared();

    VoiceModels& store() { return *m_store; }
    // The controller whose phase tells whether a dictation runs.
    void follow(const VoiceController& voice) { m_voice = &voice; }

    bool ready() const override { return m_store->ready(); }
    std::optional<QString> damagedFile() const override { return m_store->damagedFile(); }
    bool loading() const override { return m_store->isLoadingEngine(); }
    QCoro::Task<VoiceResult<std::shared_ptr<VoiceEngine>>> loadEngine(QStringList terms) override;
    void stopEngine() override { m_store->stopEngine(); }
    // At the start of the service the models in use are verified, never downloaded; the outcome arrives through
    // ready() and the store's message.
    void prepare() override;

    // Idle or showing a result.
    bool dictationIdle() const override;

private:
    DictationModelStore();

    VoiceModels* m_store; // goes with the application object, as the other services do
    const VoiceController* m_voice = nullptr;
};
