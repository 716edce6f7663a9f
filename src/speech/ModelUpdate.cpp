/*
 * Takes a model release from catalogue entry to loaded engine in steps that the caller chains:
 * fetch and decode, judge against the release in use, gather its files in a staging folder, then
 * load an engine and record the release. The steps share only the services; each answers with a
 * value or an error, and a later step takes what an earlier one answered as arguments. File work
 * runs as pool jobs on copied values. Each coroutine holds a QPointer to the object, because the
 * object may be destroyed while the coroutine is suspended, and then answers Cancelled.
 */
#include "speech/ModelUpdate.h"

#include "platform/AtomicFile.h"
#include "platform/PoolJob.h"
#include "speech/ModelPreparation.h"
#include "speech/VoiceDownload.h"
#include "speech/VoiceModelFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>

#include <cerrno>
#include <cstdio>

namespace {

// The answer of a coroutine whose object was destroyed during a co_await. A free function, since
// no member may be touched by then.
VoiceError goneError() {
    return VoiceError::make(VoiceError::Kind::Cancelled, QStringLiteral("the model store went away"));
}

// The reason given to an engine that activate() started but does not hand out.
VoiceError stoppedByActivation() {
    return VoiceError::make(VoiceError::Kind::ExecutableRuntimeMismatch,
                            QStringLiteral("the new release was not activated"));
}

// What the install needs to know of one file of the release in use, found off the main thread.
struct Existing {
    // An error here ends the staging; intact then stays false because the old copy was not looked
    // at.
    VoiceResult<void> folder; // the target's folder was made
    bool intact = false;      // the copy in the active set matches the file record
};

QList<QPair<QByteArray, QByteArray>> catalogueHeaders() {
    QList<QPair<QByteArray, QByteArray>> headers;
    headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    return headers;
}

} // namespace

ModelUpdate::ModelUpdate(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
}

QCoro::Task<VoiceResult<VoiceModelRelease>> ModelUpdate::fetchCatalogue(QString service) {
    QPointer<ModelUpdate> self(this);
    const std::optional<QUrl> base = VoiceModelSources::baseAddress(service);
    // A service address that cannot be used leaves this empty as well, so the one test below
    // covers both the base and the joined address.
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
    // A longer body ends the transfer with TooLarge, which is given its own message below. The
    // request names no destination file, so the body is gathered in memory and this also bounds
    // that.
    request.maxBytes = kMaxCatalogueBytes;
    request.headers = catalogueHeaders();
    request.idle = std::chrono::seconds(30);
    request.total = std::chrono::seconds(30);
    const VoiceResult<QByteArray> body = co_await m_services.download.run(std::move(request));
    if (!self)
        co_return goneError();
    if (!body) {
        if (body.error().kind == VoiceError::Kind::TooLarge)
            co_return VoiceError::withText(VoiceError::Kind::ModelUnavailable, 0, tx("模型清单过大。"),
                                           body.error().detail);
        co_return body.error();
    }
    // Decoding only gives the release its form; offer() and stage() each validate it before using
    // its contents.
    std::optional<VoiceModelRelease> release = VoiceModelRelease::decode(*body);
    if (!release)
        co_return VoiceError::make(VoiceError::Kind::Decoding,
                                   QStringLiteral("the catalogue is not a release"));
    co_return std::move(*release);
}

VoiceResult<ModelUpdate::Offer> ModelUpdate::offer(const VoiceModelRelease& release,
                                                   const VoiceModelRelease& inUse, qint64 appBuild) {
    // Validation comes before the version and build are compared. Only an invalid release is an
    // error: one that is merely not for this copy is a successful answer with no release in it.
    if (VoiceResult<void> valid = release.validate(); !valid)
        return valid.error();
    // An equal version counts as nothing new: with 7 in use, 7 and 6 are both turned down and 8
    // goes on to the build test.
    if (release.version <= inUse.version)
        return Offer{std::nullopt, tx("当前模型已是最新发布版本。")};
    // The minimum itself is enough: with a minimum of 120, build 119 is refused and build 120 gets
    // the offer.
    if (appBuild < release.minimumAppBuild)
        return Offer{std::nullopt, tx("模型 {0} 需要先更新 Marlune。", release.label)};
    return Offer{release, tx("发现模型新版 {0}。", release.label)};
}

QCoro::Task<VoiceResult<QString>> ModelUpdate::stage(VoiceModelRelease release, QString staging,
                                                     VoiceModelRelease current, QString currentFolder,
                                                     qint64 appBuild) {
    QPointer<ModelUpdate> self(this);
    if (VoiceResult<void> valid = release.validate(); !valid)
        co_return valid.error();
    // The same conditions as in offer(), tested against the release in use now, but here an error:
    // staging does not rely on an earlier offer still holding.
    if (current.version >= release.version || appBuild < release.minimumAppBuild)
        co_return VoiceError::withText(VoiceError::Kind::ModelUnavailable, 0, tx("请重新检查模型更新。"),
                                       QStringLiteral("version %1 is not newer than %2, or needs build %3")
                                           .arg(release.version)
                                           .arg(current.version)
                                           .arg(release.minimumAppBuild));
    const qint64 total = release.totalBytes();
    // Counted from the whole release, even if many files turn out to be copies: 300 MB of files
    // ask for 600 MB plus the spare bytes.
    const qint64 needed = 2 * total + VoiceModelFiles::kSpareBytes;
    // Locals for the job to capture, so that it does not reach through this on the pool's thread
    // while the object may be going away.
    Storage* storage = &m_services.storage;
    const QString root = m_services.root;
    // The folder is made before the room is checked, so a refusal for lack of space can leave an
    // empty staging folder to the caller.
    PoolJob<VoiceResult<void>> making(m_services.work, [staging, root, needed, storage] {
        if (VoiceResult<void> made = VoiceModelFiles::makeFolders(staging); !made)
            return made;
        return VoiceModelFiles::checkRoom(*storage, root, needed);
    });
    const VoiceResult<void> room = co_await making;
    if (!self)
        co_return goneError();
    if (!room)
        co_return room.error();

    // Bytes of the files already in place, the base for the next file's progress. With files of
    // 100 and 300 bytes, progress stands at 0.25 after the first, and the second moves it from
    // there to 1.
    qint64 completed = 0;
    for (const VoiceModelFile& file : release.files) {
        const QString target = VoiceModelFiles::location(staging, file);
        const QString existing = VoiceModelFiles::location(currentFolder, file);
        emit stepped(tx("准备模型 {0}：{1}…", release.label, file.name));
        PoolJob<Existing> looking(m_services.work, [target, existing, file] {
            Existing found;
            found.folder = VoiceModelFiles::makeFolders(QFileInfo(target).path());
            if (found.folder) {
                // A copy that cannot be checked counts as not intact, so the file is fetched
                // instead of the staging failing.
                const VoiceResult<bool> intact = VoiceModelFiles::valid(existing, file);
                found.intact = intact && *intact;
            }
            return found;
        });
        const Existing found = co_await looking;
        if (!self)
            co_return goneError();
        if (!found.folder)
            co_return found.folder.error();
        VoiceResult<void> placed;
        if (found.intact) {
            PoolJob<VoiceResult<void>> copying(m_services.work, [existing, target, bytes = file.bytes] {
                return VoiceModelFiles::copyFile(existing, target, bytes);
            });
            placed = co_await copying;
        } else {
            ModelPreparation& fetching = m_services.fetching;
            placed = co_await fetching.fetchVerified(file, target, std::nullopt,
                                                     fetching.progressFrom(completed, total));
            fetching.endProgress();
        }
        if (!self)
            co_return goneError();
        if (!placed)
            co_return placed.error();
        completed += file.bytes;
        emit progressed(double(completed) / double(total));
    }

    const QString folder =
        m_services.root + QStringLiteral("/model-releases/v") + QString::number(release.version);
    PoolJob<VoiceResult<void>> moving(m_services.work, [staging, folder] {
        // A folder of this version left by an activation that failed is replaced.
        if (VoiceResult<void> removed = VoiceModelFiles::removeTree(folder); !removed)
            return removed;
        // Renaming moves the complete set in one step, so the release's folder does not appear
        // half filled. A folder that still has files in it cannot be renamed over, hence the
        // removal first; both paths must lie on one file system.
        if (std::rename(QFile::encodeName(staging).constData(), QFile::encodeName(folder).constData()) != 0)
            return VoiceResult<void>(
                VoiceError::posix(errno, QStringLiteral("cannot move %1 into place").arg(staging)));
        return VoiceResult<void>();
    });
    const VoiceResult<void> moved = co_await moving;
    if (!self)
        co_return goneError();
    if (!moved)
        co_return moved.error();
    co_return folder;
}

QCoro::Task<VoiceResult<std::shared_ptr<VoiceEngine>>>
ModelUpdate::activate(VoiceModelRelease release, QString at, QStringList hotwords) {
    QPointer<ModelUpdate> self(this);
    VoiceResult<std::shared_ptr<VoiceEngine>> made =
        VoiceEngine::create(m_services.engineExecutable, m_services.limits);
    if (!made)
        co_return made.error();
    // The coroutine's own share keeps the engine alive across the waits, even when the object
    // goes, so each failing path below can still stop it.
    const std::shared_ptr<VoiceEngine> engine = *made;
    QCoro::Task<VoiceResult<void>> loading = engine->load(at, hotwords);
    const VoiceResult<void> loaded = co_await loading;
    if (!self) {
        engine->stop(stoppedByActivation());
        co_return goneError();
    }
    if (!loaded) {
        engine->stop(stoppedByActivation());
        co_return loaded.error();
    }
    const QString path = m_services.root + QStringLiteral("/active-models.json");
    const QByteArray bytes = release.encode();
    // An empty answer means written. A failure without a text therefore becomes "?", or it would
    // pass for success.
    PoolJob<QString> writing(m_services.work, [path, bytes] {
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
    co_return VoiceResult<std::shared_ptr<VoiceEngine>>(engine);
}
