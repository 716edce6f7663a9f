#pragma once

// The model store's preparation: it makes the release in use ready for dictation (every file verified, what is
// missing or damaged fetched when allowed, the engine warmed) and publishes its progress and outcome on the
// store. Its pieces also serve the update install: the integrity test of one file, fetching one file from its
// sources, and those sources. A part of VoiceModels, which owns it and forwards to it.

#include "speech/VoiceDownload.h"
#include "speech/VoiceError.h"
#include "speech/VoiceModelRelease.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>

struct LocalizedText;
class VoiceModels;

class ModelPreparation {
public:
    explicit ModelPreparation(VoiceModels& models) : m_models(models) {}

    // See VoiceModels::prepare.
    QCoro::Task<void> prepare(bool download, bool manual);
    // The integrity test of one file: blocking, any thread (see VoiceModelFiles::valid).
    static VoiceResult<bool> valid(const QString& path, const VoiceModelFile& file);
    // See VoiceModels::fetchVerified.
    QCoro::Task<VoiceResult<void>> fetchVerified(VoiceModelFile file, QString to,
                                                 std::optional<QList<QUrl>> sources,
                                                 VoiceDownload::Progress progress);
    // The mirror on the model download service, then the hub address or the application's resource; an address
    // that cannot be formed is left out.
    QList<QUrl> defaultSources(const VoiceModelFile& file) const;

private:
    // Steps a to g of fetching one missing or damaged file during a preparation.
    QCoro::Task<VoiceResult<void>> downloadFile(VoiceModelFile file, QString folder, qint64 completed,
                                                qint64 total);
    void end(std::optional<LocalizedText> message);

    VoiceModels& m_models;
};
