#pragma once

#include "app/ShellServices.h"

class VoiceModels;

// The model store as the "--prepare-voice-models" mode of the app shell uses it.
class VoiceModelsService final : public shell::VoiceModels {
public:
    explicit VoiceModelsService(::VoiceModels& models) : m_models(models) {}

    QCoro::Task<void> prepare(bool download, bool manual) override;
    bool ready() const override;
    LocalizedText messageText() const override;

private:
    ::VoiceModels& m_models;
};
