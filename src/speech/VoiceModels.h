#pragma once

// The model store: which speech-model release is in use, where its folder lies, and the observable state that
// preparation, download, the catalogue check, update install and the engine client work on. One shared instance,
// on the main thread.
//
// Folders under root (the data folder): "models" holds the built-in release; "model-releases/v<version>" an
// installed one; "active-models.json" names the installed release in use. A missing, unreadable, invalid or
// too-new "active-models.json", or one whose folder is gone, is ignored: the built-in release is in use.
//
// It owns the one speech engine client: loadEngine() gives a ready client for the folder in use and the hot words,
// reusing the current one when it was loaded on the same folder with the same terms in the same order, joining a
// load already under way, and replacing the client otherwise; stopEngine() ends it.
//
//     VoiceResult<std::shared_ptr<VoiceEngine>> engine = co_await models.loadEngine(hotwords);
//
// prepare() makes the release in use ready for dictation: it verifies every file (size and SHA-256, hashed off the
// main thread), downloads what is missing or damaged when allowed, warms the engine with the hot words and sets
// ready(); callers learn the outcome from ready() and messageText(). A successful preparation then checks the
// model catalogue in the background.
//
//     co_await models.prepare(/*download*/ false, /*manual*/ false);   // at launch: never downloads
//     if (models.ready()) …
//
// The store keeps the state and alone writes it; the work lives in two parts that answer with return values and
// report their steps as signals: ModelPreparation (verifying a release, the integrity test, fetching a file) and
// ModelUpdate (the catalogue, staging and activating a release). The layer that makes the store gives it a
// DictationActivity, which an update install asks before it swaps the models.
//
// A model file comes from its sources in order: the mirror on the model download service, then the public model
// hub (or, for a "bundle" file, the application's resources); each attempt is verified and nothing that fails is
// kept. Both addresses are settings (speech/VoiceSettings.h); the download service has none by default.

#include "l10n/Localization.h"
#include "speech/Completion.h"
#include "speech/ModelPreparation.h"
#include "speech/ModelUpdate.h"
#include "speech/VoiceDownload.h"
#include "speech/VoiceEngine.h"
#include "speech/VoiceModelRelease.h"

#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class DictationActivity;
class Defaults;
class ModelWorkLock;
class Storage;

// What the model store works with. Each member left empty means the application's own.
struct VoiceModelsEnvironment {
    QString engineExecutable = VoiceEngine::defaultExecutable();
    VoiceEngine::Limits limits;
    Defaults* defaults = nullptr; // where the download service's and the hub's addresses are read
    Storage* storage = nullptr;   // free space
    // What downloads and the catalogue trust; none: the system's, set up with the first https request.
    std::optional<QSslConfiguration> tls;
    std::function<QStringList()> hotwords; // the voice store's hot words
};

class VoiceModels : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(bool preparing READ preparing NOTIFY preparingChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString messageText READ messageDisplay NOTIFY messageTextChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(QString updateMessageText READ updateMessageDisplay NOTIFY updateMessageTextChanged)
public:
    static constexpr qint64 kMaxReleaseFileBytes = 1024 * 1024;
    static constexpr qint64 kDefaultAppBuild = 63;
    // The largest model catalogue read.
    static constexpr qint64 kMaxCatalogueBytes = ModelUpdate::kMaxCatalogueBytes;
    // A check that is not forced waits this long after the last successful one (seconds).
    static constexpr double kCheckInterval = 21'600;

    // Reads "active-models.json" under root (bounded, once). dictation: whether an update install may swap the
    // models now.
    VoiceModels(QString root, DictationActivity& dictation, VoiceModelsEnvironment environment = {},
                QObject* parent = nullptr);
    // The engine clients run engineExecutable with these limits; everything else is the application's.
    VoiceModels(QString root, DictationActivity& dictation, QString engineExecutable,
                VoiceEngine::Limits limits = VoiceEngine::Limits(), QObject* parent = nullptr);
    ~VoiceModels() override;

    // The release in use is verified and usable for dictation.
    bool ready() const { return m_ready; }
    // Verification, download or install is running: the store's one busy flag.
    bool preparing() const { return m_preparing; }
    // 0 to 1, of the running preparation or install.
    double progress() const { return m_progress; }
    LocalizedText messageText() const { return m_messageText; }
    // The file name of the model file the last verification found there but damaged (or unreadable), which it
    // could not fetch again; none while the models are ready, and when the files were only missing.
    std::optional<QString> damagedFile() const { return m_damagedFile; }
    QString messageDisplay() const { return m_messageText.displayString(); }
    // A newer release on offer.
    std::optional<VoiceModelRelease> availableRelease() const { return m_availableRelease; }
    bool checking() const { return m_checking; }
    LocalizedText updateMessageText() const { return m_updateMessageText; }
    QString updateMessageDisplay() const { return m_updateMessageText.displayString(); }
    // When the catalogue was last checked (seconds since 1970).
    std::optional<double> lastCheck() const { return m_lastCheck; }

    QString root() const { return m_root; }
    // The installed release in use; none means the built-in release.
    std::optional<VoiceModelRelease> active() const { return m_active; }
    // active, else the built-in release.
    VoiceModelRelease inUse() const;
    // The folder of the release in use (not created here).
    QString directory() const;

    // The application's build number; 63 when the build carries none that reads as an integer.
    static qint64 appBuild();
    // A build number text: decimal digits with an optional sign; anything else (or none) is 63.
    static qint64 buildNumber(const std::optional<QString>& text);
    // The built-in file table.
    static const QList<VoiceModelFile>& files();

    // A loaded client for directory() and these terms. A client whose load failed stays in engine(), stopped,
    // until the next loadEngine() or stopEngine().
    QCoro::Task<VoiceResult<std::shared_ptr<VoiceEngine>>> loadEngine(QStringList terms);
    // Cancels a load under way (its waiters fail with Cancelled) and stops and drops the current client.
    void stopEngine();
    std::shared_ptr<VoiceEngine> engine() const { return m_engine; }
    bool isLoadingEngine() const { return m_loading != nullptr; }

    // One preparation of the release in use; a call while preparing() (a preparation or an update install)
    // returns at once and changes nothing. download: missing or damaged files may be fetched (without it nothing
    // is created); manual: the user asked for it (the success text says so). Never fails: the outcome is in
    // ready() and messageText().
    QCoro::Task<void> prepare(bool download, bool manual);
    // The integrity test of one file: blocking, any thread (see VoiceModelFiles::valid).
    static VoiceResult<bool> valid(const QString& path, const VoiceModelFile& file) {
        return ModelPreparation::valid(path, file);
    }
    // Fills to with file from its sources in order (sources, else defaultSources()): each download or copy is
    // verified, and what fails is removed before the next source. On success to holds a file that passes
    // valid(); on failure nothing is at to, and the error is that of the last source (CannotLoadFromNetwork when
    // there was none, CorruptFile when the bytes did not verify). progress gets the running count of received
    // bytes on the download thread; it starts from 0 again for each source.
    QCoro::Task<VoiceResult<void>> fetchVerified(VoiceModelFile file, QString to,
                                                 std::optional<QList<QUrl>> sources,
                                                 VoiceDownload::Progress progress) {
        return m_preparation.fetchVerified(std::move(file), std::move(to), std::move(sources),
                                           std::move(progress));
    }
    // The mirror on the model download service, then the hub address or the application's resource; an address
    // that cannot be formed is left out.
    QList<QUrl> defaultSources(const VoiceModelFile& file) const {
        return m_preparation.defaultSources(file);
    }

    // The model download service has an address ("voiceModelService" is not blank): only then is there a
    // catalogue to check.
    bool catalogueKnown() const;
    // Fetches "models/stable.json" from the model download service and offers its release when it is newer
    // (acceptRelease). Skipped without a known service, while a check, a preparation or an install runs, and,
    // unless forced, within kCheckInterval of the last successful check. Never fails: the outcome is in updateMessageText() and
    // availableRelease(); a failure changes neither the offer nor lastCheck().
    QCoro::Task<void> checkForUpdates(bool force);
    // Validates release and publishes it as the offer when its version is higher than the one in use and this
    // build may use it; otherwise clears the offer. The text says which.
    VoiceResult<void> acceptRelease(const VoiceModelRelease& release);
    // Installs availableRelease(): a staging folder under "model-releases" filled with the unchanged files of the
    // release in use (copied) and the others (fetched and verified), moved to the release's folder, then
    // activated. Does nothing while preparing, without an offer, or while dictation is busy. Never fails: a
    // failure leaves the previous models, engine and readiness in place and says so in messageText().
    QCoro::Task<void> installUpdate();
    // Starts an engine on at with the hot words, and only when it is ready writes "active-models.json" and
    // swaps in the engine and the release. On failure nothing the store uses has changed.
    QCoro::Task<VoiceResult<void>> activate(VoiceModelRelease release, QString at);

signals:
    void readyChanged();
    void preparingChanged();
    void progressChanged();
    void messageTextChanged();
    void availableReleaseChanged();
    void checkingChanged();
    void updateMessageTextChanged();

private:
    using EngineResult = VoiceResult<std::shared_ptr<VoiceEngine>>;
    // One load of one client, shared by everyone who waits for it.
    struct EngineLoad {
        std::shared_ptr<VoiceEngine> engine;
        Completion<EngineResult> done;
        bool cancelled = false;
    };

    void readActive();
    // Takes the model root's work lock for the running preparation or install (removing what a killed run left
    // when no other process works there); false when the store went meanwhile.
    QCoro::Task<bool> holdWorkLock();
    QCoro::Task<void> runLoad(std::shared_ptr<EngineLoad> load, QString models, QStringList terms);
    QStringList hotwords() const;
    Defaults& defaults() const;
    // Ends a preparation: its message, when it has one, and preparing() false.
    void end(std::optional<LocalizedText> message);
    void setReady(bool ready);
    void setPreparing(bool preparing);
    void setProgress(double progress);
    void setMessageText(LocalizedText text);
    void setChecking(bool checking);
    void setAvailableRelease(std::optional<VoiceModelRelease> release);
    void setUpdateMessageText(LocalizedText text);

    QString m_root;
    QString m_engineExecutable;
    VoiceEngine::Limits m_limits;
    Defaults* m_defaults;
    Storage* m_storage;
    std::function<QStringList()> m_hotwords;
    // Hashing and file work, one job at a time, off the main thread.
    QThreadPool m_work;
    std::unique_ptr<VoiceDownload> m_download;
    DictationActivity& m_dictation;
    std::shared_ptr<VoiceEngine> m_engine;
    std::shared_ptr<EngineLoad> m_loading;
    std::shared_ptr<ModelWorkLock> m_workLock; // while preparing()
    bool m_ready = false;
    bool m_preparing = false;
    double m_progress = 0;
    LocalizedText m_messageText;
    std::optional<QString> m_damagedFile;
    std::optional<VoiceModelRelease> m_active;
    std::optional<VoiceModelRelease> m_availableRelease;
    bool m_checking = false;
    LocalizedText m_updateMessageText;
    std::optional<double> m_lastCheck;
    ModelPreparation m_preparation{
        {m_work, *m_download, *m_storage, [this]() -> Defaults& { return defaults(); }}};
    ModelUpdate m_update{
        {m_work, *m_download, *m_storage, m_preparation, m_root, m_engineExecutable, m_limits}};
};
