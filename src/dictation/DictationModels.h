#pragma once

// What dictation uses of the speech-model store: whether the models are ready, the engine of one dictation, and
// the check at the start of the service. DictationModelStore is the app's; tests give their own.

#include "speech/VoiceEngine.h"
#include "speech/VoiceError.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

class DictationModels {
public:
    virtual ~DictationModels() = default;
    virtual bool ready() const = 0;
    // While not ready: the file name of the model file found damaged, when that is why.
    virtual std::optional<QString> damagedFile() const = 0;
    virtual bool loading() const = 0;
    virtual QCoro::Task<VoiceResult<std::shared_ptr<VoiceEngine>>> loadEngine(QStringList terms) = 0;
    virtual void stopEngine() = 0;
    // Verifies the models in use without downloading (at the start of the service).
    virtual void prepare() = 0;
};
