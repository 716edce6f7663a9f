#include "speech/ModelPreparation.h"

#include "speech/VoiceModels.h"

#include "platform/Log.h"
#include "platform/Storage.h"
#include "speech/VoiceModelFiles.h"
#include "speech/VoiceSettings.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>

namespace {

VoiceError goneError() {
    return VoiceError::make(VoiceError::Kind::Cancelled, QStringLiteral("the model store went away"));
}

// The temporary name beside a model file: "<name>.download-<UUID>".
QString temporaryBeside(const QString& path) {
    return path + QStringLiteral(".download-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool isLocal(const QUrl& source) {
    return source.scheme() == QLatin1String("qrc") || source.isLocalFile();
}

QString localPath(const QUrl& source) {
    return source.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + source.path() : source.toLocalFile();
}

} // namespace

VoiceResult<bool> ModelPreparation::valid(const QString& path, const VoiceModelFile& file) {
    return VoiceModelFiles::valid(path, file);
}

QList<QUrl> ModelPreparation::defaultSources(const VoiceModelFile& file) const {
    QList<QUrl> sources;
    if (const std::optional<QUrl> mirror =
            file.mirrorURL(Setting::voiceModelService.value(m_models.defaults())))
        sources.append(*mirror);
    if (const std::optional<QUrl> second = file.url(Setting::voiceModelHub.value(m_models.defaults())))
        sources.append(*second);
    return sources;
}

QCoro::Task<void> ModelPreparation::prepare(bool download, bool manual) {
    VoiceModels& models = m_models;
    if (models.m_preparing)
        co_return;
    QPointer<VoiceModels> self(&models);
    models.setPreparing(true);
    models.setReady(false);
    models.setProgress(0);
    models.setMessageText(tx("正在校验本地模型…"));

    const VoiceModelRelease release = models.inUse();
    const QString folder = models.directory();
    // A release whose digests or sources are not known cannot be verified: refuse it before touching anything.
    if (const VoiceResult<void> rule = release.validate(); !rule) {
        end(tx("模型准备失败：{0}；可重新准备。", rule.error().errorDescription()));
        co_return;
    }
    const qint64 total = release.totalBytes();
    qint64 completed = 0;
    const qsizetype count = release.files.size();
    for (qsizetype i = 0; i < count; ++i) {
        const VoiceModelFile file = release.files.at(i);
        const QString path = VoiceModelFiles::location(folder, file);
        models.setMessageText(tx("正在校验模型 · {0}/{1}", i + 1, count));
        // Futures are made outside the co_await: GCC 12 mishandles a lambda's captures inside one.
        const QFuture<VoiceResult<bool>> checking =
            QtConcurrent::run(&models.m_work, [path, file] { return VoiceModelFiles::valid(path, file); });
        const VoiceResult<bool> intact = co_await checking;
        if (!self)
            co_return;
        if (!intact || !*intact) {
            if (!download) {
                end(tx("本地模型约 374 MB，准备一次后可离线转写。"));
                co_return;
            }
            const VoiceResult<void> placed = co_await downloadFile(file, folder, completed, total);
            if (!self)
                co_return;
            if (!placed) {
                qCWarning(lcVoiceInput).noquote() << "Model preparation failed:" << placed.error().detail;
                end(tx("模型准备失败：{0}；可重新准备。", placed.error().errorDescription()));
                co_return;
            }
        }
        completed += file.bytes;
        models.setProgress(double(completed) / double(total));
    }

    models.setMessageText(tx("正在检查引擎加载…"));
    const VoiceResult<std::shared_ptr<VoiceEngine>> engine = co_await models.loadEngine(models.hotwords());
    if (!self)
        co_return;
    if (!engine) {
        qCWarning(lcVoiceInput).noquote()
            << "The engine did not start on the verified models:" << engine.error().detail;
        end(tx("模型准备失败：{0}；可重新准备。", engine.error().errorDescription()));
        co_return;
    }
    models.setReady(true);
    models.setMessageText(manual ? tx("校验通过，模型完整，可离线转写。")
                                 : tx("本地引擎已预热，可离线转写。"));
    // A task of its own, after this one has let go of preparing(): the check would skip itself otherwise, and
    // nobody waits for it.
    QTimer::singleShot(0, &models, [store = &models] { store->checkForUpdates(false); });
    end(std::nullopt);
}

QCoro::Task<VoiceResult<void>> ModelPreparation::downloadFile(VoiceModelFile file, QString folder,
                                                              qint64 completed, qint64 total) {
    VoiceModels& models = m_models;
    QPointer<VoiceModels> self(&models);
    const QString path = VoiceModelFiles::location(folder, file);
    const QString parent = QFileInfo(path).path();
    const qint64 needed = 2 * file.bytes + VoiceModelFiles::kSpareBytes;
    Storage* storage = models.m_storage;
    const QFuture<VoiceResult<void>> making =
        QtConcurrent::run(&models.m_work, [parent, folder, needed, storage] {
            if (VoiceResult<void> made = VoiceModelFiles::makeFolders(parent); !made)
                return made;
            return VoiceModelFiles::checkRoom(*storage, folder, needed);
        });
    const VoiceResult<void> room = co_await making;
    if (!self)
        co_return goneError();
    if (!room)
        co_return room.error();

    const QString temporary = temporaryBeside(path);
    models.setMessageText(tx("下载 {0}…", file.name));
    const VoiceDownload::Progress progress = models.progressFrom(completed, total);
    const VoiceResult<void> fetched = co_await fetchVerified(file, temporary, std::nullopt, progress);
    if (!self)
        co_return goneError();
    ++models.m_progressFile; // reports of this file still on their way are stale from here on
    if (!fetched)
        co_return fetched.error();
    const QFuture<VoiceResult<void>> placing = QtConcurrent::run(
        &models.m_work, [temporary, path] { return VoiceModelFiles::place(temporary, path); });
    const VoiceResult<void> placed = co_await placing;
    if (!self)
        co_return goneError();
    co_return placed;
}

QCoro::Task<VoiceResult<void>> ModelPreparation::fetchVerified(VoiceModelFile file, QString to,
                                                               std::optional<QList<QUrl>> sources,
                                                               VoiceDownload::Progress progress) {
    VoiceModels& models = m_models;
    QPointer<VoiceModels> self(&models);
    const QList<QUrl> list = sources ? *sources : defaultSources(file);
    VoiceError pending = VoiceError::make(VoiceError::Kind::CannotLoadFromNetwork,
                                          QStringLiteral("no source for %1/%2").arg(file.folder, file.name));
    for (const QUrl& source : list) {
        VoiceResult<void> got;
        if (isLocal(source)) {
            const QString from = localPath(source);
            const QFuture<VoiceResult<void>> copying =
                QtConcurrent::run(&models.m_work, [from, to, bytes = file.bytes] {
                    return VoiceModelFiles::copyFile(from, to, bytes);
                });
            got = co_await copying;
        } else {
            got = co_await models.m_download->fetch(source, to, file.bytes, progress);
        }
        if (!self)
            co_return goneError();
        if (got) {
            const QFuture<VoiceResult<bool>> checking =
                QtConcurrent::run(&models.m_work, [to, file] { return VoiceModelFiles::valid(to, file); });
            const VoiceResult<bool> intact = co_await checking;
            if (!self)
                co_return goneError();
            if (intact && *intact)
                co_return VoiceResult<void>();
            pending = intact ? VoiceError::make(VoiceError::Kind::CorruptFile,
                                                QStringLiteral("%1 does not match its size and digest")
                                                    .arg(source.toDisplayString()))
                             : intact.error();
        } else {
            pending = got.error();
        }
        qCInfo(lcVoiceInput).noquote() << "Model source failed:" << source.toDisplayString(QUrl::RemoveQuery)
                                       << voiceErrorKindName(pending.kind) << pending.detail;
        const QFuture<void> discarding =
            QtConcurrent::run(&models.m_work, [to] { VoiceModelFiles::discard(to); });
        co_await discarding;
        if (!self)
            co_return goneError();
    }
    co_return pending;
}

void ModelPreparation::end(std::optional<LocalizedText> message) {
    if (message)
        m_models.setMessageText(std::move(*message));
    m_models.setPreparing(false);
}
