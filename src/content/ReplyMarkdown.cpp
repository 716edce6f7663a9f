#include "content/ReplyMarkdown.h"

#include "content/ReplyReferences.h"
#include "l10n/Localization.h"

#include <QHash>
#include <QSet>

namespace {

using Component = MarkdownRuns::Component;
using ComponentKind = MarkdownRuns::Component::Kind;

constexpr int kMaxCellRows = 1000;
constexpr int kMaxCellColumns = 100;

// UTF-8 length of a text, counted only as far as limit + 1.
qsizetype utf8Length(const QString& text, qsizetype limit) {
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size() && bytes <= limit; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3; // a lone surrogate is written as a replacement character
        }
    }
    return bytes;
}

// What a run's block components say about the block it belongs to.
struct Placement {
    int key = 0;
    int container = 0;
    int heading = 0;
    bool code = false;
    bool quote = false;
    QString marker;
    int depth = 0;
    std::optional<int> listItem;
    int row = 0;
    int column = 0;
    Component::Align align = Component::Align::None;
    bool rowFound = false;
    bool columnFound = false;
};

Placement place(const QList<Component>& components) {
    Placement p;
    if (components.isEmpty())
        return p;
    p.key = components.first().identity;
    p.container = components.last().identity;
    for (const Component& component : components) {
        switch (component.kind) {
        case ComponentKind::Heading:
            p.heading = component.value;
            break;
        case ComponentKind::ListItem:
            if (!p.listItem) {
                p.listItem = component.identity;
                p.marker = QString::number(component.value) + u'.';
            }
            ++p.depth;
            break;
        case ComponentKind::UnorderedList:
            if (p.depth == 1)
                p.marker = QString(QChar(0x2022));
            break;
        case ComponentKind::CodeBlock:
            p.code = true;
            break;
        case ComponentKind::BlockQuote:
            p.quote = true;
            break;
        case ComponentKind::Table:
            p.key = component.identity;
            break;
        case ComponentKind::TableHeaderRow:
            p.row = 0;
            p.rowFound = true;
            break;
        case ComponentKind::TableRow:
            p.row = component.value;
            p.rowFound = true;
            break;
        case ComponentKind::TableCell:
            p.column = component.value;
            p.align = component.align;
            p.columnFound = true;
            break;
        default:
            break;
        }
    }
    return p;
}

void addToCell(ReplyMarkdown::Block& block, int row, int column, Component::Align align,
               const ReplyRun& run) {
    if (align != Component::Align::None) {
        while (block.alignments.size() <= column)
            block.alignments.append(Component::Align::None);
        block.alignments[column] = align;
    }
    while (block.cells.size() <= row)
        block.cells.append(QList<ReplyText>());
    QList<ReplyText>& cells = block.cells[row];
    while (cells.size() <= column)
        cells.append(ReplyText());
    appendRun(cells[column], run);
}

bool isEmptyBlock(const ReplyMarkdown::Block& block) {
    return block.cells.isEmpty() && plainText(block.text).isEmpty();
}

bool isHeadingOnly(const QList<ReplyMarkdown::Block>& section) {
    for (const ReplyMarkdown::Block& block : section) {
        if (block.heading < 1 || block.quote || !block.marker.isEmpty())
            return false;
    }
    return true;
}

} // namespace

ReplyMarkdown::ReplyMarkdown(const QString& text, const QString& cwd, const QStringList& images,
                             const Cancelled& cancelled) {
    if (utf8Length(text, kMaxBytes) > kMaxBytes) {
        Block notice;
        notice.text.append(ReplyRun::plain(tx("回答过长，请回原会话查看完整内容。").displayString()));
        blocks.append(notice);
        truncated = true;
        return;
    }
    const QString markdown = contentReferences(withoutMemoryCitations(text), true);
    bool stopped = false;
    walk(markdown, cwd, cancelled, &stopped);
    if (stopped)
        return;
    addTurnImages(images);
    markSections();
}

void ReplyMarkdown::walk(const QString& markdown, const QString& cwd, const Cancelled& cancelled,
                         bool* stopped) {
    QHash<int, qsizetype> positions;
    QSet<int> seenItems;
    QSet<QString> seenResources;
    const auto visit = [&](const MarkdownRuns::Run& parsed) {
        if (cancelled && cancelled()) {
            *stopped = true;
            return false;
        }
        const ReplyRun& run = parsed.content;
        const QString target = run.image.isEmpty() ? run.link : run.image;
        if (!target.isEmpty()) {
            const std::optional<ReplyResource> resource =
                ReplyResource::make(QUrl(target, QUrl::TolerantMode), run.text, cwd, !run.image.isEmpty());
            if (resource && !seenResources.contains(resource->id())) {
                seenResources.insert(resource->id());
                resources.append(*resource);
            }
        }
        const Placement p = place(parsed.components);
        auto found = positions.constFind(p.key);
        if (found == positions.constEnd()) {
            Block block;
            block.id = p.key;
            block.containerID = p.container;
            block.heading = p.heading;
            block.code = p.code;
            block.quote = p.quote;
            block.marker = p.marker;
            block.depth = p.depth;
            block.listItemID = p.listItem;
            if (p.listItem && !seenItems.contains(*p.listItem)) {
                seenItems.insert(*p.listItem);
                block.startsListItem = true;
            }
            found = positions.insert(p.key, blocks.size());
            blocks.append(block);
        }
        Block& block = blocks[*found];
        if (p.rowFound && p.columnFound && p.row < kMaxCellRows && p.column < kMaxCellColumns)
            addToCell(block, p.row, p.column, p.align, run);
        else if (run.image.isEmpty())
            appendRun(block.text, run);
        return true;
    };
    if (!MarkdownRuns::parse(markdown, visit)) {
        // The parser refused the text: it is shown whole, as one plain block.
        const ReplyRun plain = ReplyRun::plain(markdown);
        const QList<Component> none;
        visit(MarkdownRuns::Run{plain, none});
    }
}

void ReplyMarkdown::addTurnImages(const QStringList& images) {
    QSet<QString> seen;
    for (const ReplyResource& resource : std::as_const(resources)) {
        if (resource.kind == ReplyResource::Kind::Image)
            return;
        seen.insert(resource.id());
    }
    for (const QString& path : images) {
        if (!path.startsWith(u'/'))
            continue;
        const std::optional<ReplyResource> resource =
            ReplyResource::make(QUrl::fromLocalFile(path), QString(), QString(), true);
        if (resource && !seen.contains(resource->id())) {
            seen.insert(resource->id());
            resources.append(*resource);
        }
    }
}

void ReplyMarkdown::markSections() {
    QList<QList<Block>> raw;
    for (const Block& block : std::as_const(blocks)) {
        if (isEmptyBlock(block))
            continue;
        if (!raw.isEmpty() && raw.last().last().containerID == block.containerID)
            raw.last().append(block);
        else
            raw.append(QList<Block>{block});
    }
    QList<QList<Block>> sections;
    QList<Block> held;
    for (QList<Block>& section : raw) {
        if (isHeadingOnly(section)) {
            held += section;
            continue;
        }
        sections.append(held + section);
        held.clear();
    }
    if (!held.isEmpty() && !sections.isEmpty())
        sections.last() += held;
    if (sections.size() >= 3)
        excerpt = Excerpt{sections.first(), sections.last()};
}

QString ReplyMarkdown::contentReferences(const QString& text, bool links) {
    return ReplyReferences::contentReferences(text, links);
}

QString ReplyMarkdown::withoutMemoryCitations(const QString& text) {
    return ReplyReferences::withoutMemoryCitations(text);
}

namespace {

bool isList(const ReplyMarkdown::Block& block) {
    return block.depth > 0;
}

bool isPlainParagraph(const ReplyMarkdown::Block& block) {
    return block.depth == 0 && !block.quote && !block.code && block.heading == 0 && block.cells.isEmpty();
}

qreal spaceAfter(const QList<ReplyMarkdown::Block>& blocks, qsizetype index, qreal u) {
    const ReplyMarkdown::Block& p = blocks.at(index - 1);
    if (p.code)
        return 5 * u;
    if (!p.cells.isEmpty())
        return 4 * u;
    if (p.quote)
        return 2 * u;
    if (isList(p))
        return 0;
    if (p.heading == 1)
        return 2 * u;
    if (p.heading == 2 || p.heading == 3)
        return u;
    if (p.heading >= 4)
        return 0;
    return index >= 2 && isPlainParagraph(blocks.at(index - 2)) ? 4 * u : u;
}

qreal spaceBefore(const ReplyMarkdown::Block& c, const ReplyMarkdown::Block& p, qreal u) {
    if (c.code)
        return 5 * u;
    if (!c.cells.isEmpty())
        return 4 * u;
    if (c.heading >= 1)
        return 4 * u;
    if (c.quote || isList(c) || p.heading >= 1)
        return 0;
    if (isList(p) || p.quote || p.code || !p.cells.isEmpty())
        return 2 * u;
    return 4 * u;
}

} // namespace

qreal ReplyMarkdown::blockSpacing(qsizetype index, const QList<Block>& blocks, bool large) {
    if (index <= 0 || index >= blocks.size())
        return 0;
    const qreal u = large ? 3.75 : 3.5;
    const Block& p = blocks.at(index - 1);
    const Block& c = blocks.at(index);
    if (p.containerID == c.containerID) {
        if (isList(p) && isList(c))
            return c.startsListItem || c.listItemID != p.listItemID ? 0 : 4 * u;
        if (p.quote && c.quote)
            return 0;
    }
    return qMax(spaceAfter(blocks, index, u), spaceBefore(c, p, u));
}

qsizetype ReplyMarkdown::columnCount(const Block& block) {
    qsizetype columns = 1;
    for (const QList<ReplyText>& row : block.cells)
        columns = qMax(columns, row.size());
    return columns;
}

qreal ReplyMarkdown::preferredWidth(const QList<Block>& blocks, const LineWidth& measure) {
    constexpr qreal kMaximum = 900;
    qreal width = 500;
    for (const Block& block : blocks) {
        const qsizetype columns = block.cells.isEmpty() ? 0 : columnCount(block);
        if (columns > 2) {
            width = qMax(width, qMin(190.0 * qreal(columns) + 64, kMaximum));
        } else if (block.code) {
            qreal widest = 0;
            const QStringList lines = plainText(block.text).split(u'\n', Qt::SkipEmptyParts);
            for (const QString& line : lines)
                widest = qMax(widest, measure ? measure(line) : 0);
            width = qMax(width, qMin(widest + 80, kMaximum));
        }
    }
    return width;
}
