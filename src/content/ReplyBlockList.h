#pragma once

#include "content/MarkdownRuns.h"
#include "platform/MappedPages.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

struct ReplyBlockListData;

// One block of an answer as a plain value: a paragraph, heading, list item's paragraph, quote's paragraph, code
// block or table.
struct ReplyBlock {
    int id = 0;                     // the innermost block component of its text; the table for table content
    std::optional<int> containerID; // the outermost component holding it; absent only in the notice block
    ReplyText text;                 // inline content; image alt text is never part of it
    int heading = 0;                // 1 to 6, or 0
    bool code = false;
    bool quote = false;
    QString marker; // "1.", "2." … in an ordered list, "•" in a bulleted one, empty outside lists
    int depth = 0;  // list items the block lies in
    std::optional<int> listItemID;
    bool startsListItem = false;
    QList<QList<ReplyText>> cells; // table cells by row (0 is the header row) and column
    // A table's columns as its delimiter row aligns them, as far as any was given; the rest lead.
    QList<MarkdownRuns::Component::Align> alignments;

    bool operator==(const ReplyBlock&) const = default;
};

// The blocks of an answer, stored lean: the characters of every run in one buffer, each run a range of it with
// an interned format (style, link, image), each block a small record of its runs and placement. A 1 MiB answer
// then holds a few times its size in a few allocations, where a list of ReplyBlock values holds several
// strings per run. Implicitly shared and not changed once built: copies are cheap and cross threads freely.
// A block is handed out as a ReplyBlock made on each call, or read in place (shape(), forEachRun()).
class ReplyBlockList {
public:
    using Block = ReplyBlock;

    // What the answer's rhythm and a view read of a block, without its text.
    struct Shape {
        int id = 0;
        std::optional<int> containerID;
        std::optional<int> listItemID;
        int heading = 0;
        int depth = 0;
        bool code = false;
        bool quote = false;
        bool startsListItem = false;
        qsizetype rows = 0;       // table rows, the header row included; 0 when it is no table
        qsizetype columns = 0;    // the widest table row
        qsizetype cells = 0;      // in every table row
        qsizetype characters = 0; // of its text
        bool table() const { return rows > 0; }
        bool operator==(const Shape&) const = default;
    };

    // A run of a block's text in place: valid while the list lives.
    struct RunView {
        QStringView text;
        unsigned style = ReplyRun::Plain;
        const QString& link;
        const QString& image;
    };

    // Gathers a list block by block, run by run (from a parse).
    class Builder {
    public:
        Builder();
        // Adds a block with no runs; its index.
        qsizetype addBlock(const Shape& shape, const QString& marker);
        // Appends a run to the text of the block at index, merged into its last run when their attributes are
        // equal (as appendRun() does).
        void appendRun(qsizetype block, QStringView text, unsigned style, const QString& link,
                       const QString& image);
        // Appends a run to the cell at row and column of the table block at index; align is its column's.
        void appendCell(qsizetype block, int row, int column, MarkdownRuns::Component::Align align,
                        const ReplyRun& run);
        // Room for this many characters of text.
        void reserve(qsizetype characters);
        qsizetype size() const;
        const Shape& shape(qsizetype block) const;
        ReplyBlockList finish();

    private:
        friend class ReplyBlockList;
        int intern(const QString& target);
        quint32 format(unsigned style, const QString& link, const QString& image);
        // merge false: a run of its own even where it could go on the last.
        void add(qsizetype block, QStringView text, quint32 format, bool merge);
        std::shared_ptr<ReplyBlockListData> m_data;
        QHash<QString, int> m_targets;
        QHash<quint64, quint32> m_formats;
        QHash<QString, int> m_markers;
    };

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Block;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = Block;
        const_iterator() = default;
        const_iterator(const ReplyBlockList* list, qsizetype index) : m_list(list), m_index(index) {}
        Block operator*() const { return m_list->at(m_index); }
        const_iterator& operator++() {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++m_index;
            return was;
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }

    private:
        const ReplyBlockList* m_list = nullptr;
        qsizetype m_index = 0;
    };

    ReplyBlockList();
    ReplyBlockList(const QList<Block>& blocks); // NOLINT: a list of values converts as it stands
    ReplyBlockList(std::initializer_list<Block> blocks);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    // The block at index as a value (its runs, cells and marker copied out).
    Block at(qsizetype index) const;
    Block operator[](qsizetype index) const { return at(index); }
    Block value(qsizetype index) const { return index >= 0 && index < size() ? at(index) : Block(); }
    Block first() const { return at(0); }
    Block last() const { return at(size() - 1); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    QList<Block> toList() const;
    operator QList<Block>() const { return toList(); } // NOLINT: reads as the list of values it stands for

    const Shape& shape(qsizetype index) const;
    const QString& marker(qsizetype index) const;
    // Calls visit(RunView) for every run of the text of the block at index, in order.
    template <typename Visit> void forEachRun(qsizetype index, Visit&& visit) const;
    // The characters of the text of the block at index.
    QString plainText(qsizetype index) const;
    // The runs of the block's text within characters [from, to), cut where the range cuts them.
    ReplyText text(qsizetype index, qsizetype from = 0, qsizetype to = -1) const;
    // The characters of the runs of every block, and a count of runs, for measuring what the list holds.
    qsizetype runCount() const;
    // How many of the first blocks, up to limit, this list and other hold alike (as their values compare),
    // read in place.
    qsizetype sharedBlocks(const ReplyBlockList& other, qsizetype limit) const;

    friend bool operator==(const ReplyBlockList& a, const ReplyBlockList& b);
    friend bool operator==(const ReplyBlockList& a, const QList<Block>& b) { return a.toList() == b; }

private:
    std::shared_ptr<const ReplyBlockListData> m_data;
};

// The storage behind a ReplyBlockList.
struct ReplyBlockListData {
    struct Format {
        unsigned style = ReplyRun::Plain;
        int link = 0; // index in targets; 0 is the empty text
        int image = 0;
    };
    struct Run {
        quint32 start = 0;
        quint32 length = 0;
        quint32 format = 0;
    };
    struct Table {
        QList<QList<ReplyText>> cells;
        QList<MarkdownRuns::Component::Align> alignments;
    };
    struct Record {
        ReplyBlockList::Shape shape;
        quint32 firstRun = 0;
        quint32 runCount = 0;
        int marker = 0; // index in markers; 0 is the empty text
        int table = -1; // index in tables
    };
    // The large parts live apart from the heap: a list made on a worker thread leaves nothing resident there.
    std::vector<char16_t, MappedPages::Allocator<char16_t>> characters;
    std::vector<Run, MappedPages::Allocator<Run>> runs;
    std::vector<Format> formats;
    QStringList targets{QString()};
    QStringList markers{QString()};
    std::vector<Record, MappedPages::Allocator<Record>> blocks;
    std::vector<Table> tables;
};

template <typename Visit> void ReplyBlockList::forEachRun(qsizetype index, Visit&& visit) const {
    const ReplyBlockListData::Record& record = m_data->blocks[std::size_t(index)];
    for (quint32 r = record.firstRun; r < record.firstRun + record.runCount; ++r) {
        const ReplyBlockListData::Run& run = m_data->runs[r];
        const ReplyBlockListData::Format& format = m_data->formats[run.format];
        visit(RunView{QStringView(m_data->characters.data() + run.start, qsizetype(run.length)), format.style,
                      m_data->targets.at(format.link), m_data->targets.at(format.image)});
    }
}
