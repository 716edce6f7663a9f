/*
 * Stores an answer's blocks in a few flat arrays instead of one object tree per block. All text
 * sits in a single UTF-16 buffer; runs are slices of it that point to shared formats, and links,
 * image targets and markers are stored once and referred to by index. The builder fills this data
 * and finish() hands it to a list that only reads it, so copies of a list can share it. Full block
 * values are put together on request. Indexes mean something only within their own data, so
 * comparing two lists has to resolve them first.
 */
#include "content/ReplyBlockList.h"

namespace {

using Data = ReplyBlockListData;

// Default-constructed lists all share this one object, so the readers need no null check.
const std::shared_ptr<const Data>& emptyData() {
    static const std::shared_ptr<const Data> empty = std::make_shared<const Data>();
    return empty;
}

// The character count is not set here, since the builder counts as runs are added. Columns are
// those of the widest row and cells the true sum: rows of 3 and 2 cells give 2 rows, 3 columns and
// 5 cells.
ReplyBlockList::Shape shapeOf(const ReplyBlock& block) {
    ReplyBlockList::Shape shape;
    shape.id = block.id;
    shape.containerID = block.containerID;
    shape.listItemID = block.listItemID;
    shape.heading = block.heading;
    shape.depth = block.depth;
    shape.code = block.code;
    shape.quote = block.quote;
    shape.startsListItem = block.startsListItem;
    shape.rows = block.cells.size();
    for (const QList<ReplyText>& row : block.cells) {
        shape.columns = qMax(shape.columns, row.size());
        shape.cells += row.size();
    }
    return shape;
}

void append(Data& data, QStringView text) {
    data.characters.insert(data.characters.end(), text.utf16(), text.utf16() + text.size());
}

// Packs a format into one hash key: the style in bits 0 to 7, the link index from bit 8, the image
// index from bit 36. Style 3 with link 2 and no image gives 3 + 2 * 256 = 515. Both indexes must
// stay below 2^28, or different formats could share a key.
quint64 formatKey(unsigned style, int link, int image) {
    return quint64(style & 0xFF) | quint64(quint32(link)) << 8 | quint64(quint32(image)) << 36;
}

} // namespace

// Index 0 means no target and no marker. marker() reads entry 0 for a block without one, so a
// fresh Data has to hold an empty string there in both lists.
ReplyBlockList::Builder::Builder() : m_data(std::make_shared<Data>()) {
    m_targets.insert(QString(), 0);
    m_markers.insert(QString(), 0);
}

int ReplyBlockList::Builder::intern(const QString& target) {
    if (target.isEmpty())
        return 0;
    const auto found = m_targets.constFind(target);
    if (found != m_targets.cend())
        return *found;
    // The size before the append is the index the new target is about to get.
    const int index = int(m_data->targets.size());
    m_data->targets.append(target);
    m_targets.insert(target, index);
    return index;
}

qsizetype ReplyBlockList::Builder::addBlock(const Shape& shape, const QString& marker) {
    Data::Record record;
    record.shape = shape;
    // add() counts the characters as they arrive; a count carried over from the given shape would
    // be doubled.
    record.shape.characters = 0;
    record.firstRun = quint32(m_data->runs.size());
    // Markers are stored once each, so a long list with the same bullet keeps a single string.
    if (!marker.isEmpty()) {
        auto found = m_markers.constFind(marker);
        if (found == m_markers.cend()) {
            found = m_markers.insert(marker, int(m_data->markers.size()));
            m_data->markers.append(marker);
        }
        record.marker = *found;
    }
    m_data->blocks.push_back(record);
    return qsizetype(m_data->blocks.size()) - 1;
}

// Equal style, link and image always give the same index within one builder, which lets add()
// compare two formats as plain numbers.
quint32 ReplyBlockList::Builder::format(unsigned style, const QString& link, const QString& image) {
    const int linkIndex = intern(link);
    const int imageIndex = intern(image);
    const quint64 key = formatKey(style, linkIndex, imageIndex);
    auto found = m_formats.constFind(key);
    if (found == m_formats.cend()) {
        found = m_formats.insert(key, quint32(m_data->formats.size()));
        m_data->formats.push_back(Data::Format{style, linkIndex, imageIndex});
    }
    return *found;
}

void ReplyBlockList::Builder::appendRun(qsizetype block, QStringView text, unsigned style,
                                        const QString& link, const QString& image) {
    add(block, text, format(style, link, image), true);
}

void ReplyBlockList::Builder::add(qsizetype block, QStringView text, quint32 format, bool merge) {
    Data& data = *m_data;
    Data::Record& record = data.blocks[std::size_t(block)];
    // Counted ahead of the branches below, so merged and separate runs are both included.
    record.shape.characters += text.size();
    // Text in the format of the block's last run extends that run: "Hel" and then "lo" become one
    // run of length 5. With merge off, each call makes a run of its own.
    if (merge && record.runCount > 0) {
        Data::Run& last = data.runs[record.firstRun + record.runCount - 1];
        if (last.format == format) {
            if (last.start + last.length != quint32(data.characters.size())) {
                // Not the last characters written (a block taken up again): its characters move to the end.
                const std::u16string before(data.characters.data() + last.start, last.length);
                // The characters were copied out first because a vector must not insert a range of
                // its own elements. The old ones stay in the buffer unused, so it can be longer
                // than all runs together.
                last.start = quint32(data.characters.size());
                data.characters.insert(data.characters.end(), before.cbegin(), before.cend());
            }
            last.length += quint32(text.size());
            append(data, text);
            return;
        }
    }
    // The start is the buffer's size before the text is appended, so the run has to be made first.
    const Data::Run run{quint32(data.characters.size()), quint32(text.size()), format};
    append(data, text);
    const std::size_t at = record.firstRun + record.runCount;
    ++record.runCount;
    if (at == data.runs.size()) {
        data.runs.push_back(run);
        return;
    }
    // A block before the last one goes on: its runs stay together, those of the blocks after it move up.
    data.runs.insert(data.runs.begin() + qsizetype(at), run);
    for (std::size_t b = std::size_t(block) + 1; b < data.blocks.size(); ++b)
        ++data.blocks[b].firstRun;
}

// Creates the block's table with its first cell and grows it to reach the given position, filling
// gaps with empty cells. A first cell at row 1, column 2 leaves row 0 empty and gives row 1 three
// cells, so the shape becomes 2 rows, 3 columns and 3 cells. The run is added by the free function
// appendRun, since the member of that name writes to the block's own text.
void ReplyBlockList::Builder::appendCell(qsizetype block, int row, int column,
                                         MarkdownRuns::Component::Align align, const ReplyRun& run) {
    Data& data = *m_data;
    Data::Record& record = data.blocks[std::size_t(block)];
    if (record.table < 0) {
        record.table = int(data.tables.size());
        data.tables.emplace_back();
    }
    // Taken only after emplace_back(), which may move the tables.
    Data::Table& table = data.tables[std::size_t(record.table)];
    // A cell without an alignment leaves the list alone, so it can be shorter than the number of
    // columns.
    if (align != MarkdownRuns::Component::Align::None) {
        while (table.alignments.size() <= column)
            table.alignments.append(MarkdownRuns::Component::Align::None);
        table.alignments[column] = align;
    }
    while (table.cells.size() <= row)
        table.cells.append(QList<ReplyText>());
    QList<ReplyText>& cells = table.cells[row];
    while (cells.size() <= column) {
        cells.append(ReplyText());
        // Filler cells count too, which keeps the total equal to the sum of the row lengths.
        ++record.shape.cells;
    }
    ::appendRun(cells[column], run);
    record.shape.rows = table.cells.size();
    record.shape.columns = qMax(record.shape.columns, cells.size());
}

// Only a hint to avoid repeated growth: 6400 characters reserve 100 blocks and 400 runs.
void ReplyBlockList::Builder::reserve(qsizetype characters) {
    m_data->characters.reserve(std::size_t(characters));
    // About a block per line of prose, a run per sentence part: grown from there if need be.
    m_data->blocks.reserve(std::size_t(characters / 64));
    m_data->runs.reserve(std::size_t(characters / 16));
}

qsizetype ReplyBlockList::Builder::size() const {
    return qsizetype(m_data->blocks.size());
}

const ReplyBlockList::Shape& ReplyBlockList::Builder::shape(qsizetype block) const {
    return m_data->blocks[std::size_t(block)].shape;
}

// Hands over the data and leaves the builder empty but ready for another list.
ReplyBlockList ReplyBlockList::Builder::finish() {
    m_data->characters.shrink_to_fit();
    m_data->runs.shrink_to_fit();
    m_data->blocks.shrink_to_fit();
    ReplyBlockList list;
    list.m_data = std::move(m_data);
    m_data = std::make_shared<Data>();
    // The lookup tables hold indexes into the data just given away; kept, they would point new
    // blocks at entries that the fresh data lacks.
    m_targets.clear();
    m_formats.clear();
    m_markers.clear();
    m_targets.insert(QString(), 0);
    m_markers.insert(QString(), 0);
    return list;
}

ReplyBlockList::ReplyBlockList() : m_data(emptyData()) {
}

ReplyBlockList::ReplyBlockList(const QList<Block>& blocks) : ReplyBlockList() {
    if (blocks.isEmpty())
        return;
    // Runs as they stand, none merged: the values come back as they went in.
    Builder builder;
    for (const Block& block : blocks) {
        const qsizetype index = builder.addBlock(shapeOf(block), block.marker);
        // Merging is off, so neighbouring runs of equal format stay separate, as they were given.
        for (const ReplyRun& run : block.text)
            builder.add(index, run.text, builder.format(run.style, run.link, run.image), false);
        // Alignments without cells are stored as well, so that they come back from at().
        if (!block.cells.isEmpty() || !block.alignments.isEmpty()) {
            Data& data = *builder.m_data;
            // The table is stored whole rather than through appendCell(), because shapeOf() has
            // already counted its cells and they would be counted again. back() is the block added
            // just above.
            data.blocks.back().table = int(data.tables.size());
            data.tables.push_back(Data::Table{block.cells, block.alignments});
        }
    }
    *this = builder.finish();
}

ReplyBlockList::ReplyBlockList(std::initializer_list<Block> blocks) : ReplyBlockList(QList<Block>(blocks)) {
}

qsizetype ReplyBlockList::size() const {
    return qsizetype(m_data->blocks.size());
}

// The index is not checked and must be below size(). The reference is into the shared data and
// holds as long as that data does.
const ReplyBlockList::Shape& ReplyBlockList::shape(qsizetype index) const {
    return m_data->blocks[std::size_t(index)].shape;
}

const QString& ReplyBlockList::marker(qsizetype index) const {
    return m_data->markers.at(m_data->blocks[std::size_t(index)].marker);
}

// Builds a new value on each call, copying the text; for a look at a block's kind or size, shape()
// costs much less.
ReplyBlockList::Block ReplyBlockList::at(qsizetype index) const {
    Q_ASSERT(index >= 0 && index < size());
    const Data::Record& record = m_data->blocks[std::size_t(index)];
    const Shape& shape = record.shape;
    Block block;
    block.id = shape.id;
    block.containerID = shape.containerID;
    block.text = text(index);
    block.heading = shape.heading;
    block.code = shape.code;
    block.quote = shape.quote;
    block.marker = marker(index);
    block.depth = shape.depth;
    block.listItemID = shape.listItemID;
    block.startsListItem = shape.startsListItem;
    // A negative table index means that the block has no table.
    if (record.table >= 0) {
        block.cells = m_data->tables[std::size_t(record.table)].cells;
        block.alignments = m_data->tables[std::size_t(record.table)].alignments;
    }
    return block;
}

QList<ReplyBlockList::Block> ReplyBlockList::toList() const {
    QList<Block> list;
    list.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        list.append(at(i));
    return list;
}

// Joins the block's runs only: the texts of table cells are kept apart and do not appear here.
QString ReplyBlockList::plainText(qsizetype index) const {
    QString out;
    out.reserve(shape(index).characters);
    forEachRun(index, [&out](const RunView& run) { out += run.text; });
    return out;
}

// Returns the runs between two character offsets, the end excluded, cutting those that cross a
// border. With runs "Hello" and "World", 3 to 7 gives "lo" and "Wo", each with its own style and
// targets. Offsets count UTF-16 units.
ReplyText ReplyBlockList::text(qsizetype index, qsizetype from, qsizetype to) const {
    ReplyText out;
    // The whole block is taken without the range test, so empty runs are kept too and at() returns
    // the text as it is stored.
    const bool whole = from <= 0 && (to < 0 || to >= shape(index).characters);
    if (whole)
        out.reserve(m_data->blocks[std::size_t(index)].runCount);
    qsizetype offset = 0;
    forEachRun(index, [&](const RunView& run) {
        const qsizetype end = offset + run.text.size();
        if (whole || (end > from && offset < to)) {
            const qsizetype a = whole ? 0 : qMax(from, offset) - offset;
            const qsizetype b = whole ? run.text.size() : qMin(to, end) - offset;
            out.append(ReplyRun{run.text.sliced(a, b - a).toString(), run.style, run.link, run.image});
        }
        // Advances for skipped runs as well, since offsets count from the start of the block.
        offset = end;
    });
    return out;
}

qsizetype ReplyBlockList::runCount() const {
    return qsizetype(m_data->runs.size());
}

namespace {

// Compares resolved styles, targets and characters, because the same index can stand for different
// formats in two lists. The division into runs matters: "ab" as one run differs from "a" and "b"
// as two.
bool sameRuns(const Data& a, const Data::Record& x, const Data& b, const Data::Record& y) {
    if (x.runCount != y.runCount)
        return false;
    for (quint32 r = 0; r < x.runCount; ++r) {
        const Data::Run& p = a.runs[x.firstRun + r];
        const Data::Run& q = b.runs[y.firstRun + r];
        const Data::Format& f = a.formats[p.format];
        const Data::Format& g = b.formats[q.format];
        if (f.style != g.style || a.targets.at(f.link) != b.targets.at(g.link) ||
            a.targets.at(f.image) != b.targets.at(g.image) ||
            QStringView(a.characters.data() + p.start, qsizetype(p.length)) !=
                QStringView(b.characters.data() + q.start, qsizetype(q.length)))
            return false;
    }
    return true;
}

bool sameTable(const Data& a, const Data::Record& x, const Data& b, const Data::Record& y) {
    // Once this has passed, either both blocks have a table or neither has, so testing one of them
    // is enough below.
    if ((x.table < 0) != (y.table < 0))
        return false;
    if (x.table < 0)
        return true;
    const Data::Table& s = a.tables[std::size_t(x.table)];
    const Data::Table& t = b.tables[std::size_t(y.table)];
    return s.cells == t.cells && s.alignments == t.alignments;
}

} // namespace

// Counts the equal blocks at the start of both lists, up to the limit. Lists of 10 and 12 blocks
// with limit 8 that first differ at index 5 give 5; without a difference the result is 8.
qsizetype ReplyBlockList::sharedBlocks(const ReplyBlockList& other, qsizetype limit) const {
    const qsizetype count = qMin(qMin(size(), other.size()), limit);
    // Lists that share their data are equal throughout, so nothing needs comparing.
    if (m_data == other.m_data)
        return count;
    const Data& a = *m_data;
    const Data& b = *other.m_data;
    for (qsizetype i = 0; i < count; ++i) {
        const Data::Record& x = a.blocks[std::size_t(i)];
        const Data::Record& y = b.blocks[std::size_t(i)];
        // The shape goes first because it is cheap and includes the character count, so most edits
        // to a block's length are found before any text is compared.
        if (!(x.shape == y.shape) || marker(i) != other.marker(i) || !sameRuns(a, x, b, y) ||
            !sameTable(a, x, b, y))
            return i;
    }
    return count;
}

bool operator==(const ReplyBlockList& a, const ReplyBlockList& b) {
    // Copies of one list are equal at once; otherwise both are expanded into full block values,
    // which is costly for long answers.
    return a.m_data == b.m_data || a.toList() == b.toList();
}
