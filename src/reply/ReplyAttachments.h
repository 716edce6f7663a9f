#pragma once

// Files pasted into a reply draft: copied whole into "reply-attachments" beside the store's file, hashed,
// checked against the limits below. The store (ReplyDrafts) does the count check and takes the outcome back
// on the main thread; everything here blocks and runs on its worker thread.
//
// Folders: <root>/<paste UUID>/<attachment UUID>/<name>, every folder made 0700 by mkdir, every copy 0600
// before it takes its name. A paste that fails removes its paste folder; nothing else here deletes copies.

#include "codex/CodexRecords.h"
#include "l10n/Localization.h"
#include "platform/ImageCodec.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ReplyAttachmentLimits {
constexpr qint64 kMiB = 1024 * 1024;
constexpr int kMaxCount = 10;                       // per draft, a pasted image counting 1
constexpr qint64 kMaxFileBytes = 20 * kMiB;         // one pasted file
constexpr qint64 kMaxTotalBytes = 20 * kMiB;        // every attachment of a draft
constexpr qint64 kMaxImageTotalBytes = 8 * kMiB;    // every image attachment of a draft
constexpr qint64 kMaxPastedImageBytes = 128 * kMiB; // an image as taken from the clipboard
constexpr qint64 kMaxImageBytes = 8 * kMiB;         // one image attachment
constexpr int kMaxImageSide = 12'000;               // pixels, width and height
constexpr qint64 kMaxImagePixels = 32'000'000;      // width × height
} // namespace ReplyAttachmentLimits

// Why a paste added nothing: code 1 to 5 for the limits (count, one file, total, image total, one image),
// each with its fixed text; code 0 for a failure of the file system or of the image conversion, described by
// the system.
struct ReplyAttachmentError {
    int code = 0;
    LocalizedText description;

    static ReplyAttachmentError limit(int code);
    static ReplyAttachmentError system(const QString& description);
};

// One paste that passed the count check.
struct ReplyPasteJob {
    QString root;                    // "<data folder>/reply-attachments", made with its missing parents
    QString pasteFolder;             // root + "/" + a new upper-case UUID
    QStringList files;               // local paths in clipboard order; empty when an image is pasted
    QByteArray image;                // the pasted PNG or TIFF bytes when there are no files
    QString screenshotName;          // the name of a pasted image, in the interface language
    QList<ReplyAttachment> existing; // the draft's attachments before this paste
    qint64 maxFileBytes = ReplyAttachmentLimits::kMaxFileBytes; // one pasted file (tests shrink it)
};

struct ReplyPasteResult {
    QList<ReplyAttachment> added;
    std::optional<ReplyAttachmentError> error;
};

namespace ReplyAttachments {

// Blocking: reads, checks, converts, writes and hashes. Call it off the main thread.
ReplyPasteResult paste(const ReplyPasteJob& job, const ImageCodec& codec);

// The pixel count of an image within maxBytes and the pixel limits, judged from its header; nullopt is the
// code-5 refusal.
std::optional<qint64> validateImage(const QByteArray& data, qint64 maxBytes, const ImageCodec& codec);

// Every control or format character (Unicode Cc, Cf) replaced by "_": tabs, newlines, bidi overrides.
QString sanitizedName(const QString& name);

// True for the path of a copy this store made: root/<UUID>/<UUID>/<name>, with nothing to resolve.
bool isCopyInside(const QString& path, const QString& root);

// The formats attached as images, by content.
bool isAcceptedImageFormat(const QByteArray& format);

} // namespace ReplyAttachments
