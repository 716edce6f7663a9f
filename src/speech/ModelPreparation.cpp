/*
 * Brings the files of a voice model release into a folder and reports the first one that cannot be
 * had. verify() takes the files one at a time and hands a missing or damaged one to
 * downloadFile(), which checks for room, lets fetchVerified() fill a temporary file from the first
 * source whose bytes pass the check, and then places it. Disk work runs as pool jobs that the
 * coroutines await. The object may be destroyed during such a wait, so each coroutine tests a
 * QPointer to itself before it touches a member again.
 */
#include "speech/ModelPreparation.h"

#include "platform/Log.h"
#include "platform/PoolJob.h"
#include "platform/Storage.h"
#include "speech/VoiceModelFiles.h"
#include "speech/VoiceSettings.h"

#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <cerrno>

namespace {

// A free function, so a coroutine can still build its result when the object it belonged to no
// longer exists.
VoiceError goneError() {
    return VoiceError::make(VoiceError::Kind::Cancelled, QStringLiteral("the model store went away"));
}

LocalizedText failed(const VoiceError& error) {
    return tx("模型准备失败：{0}可重新准备。", voiceSentence(error.errorDescription()));
}

// A file that is there but is not the one it should be could not be fetched again: the damaged file comes first,
// and a fetch that found no network says that getting it again needs one.
LocalizedText damagedFailed(const VoiceModelFile& file, const VoiceError& error) {
    // A timeout counts as having no network here; other kinds fall through to the message that
    // carries the error's own sentence.
    switch (error.kind) {
    case VoiceError::Kind::Network:
    case VoiceError::Kind::CannotLoadFromNetwork:
    case VoiceError::Kind::TimedOut:
        return tx("模型文件 {0} 已损坏；重新下载需要联网，联网后可重新校验。", file.name);
    default:
        break;
    }
    return tx("模型文件 {0} 已损坏，重新下载失败：{1}可重新准备。", file.name,
              voiceSentence(error.errorDescription()));
}

// A file that is not there at all, as against one that is there but damaged (or cannot be read).
bool missing(const VoiceResult<bool>& intact) {
    // A check that ran and answered false holds no error, so !intact must be tested before error()
    // is read. Any error but ENOENT, such as a refused permission, counts as damaged.
    return !intact && intact.error().kind == VoiceError::Kind::Posix && intact.error().code == ENOENT;
}

// The temporary name beside a model file: "<name>.download-<UUID>".
QString temporaryBeside(const QString& path) {
    return path + QStringLiteral(".download-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool isLocal(const QUrl& source) {
    return source.scheme() == QLatin1String("qrc") || source.isLocalFile();
}

// Qt's file classes open resources by a path with a leading colon: qrc:/models/a becomes
// :/models/a.
QString localPath(const QUrl& source) {
    return source.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + source.path() : source.toLocalFile();
}

} // namespace

ModelPreparation::ModelPreparation(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
}

VoiceResult<bool> ModelPreparation::valid(const QString& path, const VoiceModelFile& file) {
    return VoiceModelFiles::valid(path, file);
}

// The mirror comes before the hub, and either may be absent, so the list can be empty. Both
// settings are read at each call, so a change applies from the next file on.
QList<QUrl> ModelPreparation::defaultSources(const VoiceModelFile& file) const {
    QList<QUrl> sources;
    if (const std::optional<QUrl> mirror =
            file.mirrorURL(Setting::voiceModelService.value(m_services.defaults())))
        sources.append(*mirror);
    if (const std::optional<QUrl> second = file.url(Setting::voiceModelHub.value(m_services.defaults())))
        sources.append(*second);
    return sources;
}

// Stops at the first file that cannot be made good and returns why; nullopt means that every file
// passed. Files placed before a failure stay, so a later run finds them intact and goes on from
// there.
QCoro::Task<std::optional<ModelPreparation::Shortfall>>
ModelPreparation::verify(VoiceModelRelease release, QString folder, bool download) {
    QPointer<ModelPreparation> self(this);
    // A release whose digests or sources are not known cannot be verified: refuse it before touching anything.
    if (const VoiceResult<void> rule = release.validate(); !rule)
        co_return Shortfall{failed(rule.error()), std::nullopt};
    const qint64 total = release.totalBytes();
    qint64 completed = 0;
    const qsizetype count = release.files.size();
    for (qsizetype i = 0; i < count; ++i) {
        const VoiceModelFile file = release.files.at(i);
        const QString path = VoiceModelFiles::location(folder, file);
        emit stepped(tx("正在校验模型 · {0}/{1}", i + 1, count));
        // Futures are made outside the co_await: GCC 12 mishandles a lambda's captures inside one.
        PoolJob<VoiceResult<bool>> checking(m_services.work,
                                            [path, file] { return VoiceModelFiles::valid(path, file); });
        const VoiceResult<bool> intact = co_await checking;
        // The parameters are copies held in the coroutine's frame and stay usable after a wait;
        // members do not once the object is gone.
        if (!self)
            co_return Shortfall{failed(goneError()), std::nullopt};
        if (!intact || !*intact) {
            // The name is set only for a file that is present but wrong; it later chooses between
            // the two failure messages.
            const std::optional<QString> damaged =
                missing(intact) ? std::nullopt : std::optional<QString>(file.name);
            if (!download)
                co_return Shortfall{tx("本地模型约 374 MB，准备一次后可离线转写。"), damaged};
            // completed does not yet include this file, so its download reports upward from the
            // files before it.
            const VoiceResult<void> placed = co_await downloadFile(file, folder, completed, total);
            if (!self)
                co_return Shortfall{failed(goneError()), std::nullopt};
            if (!placed) {
                qCWarning(lcVoiceInput).noquote() << "Model preparation failed:" << placed.error().detail;
                co_return damaged ? Shortfall{damagedFailed(file, placed.error()), damaged}
                                  : Shortfall{failed(placed.error()), std::nullopt};
            }
        }
        // Counted whether the file was already intact or has just been fetched. With files of 100
        // and 300 bytes, progress reads 0.25 and then 1.
        completed += file.bytes;
        emit progressed(double(completed) / double(total));
    }
    co_return std::nullopt;
}

QCoro::Task<VoiceResult<void>> ModelPreparation::downloadFile(VoiceModelFile file, QString folder,
                                                              qint64 completed, qint64 total) {
    QPointer<ModelPreparation> self(this);
    const QString path = VoiceModelFiles::location(folder, file);
    const QString parent = QFileInfo(path).path();
    // A file of 100 MB asks for 200 MB plus kSpareBytes.
    const qint64 needed = 2 * file.bytes + VoiceModelFiles::kSpareBytes;
    // The job gets the storage itself instead of this, since it runs on a pool thread and may
    // outlast the wait.
    Storage* storage = &m_services.storage;
    PoolJob<VoiceResult<void>> making(m_services.work, [parent, folder, needed, storage] {
        if (VoiceResult<void> made = VoiceModelFiles::makeFolders(parent); !made)
            return made;
        return VoiceModelFiles::checkRoom(*storage, folder, needed);
    });
    const VoiceResult<void> room = co_await making;
    if (!self)
        co_return goneError();
    if (!room)
        co_return room.error();

    // The bytes are gathered and checked under this name, so the final path is handed only a
    // verified file.
    const QString temporary = temporaryBeside(path);
    emit stepped(tx("下载 {0}…", file.name));
    const VoiceDownload::Progress progress = progressFrom(completed, total);
    const VoiceResult<void> fetched = co_await fetchVerified(file, temporary, std::nullopt, progress);
    if (!self)
        co_return goneError();
    endProgress(); // reports of this file still on their way are stale from here on
    if (!fetched)
        co_return fetched.error();
    PoolJob<VoiceResult<void>> placing(m_services.work,
                                       [temporary, path] { return VoiceModelFiles::place(temporary, path); });
    const VoiceResult<void> placed = co_await placing;
    if (!self)
        co_return goneError();
    co_return placed;
}

QCoro::Task<VoiceResult<void>> ModelPreparation::fetchVerified(VoiceModelFile file, QString to,
                                                               std::optional<QList<QUrl>> sources,
                                                               VoiceDownload::Progress progress) {
    QPointer<ModelPreparation> self(this);
    const QList<QUrl> list = sources ? *sources : defaultSources(file);
    // Returned as it stands when the list is empty; otherwise each failing source overwrites it.
    VoiceError pending = VoiceError::make(VoiceError::Kind::CannotLoadFromNetwork,
                                          QStringLiteral("no source for %1/%2").arg(file.folder, file.name));
    for (const QUrl& source : list) {
        VoiceResult<void> got;
        if (isLocal(source)) {
            const QString from = localPath(source);
            PoolJob<VoiceResult<void>> copying(m_services.work, [from, to, bytes = file.bytes] {
                return VoiceModelFiles::copyFile(from, to, bytes);
            });
            got = co_await copying;
        } else {
            got = co_await m_services.download.fetch(source, to, file.bytes, progress);
        }
        if (!self)
            co_return goneError();
        if (got) {
            // A finished transfer proves nothing about the content, so local copies and downloads
            // alike are checked before they count.
            PoolJob<VoiceResult<bool>> checking(m_services.work,
                                                [to, file] { return VoiceModelFiles::valid(to, file); });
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
        // The caller receives only the last source's error, so each failure is logged here.
        qCInfo(lcVoiceInput).noquote() << "Model source failed:" << source.toDisplayString(QUrl::RemoveQuery)
                                       << voiceErrorKindName(pending.kind) << pending.detail;
        // Awaited because the next source writes to the same path; it must not start while the
        // discard is running.
        PoolJob<void> discarding(m_services.work, [to] { VoiceModelFiles::discard(to); });
        co_await discarding;
        if (!self)
            co_return goneError();
    }
    co_return pending;
}

VoiceDownload::Progress ModelPreparation::progressFrom(qint64 base, qint64 total) {
    // Each call takes a new number, which makes reports carrying an earlier one stale.
    const quint64 file = ++m_progressFile;
    // Runs on the download thread: it only posts to the main thread, which this object outlives (the store ends
    // the download thread before its parts go).
    return [this, file, base, total](qint64 received) {
        // With this as the context, Qt drops a queued call whose object has been destroyed. The
        // number is compared on the main thread, where it is also changed, so it needs no lock.
        QMetaObject::invokeMethod(
            this,
            [this, file, base, total, received] {
                // With base 100, total 400 and 50 bytes received, this gives 0.375. The cap holds
                // the value at 1 if more bytes arrive than the release lists.
                if (file == m_progressFile)
                    emit progressed(std::min(double(base + received) / double(total), 1.0));
            },
            Qt::QueuedConnection);
    };
}
