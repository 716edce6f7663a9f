#include "speech/ModelUpdate.h"

#include "speech/DictationActivity.h"
#include "speech/VoiceModels.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "speech/VoiceModelFiles.h"
#include "speech/VoiceSettings.h"

#include <QFileInfo>
#include <QPointer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <cerrno>
#include <cstdio>

namespace {

VoiceError goneError() {
    return VoiceError::make(VoiceError::Kind::Cancelled, QStringLiteral("the model store went away"));
}

VoiceError stoppedByActivation() {
    return VoiceError::make(VoiceError::Kind::ExecutableRuntimeMismatch,
                            QStringLiteral("the new release was not activated"));
}

// What the install needs to know of one file of the release in use, found off the main thread.
struct Existing {
    VoiceResult<void> folder; // the target's folder was made
    bool intact = false;      // the copy in the active set matches the file record
};

QList<QPair<QByteArray, QByteArray>> catalogueHeaders() {
    QList<QPair<QByteArray, QByteArray>> headers;
    headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    return headers;
}

} // namespace

QCoro::Task<void> ModelUpdate::checkForUpdates(bool force) {
    VoiceModels& models = m_models;
    // Without a service there is nothing to ask: no check, and so no failure to report.
    if (!models.catalogueKnown() || models.m_checking || models.m_preparing)
        co_return;
    if (!force && models.m_lastCheck &&
        Clock::shared().now() - *models.m_lastCheck <= VoiceModels::kCheckInterval)
        co_return;
    QPointer<VoiceModels> self(&models);
    models.setChecking(true);
    const VoiceResult<VoiceModelRelease> fetched = co_await fetchCatalogue();
    if (!self)
        co_return;
    const VoiceResult<void> accepted = fetched ? acceptRelease(*fetched) : VoiceResult<void>(fetched.error());
    if (accepted) {
        models.m_lastCheck = Clock::shared().now();
    } else {
        qCInfo(lcVoiceInput).noquote()
            << "Model catalogue check failed:" << voiceErrorKindName(accepted.error().kind)
            << accepted.error().detail;
        models.setUpdateMessageText(
            tx("模型更新检查失败，现有模型仍可使用：{0}", accepted.error().errorDescription()));
    }
    models.setChecking(false);
}

QCoro::Task<VoiceResult<VoiceModelRelease>> ModelUpdate::fetchCatalogue() {
    VoiceModels& models = m_models;
    QPointer<VoiceModels> self(&models);
    const QString service = Setting::voiceModelService.value(models.defaults());
    const std::optional<QUrl> base = VoiceModelSources::baseAddress(service);
    const std::optional<QUrl> address =
        base ? VoiceModelSources::join(*base, {QStringLiteral("models"), QStringLiteral("stable.json")})
             : std::nullopt;
    if (!address)
        co_return VoiceError::make(VoiceError::Kind::UnsupportedURL,
                                   QStringLiteral("no usable model download service: \"%1\"").arg(service));
    VoiceDownload::Request request;
    request.url = *address;
    // The catalogue says which files to trust, so only the service itself may answer for it.
    request.host = address->host();
    request.maxBytes = VoiceModels::kMaxCatalogueBytes;
    request.headers = catalogueHeaders();
    request.idle = std::chrono::seconds(30);
    request.total = std::chrono::seconds(30);
    const VoiceResult<QByteArray> body = co_await models.m_download->run(std::move(request));
    if (!self)
        co_return goneError();
    if (!body) {
        if (body.error().kind == VoiceError::Kind::TooLarge)
            co_return VoiceError::withText(VoiceError::Kind::ModelUnavailable, 0, tx("模型清单过大。"),
                                           body.error().detail);
        co_return body.error();
    }
    std::optional<VoiceModelRelease> release = VoiceModelRelease::decode(*body);
    if (!release)
        co_return VoiceError::make(VoiceError::Kind::Decoding,
                                   QStringLiteral("the catalogue is not a release"));
    co_return std::move(*release);
}

VoiceResult<void> ModelUpdate::acceptRelease(const VoiceModelRelease& release) {
    if (VoiceResult<void> valid = release.validate(); !valid)
        return valid;
    if (release.version <= m_models.inUse().version) {
        m_models.setAvailableRelease(std::nullopt);
        m_models.setUpdateMessageText(tx("当前模型已是最新发布版本。"));
    } else if (VoiceModels::appBuild() < release.minimumAppBuild) {
        m_models.setAvailableRelease(std::nullopt);
        m_models.setUpdateMessageText(tx("模型 {0} 需要先更新 Marlune。", release.label));
    } else {
        m_models.setAvailableRelease(release);
        m_models.setUpdateMessageText(tx("发现模型新版 {0}。", release.label));
    }
    return {};
}

QCoro::Task<void> ModelUpdate::installUpdate() {
    VoiceModels& models = m_models;
    if (models.m_preparing || !models.m_availableRelease || !m_dictation.dictationIdle())
        co_return;
    const VoiceModelRelease release = *models.m_availableRelease;
    QPointer<VoiceModels> self(&models);
    const bool wasReady = models.m_ready;
    models.setPreparing(true);
    models.setReady(false);
    models.setProgress(0);
    const QString staging = models.m_root + QStringLiteral("/model-releases/.download-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    const VoiceResult<void> installed = co_await installInto(release, staging);
    if (!self)
        co_return;
    if (installed) {
        models.setAvailableRelease(std::nullopt);
        models.setReady(true);
        models.setMessageText(tx("模型 {0} 已就绪，可离线转写。", release.label));
        models.setUpdateMessageText(tx("模型更新完成。"));
    } else {
        qCWarning(lcVoiceInput).noquote()
            << "Model update failed:" << voiceErrorKindName(installed.error().kind)
            << installed.error().detail;
        models.setReady(wasReady);
        models.setMessageText(tx("模型更新失败，保留原有模型：{0}", installed.error().errorDescription()));
    }
    const QFuture<void> removing =
        QtConcurrent::run(&models.m_work, [staging] { VoiceModelFiles::removeTree(staging); });
    co_await removing;
    if (!self)
        co_return;
    models.setPreparing(false);
}

QCoro::Task<VoiceResult<void>> ModelUpdate::installInto(VoiceModelRelease release, QString staging) {
    VoiceModels& models = m_models;
    QPointer<VoiceModels> self(&models);
    if (VoiceResult<void> valid = release.validate(); !valid)
        co_return valid;
    if (models.inUse().version >= release.version || VoiceModels::appBuild() < release.minimumAppBuild)
        co_return VoiceError::withText(VoiceError::Kind::ModelUnavailable, 0, tx("请重新检查模型更新。"),
                                       QStringLiteral("version %1 is not newer than %2, or needs build %3")
                                           .arg(release.version)
                                           .arg(models.inUse().version)
                                           .arg(release.minimumAppBuild));
    const qint64 total = release.totalBytes();
    const qint64 needed = 2 * total + VoiceModelFiles::kSpareBytes;
    Storage* storage = models.m_storage;
    const QString root = models.m_root;
    const QFuture<VoiceResult<void>> making =
        QtConcurrent::run(&models.m_work, [staging, root, needed, storage] {
            if (VoiceResult<void> made = VoiceModelFiles::makeFolders(staging); !made)
                return made;
            return VoiceModelFiles::checkRoom(*storage, root, needed);
        });
    const VoiceResult<void> room = co_await making;
    if (!self)
        co_return goneError();
    if (!room)
        co_return room;

    const QString current = models.directory();
    qint64 completed = 0;
    for (const VoiceModelFile& file : release.files) {
        const QString target = VoiceModelFiles::location(staging, file);
        const QString existing = VoiceModelFiles::location(current, file);
        models.setMessageText(tx("准备模型 {0}：{1}…", release.label, file.name));
        const QFuture<Existing> looking = QtConcurrent::run(&models.m_work, [target, existing, file] {
            Existing found;
            found.folder = VoiceModelFiles::makeFolders(QFileInfo(target).path());
            if (found.folder) {
                const VoiceResult<bool> intact = VoiceModelFiles::valid(existing, file);
                found.intact = intact && *intact;
            }
            return found;
        });
        const Existing found = co_await looking;
        if (!self)
            co_return goneError();
        if (!found.folder)
            co_return found.folder;
        VoiceResult<void> placed;
        if (found.intact) {
            const QFuture<VoiceResult<void>> copying =
                QtConcurrent::run(&models.m_work, [existing, target, bytes = file.bytes] {
                    return VoiceModelFiles::copyFile(existing, target, bytes);
                });
            placed = co_await copying;
        } else {
            placed = co_await models.fetchVerified(file, target, std::nullopt,
                                                   models.progressFrom(completed, total));
            ++models.m_progressFile;
        }
        if (!self)
            co_return goneError();
        if (!placed)
            co_return placed;
        completed += file.bytes;
        models.setProgress(double(completed) / double(total));
    }

    const QString folder =
        models.m_root + QStringLiteral("/model-releases/v") + QString::number(release.version);
    const QFuture<VoiceResult<void>> moving = QtConcurrent::run(&models.m_work, [staging, folder] {
        // A folder of this version left by an activation that failed is replaced.
        if (VoiceResult<void> removed = VoiceModelFiles::removeTree(folder); !removed)
            return removed;
        if (std::rename(QFile::encodeName(staging).constData(), QFile::encodeName(folder).constData()) != 0)
            return VoiceResult<void>(
                VoiceError::posix(errno, QStringLiteral("cannot move %1 into place").arg(staging)));
        return VoiceResult<void>();
    });
    const VoiceResult<void> moved = co_await moving;
    if (!self)
        co_return goneError();
    if (!moved)
        co_return moved;
    models.setMessageText(tx("正在验证新版模型加载…"));
    co_return co_await activate(release, folder);
}

QCoro::Task<VoiceResult<void>> ModelUpdate::activate(VoiceModelRelease release, QString at) {
    VoiceModels& models = m_models;
    QPointer<VoiceModels> self(&models);
    VoiceResult<std::shared_ptr<VoiceEngine>> made =
        VoiceEngine::create(models.m_engineExecutable, models.m_limits);
    if (!made)
        co_return made.error();
    const std::shared_ptr<VoiceEngine> engine = *made;
    QCoro::Task<VoiceResult<void>> loading = engine->load(at, models.hotwords());
    const VoiceResult<void> loaded = co_await loading;
    if (!self) {
        engine->stop(stoppedByActivation());
        co_return goneError();
    }
    if (!loaded) {
        engine->stop(stoppedByActivation());
        co_return loaded;
    }
    const QString path = models.m_root + QStringLiteral("/active-models.json");
    const QByteArray bytes = release.encode();
    const QFuture<QString> writing = QtConcurrent::run(&models.m_work, [path, bytes] {
        QString error;
        return writeFileAtomically(path, bytes, &error) ? QString()
                                                        : (error.isEmpty() ? QStringLiteral("?") : error);
    });
    const QString failed = co_await writing;
    if (!self) {
        engine->stop(stoppedByActivation());
        co_return goneError();
    }
    if (!failed.isEmpty()) {
        engine->stop(stoppedByActivation());
        co_return VoiceError::make(VoiceError::Kind::WriteFailed,
                                   QStringLiteral("cannot write active-models.json: %1").arg(failed));
    }
    models.stopEngine();
    models.m_engine = engine;
    models.m_active = std::move(release);
    co_return VoiceResult<void>();
}
