#pragma once

// The model store's updates: the catalogue check that offers a newer release, and its install and activation.
// A part of VoiceModels, which owns it and forwards to it. It asks dictation, through the DictationActivity the
// store was made with, before it swaps the models.

#include "speech/VoiceError.h"
#include "speech/VoiceModelRelease.h"

#include <QString>

#include <QCoroTask>

class DictationActivity;
class VoiceModels;

class ModelUpdate {
public:
    ModelUpdate(VoiceModels& models, DictationActivity& dictation)
        : m_models(models), m_dictation(dictation) {}

    // See VoiceModels::checkForUpdates, acceptRelease, installUpdate and activate.
    QCoro::Task<void> checkForUpdates(bool force);
    VoiceResult<void> acceptRelease(const VoiceModelRelease& release);
    QCoro::Task<void> installUpdate();
    QCoro::Task<VoiceResult<void>> activate(VoiceModelRelease release, QString at);

private:
    QCoro::Task<VoiceResult<VoiceModelRelease>> fetchCatalogue();
    // Steps of an install up to and including the activation; the caller removes the staging folder.
    QCoro::Task<VoiceResult<void>> installInto(VoiceModelRelease release, QString staging);

    VoiceModels& m_models;
    DictationActivity& m_dictation;
};
