/*
 * Keeps one speech-model release in use and one engine client loaded on it, and replaces either
 * only after its successor is known to work. The constructor picks the release from disk;
 * prepare() then verifies its files and loads the engine, while checkForUpdates() publishes an
 * offer that installUpdate() stages and activates. These are coroutines on the main thread that
 * hand hashing and file work to a one-thread pool. Because the store can be destroyed during a
 * wait, each holds a QPointer to it and tests that before touching members again. m_preparing
 * keeps preparation and install apart, and the work lock lives as long as that flag.
 */
#include "speech/VoiceModels.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/PoolJob.h"
#include "platform/Storage.h"
#include "speech/DictationActivity.h"
#include "speech/ModelWorkLock.h"
#include "speech/VoiceLocal.h"
#include "speech/VoiceModelFiles.h"
#include "speech/VoiceSettings.h"

#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

#include <sys/stat.h>

#ifndef MARLUNE_BUILD_NUMBER
// Used when the build defines no number. It has to be a string literal, since appBuild() passes it
// to QStringLiteral.
#define MARLUNE_BUILD_NUMBER ""
#endif

namespace {

// True for files and folders alike, following symbolic links. Any stat failure, a denied
// permission included, counts as absent.
bool exists(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// Leaves the other members empty, so the constructor and the accessors fall back to the
// application's own settings, storage and hot words.
VoiceModelsEnvironment engineOnly(QString executable, VoiceEngine::Limits limits) {
    VoiceModelsEnvironment environment;
    environment.engineExecutable = std::move(executable);
    environment.limits = limits;
    return environment;
}

// Version 7 under root "/data" gives "/data/model-releases/v7".
QString releaseFolder(const QString& root, qint64 version) {
    return root + QStringLiteral("/model-releases/v") + QString::number(version);
}

} // namespace

// Members are built in the order the header declares them, not the order listed here.
// m_preparation and m_update come last there because their initialisers take references to the
// pool, the download and the storage.
VoiceModels::VoiceModels(QString root, DictationActivity& dictation, VoiceModelsEnvironment environment,
                         QObject* parent)
    : QObject(parent), m_root(std::move(root)), m_engineExecutable(std::move(environment.engineExecutable)),
      m_limits(environment.limits), m_defaults(environment.defaults),
      m_storage(environment.storage ? environment.storage : &Storage::shared()),
      m_hotwords(std::move(environment.hotwords)),
      m_download(std::make_unique<VoiceDownload>(std::move(environment.tls))), m_dictation(dictation),
      m_messageText(tx("本地模型约 374 MB，准备一次后可离线转写。")),
      m_updateMessageText(tx("尚未检查模型更新。")) {
    // With a single thread, jobs queued by the store and its two parts never overlap on the model
    // folders.
    m_work.setMaxThreadCount(1);
    connect(&m_preparation, &ModelPreparation::stepped, this, &VoiceModels::setMessageText);
    connect(&m_preparation, &ModelPreparation::progressed, this, &VoiceModels::setProgress);
    connect(&m_update, &ModelUpdate::stepped, this, &VoiceModels::setMessageText);
    connect(&m_update, &ModelUpdate::progressed, this, &VoiceModels::setProgress);
    readActive();
}

VoiceModels::VoiceModels(QString root, DictationActivity& dictation, QString engineExecutable,
                         VoiceEngine::Limits limits, QObject* parent)
    : VoiceModels(std::move(root), dictation, engineOnly(std::move(engineExecutable), limits), parent) {
}

// Waiters on a load are answered first, then the download ends, and only then are the pool's jobs
// waited for.
VoiceModels::~VoiceModels() {
    stopEngine();
    // The download thread goes first: its progress reports are posted to this object.
    m_download.reset();
    // Blocks until queued and running jobs have finished, so none still runs when the members are
    // destroyed.
    m_work.waitForDone();
}

// Asked anew for each load, so a changed word list takes effect at the next loadEngine() and not
// in a client already loaded.
QStringList VoiceModels::hotwords() const {
    return m_hotwords ? m_hotwords() : VoiceLocal::shared().hotwords();
}

Defaults& VoiceModels::defaults() const {
    return m_defaults ? *m_defaults : Defaults::standard();
}

// An address of spaces alone counts as none.
bool VoiceModels::catalogueKnown() const {
    return !Setting::voiceModelService.value(defaults()).trimmed().isEmpty();
}

// Any failure leaves the built-in release in use, says nothing, and leaves the file as it is.
void VoiceModels::readActive() {
    const QString path = m_root + QStringLiteral("/active-models.json");
    QByteArray bytes;
    QString error;
    // The size bound (1 MiB) holds before any parsing, so an oversized file is never decoded.
    if (!exists(path) || !readFileBounded(path, kMaxReleaseFileBytes, &bytes, &error))
        return;
    std::optional<VoiceModelRelease> release = VoiceModelRelease::decode(bytes);
    if (!release) {
        qCWarning(lcVoiceInput) << "active-models.json does not decode; the built-in models are in use";
        return;
    }
    if (const VoiceResult<void> valid = release->validate(); !valid) {
        qCWarning(lcVoiceInput).noquote() << "active-models.json refused:" << valid.error().detail;
        return;
    }
    // A release that needs build 70 is passed over by build 63; an equal number is accepted.
    if (appBuild() < release->minimumAppBuild) {
        qCInfo(lcVoiceInput) << "active models need build" << release->minimumAppBuild << "; this is"
                             << appBuild();
        return;
    }
    // Only the folder's presence is tested here. Whether its files are whole is left to prepare(),
    // which hashes them.
    if (!exists(releaseFolder(m_root, release->version)))
        return;
    m_active = std::move(release);
}

// A copy, so a caller that keeps it across a wait is not affected when activate() replaces
// m_active.
VoiceModelRelease VoiceModels::inUse() const {
    return m_active.value_or(VoiceModelRelease::builtIn());
}

// Derived from m_active just as inUse() is, so setting that one member switches release and folder
// together.
QString VoiceModels::directory() const {
    if (m_active)
        return releaseFolder(m_root, m_active->version);
    return m_root + QStringLiteral("/models");
}

// The pattern is stricter than toLongLong(), which would ignore surrounding spaces: "70" gives 70,
// but " 70 " and "7.0" give 63. Digits too large for 64 bits pass the pattern, then clear ok and
// also give 63.
qint64 VoiceModels::buildNumber(const std::optional<QString>& text) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!text || !decimal.match(*text).hasMatch())
        return kDefaultAppBuild;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    return ok ? value : kDefaultAppBuild;
}

qint64 VoiceModels::appBuild() {
    static const qint64 build = buildNumber(QStringLiteral(MARLUNE_BUILD_NUMBER));
    return build;
}

// The table of the built-in release even while an installed one is in use; for that one, read
// inUse().files.
const QList<VoiceModelFile>& VoiceModels::files() {
    return VoiceModelRelease::builtIn().files;
}

// Each round either joins the load under way, reuses the current client, or starts a new load. The
// terms are taken by value because they must outlive the waits.
QCoro::Task<VoiceResult<std::shared_ptr<VoiceEngine>>> VoiceModels::loadEngine(QStringList terms) {
    QPointer<VoiceModels> self(this);
    for (;;) {
        if (m_loading) {
            // Join the load under way; when it is for other terms or another folder, start over once it is done.
            const std::shared_ptr<EngineLoad> joined = m_loading;
            // A handle of its own: stopEngine() or another caller may empty m_loading during the
            // wait.
            const Completion<EngineResult> done = joined->done;
            const EngineResult result = co_await done;
            if (!self)
                co_return VoiceError::make(VoiceError::Kind::Cancelled,
                                           QStringLiteral("the model store went away"));
            // A failed load ends the call for everyone who joined it, whatever terms they asked
            // for. Only a successful load with other terms or another folder leads to a further
            // round.
            if (!result)
                co_return result.error();
            // Returned as a copy of the result type: QCoro's return_value(U&&) moves from an lvalue of another type.
            if (m_engine == *result && m_engine->matches(directory(), terms))
                co_return EngineResult(m_engine);
            // This waiter may resume before the caller that started the load has cleared
            // m_loading. Left set, the next round would join the same finished load again.
            if (m_engine == *result && m_loading == joined)
                m_loading.reset();
            continue;
        }
        if (m_engine && m_engine->matches(directory(), terms))
            co_return EngineResult(m_engine);
        // The old client goes before the new one is created, so when create() fails the store has
        // no client at all.
        stopEngine();
        EngineResult made = VoiceEngine::create(m_engineExecutable, m_limits);
        if (!made)
            co_return made.error();
        m_engine = *made;
        const auto load = std::make_shared<EngineLoad>();
        load->engine = m_engine;
        // Must be set before runLoad(): a QCoro task runs at once up to its first suspension, and
        // calls arriving during the load find it through this member.
        m_loading = load;
        runLoad(load, directory(), terms);
        const Completion<EngineResult> done = load->done;
        const EngineResult result = co_await done;
        if (!self)
            co_return VoiceError::make(VoiceError::Kind::Cancelled,
                                       QStringLiteral("the model store went away"));
        // During the wait stopEngine() may have dropped this load and another call begun a new
        // one. Comparing both pointers keeps this call from clearing a load that is not its own.
        if (m_engine == load->engine && m_loading == load)
            m_loading.reset();
        co_return result;
    }
}

// Runs on after its caller has gone: it holds only the load and the client, never the store.
QCoro::Task<void> VoiceModels::runLoad(std::shared_ptr<EngineLoad> load, QString models, QStringList terms) {
    const std::shared_ptr<VoiceEngine> engine = load->engine;
    QCoro::Task<VoiceResult<void>> loading = engine->load(models, terms);
    const VoiceResult<void> loaded = co_await loading;
    // Cancellation is tested first, so a client that finishes loading after stopEngine() is not
    // handed out as a success.
    if (load->cancelled)
        load->done.complete(
            VoiceError::make(VoiceError::Kind::Cancelled, QStringLiteral("the load was stopped")));
    else if (!loaded)
        load->done.complete(loaded.error());
    else
        load->done.complete(engine);
}

// Each member is emptied before its object is told, so code that runs in response does not find
// the same load or client there again. With neither present, the call does nothing.
void VoiceModels::stopEngine() {
    if (const std::shared_ptr<EngineLoad> load = std::exchange(m_loading, nullptr)) {
        // Set before the client is stopped, so that runLoad(), once its wait ends, reports the
        // cancellation and not the engine's own error.
        load->cancelled = true;
        load->done.complete(
            VoiceError::make(VoiceError::Kind::Cancelled, QStringLiteral("the load was stopped")));
    }
    if (const std::shared_ptr<VoiceEngine> engine = std::exchange(m_engine, nullptr))
        engine->stop(VoiceError::make(VoiceError::Kind::ExecutableRuntimeMismatch,
                                      QStringLiteral("stopped by the model store")));
}

// No wait lies between the test of m_preparing and setPreparing(true), so two calls cannot both
// get through.
QCoro::Task<void> VoiceModels::prepare(bool download, bool manual) {
    if (m_preparing)
        co_return;
    QPointer<VoiceModels> self(this);
    setPreparing(true);
    setReady(false);
    setProgress(0);
    setMessageText(tx("正在校验本地模型…"));
    if (!co_await holdWorkLock() || !self)
        co_return;

    const std::optional<ModelPreparation::Shortfall> missing =
        co_await m_preparation.verify(inUse(), directory(), download);
    if (!self)
        co_return;
    // Has no change signal of its own, so it is set before end() emits, and listeners to the
    // message or to preparing() read the right name.
    m_damagedFile = missing ? missing->damagedFile : std::nullopt;
    if (missing) {
        end(missing->message);
        co_return;
    }

    setMessageText(tx("正在检查引擎加载…"));
    // Intact files alone do not make the store ready: the engine must also load them.
    const VoiceResult<std::shared_ptr<VoiceEngine>> engine = co_await loadEngine(hotwords());
    if (!self)
        co_return;
    if (!engine) {
        qCWarning(lcVoiceInput).noquote()
            << "The engine did not start on the verified models:" << engine.error().detail;
        end(tx("模型准备失败：{0}可重新准备。", voiceSentence(engine.error().errorDescription())));
        co_return;
    }
    // Published before end() clears preparing(), so whoever waits for that change finds the
    // outcome in place.
    setReady(true);
    setMessageText(manual ? tx("校验通过，模型完整，可离线转写。") : tx("本地引擎已预热，可离线转写。"));
    // A task of its own, after this one has let go of preparing(): the check would skip itself otherwise, and
    // nobody waits for it.
    QTimer::singleShot(0, this, [this] { checkForUpdates(false); });
    end(std::nullopt);
}

// Taken on the pool, since clearing leftovers is file work. The root is copied because the job
// must not read members from another thread. If the store has gone, the local pointer lets the
// lock go; otherwise setPreparing(false) does.
QCoro::Task<bool> VoiceModels::holdWorkLock() {
    QPointer<VoiceModels> self(this);
    const QString root = m_root;
    PoolJob<std::shared_ptr<ModelWorkLock>> locking(m_work, [root] { return ModelWorkLock::take(root); });
    std::shared_ptr<ModelWorkLock> lock = co_await locking;
    if (!self)
        co_return false;
    m_workLock = std::move(lock);
    co_return true;
}

void VoiceModels::end(std::optional<LocalizedText> message) {
    if (message)
        setMessageText(std::move(*message));
    setPreparing(false);
}

QCoro::Task<void> VoiceModels::checkForUpdates(bool force) {
    // Without a service there is nothing to ask: no check, and so no failure to report.
    if (!catalogueKnown() || m_checking || m_preparing)
        co_return;
    // Forcing skips only this interval, not the guards above. At exactly 21,600 seconds (six
    // hours) the check is still skipped. A failure does not set m_lastCheck, so it does not delay
    // the next try.
    if (!force && m_lastCheck && Clock::shared().now() - *m_lastCheck <= kCheckInterval)
        co_return;
    QPointer<VoiceModels> self(this);
    setChecking(true);
    const VoiceResult<VoiceModelRelease> fetched =
        co_await m_update.fetchCatalogue(Setting::voiceModelService.value(defaults()));
    if (!self)
        co_return;
    // Runs after the fetch and so compares with the release in use by now; an install may have
    // started and finished meanwhile.
    const VoiceResult<void> accepted = fetched ? acceptRelease(*fetched) : VoiceResult<void>(fetched.error());
    if (accepted) {
        m_lastCheck = Clock::shared().now();
    } else {
        qCInfo(lcVoiceInput).noquote()
            << "Model catalogue check failed:" << voiceErrorKindName(accepted.error().kind)
            << accepted.error().detail;
        setUpdateMessageText(
            tx("模型更新检查失败，现有模型仍可使用：{0}", accepted.error().errorDescription()));
    }
    setChecking(false);
}

// An error returns before either setter, which keeps an earlier offer and its text. Without an
// error, the release from offer() may be empty, and that clears the offer.
VoiceResult<void> VoiceModels::acceptRelease(const VoiceModelRelease& release) {
    const VoiceResult<ModelUpdate::Offer> offer = ModelUpdate::offer(release, inUse(), appBuild());
    if (!offer)
        return offer.error();
    setAvailableRelease(offer->release);
    setUpdateMessageText(offer->text);
    return {};
}

QCoro::Task<void> VoiceModels::installUpdate() {
    if (m_preparing || !m_availableRelease || !m_dictation.dictationIdle())
        co_return;
    // A copy, because a check already under way can replace or clear the offer during the waits
    // below.
    const VoiceModelRelease release = *m_availableRelease;
    QPointer<VoiceModels> self(this);
    // Kept so that a failed install can give back the readiness it took away at the start.
    const bool wasReady = m_ready;
    setPreparing(true);
    setReady(false);
    setProgress(0);
    if (!co_await holdWorkLock() || !self)
        co_return;
    // A fresh name for each run, so leftovers of an earlier one are never mixed in.
    const QString staging = m_root + QStringLiteral("/model-releases/.download-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    const VoiceResult<QString> staged =
        co_await m_update.stage(release, staging, inUse(), directory(), appBuild());
    if (!self)
        co_return;
    VoiceResult<void> installed;
    if (staged) {
        setMessageText(tx("正在验证新版模型加载…"));
        installed = co_await activate(release, *staged);
        if (!self)
            co_return;
    } else {
        installed = staged.error();
    }
    if (installed) {
        setAvailableRelease(std::nullopt);
        setReady(true);
        setMessageText(tx("模型 {0} 已就绪，可离线转写。", release.label));
        setUpdateMessageText(tx("模型更新完成。"));
    } else {
        qCWarning(lcVoiceInput).noquote()
            << "Model update failed:" << voiceErrorKindName(installed.error().kind)
            << installed.error().detail;
        // Correct to restore, since activate() leaves the old engine and release alone unless the
        // new engine has started.
        setReady(wasReady);
        setMessageText(tx("模型更新失败，保留原有模型：{0}", installed.error().errorDescription()));
    }
    // Done after success and failure alike, and before setPreparing(false), so the work lock still
    // covers the removal.
    PoolJob<void> removing(m_work, [staging] { VoiceModelFiles::removeTree(staging); });
    co_await removing;
    if (!self)
        co_return;
    setPreparing(false);
}

QCoro::Task<VoiceResult<void>> VoiceModels::activate(VoiceModelRelease release, QString at) {
    QPointer<VoiceModels> self(this);
    const VoiceResult<std::shared_ptr<VoiceEngine>> started =
        co_await m_update.activate(release, at, hotwords());
    if (!self)
        co_return VoiceError::make(VoiceError::Kind::Cancelled, QStringLiteral("the model store went away"));
    if (!started)
        co_return started.error();
    // Reached only with the new client running, so until here a failure costs nothing. It also
    // cancels a load still under way for the old folder.
    stopEngine();
    m_engine = *started;
    // Client and release change without a wait between them, so no loadEngine() call can compare
    // the new client with the old folder.
    m_active = std::move(release);
    co_return VoiceResult<void>();
}

// The damaged file is cleared ahead of the early return, so this happens even when the store was
// already ready.
void VoiceModels::setReady(bool ready) {
    // Models that are ready have no damaged file (an installed release replaced the one that had it).
    if (ready)
        m_damagedFile.reset();
    if (m_ready == ready)
        return;
    m_ready = ready;
    emit readyChanged();
}

// The lock is released before the signal, so a listener that starts new work at once does not meet
// the old lock.
void VoiceModels::setPreparing(bool preparing) {
    if (m_preparing == preparing)
        return;
    m_preparing = preparing;
    if (!preparing)
        m_workLock.reset(); // held exactly while the store works on its folders
    emit preparingChanged();
}

// Like the other setters, stores the value before emitting, so a listener reads the new one, and
// stays silent when nothing changed.
void VoiceModels::setProgress(double progress) {
    if (m_progress == progress)
        return;
    m_progress = progress;
    emit progressChanged();
}

void VoiceModels::setMessageText(LocalizedText text) {
    if (m_messageText == text)
        return;
    m_messageText = std::move(text);
    emit messageTextChanged();
}

void VoiceModels::setChecking(bool checking) {
    if (m_checking == checking)
        return;
    m_checking = checking;
    emit checkingChanged();
}

// Releases are compared field by field, so an offer of the same version with other notes or files
// still counts as a change.
void VoiceModels::setAvailableRelease(std::optional<VoiceModelRelease> release) {
    if (m_availableRelease == release)
        return;
    m_availableRelease = std::move(release);
    emit availableReleaseChanged();
}

void VoiceModels::setUpdateMessageText(LocalizedText text) {
    if (m_updateMessageText == text)
        return;
    m_updateMessageText = std::move(text);
    emit updateMessageTextChanged();
}
