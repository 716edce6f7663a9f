#pragma once

#include "platform/Result.h"

#include <QString>
#include <QUrl>

#include <optional>

// The error a preview shows: a message for the user, already localised. Previews and the speech-model code
// raise it as "unavailable"; a failure the file system reported keeps the system's own text.
struct PreviewFailure {
    enum class Kind { Unavailable, FileSystem };
    Kind kind = Kind::Unavailable;
    QString message;

    static PreviewFailure unavailable(QString message);
    QString errorDescription() const { return message; }
    bool operator==(const PreviewFailure&) const = default;
};

template <typename T> using PreviewResult = Result<T, PreviewFailure>;

// One thing an answer points at: a local file or folder, a web page, an image. Made only through make(),
// which refuses anything unsafe or unreachable. Two resources are the same when their id() texts are equal.
// Safe to use from any thread.
struct ReplyResource {
    enum class Kind {
        Folder,
        Image,
        Video,
        Audio,
        Web,
        Text,
        Document,
        Code,
        Spreadsheet,
        Presentation,
        Archive,
        Model,
        File,
    };

    QUrl url; // a standardized file URL for local targets, the URL unchanged for web targets
    QString title;
    Kind kind = Kind::File;

    // Validates url (as found in an answer), resolves a relative path against cwd and picks title and kind;
    // image forces the kind image unless the target is a folder. The only file-system access is the folder
    // test of a local target.
    static std::optional<ReplyResource> make(const QUrl& url, const QString& title, const QString& cwd,
                                             bool image);

    // The absolute URL text: the identity of the resource.
    QString id() const;
    QString symbol() const { return symbol(kind); }
    bool isLocal() const { return url.isLocalFile(); }
    bool operator==(const ReplyResource&) const = default;

    static QString rawValue(Kind kind);
    static std::optional<Kind> fromRawValue(const QString& rawValue);
    // The kind's name in the interface language.
    static QString kindTitle(Kind kind);
    // The icon name of the kind.
    static QString symbol(Kind kind);
    // The kind of a target by the rules of make(), given whether it is a local file and its path.
    static Kind classify(bool local, const QString& path, bool image);

    // The size of a regular file of at most limit bytes; anything else fails ("unavailable" for a folder,
    // a device or a larger file, the file system's own error when it cannot tell). Blocking: off the main
    // thread.
    static PreviewResult<qint64> localSize(const QUrl& url, qint64 limit);
    // The same gate in front of reading: the bytes of such a file.
    static PreviewResult<QByteArray> localBytes(const QUrl& url, qint64 limit);
};

inline constexpr qint64 kReplyFileByteLimit = 64LL * 1024 * 1024; // thumbnails and image fingerprints
inline constexpr qint64 kReplyImagePixelLimit = 32'000'000;       // decoded width × height
