/*
 * Builds the artifact list of a turn and derives each entry's title, symbol and texts. The answer
 * is parsed first; then changed files, links, turn images and the answer's code blocks and tables
 * are appended in that order, with sets of resource ids holding back repeats. A last pass reads
 * the image files and merges those with equal content. The accessors of an entry decide by which
 * of its optionals are set, and a change takes precedence over the resource it comes with.
 */
#include "content/ReplyArtifacts.h"

#include "l10n/Localization.h"
#include "platform/ImageCodec.h"
#include "platform/Uuid.h"

#include <QCryptographicHash>
#include <QHash>

namespace {

using Kind = ReplyResource::Kind;

// A path without a slash comes back whole, since lastIndexOf() then gives -1; one that ends in a
// slash gives an empty name.
QString lastPathComponent(const QString& path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// A key under which identical images meet: the pixels when the file holds one decodable image, else the
// bytes. None when the file may not or cannot be read.
std::optional<QString> imageFingerprint(const QUrl& url) {
    if (!url.isLocalFile())
        return std::nullopt;
    const PreviewResult<QByteArray> bytes = ReplyResource::localBytes(url, kReplyFileByteLimit);
    // Without a key the caller keeps the artifact as it is, so an unreadable image is still
    // listed.
    if (!bytes.ok())
        return std::nullopt;
    const ImageProbe probe = ImageCodec::shared().pixels(bytes.value(), kReplyImagePixelLimit);
    if (probe.images != 1) {
        return QStringLiteral("file:") +
               QString::fromLatin1(
                   QCryptographicHash::hash(bytes.value(), QCryptographicHash::Sha256).toHex());
    }
    if (!probe.pixels)
        return std::nullopt;
    const ImagePixels& p = *probe.pixels;
    // Width, height and orientation are part of the key, so images that differ in one of them stay
    // apart even if their digests agree. The prefixes keep pixel keys and byte keys from ever
    // meeting.
    return QStringLiteral("pixels:%1x%2:%3:%4")
        .arg(p.width)
        .arg(p.height)
        .arg(p.orientation)
        .arg(QString::fromLatin1(p.digest));
}

// Among identical images: a meaningful file name beats a generated one, then a linked image one that is not.
int imagePriority(const ReplyResource& resource, const QSet<QString>& linked) {
    QString name = lastPathComponent(resource.url.path(QUrl::FullyDecoded));
    // A dot at the very start is part of the name, not the beginning of an extension.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0)
        name.truncate(dot);
    const bool generated = name.startsWith(QLatin1String("exec-")) || isStrictUuid(name);
    // The name weighs more than the link: an unlinked "chart.png" scores 2 and beats a linked
    // "exec-1.png" with 1; a linked "chart.png" scores 3.
    return (generated ? 0 : 2) + (linked.contains(resource.id()) ? 1 : 0);
}

// A change's path as a URL string: percent-encoded except for the characters a URL path allows.
QUrl changeUrl(const QString& path) {
    // Without the encoding, characters of a file name would act as URL syntax: "/a b/c#1.txt"
    // becomes "/a%20b/c%231.txt", where a bare # would start a fragment.
    static const QByteArray allowed = QByteArrayLiteral("!$&'()*+,-./:;=@_~");
    return QUrl(QString::fromLatin1(QUrl::toPercentEncoding(path, allowed)), QUrl::StrictMode);
}

QList<ReplyArtifact> deduplicatedImages(const QList<ReplyArtifact>& list, const QSet<QString>& linked,
                                        const ReplyMarkdown::Cancelled& cancelled) {
    QList<ReplyArtifact> result;
    // Maps a fingerprint to the index of the entry kept for it in the result.
    QHash<QString, qsizetype> positions;
    for (const ReplyArtifact& artifact : list) {
        if (cancelled && cancelled())
            return {};
        std::optional<QString> key;
        // kind() is Code for every change, so a changed image file is never fingerprinted and
        // never merged with another entry.
        if (artifact.kind() == Kind::Image && artifact.resource)
            key = imageFingerprint(artifact.resource->url);
        if (!key) {
            result.append(artifact);
            continue;
        }
        const auto kept = positions.constFind(*key);
        if (kept == positions.constEnd()) {
            positions.insert(*key, result.size());
            result.append(artifact);
        } else if (imagePriority(*result[*kept].resource, linked) <
                   imagePriority(*artifact.resource, linked)) {
            // The better copy takes over the earlier one's place, so the order of the list holds.
            // On equal priority the first one stays.
            result[*kept] = artifact;
        }
    }
    return result;
}

} // namespace

QList<ReplyArtifact> ReplyArtifactInput::artifacts(const ReplyMarkdown::Cancelled& cancelled) const {
    // The turn's images are left out of this parse; they are added by their own loop further down.
    const ReplyMarkdown markdown(text, cwd, QStringList(), cancelled);
    // A cancelled parse can return an incomplete document, which must not be turned into a list.
    if (cancelled && cancelled())
        return {};
    QList<ReplyArtifact> list;
    QSet<QString> changedFiles;
    QSet<QString> present;
    for (const CodexArtifactChange& change : changes) {
        const QUrl url = changeUrl(change.path);
        const std::optional<ReplyResource> resource =
            url.isValid() ? ReplyResource::make(url, QString(), cwd, false) : std::nullopt;
        if (!resource)
            continue;
        list.append(ReplyArtifact{resource, change, std::nullopt});
        present.insert(resource->id());
        // Only text and code changes suppress a link to the same file. A changed image that is
        // also linked appears twice, as a change and as something to preview.
        if (resource->kind == Kind::Text || resource->kind == Kind::Code)
            changedFiles.insert(resource->id());
    }
    QSet<QString> linked;
    for (const ReplyResource& resource : markdown.resources) {
        // Recorded before the skip below, so the set holds every link of the answer when image
        // priorities are compared.
        linked.insert(resource.id());
        if (changedFiles.contains(resource.id()))
            continue;
        list.append(ReplyArtifact{resource, std::nullopt, std::nullopt});
        present.insert(resource.id());
    }
    for (const QString& path : images) {
        if (!path.startsWith(u'/'))
            continue;
        const std::optional<ReplyResource> resource =
            ReplyResource::make(QUrl::fromLocalFile(path), QString(), QString(), true);
        // Catches an image already listed under the same id; equal images under other paths are
        // left to the last pass.
        if (!resource || present.contains(resource->id()))
            continue;
        list.append(ReplyArtifact{resource, std::nullopt, std::nullopt});
        present.insert(resource->id());
    }
    for (qsizetype i = 0; i < markdown.blocks.size(); ++i) {
        // The shape is enough to test a block, so only code blocks and tables are copied out in
        // full.
        if (markdown.blocks.shape(i).code || markdown.blocks.shape(i).table())
            list.append(ReplyArtifact{std::nullopt, std::nullopt, markdown.blocks.at(i)});
    }
    return deduplicatedImages(list, linked, cancelled);
}

ReplyResource::Kind ReplyArtifact::kind() const {
    if (change)
        return Kind::Code;
    // artifacts() adds only code blocks and tables, so a block that is not code counts as a table.
    if (block)
        return block->code ? Kind::Code : Kind::Spreadsheet;
    return resource ? resource->kind : Kind::File;
}

QString ReplyArtifact::id() const {
    if (resource)
        return change ? QStringLiteral("change:") + resource->id() : resource->id();
    return QStringLiteral("block-") + QString::number(block ? block->id : 0);
}

QString ReplyArtifact::title() const {
    if (resource)
        return resource->title;
    if (block && block->code)
        return tx("代码片段").displayString();
    return tx("回答中的表格").displayString();
}

QString ReplyArtifact::symbol() const {
    // Asked first so that changed files and code blocks share one symbol; a block that gets past
    // this is a table.
    if (kind() == Kind::Code)
        return ReplyResource::symbol(Kind::Code);
    if (block)
        return QStringLiteral("tablecells");
    return resource ? resource->symbol() : ReplyResource::symbol(Kind::File);
}

QString ReplyArtifact::label() const {
    if (!change)
        return ReplyResource::kindTitle(kind());
    if (change->kind == QLatin1String("add"))
        return tx("新增文件").displayString();
    if (change->kind == QLatin1String("delete"))
        return tx("删除文件").displayString();
    if (change->kind == QLatin1String("move"))
        return tx("移动文件").displayString();
    // Every other change kind, including an unknown one, is labelled as a modification.
    return tx("修改文件").displayString();
}

QString ReplyArtifact::detail() const {
    if (change) {
        if (!change->added || !change->removed)
            return tx("行数未提供").displayString();
        return tx("累计 +{0}  −{1} 行", *change->added, *change->removed).displayString();
    }
    // Lines are newlines plus one: "a\nb" gives 2, and an empty block gives 1.
    if (block && block->code)
        return tx("{0} 行 · 回答片段", plainText(block->text).count(u'\n') + 1).displayString();
    if (block) {
        // Rows may differ in length, so the widest one gives the columns. The first row is taken
        // as the header and not counted: 4 stored rows are shown as 3, and a table without rows as
        // 0.
        qsizetype columns = 0;
        for (const QList<ReplyText>& row : block->cells)
            columns = qMax(columns, row.size());
        const qsizetype rows = qMax<qsizetype>(block->cells.size() - 1, 0);
        return tx("{0} 行 · {1} 列", rows, columns).displayString();
    }
    if (!resource)
        return {};
    if (resource->isLocal())
        return lastPathComponent(resource->url.path(QUrl::FullyDecoded));
    return resource->url.host();
}
