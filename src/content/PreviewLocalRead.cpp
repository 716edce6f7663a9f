/*
 * Reads one local item on the calling thread and reports it as a PreviewLocalRead, with either an
 * error or the content to show. A folder is only checked for existence. Anything else must first
 * pass the general size cap, then the steps of its kind: images become thumbnails, web pages and
 * texts are decoded strictly as UTF-8, and media is left to the player. Markdown files are parsed
 * by their head if possible, so that PreviewLoading can show something before it parses the rest.
 */
#include "content/PreviewLocalRead.h"

#include "content/ReplyThumbnail.h"
#include "l10n/Localization.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringDecoder>

#include <sys/stat.h>

namespace {

// Returns nothing rather than text with replacement characters: a file ending in a lone byte C3 is
// refused. An empty file gives an empty text, which is not a failure.
std::optional<QString> strictUtf8(const QByteArray& bytes) {
    // Stateless: a sequence cut off at the end is an error too.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// "W × H" from the image's header ("?" for what it lacks), or the SVG note.
QString pixelSize(const QUrl& url) {
    if (QFileInfo(url.path()).suffix().toLower() == QLatin1String("svg"))
        return tx("SVG 矢量图").displayString();
    QImageReader reader(url.toLocalFile());
    const QSize size = reader.size();
    // A header without a readable size yields -1 × -1, shown as "? × ?".
    const auto value = [](int n) { return n >= 0 ? QString::number(n) : QStringLiteral("?"); };
    return value(size.width()) + QStringLiteral(" × ") + value(size.height());
}

PreviewLocalRead readFolder(const QUrl& url) {
    PreviewLocalRead read;
    struct stat info {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    if (::stat(QFile::encodeName(url.toLocalFile()).constData(), &info) != 0)
        read.error = PreviewLocalRead::generalFailure();
    else if (!S_ISDIR(info.st_mode))
        read.error = tx("文件夹已移动或不存在，请回原会话确认路径。").displayString();
    else
        read.info = tx("文件夹").displayString();
    return read;
}

} // namespace

PreviewLocalRead PreviewLocalRead::read(const QUrl& url, ReplyResource::Kind kind,
                                        const std::shared_ptr<std::atomic<bool>>& cancel) {
    using Kind = ReplyResource::Kind;
    if (kind == Kind::Folder)
        return readFolder(url);
    PreviewLocalRead read;
    const PreviewResult<qint64> size = ReplyResource::localSize(url, kItemLimit);
    if (!size) {
        read.error = size.error().message;
        return read;
    }
    read.info = L10n::bytes(*size);
    switch (kind) {
    case Kind::Image: {
        // A second, narrower cap: an image file of 100 MiB passes the 256 MiB item cap and is
        // refused here.
        const PreviewResult<qint64> checked = ReplyResource::localSize(url, kImageLimit);
        if (!checked) {
            read.error = checked.error().message;
            return read;
        }
        const std::optional<QImage> thumbnail =
            ReplyThumbnail::make(url, kImagePixels, ReplyThumbnail::Demand::Asked);
        if (!thumbnail) {
            // An image past the pixel bound is refused unread; say so rather than call it damaged.
            const QSize pixels = QImageReader(url.toLocalFile()).size();
            // Widened before multiplying: 50,000 × 50,000 is 2,500,000,000, more than an int
            // holds.
            if (pixels.isValid() && qint64(pixels.width()) * pixels.height() > kReplyImagePixelLimit) {
                // Adding half a million rounds to the nearest megapixel: 10,000 × 7,250 is
                // 72,500,000 pixels and gives 73.
                const qint64 megapixels = (qint64(pixels.width()) * pixels.height() + 500'000) / 1'000'000;
                read.error =
                    tx("图片为 {0} × {1}（约 {2} 百万像素），超过预览上限 {3} 百万像素，请用默认应用打开。",
                       pixels.width(), pixels.height(), megapixels, kReplyImagePixelLimit / 1'000'000)
                        .displayString();
            } else {
                read.error = tx("此图片格式暂不支持或文件已损坏，请用默认应用打开。").displayString();
            }
            return read;
        }
        read.what = What::Image;
        read.image = *thumbnail;
        // read.info already holds the byte size, so the dimensions are put in front of it.
        read.info = pixelSize(url) + QStringLiteral(" · ") + read.info;
        return read;
    }
    case Kind::Video:
    case Kind::Audio:
        // The media itself is not opened here. PreviewLoading turns this into File if the player's
        // module does not load.
        read.what = What::Player;
        return read;
    case Kind::Web:
    case Kind::Text:
    case Kind::Code: {
        const bool web = kind == Kind::Web;
        const PreviewResult<QByteArray> bytes = ReplyResource::localBytes(url, web ? kWebLimit : kTextLimit);
        if (!bytes) {
            read.error = bytes.error().message;
            return read;
        }
        const std::optional<QString> text = strictUtf8(*bytes);
        if (!text) {
            read.error = web ? tx("此网页无法生成预览，请在浏览器中打开。").displayString()
                             : tx("此文件不是 UTF-8 文本，请回原会话查看。").displayString();
            return read;
        }
        if (web) {
            read.what = What::Html;
            read.text = *text;
            // Replaces the byte size set above.
            read.info = tx("静态网页预览 · 完整交互请在浏览器打开").displayString();
            return read;
        }
        read.what = What::Markdown;
        const QString suffix = QFileInfo(url.path()).suffix().toLower();
        if (suffix == QLatin1String("md") || suffix == QLatin1String("markdown")) {
            read.cwd = QFileInfo(url.toLocalFile()).absolutePath();
            const ReplyMarkdown::Cancelled cancelled = [cancel] { return cancel->load(); };
            // A long document shows its first blocks while the whole is parsed (PreviewLoading goes on).
            read.markdown = ReplyMarkdown::head(*text, read.cwd, cancelled);
            // The text is kept only beside a head, because PreviewLoading needs it for the full
            // parse. Without a head the whole document is parsed right here.
            if (read.markdown)
                read.text = *text;
            else
                read.markdown = ReplyMarkdown(*text, read.cwd, QStringList(), cancelled);
        } else {
            // Other text and code files become one block, so characters such as # or * in them are
            // not taken as markup.
            read.markdown = verbatim(*text, false);
        }
        return read;
    }
    default:
        // Nothing of the content is read; the byte size in read.info is all there is to show.
        read.what = What::File;
        return read;
    }
}

ReplyMarkdown PreviewLocalRead::verbatim(const QString& text, bool code) {
    ReplyMarkdown model;
    ReplyMarkdown::Block block;
    block.text = {ReplyRun::plain(text)};
    block.code = code;
    model.blocks = {block};
    return model;
}

QString PreviewLocalRead::generalFailure() {
    return tx("预览读取失败、超时或超过大小限制，请回原会话查看。").displayString();
}
