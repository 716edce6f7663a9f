/*
 * Makes the application's one speech-model store on first use and forwards dictation's engine
 * calls to it, while telling that store from the voice controller's phase whether a dictation is
 * running.
 */
#include "dictation/DictationModelStore.h"

#include "speech/VoiceLocal.h"

#include <QCoreApplication>

namespace {

VoiceModelsEnvironment storeEnvironment() {
    VoiceModelsEnvironment environment;
    environment.hotwords = [] { return VoiceLocal::shared().hotwords(); };
    return environment;
}

} // namespace

DictationModelStore::DictationModelStore()
    : m_store(new VoiceModels(VoiceLocal::shared().directory(), *this, storeEnvironment(),
                              QCoreApplication::instance())) {
}

DictationModelStore& DictationModelStore::shared() {
    // The first call must come after the application object exists, because the constructor hands
    // QCoreApplication::instance() to the store.
    static DictationModelStore* instance = new DictationModelStore();
    return *instance;
}

QCoro::Task<VoiceResult<std::shared_ptr<VoiceEngine>>> DictationModelStore::loadEngine(QStringList terms) {
    return m_store->loadEngine(std::move(terms));
}

void DictationModelStore::prepare() {
    (void)m_store->prepare(/*download*/ false, /*manual*/ false);
}

bool DictationModelStore::dictationIdle() const {
    if (!m_voice)
        return true; // no controller made yet: nothing can be dictating
    const VoicePhase phase = m_voice->phase();
    // A shown result counts as idle, every other phase as a running dictation.
    return phase == VoicePhase::Idle || phase == VoicePhase::Result;
}
