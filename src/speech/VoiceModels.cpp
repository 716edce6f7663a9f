#include "speech/VoiceModels.h"

#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/Storage.h"
#include "speech/VoiceLocal.h"
#include "speech/VoiceSettings.h"

#include <QFile>
#include <QPointer>
#include <QRegularExpression>

#include <sys/stat.h>

#ifndef MARLUNE_BUILD_NUMBER
#define MARLUNE_BUILD_NUMBER ""
#endif

namespace {

bool exists(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

VoiceModelsEnvironment engineOnly(QString executable, VoiceEngine::Limits limits) {
    VoiceModelsEnvironment environment;
    environment.engineExecutable = std::move(executable);
    environment.limits = limits;
    return environment;
}

QString releaseFolder(const QString& root, qint64 version) {
    return root + QStringLiteral("/model-releases/v") + QString::number(version);
}

} // namespace

VoiceModels::VoiceModels(QString root, DictationActivity& dictation, VoiceModelsEnvironment environment,
                         QObject* parent)
    : QObject(parent), m_root(std::move(root)), m_engineExecutable(std::move(environment.engineExecutable)),
      m_limits(environment.limits), m_defaults(environment.defaults),
      m_storage(environment.storage ? environment.storage : &Storage::shared()),
      m_hotwords(std::move(environment.hotwords)),
      m_download(std::make_unique<VoiceDownload>(std::move(environment.tls))),
      m_messageText(tx("本地模型约 374 MB，准备一次后可离线转写。")),
      m_updateMessageText(tx("尚未检查模型更新。")), m_update(*this, dictation) {
    m_work.setMaxThreadCount(1);
    readActive();
}

VoiceModels::VoiceModels(QString root, DictationActivity& dictation, QString engineExecutable,
                         VoiceEngine::Limits limits, QObject* parent)
    : VoiceModels(std::move(root), dictation, engineOnly(std::move(engineExecutable), limits), parent) {
}

VoiceModels::~VoiceModels() {
    stopEngine();
    // The download thread goes first: its progress reports are posted to this object.
    m_download.reset();
    m_work.waitForDone();
}

QStringList VoiceModels::hotwords() const {
    return m_hotwords ? m_hotwords() : VoiceLocal::shared().hotwords();
}

Defaults& VoiceModels::defaults() const {
    return m_defaults ? *m_defaults : Defaults::standard();
}

bool VoiceModels::catalogueKnown() const {
    return !Setting::voiceModelService.value(defaults()).trimmed().isEmpty();
}

// Any failure leaves the built-in release in use, says nothing, and leaves the file as it is.
void VoiceModels::readActive() {
    const QString path = m_root + QStringLiteral("/active-models.json");
    QByteArray bytes;
    QString error;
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
    if (appBuild() < release->minimumAppBuild) {
        qCInfo(lcVoiceInput) << "active models need build" << release->minimumAppBuild << "; this is"
                             << appBuild();
        return;
    }
    if (!exists(releaseFolder(m_root, release->version)))
        return;
    m_active = std::move(release);
}

VoiceModelRelease VoiceModels::inUse() const {
    return m_active.value_or(VoiceModelRelease::builtIn());
}

QString VoiceModels::directory() const {
    if (m_active)
        return releaseFolder(m_root, m_active->version);
    return m_root + QStringLiteral("/models");
}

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

const QList<VoiceModelFile>& VoiceModels::files() {
    return VoiceModelRelease::builtIn().files;
}

QCoro::Task<VoiceResult<std::shared_ptr<VoiceEngine>>> VoiceModels::loadEngine(QStringList terms) {
    QPointer<VoiceModels> self(this);
    for (;;) {
        if (m_loading) {
            // Join the load under way; when it is for other terms or another folder, start over once it is done.
            const std::shared_ptr<EngineLoad> joined = m_loading;
            const Completion<EngineResult> done = joined->done;
            const EngineResult result = co_await done;
            if (!self)
                co_return VoiceError::make(VoiceError::Kind::Cancelled,
                                           QStringLiteral("the model store went away"));
            if (!result)
                co_return result.error();
            // Returned as a copy of the result type: QCoro's return_value(U&&) moves from an lvalue of another type.
            if (m_engine == *result && m_engine->matches(directory(), terms))
                co_return EngineResult(m_engine);
            if (m_engine == *result && m_loading == joined)
                m_loading.reset();
            continue;
        }
        if (m_engine && m_engine->matches(directory(), terms))
            co_return EngineResult(m_engine);
        stopEngine();
        EngineResult made = VoiceEngine::create(m_engineExecutable, m_limits);
        if (!made)
            co_return made.error();
        m_engine = *made;
        const auto load = std::make_shared<EngineLoad>();
        load->engine = m_engine;
        m_loading = load;
        runLoad(load, directory(), terms);
        const Completion<EngineResult> done = load->done;
        const EngineResult result = co_await done;
        if (!self)
            co_return VoiceError::make(VoiceError::Kind::Cancelled,
                                       QStringLiteral("the model store went away"));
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
    if (load->cancelled)
        load->done.complete(
            VoiceError::make(VoiceError::Kind::Cancelled, QStringLiteral("the load was stopped")));
    else if (!loaded)
        load->done.complete(loaded.error());
    else
        load->done.complete(engine);
}

void VoiceModels::stopEngine() {
    if (const std::shared_ptr<EngineLoad> load = std::exchange(m_loading, nullptr)) {
        load->cancelled = true;
        load->done.complete(
            VoiceError::make(VoiceError::Kind::Cancelled, QStringLiteral("the load was stopped")));
    }
    if (const std::shared_ptr<VoiceEngine> engine = std::exchange(m_engine, nullptr))
        engine->stop(VoiceError::make(VoiceError::Kind::ExecutableRuntimeMismatch,
                                      QStringLiteral("stopped by the model store")));
}

VoiceDownload::Progress VoiceModels::progressFrom(qint64 base, qint64 total) {
    const quint64 file = ++m_progressFile;
    // Runs on the download thread: it only posts to the main thread, which this object outlives (its destructor
    // ends the download thread first).
    return [this, file, base, total](qint64 received) {
        QMetaObject::invokeMethod(
            this,
            [this, file, base, total, received] {
                if (file == m_progressFile)
                    setProgress(std::min(double(base + received) / double(total), 1.0));
            },
            Qt::QueuedConnection);
    };
}

void VoiceModels::setReady(bool ready) {
    if (m_ready == ready)
        return;
    m_ready = ready;
    emit readyChanged();
}

void VoiceModels::setPreparing(bool preparing) {
    if (m_preparing == preparing)
        return;
    m_preparing = preparing;
    emit preparingChanged();
}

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
