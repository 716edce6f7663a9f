#pragma once

// The model store's file work: the integrity test of one file, fetching one file from its sources (each attempt
// verified), those sources, and the verification of a whole release with the fetching of what is missing or
// damaged. A part of VoiceModels, which owns it and alone writes the store's state: this part answers with
// return values and reports its steps and progress as signals. Main thread; the hashing and file work run on
// the store's queue, the transfers on the download thread.

#include "l10n/Localization.h"
#include "speech/VoiceDownload.h"
#include "speech/VoiceError.h"
#include "speech/VoiceModelRelease.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

class Defaults;
class QThreadPool;
class Storage;

class ModelPreparation : public QObject {
    Q_OBJECT
public:
    // What it works with, all of it the store's.
    struct Services {
        QThreadPool& work;                   // hashing and file work, one job at a time
        VoiceDownload& download;             // the transfers
        Storage& storage;                    // free space
        std::function<Defaults&()> defaults; // where the download service's and the hub's addresses are read
    };

    explicit ModelPreparation(Services services, QObject* parent = nullptr);

    // Why a release is not in place: the message that says so, and the name of the file that ended the run when
    // it is there but damaged (or cannot be read) rather than missing, so that dictation can name it.
    struct Shortfall {
        LocalizedText message;
        std::optional<QString> damagedFile;
    };

    // Verifies every file of release in folder (size and SHA-256) and, with download, fetches each one that is
    // missing or damaged. None when every file is in place; otherwise why not (without download: the first
    // damaged or missing file ends it).
    QCoro::Task<std::optional<Shortfall>> verify(VoiceModelRelease release, QString folder, bool download);
    // The integrity test of one file: blocking, any thread (see VoiceModelFiles::valid).
    static VoiceResult<bool> valid(const QString& path, const VoiceModelFile& file);
    // See VoiceModels::fetchVerified.
    QCoro::Task<VoiceResult<void>> fetchVerified(VoiceModelFile file, QString to,
                                                 std::optional<QList<QUrl>> sources,
                                                 VoiceDownload::Progress progress);
    // The mirror on the model download service, then the hub address or the application's resource; an address
    // that cannot be formed is left out.
    QList<QUrl> defaultSources(const VoiceModelFile& file) const;

    // A progress callback for the download thread: progressed((base + received) / total, at most 1) until the
    // next progressFrom() or endProgress().
    VoiceDownload::Progress progressFrom(qint64 base, qint64 total);
    // Reports of the file whose callback was made last, still on their way, are stale from here on.
    void endProgress() { ++m_progressFile; }

signals:
    // The step under way, for the store's message.
    void stepped(const LocalizedText& message);
    // 0 to 1 of the work under way.
    void progressed(double progress);

private:
    // Steps a to g of fetching one missing or damaged file during a verification.
    QCoro::Task<VoiceResult<void>> downloadFile(VoiceModelFile file, QString folder, qint64 completed,
                                                qint64 total);

    Services m_services;
    // Identifies the file whose download may still move progress; later reports of an earlier file are dropped.
    quint64 m_progressFile = 0;
};
