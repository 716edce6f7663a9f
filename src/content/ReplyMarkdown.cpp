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
    int number = 0;      // of an ordered list's item, from 1
    bool bullet = false; // an item of a bulleted list
    int depth = 0;
    std::optional<int> listItem;
    int row = 0;
    int column = 0;
    Component::Align align = Component::Align::None;
    bool rowFound = false;
    bool columnFound = false;
};

QString markerOf(const Placement& p) {
    if (p.bullet)
        return QString(QChar(0x2022));
    return p.listItem ? QString::number(p.number) + u'.' : QString();
}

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
                p.number = component.value;
            }
            ++p.depth;
            break;
        case ComponentKind::UnorderedList:
            if (p.depth == 1)
                p.bullet = true;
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

using Shape = ReplyBlockList::Shape;

bool isEmptyBlock(const Shape& block) {
    return !block.table() && block.characters == 0;
}

} // namespace

ReplyMarkdown::ReplyMarkdown(const QString& text, const QString& cwd, const QStringList& images,
                             const Cancelled& cancelled) {
    if (utf8Length(text, kMaxBytes) > kMaxBytes) {
        Block notice;
        notice.text.append(ReplyRun::plain(tx("回答过长，请回原会话查看完整内容。").displayString()));
        blocks = {notice};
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

namespace {

// The widest run of container marks (quote marks, list markers, indentation) that starts a line, in columns: a
// deep nesting the parser may refuse needs a wide one.
qsizetype widestPrefix(const QString& markdown) {
    qsizetype widest = 0;
    qsizetype width = 0;
    bool inPrefix = true;
    for (const QChar c : markdown) {
        if (c == u'\n') {
            width = 0;
            inPrefix = true;
        } else if (inPrefix && QStringView(u" \t>-*+.)0123456789").contains(c)) {
            width += c == u'\t' ? 4 : 1;
            widest = qMax(widest, width);
        } else {
            inPrefix = false;
        }
    }
    return widest;
}

} // namespace

std::optional<ReplyMarkdown> ReplyMarkdown::head(const QString& text, const QString& cwd,
                                                 const Cancelled& cancelled) {
    if (text.size() < kHeadMinimum || utf8Length(text, kMaxBytes) > kMaxBytes)
        return std::nullopt;
    const QString markdown = contentReferences(withoutMemoryCitations(text), true);
    // A link reference definition anywhere may change a link before it; a nesting the parser may refuse makes
    // the whole one plain block.
    if (markdown.contains(QLatin1String("]:")) || widestPrefix(markdown) > 96)
        return std::nullopt;
    qsizetype from = kHeadCharacters;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const qsizetype cut = headCut(markdown, from, 16 * kHeadCharacters);
        if (cut < 0)
            return std::nullopt;
        ReplyMarkdown model;
        bool stopped = false;
        bool lastOpen = false;
        if (!model.walk(markdown.first(cut), cwd, cancelled, &stopped, &lastOpen) || stopped ||
            model.shortened)
            return std::nullopt;
        if (!lastOpen) {
            model.partial = true;
            return model;
        }
        // Inside fenced code or an HTML block that a blank line does not end: further on, widely.
        from = qMax(cut + 1, 2 * from);
    }
    return std::nullopt;
}

namespace {

// Blank as the parser has it: nothing but spaces and tabs (a carriage return ends a line). A line of other white
// space (a no-break space, a full-width space, a form feed) is text that goes on the paragraph above it.
bool isBlankLine(QStringView line) {
    for (const QChar c : line) {
        if (c != u' ' && c != u'\t' && c != u'\r')
            return false;
    }
    return true;
}

} // namespace

// After a blank line, a line that starts a paragraph or a heading at the margin ends every list, quote, table,
// indented code and HTML block a blank line ends, and no inline span crosses a blank line. What else goes on
// across it (fenced code, the other HTML blocks) is the last block of the part when it does: head() parses the
// part and looks.
qsizetype ReplyMarkdown::headCut(const QString& markdown, qsizetype from, qsizetype limit) {
    bool afterBlank = false;
    for (qsizetype start = 0; start < markdown.size() && start < limit;) {
        qsizetype end = markdown.indexOf(u'\n', start);
        if (end < 0)
            end = markdown.size();
        const QStringView line = QStringView(markdown).sliced(start, end - start);
        const bool blank = isBlankLine(line);
        if (afterBlank && !blank && start >= from && (line.at(0).isLetter() || line.at(0) == u'#'))
            return start;
        afterBlank = blank;
        start = end + 1;
    }
    return -1;
}

bool ReplyMarkdown::walk(const QString& markdown, const QString& cwd, const Cancelled& cancelled,
                         bool* stopped, bool* lastOpen) {
    ReplyBlockList::Builder builder;
    builder.reserve(markdown.size());
    QHash<int, qsizetype> positions;
    QSet<int> seenItems;
    QSet<QString> seenResources;
    // Targets already made into resources (or refused), by their text and whether they are images: a link
    // repeated through a long answer is resolved once.
    QSet<QString> seenTargets[2];
    const auto visit = [&](const MarkdownRuns::Run& parsed) {
        if (cancelled && cancelled()) {
            *stopped = true;
            return false;
        }
        const Placement p = place(parsed.components);
        auto found = positions.constFind(p.key);
        // Nothing past the blocks shown is taken, not even the resources it names.
        if (found == positions.constEnd() && builder.size() >= kMaxBlocks) {
            shortened = true;
            return false;
        }
        const ReplyRun& run = parsed.content;
        const bool image = !run.image.isEmpty();
        const QString& target = image ? run.image : run.link;
        if (!target.isEmpty() && !seenTargets[image].contains(target)) {
            seenTargets[image].insert(target);
            const std::optional<ReplyResource> resource =
                ReplyResource::make(QUrl(target, QUrl::TolerantMode), run.text, cwd, image);
            if (resource && !seenResources.contains(resource->id())) {
                seenResources.insert(resource->id());
                resources.append(*resource);
            }
        }
        if (found == positions.constEnd()) {
            ReplyBlockList::Shape shape;
            shape.id = p.key;
            shape.containerID = p.container;
            shape.heading = p.heading;
            shape.code = p.code;
            shape.quote = p.quote;
            shape.depth = p.depth;
            shape.listItemID = p.listItem;
            if (p.listItem && !seenItems.contains(*p.listItem)) {
                seenItems.insert(*p.listItem);
                shape.startsListItem = true;
            }
            found = positions.insert(p.key, builder.addBlock(shape, markerOf(p)));
        }
        if (p.rowFound && p.columnFound && p.row < kMaxCellRows && p.column < kMaxCellColumns)
            builder.appendCell(*found, p.row, p.column, p.align, run);
        else if (!image)
            builder.appendRun(*found, run.text, run.style, run.link, run.image);
        return true;
    };
    const bool parsed = MarkdownRuns::parse(markdown, visit, lastOpen);
    if (!parsed) {
        // The parser refused the text: it is shown whole, as one plain block.
        const ReplyRun plain = ReplyRun::plain(markdown);
        const QList<Component> none;
        visit(MarkdownRuns::Run{plain, none});
    }
    if (shortened) {
        // A paragraph of its own (no container of the answer's), so it is a section of its own too.
        ReplyBlockList::Shape note;
        const qsizetype at = builder.addBlock(note, QString());
        builder.appendRun(at, tx("内容过长，其余部分请回原会话查看。").displayString(), ReplyRun::Plain,
                          QString(), QString());
    }
    blocks = builder.finish();
    return parsed;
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
    // Sections by index: runs of blocks in one outermost container, empty blocks left out.
    QList<QList<qsizetype>> raw;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const Shape& block = blocks.shape(i);
        if (isEmptyBlock(block))
            continue;
        if (!raw.isEmpty() && blocks.shape(raw.last().last()).containerID == block.containerID)
            raw.last().append(i);
        else
            raw.append(QList<qsizetype>{i});
    }
    const auto headingOnly = [this](const QList<qsizetype>& section) {
        for (const qsizetype i : section) {
            const Shape& block = blocks.shape(i);
            if (block.heading < 1 || block.quote || !blocks.marker(i).isEmpty())
                return false;
        }
        return true;
    };
    QList<QList<qsizetype>> sections;
    QList<qsizetype> held;
    for (QList<qsizetype>& section : raw) {
        if (headingOnly(section)) {
            held += section;
            continue;
        }
        sections.append(held + section);
        held.clear();
    }
    if (!held.isEmpty() && !sections.isEmpty())
        sections.last() += held;
    if (sections.size() < 3)
        return;
    const auto values = [this](const QList<qsizetype>& section) {
        QList<Block> out;
        out.reserve(section.size());
        for (const qsizetype i : section)
            out.append(blocks.at(i));
        return out;
    };
    excerpt = Excerpt{values(sections.first()), values(sections.last())};
}

QString ReplyMarkdown::contentReferences(const QString& text, bool links) {
    return ReplyReferences::contentReferences(text, links);
}

QString ReplyMarkdown::withoutMemoryCitations(const QString& text) {
    return ReplyReferences::withoutMemoryCitations(text);
}

namespace {

bool isList(const Shape& block) {
    return block.depth > 0;
}

bool isPlainParagraph(const Shape& block) {
    return block.depth == 0 && !block.quote && !block.code && block.heading == 0 && !block.table();
}

// p2, p: the two blocks above c (p2 null when p is the first).
qreal spaceAfter(const Shape* p2, const Shape& p, qreal u) {
    if (p.code)
        return 5 * u;
    if (p.table())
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
    return p2 && isPlainParagraph(*p2) ? 4 * u : u;
}

qreal spaceBefore(const Shape& c, const Shape& p, qreal u) {
    if (c.code)
        return 5 * u;
    if (c.table())
        return 4 * u;
    if (c.heading >= 1)
        return 4 * u;
    if (c.quote || isList(c) || p.heading >= 1)
        return 0;
    if (isList(p) || p.quote || p.code || p.table())
        return 2 * u;
    return 4 * u;
}

qreal spacing(const Shape* p2, const Shape& p, const Shape& c, bool large) {
    const qreal u = large ? 3.75 : 3.5;
    if (p.containerID == c.containerID) {
        if (isList(p) && isList(c))
            return c.startsListItem || c.listItemID != p.listItemID ? 0 : 4 * u;
        if (p.quote && c.quote)
            return 0;
    }
    return qMax(spaceAfter(p2, p, u), spaceBefore(c, p, u));
}

Shape shapeOf(const ReplyMarkdown::Block& block) {
    Shape shape;
    shape.containerID = block.containerID;
    shape.listItemID = block.listItemID;
    shape.heading = block.heading;
    shape.depth = block.depth;
    shape.code = block.code;
    shape.quote = block.quote;
    shape.startsListItem = block.startsListItem;
    shape.rows = block.cells.size();
    return shape;
}

} // namespace

qreal ReplyMarkdown::blockSpacing(qsizetype index, const QList<Block>& blocks, bool large) {
    if (index <= 0 || index >= blocks.size())
        return 0;
    const std::optional<Shape> p2 = index >= 2 ? std::optional(shapeOf(blocks.at(index - 2))) : std::nullopt;
    return spacing(p2 ? &*p2 : nullptr, shapeOf(blocks.at(index - 1)), shapeOf(blocks.at(index)), large);
}

qreal ReplyMarkdown::blockSpacing(qsizetype index, const ReplyBlockList& blocks, bool large) {
    if (index <= 0 || index >= blocks.size())
        return 0;
    return spacing(index >= 2 ? &blocks.shape(index - 2) : nullptr, blocks.shape(index - 1),
                   blocks.shape(index), large);
}

qsizetype ReplyMarkdown::columnCount(const Block& block) {
    qsizetype columns = 1;
    for (const QList<ReplyText>& row : block.cells)
        columns = qMax(columns, row.size());
    return columns;
}

qreal ReplyMarkdown::preferredWidth(const ReplyBlockList& blocks, const LineWidth& measure) {
    constexpr qreal kMaximum = 900;
    qreal width = 500;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const Shape& block = blocks.shape(i);
        const qsizetype columns = block.table() ? qMax<qsizetype>(1, block.columns) : 0;
        if (columns > 2) {
            width = qMax(width, qMin(190.0 * qreal(columns) + 64, kMaximum));
        } else if (block.code) {
            qreal widest = 0;
            const QStringList lines = blocks.plainText(i).split(u'\n', Qt::SkipEmptyParts);
            for (const QString& line : lines)
                widest = qMax(widest, measure ? measure(line) : 0);
            width = qMax(width, qMin(widest + 80, kMaximum));
        }
    }
    return width;
}
