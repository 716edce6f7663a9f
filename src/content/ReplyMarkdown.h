#pragma once

#include "content/MarkdownRuns.h"
#include "content/ReplyBlockList.h"
#include "content/ReplyResource.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The render model of one Codex answer: its blocks (paragraphs, headings, list items, quotes, code blocks,
// tables), the files, links and images it names, and the first and last sections of a long answer. A plain
// value; building it is meant for a background thread and checks cancellation between runs.
struct ReplyMarkdown {
    using Block = ReplyBlock;

    struct Excerpt {
        QList<Block> first;
        QList<Block> last;
        bool operator==(const Excerpt&) const = default;
    };

    // True when the build should stop (called between runs, from the building thread).
    using Cancelled = std::function<bool()>;

    // An answer over this many UTF-8 bytes is not parsed: the model is a single notice block.
    static constexpr qsizetype kMaxBytes = 1'048'576;
    // At most this many blocks are shown (a long answer of short blocks, such as a list of hundreds of
    // thousands of one-character items, costs a view per block): the rest gives way to a note that it is in the
    // original session (shortened is set).
    static constexpr qsizetype kMaxBlocks = 30'000;

    ReplyBlockList blocks;
    QList<ReplyResource> resources; // in order of first appearance, one per absolute URL text
    bool truncated = false;         // only for the notice model of an over-size answer
    bool partial = false;           // only the first blocks of a longer text (head()): the whole follows
    bool shortened = false;         // its blocks stop at kMaxBlocks, the last one the note saying so
    std::optional<Excerpt> excerpt; // with three sections or more

    ReplyMarkdown() = default;
    // cwd resolves relative links; images are absolute paths of the images the turn produced, listed when
    // the answer shows no image of its own. A cancelled build keeps what it made so far, without excerpt or
    // turn images.
    ReplyMarkdown(const QString& text, const QString& cwd, const QStringList& images,
                  const Cancelled& cancelled = {});

    // A long text's first blocks, for showing before the whole is parsed: the text up to the first place after
    // about kHeadCharacters where it can be cut so that the part, parsed alone, gives the blocks the whole gives
    // (partial is set). None when the text is shorter than kHeadMinimum, too long to parse, or has no such place
    // near enough.
    static constexpr qsizetype kHeadCharacters = 16 * 1024;
    static constexpr qsizetype kHeadMinimum = 64 * 1024;
    static std::optional<ReplyMarkdown> head(const QString& text, const QString& cwd,
                                             const Cancelled& cancelled = {});
    // The gap above the block at index (below blocks.size()): the vertical rhythm of a rendered answer, in
    // logical pixels; large is the larger text setting.
    static qreal blockSpacing(qsizetype index, const QList<Block>& blocks, bool large);
    static qreal blockSpacing(qsizetype index, const ReplyBlockList& blocks, bool large);
    // How wide a panel wants to be to show blocks without squeezing tables and code: 500 to 900. measure gives
    // the width of one code line in the 13 px monospaced font.
    using LineWidth = std::function<qreal(const QString& line)>;
    static qreal preferredWidth(const ReplyBlockList& blocks, const LineWidth& measure);
    // The widest row of a table block, at least 1.
    static qsizetype columnCount(const Block& block);

    // ReplyReferences' rewriting of Codex's markup.
    static QString contentReferences(const QString& text, bool links);
    static QString withoutMemoryCitations(const QString& text);

private:
    // The first line at or after from (and before limit) characters where head() tries to cut markdown: after a
    // blank line, starting with a letter or "#" at the margin; -1 when none.
    static qsizetype headCut(const QString& markdown, qsizetype from, qsizetype limit);
    // False when the parser refused the text (it is then one plain block). lastOpen, when given: whether the last
    // block could go on past the end of the text (fenced code, an HTML block a blank line does not end). The walk
    // ends at kMaxBlocks blocks with the note (shortened set).
    bool walk(const QString& markdown, const QString& cwd, const Cancelled& cancelled, bool* stopped,
              bool* lastOpen = nullptr);
    void addTurnImages(const QStringList& images);
    void markSections();
};
