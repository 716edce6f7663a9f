/*
 * Turns a link into a ReplyResource with a normalised URL, a title and a kind, or into nothing
 * when the link is not acceptable. make() checks the URL first, then resolves a local path, picks
 * the title and lets classify() choose the kind from the path. Separately, localSize() and
 * localBytes() go through LocalFile under a byte limit and turn its errors into a PreviewFailure
 * with a message to show. Some tables here are indexed by the integer value of Kind, so the enum
 * and those tables must change together.
 */
#include "content/ReplyResource.h"

#include "l10n/Localization.h"
#include "platform/LocalFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QStringDecoder>

namespace {

// Walks whole code points, so characters outside the basic plane get their true category instead
// of that of a surrogate. The format category holds invisible characters such as zero-width
// joiners and direction overrides, which can make a name read differently from what it is.
bool hasControlCharacter(const QString& text) {
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

// Percent-decoded when the bytes decode as UTF-8, else the text as it was.
QString percentDecoded(const QString& text) {
    const QByteArray bytes = QByteArray::fromPercentEncoding(text.toUtf8());
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder notes errors while it converts, so hasError() may be asked only after this
    // string is built. "%41" becomes "A", while "%FF" is not UTF-8 and comes back as it was.
    const QString decoded = decoder(bytes);
    return decoder.hasError() ? text : decoded;
}

// Editors' line references: ":12" or ":12:5" at the end of a path.
QString withoutLineSuffix(const QString& path) {
    // Index of the first digit in the run that stops just before end; equal to end when there is
    // no digit there.
    auto digitsBefore = [&](qsizetype end) {
        qsizetype start = end;
        while (start > 0 && path.at(start - 1).isDigit())
            --start;
        return start;
    };
    qsizetype end = path.size();
    qsizetype start = digitsBefore(end);
    if (start == end || start == 0 || path.at(start - 1) != u':')
        return path;
    end = start - 1;
    start = digitsBefore(end);
    // For "/a/b.cpp:12:5" the first pass moves end from 13 to 11, and this one finds "12" at 9
    // with a colon before it and moves end to 8, leaving "/a/b.cpp". In "/a/b1:5" the "1" has no
    // colon before it, so only ":5" goes.
    if (start < end && start > 0 && path.at(start - 1) == u':')
        end = start - 1;
    return path.left(end);
}

QString lastComponent(QString path) {
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    // The root has no name of its own; the empty result lets make() move on to its next title.
    if (path == QLatin1String("/"))
        return {};
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString extensionOf(const QString& path) {
    const QString name = lastComponent(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot in first place marks a hidden file, not an extension: ".bashrc" gives nothing,
    // "a.tar.GZ" gives "gz". Lower case matters because the lists below are matched exactly.
    if (dot <= 0)
        return {};
    return name.mid(dot + 1).toLower();
}

using Kind = ReplyResource::Kind;

// Some extensions stand in two lists, such as "csv" and "swift"; the order in which classify()
// asks decides, so they become Spreadsheet and Code rather than Text. A kind without a list gets
// the empty set.
const QSet<QString>& list(Kind kind) {
    static const QSet<QString> code{"swift", "py",     "go",  "rs",  "js",   "jsx",  "ts", "tsx",
                                    "c",     "h",      "cpp", "hpp", "cs",   "java", "kt", "kts",
                                    "sh",    "bash",   "zsh", "css", "scss", "sql",  "rb", "php",
                                    "vue",   "svelte", "m",   "mm",  "diff", "patch"};
    static const QSet<QString> spreadsheet{"xlsx", "xls", "csv", "tsv", "numbers", "ods"};
    static const QSet<QString> presentation{"pptx", "ppt", "key", "odp"};
    static const QSet<QString> document{"pdf", "docx", "doc", "rtf", "pages", "odt"};
    static const QSet<QString> archive{"zip", "tar", "gz", "7z", "rar", "dmg"};
    static const QSet<QString> model{"usdz", "usd", "glb", "gltf", "obj", "fbx", "blend", "stl"};
    static const QSet<QString> text{"md", "markdown", "txt", "json", "swift", "py",
                                    "go", "rs",       "log", "csv",  "yaml",  "yml"};
    static const QSet<QString> none;
    switch (kind) {
    case Kind::Code:
        return code;
    case Kind::Spreadsheet:
        return spreadsheet;
    case Kind::Presentation:
        return presentation;
    case Kind::Document:
        return document;
    case Kind::Archive:
        return archive;
    case Kind::Model:
        return model;
    case Kind::Text:
        return text;
    default:
        return none;
    }
}

// The shared MIME database's type for an extension, matched by name only (no file is read); none when it
// does not know the extension.
std::optional<QMimeType> typeForExtension(const QString& extension) {
    if (extension.isEmpty())
        return std::nullopt;
    static const QMimeDatabase database;
    const QMimeType type =
        database.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    // The default type is the database's answer for names it cannot place, so it counts as unknown
    // here.
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    return type;
}

std::optional<Kind> mediaKind(const QMimeType& type) {
    const QString name = type.name();
    if (name.startsWith(QLatin1String("image/")))
        return Kind::Image;
    if (name.startsWith(QLatin1String("video/")))
        return Kind::Video;
    if (name.startsWith(QLatin1String("audio/")))
        return Kind::Audio;
    return std::nullopt;
}

} // namespace

PreviewFailure PreviewFailure::unavailable(QString message) {
    return PreviewFailure{Kind::Unavailable, std::move(message)};
}

QString ReplyResource::kindTitle(Kind kind) {
    switch (kind) {
    case Kind::Folder:
        return tx("文件夹").displayString();
    case Kind::Image:
        return tx("图片").displayString();
    case Kind::Video:
        return tx("视频").displayString();
    case Kind::Audio:
        return tx("音频").displayString();
    case Kind::Web:
        return tx("网页").displayString();
    case Kind::Text:
        return tx("文本").displayString();
    case Kind::Document:
        return tx("文档").displayString();
    case Kind::Code:
        return tx("代码").displayString();
    case Kind::Spreadsheet:
        return tx("表格").displayString();
    case Kind::Presentation:
        return tx("演示").displayString();
    case Kind::Archive:
        return tx("压缩包").displayString();
    case Kind::Model:
        return tx("3D 模型").displayString();
    case Kind::File:
        break;
    }
    return tx("文件").displayString();
}

QString ReplyResource::rawValue(Kind kind) {
    // These strings bypass tx(), unlike those of kindTitle(), so they do not depend on the display
    // language and fromRawValue() can map them back. The order must be that of Kind.
    static const QString values[] = {
        QStringLiteral("文件夹"), QStringLiteral("图片"), QStringLiteral("视频"),   QStringLiteral("音频"),
        QStringLiteral("网页"),   QStringLiteral("文本"), QStringLiteral("文档"),   QStringLiteral("代码"),
        QStringLiteral("表格"),   QStringLiteral("演示"), QStringLiteral("压缩包"), QStringLiteral("3D 模型"),
        QStringLiteral("文件")};
    return values[int(kind)];
}

std::optional<ReplyResource::Kind> ReplyResource::fromRawValue(const QString& rawValue) {
    // Relies on Kind running from 0 without gaps and on File being its last value; a kind added
    // after File would not be found.
    for (int i = 0; i <= int(Kind::File); ++i) {
        if (ReplyResource::rawValue(Kind(i)) == rawValue)
            return Kind(i);
    }
    return std::nullopt;
}

QString ReplyResource::symbol(Kind kind) {
    // Indexed like the table in rawValue(), so a new kind needs an entry at the same place here
    // too. Text and Document share one symbol.
    static const char* const symbols[] = {"folder",
                                          "photo",
                                          "play.rectangle",
                                          "waveform",
                                          "globe",
                                          "doc.text",
                                          "doc.text",
                                          "chevron.left.forwardslash.chevron.right",
                                          "tablecells",
                                          "rectangle.on.rectangle",
                                          "archivebox",
                                          "cube",
                                          "doc"};
    return QString::fromLatin1(symbols[int(kind)]);
}

QString ReplyResource::id() const {
    // Full encoding leaves no raw spaces or angle brackets, which is what lets ReplyReferences put
    // the id between "<" and ">" in a markdown link.
    return url.toString(QUrl::FullyEncoded);
}

ReplyResource::Kind ReplyResource::classify(bool local, const QString& path, bool image) {
    // Asks the disk, and comes first so that a directory stays a folder whatever its extension or
    // the image flag says.
    if (local && QFileInfo(path).isDir())
        return Kind::Folder;
    if (image)
        return Kind::Image;
    const QString extension = extensionOf(path);
    if (extension == QLatin1String("html") || extension == QLatin1String("htm"))
        return Kind::Web;
    // A web address without an extension is taken for a page. "php" counts as a page only when
    // remote; a local "a.php" falls through to the Code list.
    if (!local &&
        (extension.isEmpty() || extension == QLatin1String("php") || extension == QLatin1String("aspx")))
        return Kind::Web;
    // The extension lists come before the database's media test: the database calls "*.ts" MPEG video,
    // while in an answer it is TypeScript.
    for (const Kind kind : {Kind::Code, Kind::Spreadsheet, Kind::Presentation, Kind::Document, Kind::Archive,
                            Kind::Model, Kind::Text}) {
        if (list(kind).contains(extension))
            return kind;
    }
    const std::optional<QMimeType> type = typeForExtension(extension);
    if (!type)
        return Kind::File;
    // Media is tested before plain text because a type can be both: image/svg+xml inherits
    // text/plain through XML.
    if (const std::optional<Kind> media = mediaKind(*type))
        return *media;
    return type->inherits(QStringLiteral("text/plain")) ? Kind::Text : Kind::File;
}

std::optional<ReplyResource> ReplyResource::make(const QUrl& url, const QString& title, const QString& cwd,
                                                 bool image) {
    // Tests the decoded form, since a control character written as "%0A" would not show in the
    // encoded one.
    if (!url.isValid() || hasControlCharacter(percentDecoded(url.toString(QUrl::FullyEncoded))))
        return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    ReplyResource resource;
    QString path;
    if (scheme.isEmpty() || scheme == QLatin1String("file")) {
        const QString host = url.host();
        // A host in a file URL names another machine, and fromLocalFile() below would drop it and
        // point at a local file of the same path.
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            return std::nullopt;
        // The suffix has to go before classification: "/p/a.cpp:12" would otherwise have the
        // extension "cpp:12" and miss the Code list.
        path = withoutLineSuffix(url.path(QUrl::FullyDecoded));
        // The path needs its own test because percentDecoded() returns the text still encoded when
        // its bytes are not UTF-8, which would hide a "%0A" from the check above.
        if (path.isEmpty() || hasControlCharacter(path))
            return std::nullopt;
        if (!path.startsWith(u'/')) {
            // A relative path needs an absolute cwd: "src/a.cpp" under "/home/u" becomes
            // "/home/u/src/a.cpp", while an empty cwd yields nothing.
            if (!cwd.startsWith(u'/'))
                return std::nullopt;
            path = cwd + u'/' + path;
        }
        // Resolves "." and ".." in the text alone, so "/p/x/../a.cpp" and "/p/a.cpp" end up with
        // the same URL and id.
        path = QDir::cleanPath(path);
        resource.url = QUrl::fromLocalFile(path);
    } else if (scheme == QLatin1String("https") || scheme == QLatin1String("http")) {
        if (url.host().isEmpty())
            return std::nullopt;
        resource.url = url;
        path = url.path(QUrl::FullyDecoded);
    } else {
        return std::nullopt;
    }
    resource.title = QString(title).remove(QChar(0xFFFC));
    if (resource.title.isEmpty())
        resource.title = lastComponent(path);
    if (resource.title.isEmpty())
        resource.title = resource.url.host();
    if (resource.title.isEmpty())
        resource.title = tx("结果").displayString();
    resource.kind = classify(resource.url.isLocalFile(), path, image);
    return resource;
}

namespace {

PreviewFailure fromLocalFile(const LocalFile::Error& error, qint64 limit) {
    if (error.kind == LocalFile::Error::Kind::System)
        return PreviewFailure{PreviewFailure::Kind::FileSystem, error.description};
    // Only an error that carries a size above the limit can quote figures. The callers pass size 0
    // for a URL that is not local, which with a limit of zero or more leads to the general message
    // at the end.
    if (error.size > limit) {
        QString size = L10n::bytes(error.size);
        QString most = L10n::bytes(limit);
        // Rounded alike (a few bytes over): the exact counts tell them apart.
        if (size == most) {
            size = tx("{0} 字节", L10n::locale().toString(error.size)).displayString();
            most = tx("{0} 字节", L10n::locale().toString(limit)).displayString();
        }
        return PreviewFailure::unavailable(
            tx("文件大小 {0}，超过预览上限 {1}，请用默认应用打开。", size, most).displayString());
    }
    return PreviewFailure::unavailable(
        tx("文件不是普通文件，或超过预览大小限制。请回原会话查看。").displayString());
}

} // namespace

PreviewResult<qint64> ReplyResource::localSize(const QUrl& url, qint64 limit) {
    if (!url.isLocalFile())
        return fromLocalFile({LocalFile::Error::Kind::NotRegularOrTooLarge, 0, {}}, limit);
    const LocalFile::Result<qint64> size = LocalFile::size(url.toLocalFile(), limit);
    if (!size.ok())
        return fromLocalFile(size.error(), limit);
    return size.value();
}

PreviewResult<QByteArray> ReplyResource::localBytes(const QUrl& url, qint64 limit) {
    if (!url.isLocalFile())
        return fromLocalFile({LocalFile::Error::Kind::NotRegularOrTooLarge, 0, {}}, limit);
    // The same limit goes to the reader and to the error message, so the figure shown is the one
    // that was applied.
    const LocalFile::Result<QByteArray> bytes = LocalFile::read(url.toLocalFile(), limit);
    if (!bytes.ok())
        return fromLocalFile(bytes.error(), limit);
    return bytes.value();
}
