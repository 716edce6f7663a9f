#pragma once

#include <QList>
#include <QString>

#include <functional>

// Inline text with its attributes: what a block of an answer holds. A plain list of runs, so it crosses
// threads freely and a view renders it as it likes.
struct ReplyRun {
    enum Style : unsigned {
        Plain = 0,
        Emphasis = 1u << 0,
        Strong = 1u << 1,
        InlineCode = 1u << 2,
        Strikethrough = 1u << 3,
    };
    QString text;
    unsigned style = Plain;
    QString link;  // the link target as written (entities and escapes resolved), empty when none
    QString image; // the image source of image alt text, empty when none

    static ReplyRun plain(QString text) {
        ReplyRun run;
        run.text = std::move(text);
        return run;
    }
    bool operator==(const ReplyRun&) const = default;
};
using ReplyText = QList<ReplyRun>;

// The characters of a text without attributes.
QString plainText(const ReplyText& text);
// Appends run to text, merged into the last run when their attributes are equal.
void appendRun(ReplyText& text, const ReplyRun& run);

// The adapter over cmark-gfm (CommonMark with the table, strikethrough and autolink extensions): it yields
// the answer as runs of inline text, each with its block components from the innermost to the outermost.
namespace MarkdownRuns {

struct Component {
    enum class Kind {
        Paragraph,
        Heading, // value: level 1 to 6
        OrderedList,
        UnorderedList,
        ListItem,  // value: position in its list, from 1
        CodeBlock, // the language hint is not kept
        BlockQuote,
        ThematicBreak,
        HtmlBlock,
        Table, // value: number of columns
        TableHeaderRow,
        TableRow,  // value: row index, body rows from 1
        TableCell, // value: column index, from 0
    };
    // How a table column's delimiter row aligns it: ":---", ":---:", "---:", or nothing said.
    enum class Align : char { None, Left, Center, Right };
    Kind kind;
    int identity; // unique within one parse, from 1; block containers are numbered in document order
    int value = 0;
    Align align = Align::None; // table cells: their column's
};

// A maximal stretch of text with the same attributes and the same innermost block. An image or a link
// without text still yields a run (with empty text), so that its target is seen.
struct Run {
    const ReplyRun& content;
    const QList<Component>& components; // innermost first; empty never happens for parsed text
};

// Block containers nested deeper than this are refused as a parse failure (the whole answer then shows as
// plain text): it bounds the work per run.
inline constexpr int kMaxBlockDepth = 64;

// Parses markdown and calls visit for every run in order until visit returns false. False when the text
// could not be parsed; then visit was never called. lastOpen, when given, tells whether the document's last
// top-level block is one that text after the end could still belong to: fenced code, or an HTML block.
bool parse(const QString& markdown, const std::function<bool(const Run&)>& visit, bool* lastOpen = nullptr);

} // namespace MarkdownRuns
