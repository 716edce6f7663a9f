#pragma once

// The model store's updates: reading the model catalogue, what a release offered means for this copy, staging a
// release's files, and starting an engine on a release and naming it in "active-models.json". A part of
// VoiceModels, which owns it and alone writes the store's state (the offer, the release in use, its engine):
// this part answers with return values and reports its steps and progress as signals. Main thread.

#include "l10n/Localization.h"
#include "speech/VoiceEngine.h"
#include "speech/VoiceError.h"
#include "speech/VoiceModelRelease.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

class ModelPreparation;
class QThreadPool;
class Storage;
class VoiceDownload;

class ModelUpdate : public QObject {
    Q_OBJECT
public:
    // The largest model catalogue read.
    static constexpr qint64 kMaxCatalogueBytes = 65'536;

    // What it works with, all of it the store's.
    struct Services {
        QThreadPool& work;          // file work, one job at a time
        VoiceDownload& download;    // the catalogue's transfer
        Storage& storage;           // free space
        ModelPreparation& fetching; // each file fetched and verified
        QString root;               // the store's folder
        QString engineExecutable;   // the engine an activation starts
        VoiceEngine::Limits limits;
    };

    // What a release offered means here: the offer (none when the release in use is as new, or this build may
    // not use it) and the text that says which.
    struct Offer {
        std::optional<VoiceModelRelease> release;
        LocalizedText text;
    };

    explicit ModelUpdate(Services services, QObject* parent = nullptr);

    // Fetches "models/stable.json" from the model download service at this address: the release it offers.
    QCoro::Task<VoiceResult<VoiceModelRelease>> fetchCatalogue(QString service);
    // Validates release and says what it means beside the release in use, for a build of this number.
    static VoiceResult<Offer> offer(const VoiceModelRelease& release, const VoiceModelRelease& inUse,
                                    qint64 appBuild);
    // Fills staging (a folder under "model-releases") with the files of release: those of the release in use
    // (current, in currentFolder) that are unchanged are copied, the others fetched and verified; then moves it
    // to the release's folder, which it answers. The caller removes the staging folder.
    QCoro::Task<VoiceResult<QString>> stage(VoiceModelRelease release, QString staging,
                                            VoiceModelRelease current, QString currentFolder,
                                            qint64 appBuild);
    // Starts an engine on at with the hot words, and only when it is ready writes "active-models.json": the
    // engine to swap in. On failure the engine is stopped and nothing the store uses has changed.
    QCoro::Task<VoiceResult<std::shared_ptr<VoiceEngine>>> activate(VoiceModelRelease release, QString at,
                                                                    QStringList hotwords);

signals:
    // The step under way, for the store's message.
    void stepped(const LocalizedText& message);
    // 0 to 1 of the staging under way.
    void progressed(double progress);

private:
    Services m_services;
};
