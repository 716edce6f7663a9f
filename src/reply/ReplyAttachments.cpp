/*
 * Turns one paste into copies under the store's own folder. paste makes the folders, then fill
 * takes the files or the image into memory, checks the total, writes the items and checks the
 * image total, in that order: too many bytes are refused before anything is written, while the
 * image total needs the flags that writing sets. The steps return a Failure, empty on success, and
 * the first one set ends the work. On a failure paste removes the paste folder, so a result holds
 * either the copies or an error.
 */
#include "reply/ReplyAttachments.h"

#include "platform/AtomicFile.h"
#include "platform/LocalFile.h"
#include "platform/Uuid.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace ReplyAttachmentLimits;

namespace {

struct Item {
    QString name;
    QByteArray data;
};

using Failure = std::optional<ReplyAttachmentError>;

// Gives the file name without its folder. The errno comes in by value, so the calls made here
// cannot change it, and the two-argument arg fills both places in one pass: a name with %2 in it
// stays as it is.
ReplyAttachmentError fileError(const QString& path, int error) {
    return ReplyAttachmentError::system(QStringLiteral("%1: %2").arg(
        QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(error))));
}

QString newUuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Each missing folder is made 0700 by mkdir itself; the last one must be a real folder of this user.
Failure makePrivateFolders(const QString& folder) {
    QString prefix;
    for (const QString& part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Grows by one component a turn: /home/u/d gives /home, /home/u and /home/u/d. A slash
        // goes before the first part too, so folder has to be absolute.
        prefix += QLatin1Char('/') + part;
        // EEXIST is the normal case for the parents. A plain file in the way reports it as well;
        // the next mkdir or the check after the loop then fails.
        if (::mkdir(QFile::encodeName(prefix).constData(), 0700) != 0 && errno != EEXIST)
            return fileError(prefix, errno);
    }
    struct stat st {};
    // lstat does not follow a link, so a symbolic link in the last place is refused even when it
    // leads to a folder.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return fileError(folder, errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return ReplyAttachmentError::system(QStringLiteral("%1 is not a private folder").arg(folder));
    return std::nullopt;
}

// A regular file within maxBytes, read through the descriptor that was checked and never past maxBytes + 1:
// a file that was swapped or grew after the size check is refused rather than read whole.
Failure readPastedFile(const QString& path, qint64 maxBytes, QByteArray* out) {
    LocalFile::Result<QByteArray> read = LocalFile::read(path, maxBytes);
    if (!read.ok()) {
        // Both causes share the code 2 text, which gives the size and rules out folders; other
        // failures keep the system's own reason.
        if (read.error().kind == LocalFile::Error::Kind::NotRegularOrTooLarge)
            return ReplyAttachmentError::limit(2);
        return fileError(path, read.error().code);
    }
    *out = read.value();
    return std::nullopt;
}

// Asks the disk, because the records that writeItems builds carry no size. A copy that has gone
// missing makes the whole paste fail.
Failure sizeOnDisk(const QString& path, qint64* size) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return fileError(path, errno);
    *size = st.st_size;
    return std::nullopt;
}

// A pasted image: checked from its header first, then kept as PNG (converted when it is not one).
Failure takeImage(const ReplyPasteJob& job, const ImageCodec& codec, QList<Item>* items) {
    // The clipboard's bytes may reach 128 MiB, since a TIFF can be far larger than its PNG; the 8
    // MiB limit is put on the PNG in writeItems.
    if (!ReplyAttachments::validateImage(job.image, kMaxPastedImageBytes, codec))
        return ReplyAttachmentError::limit(5);
    // validateImage returns just the pixel count, so the header is read again for the format.
    const std::optional<ImageHeader> header = codec.probe(job.image);
    if (!header)
        return ReplyAttachmentError::system(QStringLiteral("the image cannot be read"));
    QByteArray png = job.image;
    if (header->format != "png") {
        const PngConversion converted = codec.convertToPng(job.image);
        if (!converted.ok())
            return ReplyAttachmentError::system(converted.error);
        png = converted.png;
    }
    items->append({job.screenshotName, png});
    return std::nullopt;
}

// Holds the files in memory, in clipboard order, until all have been read: one unreadable or
// oversized file refuses the paste before anything is written.
Failure takeFiles(const ReplyPasteJob& job, QList<Item>* items) {
    for (const QString& path : job.files) {
        QByteArray data;
        if (Failure failure = readPastedFile(path, job.maxFileBytes, &data))
            return failure;
        items->append({QFileInfo(path).fileName(), data});
    }
    return std::nullopt;
}

// Counts the draft's earlier copies from disk and the new items from memory. Exactly 20 MiB
// passes; 15 MiB kept and 6 MiB pasted make 21 MiB and are refused with code 3.
Failure checkTotal(const ReplyPasteJob& job, const QList<Item>& items) {
    qint64 total = 0;
    for (const ReplyAttachment& attachment : job.existing) {
        qint64 size = 0;
        if (Failure failure = sizeOnDisk(attachment.path, &size))
            return failure;
        total += size;
    }
    for (const Item& item : items)
        total += item.data.size();
    return total > kMaxTotalBytes ? Failure(ReplyAttachmentError::limit(3)) : std::nullopt;
}

Failure writeItems(const ReplyPasteJob& job, const QList<Item>& items, const ImageCodec& codec,
                   QList<ReplyAttachment>* added) {
    for (const Item& item : items) {
        // The content decides, not the extension: bytes without a readable header, or in a format
        // that is not accepted, become a plain attachment whatever the name says.
        const std::optional<ImageHeader> header = codec.probe(item.data);
        const bool isImage = header && ReplyAttachments::isAcceptedImageFormat(header->format);
        // A 10 MiB PNG file gets through the 20 MiB file check and is stopped here.
        if (isImage && !ReplyAttachments::validateImage(item.data, kMaxImageBytes, codec))
            return ReplyAttachmentError::limit(5);
        const QString name = ReplyAttachments::sanitizedName(item.name);
        // A folder for each attachment lets two items of one paste keep the same name without one
        // replacing the other.
        const QString folder = job.pasteFolder + QLatin1Char('/') + newUuidText();
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
            return fileError(folder, errno);
        const QString path = folder + QLatin1Char('/') + name;
        QString error;
        if (!writeFileAtomically(path, item.data, &error))
            return ReplyAttachmentError::system(error);
        const QString sha256 =
            QString::fromLatin1(QCryptographicHash::hash(item.data, QCryptographicHash::Sha256).toHex());
        added->append({name, path, isImage, sha256});
    }
    return std::nullopt;
}

// Has to follow writeItems, which settles isImage and makes the copies measured here. With 5 MiB
// of images on the draft, another 4 MiB makes 9 MiB, over the 8 MiB limit.
Failure checkImageTotal(const ReplyPasteJob& job, const QList<ReplyAttachment>& added) {
    qint64 total = 0;
    for (const QList<ReplyAttachment>* list : {&job.existing, &added}) {
        for (const ReplyAttachment& attachment : *list) {
            if (!attachment.isImage)
                continue;
            qint64 size = 0;
            if (Failure failure = sizeOnDisk(attachment.path, &size))
                return failure;
            total += size;
        }
    }
    return total > kMaxImageTotalBytes ? Failure(ReplyAttachmentError::limit(4)) : std::nullopt;
}

Failure fill(const ReplyPasteJob& job, const ImageCodec& codec, QList<ReplyAttachment>* added) {
    QList<Item> items;
    // No files means an image paste. Once failure is set, the later steps are skipped.
    Failure failure = job.files.isEmpty() ? takeImage(job, codec, &items) : takeFiles(job, &items);
    if (!failure)
        failure = checkTotal(job, items);
    if (!failure)
        failure = writeItems(job, items, codec, added);
    if (!failure)
        failure = checkImageTotal(job, *added);
    return failure;
}

} // namespace

ReplyAttachmentError ReplyAttachmentError::limit(int code) {
    switch (code) {
    case 1:
        return {1, tx("每条回复最多添加 10 个附件。")};
    case 2:
        return {2, tx("请选择不超过 20 MB 的文件；暂不支持文件夹。")};
    case 3:
        return {3, tx("每条回复的附件总量不能超过 20 MB。")};
    case 4:
        return {4, tx("图片总量不能超过 8 MB，请缩小后再粘贴。")};
    // Code 5, and also what a code outside 1 to 4 becomes.
    default:
        return {5, tx("图片过大或无法读取；请使用 8 MB、3200 万像素以内的图片。")};
    }
}

ReplyAttachmentError ReplyAttachmentError::system(const QString& description) {
    return {0, LocalizedText::fromRaw(description)};
}

namespace ReplyAttachments {

ReplyPasteResult paste(const ReplyPasteJob& job, const ImageCodec& codec) {
    ReplyPasteResult result;
    if (Failure failure = makePrivateFolders(job.root)) {
        result.error = failure;
        return result;
    }
    // Unlike the root, this folder must not exist yet: EEXIST is an error here. What
    // removeRecursively deletes below is therefore this paste's own work.
    if (::mkdir(QFile::encodeName(job.pasteFolder).constData(), 0700) != 0) {
        result.error = fileError(job.pasteFolder, errno);
        return result;
    }
    if (Failure failure = fill(job, codec, &result.added)) {
        result.error = failure;
        // writeItems may have appended some copies before it failed; no record may name a deleted
        // file.
        result.added.clear();
        QDir(job.pasteFolder).removeRecursively();
    }
    return result;
}

std::optional<qint64> validateImage(const QByteArray& data, qint64 maxBytes, const ImageCodec& codec) {
    if (data.size() > maxBytes)
        return std::nullopt;
    const std::optional<ImageHeader> header = codec.probe(data);
    if (!header || !header->size.isValid())
        return std::nullopt;
    const int width = header->size.width();
    const int height = header->size.height();
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide)
        return std::nullopt;
    // Both sides can be in range and the area still too large: 8000 × 4000 is 32,000,000 and
    // passes, 8000 × 4001 is 32,008,000 and does not.
    const qint64 pixels = qint64(width) * height;
    if (pixels > kMaxImagePixels)
        return std::nullopt;
    return pixels;
}

QString sanitizedName(const QString& name) {
    QString out;
    out.reserve(name.size());
    // Walked by code point, not by UTF-16 unit, so that a character stored as a surrogate pair is
    // classed as a whole and gives one underscore, not two.
    for (const char32_t scalar : name.toUcs4()) {
        const QChar::Category category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            out += QLatin1Char('_');
        else
            out += QString::fromUcs4(&scalar, 1);
    }
    return out;
}

bool isCopyInside(const QString& path, const QString& root) {
    // The added slash keeps a sibling such as root2 from matching; root itself must come without
    // one at its end.
    if (!path.startsWith(root + QLatin1Char('/')))
        return false;
    // Compares text and does not touch the disk. With root /d/r, the path /d/r/A/B/a.txt leaves A,
    // B and a.txt; a doubled or trailing slash adds a fourth part and is refused.
    const QStringList parts = path.mid(root.size() + 1).split(QLatin1Char('/'));
    return parts.size() == 3 && isStrictUuid(parts.at(0)) && isStrictUuid(parts.at(1)) &&
           !parts.at(2).isEmpty() && parts.at(2) != QLatin1String(".") && parts.at(2) != QLatin1String("..");
}

bool isAcceptedImageFormat(const QByteArray& format) {
    return format == "png" || format == "jpeg" || format == "gif" || format == "webp";
}

} // namespace ReplyAttachments
