/*
 * Checks how an answer's blocks are spaced, sized, cut into parts and drawn; a slot ending in
 * _data fills the table that the slot of the same name reads row by row. The spacing and width
 * rules get small blocks built by hand, while the table tests mostly parse Markdown into a
 * ReplyMarkdown and pass its block on to the grid. There the column widths come first, and single
 * cells are then laid out again at those widths so that their lines can be inspected. Other tests
 * draw text and look at the dark pixels, so they depend on the fonts chosen in main before the
 * application object exists. The base text size is 14 for normal and 15 for large type, and many
 * expected numbers are multiples of it.
 */
#include "content/ReplyMarkdown.h"
#include "content/ReplyTableGrid.h"
#include "content/ReplyTextFormat.h"
#include "content/ReplyTextLayout.h"
#include "content/ReplyTextParts.h"
#include "platform/FontFaces.h"

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextLayout>

namespace {

using Block = ReplyMarkdown::Block;

// The base the other text builders start from. The container number ties blocks together: two
// blocks with the same number belong to one list or quote, different numbers stand for separate
// blocks of the answer.
Block paragraph(int container) {
    Block b;
    b.containerID = container;
    b.text = {ReplyRun::plain(QStringLiteral("text"))};
    return b;
}

// Levels count from 1; a block left at 0 is body text, as the rows of fontTable use it.
Block heading(int container, int level) {
    Block b = paragraph(container);
    b.heading = level;
    return b;
}

// The text can be chosen because preferredWidth reads a number out of it; the spacing rows only
// need the block to be code.
Block code(int container, const QString& text = QStringLiteral("x")) {
    Block b = paragraph(container);
    b.code = true;
    b.text = {ReplyRun::plain(text)};
    return b;
}

// A further paragraph of an item repeats the item's ID with starts set to false, so item(1, 2,
// true) and item(1, 2, false) are one item of two paragraphs, while item(1, 3, true) is the next
// item of the same list. The marker is set on both kinds, so only startsListItem tells them apart.
Block item(int container, int itemID, bool starts) {
    Block b = paragraph(container);
    b.depth = 1;
    b.marker = QStringLiteral("1.");
    b.listItemID = itemID;
    b.startsListItem = starts;
    return b;
}

Block quote(int container) {
    Block b = paragraph(container);
    b.quote = true;
    return b;
}

// Only the cells are filled, without text or alignments, because the width rules under test depend
// on the number of columns.
Block table(int container, int columns) {
    Block b;
    b.containerID = container;
    QList<ReplyText> row;
    for (int c = 0; c < columns; ++c)
        row << ReplyText{ReplyRun::plain(QStringLiteral("c"))};
    // The same row serves as header and as body, the first row being the header.
    b.cells = {row, row};
    return b;
}

// Dark pixels of a text drawn black on white as the answer views lay it out.
int ink(const ReplyText& text, const ReplyTextFormat& format) {
    ReplyTextLayout layout(text, format);
    layout.layout(600);
    // The image is 20 pixels wider than the layout and 4 higher, so drawing from (2, 2) leaves a
    // margin all round and no glyph edge is cut off and lost from the count.
    QImage image(620, qCeil(layout.height()) + 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    layout.draw(painter, QPointF(2, 2), Qt::black, Qt::blue, {0, 0}, Qt::gray, Qt::white,
                QRectF(image.rect()));
    // Painting is finished before the pixels are read back.
    painter.end();
    int dark = 0;
    // An antialiased edge pixel counts only when it is more than about half covered, so the sum
    // grows with the thickness of the strokes and can be compared between weights of the same
    // text.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 128;
    return dark;
}

// The left and right ends of what a table's cells draw, by column.
QList<std::pair<int, int>> inkedSpans(ReplyTableGrid& grid, int columns) {
    // Grabbing renders the widget without a window on screen, so the spans come from what the grid
    // really paints and not from its computed positions.
    const QImage image = grid.grab().toImage();
    QList<std::pair<int, int>> spans;
    for (int c = 0; c < columns; ++c) {
        const int from = qRound(grid.columnLeft(c));
        // The right end is exclusive and held inside the image, since rounding the column's edge
        // could otherwise reach one pixel past the last one.
        const int to = qMin(image.width(), qRound(grid.columnLeft(c) + grid.columnWidths().at(c)));
        // The span starts inside out, so the first dark pixel sets both ends. A column without ink
        // keeps it that way: 160 wide, it gives (160, -1).
        int left = to;
        int right = from - 1;
        // Opacity is tested as well because a fully transparent pixel has a grey value of 0 and
        // would pass for black ink.
        for (int y = 0; y < image.height(); ++y)
            for (int x = from; x < to; ++x)
                if (qAlpha(image.pixel(x, y)) > 128 && qGray(image.pixel(x, y)) < 128) {
                    left = qMin(left, x);
                    right = qMax(right, x);
                }
        // Both ends are made relative to the column's own left edge, so columns can be compared
        // with the same limits.
        spans.append({left - from, right - from});
    }
    return spans;
}

QString repeated(const QString& unit, int times) {
    QString text;
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

// Letters and digits without a space offer no place to break a line, which forces the code under
// test to break between characters. The digits repeat every 16 characters.
QString hex(int length) {
    QString text;
    for (int i = 0; i < length; ++i)
        text += QChar(u"0123456789abcdef"[i % 16]);
    return text;
}

} // namespace

// Makes ReplyText known to Qt's metatype system, which the test data columns and QFETCH go
// through. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(ReplyText)

class TestAnswerLayout : public QObject {
    Q_OBJECT

private slots:
    // The gaps are multiples of the base size of 14 or 15: a full one between paragraphs, 1.25
    // before code (17.5 and 18.75), a half after a level 1 heading or a quote, a quarter after a
    // level 2 heading. A list also looks further back than its neighbour: after a single paragraph
    // it sits close at 3.5, after two it gets the full 14.
    void blockSpacing_data() {
        QTest::addColumn<QList<Block>>("blocks");
        QTest::addColumn<qreal>("normal");
        QTest::addColumn<qreal>("large");
        // The gap above the last block of each list.
        QTest::newRow("paragraph after paragraph")
            << QList<Block>{paragraph(1), paragraph(2)} << 14.0 << 15.0;
        QTest::newRow("heading after paragraph") << QList<Block>{paragraph(1), heading(2, 2)} << 14.0 << 15.0;
        QTest::newRow("paragraph after heading 1") << QList<Block>{heading(1, 1), paragraph(2)} << 7.0 << 7.5;
        QTest::newRow("paragraph after heading 2")
            << QList<Block>{heading(1, 2), paragraph(2)} << 3.5 << 3.75;
        QTest::newRow("code after paragraph") << QList<Block>{paragraph(1), code(2)} << 17.5 << 18.75;
        QTest::newRow("second list item") << QList<Block>{item(1, 2, true), item(1, 3, true)} << 0.0 << 0.0;
        QTest::newRow("second paragraph of an item")
            << QList<Block>{item(1, 2, true), item(1, 2, false)} << 14.0 << 15.0;
        QTest::newRow("list after one paragraph")
            << QList<Block>{paragraph(1), item(2, 3, true)} << 3.5 << 3.75;
        QTest::newRow("list after two paragraphs")
            << QList<Block>{paragraph(1), paragraph(2), item(3, 4, true)} << 14.0 << 15.0;
        QTest::newRow("inside a quote") << QList<Block>{quote(1), quote(1)} << 0.0 << 0.0;
        QTest::newRow("paragraph after a quote") << QList<Block>{quote(1), paragraph(2)} << 7.0 << 7.5;
        QTest::newRow("quote after a paragraph") << QList<Block>{paragraph(1), quote(2)} << 3.5 << 3.75;
        QTest::newRow("table after paragraph") << QList<Block>{paragraph(1), table(2, 2)} << 14.0 << 15.0;
        QTest::newRow("first block") << QList<Block>{paragraph(1)} << 0.0 << 0.0;
    }
    void blockSpacing() {
        QFETCH(QList<Block>, blocks);
        QFETCH(qreal, normal);
        QFETCH(qreal, large);
        // The whole list is passed with the index of its last block, because the gap depends on
        // the blocks before it. With one block the index is 0 and the gap is 0.
        QCOMPARE(ReplyMarkdown::blockSpacing(blocks.size() - 1, blocks, false), normal);
        QCOMPARE(ReplyMarkdown::blockSpacing(blocks.size() - 1, blocks, true), large);
    }

    // Results stay between 500 and 900. Inside that range the table rows fit 190 per column plus
    // 64, so three columns give 634 and four give 824, while two would give 444 and are raised to
    // 500, and five would give 1014 and are cut to 900. Code gets 80 more than its measured line:
    // 600 becomes 680.
    void preferredWidth_data() {
        QTest::addColumn<QList<Block>>("blocks");
        QTest::addColumn<qreal>("width");
        // Writes the width as the code's text, which the test's measure function turns back into
        // the same number; whole numbers of up to six digits survive the trip unchanged.
        const auto measured = [](qreal width) { return code(1, QStringLiteral("%1").arg(width)); };
        QTest::newRow("prose") << QList<Block>{paragraph(1), item(2, 3, true)} << 500.0;
        QTest::newRow("two columns") << QList<Block>{table(1, 2)} << 500.0;
        QTest::newRow("three columns") << QList<Block>{table(1, 3)} << 634.0;
        QTest::newRow("four columns") << QList<Block>{table(1, 4)} << 824.0;
        QTest::newRow("five columns") << QList<Block>{table(1, 5)} << 900.0;
        QTest::newRow("code 300") << QList<Block>{measured(300)} << 500.0;
        QTest::newRow("code 600") << QList<Block>{measured(600)} << 680.0;
        QTest::newRow("code 2000") << QList<Block>{measured(2000)} << 900.0;
        // The three blocks ask for 824, 680 and 634 on their own; the largest is taken, wherever
        // it stands in the list.
        QTest::newRow("widest wins") << QList<Block>{table(1, 4), measured(600), table(2, 3)} << 824.0;
    }
    void preferredWidth() {
        QFETCH(QList<Block>, blocks);
        QFETCH(qreal, width);
        // A line "measures" the number it holds, so the rule is seen apart from the font.
        const auto measure = [](const QString& line) { return line.toDouble(); };
        QCOMPARE(ReplyMarkdown::preferredWidth(blocks, measure), width);
    }

    // Equal columns where columns of the minimum fit; otherwise each takes what its content needs, wrapped at
    // word boundaries before a long word breaks, and the grid is wider than the view only when even its
    // narrowest columns are.
    void tableColumns_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<qreal>("width");
        // This flag is compared both ways, so a row with false demands a grid wider than the view.
        // The two flags after it only switch a check on: false there does not demand that a cell
        // wraps or that a word is broken.
        QTest::addColumn<bool>("fits");
        QTest::addColumn<bool>("oneLine");    // every cell on one line
        QTest::addColumn<bool>("wholeWords"); // lines end only at break opportunities
        const QString prose = QStringLiteral("the parser reads every block before it draws any of them");
        QTest::newRow("two columns, room for equal ones")
            << QStringLiteral("| a | b |\n|---|---|\n| x | y |\n") << 800.0 << true << true << true;
        QTest::newRow("three short columns")
            << QStringLiteral("| 名称 | 数量 | 状态 |\n|---|---:|---|\n| parser | 12 | done |\n") << 448.0
            << true << true << true;
        QTest::newRow("three columns of prose")
            << QStringLiteral("| step | what | why |\n|---|---|---|\n| %1 | %1 | %1 |\n").arg(prose) << 448.0
            << true << false << true;
        // Chinese text may break between almost any two characters but not before a comma or full
        // stop, so this row checks that such marks are not pushed to the start of a line.
        QTest::newRow("three columns of Chinese prose")
            << QStringLiteral("| 步骤 | 内容 | 原因 |\n|---|---|---|\n| %1 | %1 | %1 |\n")
                   .arg(QStringLiteral("解析器先读完全部段落，再开始绘制其中任何一个，以免反复测量"))
            << 448.0 << true << false << true;
        // The file name is too long for its share of 448, so it may be broken inside, and the row
        // leaves out the whole-word check.
        QTest::newRow("four columns, one long name")
            << QStringLiteral("| file | lines | note | owner |\n|---|---:|---|---|\n"
                              "| src/content/ReplyMarkdownBlocksOfAVeryLongName.cpp | 120 | %1 | ann |\n")
                   .arg(prose)
            << 448.0 << true << false << false;
        // The gaps alone make this too wide: eleven of 21 take 231 of the 448, which leaves about
        // 18 for each column.
        QTest::newRow("twelve columns of long words")
            << QStringLiteral("| %1 |\n|%2\n| %1 |\n")
                   .arg(QStringList(12, QStringLiteral("configuration")).join(QStringLiteral(" | ")),
                        QString(QStringLiteral("---|")).repeated(12))
            << 448.0 << false << false << false;
    }
    void tableColumns() {
        QFETCH(QString, markdown);
        QFETCH(qreal, width);
        QFETCH(bool, fits);
        QFETCH(bool, oneLine);
        QFETCH(bool, wholeWords);
        const ReplyMarkdown document(markdown, QString(), {});
        // The table has to come out as exactly one block; otherwise the Markdown was not read as a
        // table and first() below would test something else.
        QCOMPARE(document.blocks.size(), 1);
        const Block& block = document.blocks.first();
        const MarluneTypography type{false};
        // Widths are worked out before any grid exists, and the same list then goes to the grid
        // and to the single cells, so both are judged on the same columns.
        const QList<qreal> widths = ReplyTableGrid::columnWidths(block, type, width, false);
        QCOMPARE(widths.size(), ReplyMarkdown::columnCount(block));
        ReplyTableGrid grid(block, type, widths);
        QCOMPARE(grid.width() <= width, fits);
        for (qsizetype r = 0; r < block.cells.size(); ++r) {
            // The format has to match the one the grid uses for its cells: table size, and a
            // heavier weight in row 0. Header text in regular weight would measure narrower and
            // could hide an overflow.
            const ReplyTextFormat format{type, 0, false, true, r == 0 ? QFont::DemiBold : QFont::Normal};
            for (qsizetype c = 0; c < block.cells.at(r).size(); ++c) {
                ReplyTextLayout cell(block.cells.at(r).at(c), format);
                cell.layout(widths.at(c));
                const QString where = QStringLiteral("row %1, column %2").arg(r).arg(c);
                // Nothing is drawn past its column, into the next one.
                QVERIFY2(cell.naturalWidth() <= widths.at(c) + 0.5, qPrintable(where));
                if (oneLine)
                    QVERIFY2(cell.lineCount() == 1, qPrintable(where));
                if (!wholeWords)
                    continue;
                // The finder works on the cell's own text, so the positions of the lines can be
                // used in it directly.
                QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, cell.text());
                for (const auto& [start, length] : cell.lines()) {
                    // A line's end is the start of the next one, so a break inside a word lands on
                    // a position that is no boundary. The end of the text counts as a boundary, so
                    // the last line passes.
                    breaks.setPosition(start + length);
                    QVERIFY2(breaks.isAtBoundary(), qPrintable(where));
                }
            }
        }
    }

    // A short column beside long ones keeps its lines: a two-character word is never set one character a line
    // because the long column needs the room; the long column wraps instead.
    void tableShortColumnStaysWhole() {
        // Because Chinese can break after nearly every character, the narrowest possible first
        // column is a single character wide, and a layout that goes only by such minimums would
        // set its words vertically.
        const QString prose =
            QStringLiteral("解析器先读完全部段落，再开始绘制其中任何一个，以免反复测量每一行的宽度");
        const ReplyMarkdown document(
            QStringLiteral("| 词法 | 说明 |\n|---|---|\n| 词法 | %1 |\n| 语法分析 | %1 |\n").arg(prose),
            QString(), {});
        const Block& block = document.blocks.first();
        // Both sizes are tried at the same 448, since large type needs more room for the short
        // column and so leaves less to the prose.
        for (const bool large : {false, true}) {
            const MarluneTypography type{large};
            const QList<qreal> widths = ReplyTableGrid::columnWidths(block, type, 448, false);
            for (qsizetype r = 0; r < block.cells.size(); ++r) {
                const ReplyTextFormat format{type, 0, false, true, r == 0 ? QFont::DemiBold : QFont::Normal};
                ReplyTextLayout first(block.cells.at(r).at(0), format);
                first.layout(widths.at(0));
                QCOMPARE(first.lineCount(), 1);
                ReplyTextLayout second(block.cells.at(r).at(1), format);
                second.layout(widths.at(1));
                QVERIFY(second.naturalWidth() <= widths.at(1) + 0.5);
            }
            // The total includes the gap between the columns, so keeping the first column whole
            // must not make the grid wider than the view.
            QVERIFY(ReplyTableGrid::measure(block, type, widths).width() <= 448);
        }
    }

    // Equal columns fill the width where columns of the minimum fit.
    void tableEqualColumns() {
        // The gap is 1.5 times the base size, 21 or 22.5. Two columns in 800 have one gap, so (800
        // - 21) / 2 = 389.5 and (800 - 22.5) / 2 = 388.75; three in 600 have two gaps, so (600 -
        // 42) / 3 = 186.
        QCOMPARE(ReplyTableGrid::columnWidths(table(1, 2), MarluneTypography{false}, 800, true),
                 (QList<qreal>{389.5, 389.5}));
        QCOMPARE(ReplyTableGrid::columnWidths(table(1, 2), MarluneTypography{true}, 800, true),
                 (QList<qreal>{388.75, 388.75}));
        QCOMPARE(ReplyTableGrid::columnWidths(table(1, 3), MarluneTypography{false}, 600, false),
                 (QList<qreal>{186, 186, 186}));
    }

    // Sizes scale from the base of 14 or 15: 1.5 times for level 1, 1.25 for level 2, 1.125 for
    // level 3 and the base itself for level 4, level 5 and body text. Body line height is 1.625
    // times the base. A table cell is one pixel smaller than body text but keeps the body's line
    // height, so 13 goes with 22.75.
    void fontTable_data() {
        QTest::addColumn<bool>("large");
        QTest::addColumn<int>("heading");
        QTest::addColumn<bool>("table");
        QTest::addColumn<qreal>("size");
        QTest::addColumn<qreal>("lineHeight");
        QTest::newRow("h1 large") << true << 1 << false << 22.5 << 30.0;
        QTest::newRow("h2 large") << true << 2 << false << 18.75 << 26.25;
        QTest::newRow("h3 large") << true << 3 << false << 16.875 << 26.25;
        QTest::newRow("h4 large") << true << 4 << false << 15.0 << 22.5;
        QTest::newRow("h5 large") << true << 5 << false << 15.0 << 24.375;
        QTest::newRow("body large") << true << 0 << false << 15.0 << 24.375;
        QTest::newRow("h1") << false << 1 << false << 21.0 << 28.0;
        QTest::newRow("h2") << false << 2 << false << 17.5 << 24.5;
        QTest::newRow("h3") << false << 3 << false << 15.75 << 24.5;
        QTest::newRow("h4") << false << 4 << false << 14.0 << 21.0;
        QTest::newRow("body") << false << 0 << false << 14.0 << 22.75;
        QTest::newRow("cell large") << true << 0 << true << 14.0 << 24.375;
        QTest::newRow("cell") << false << 0 << true << 13.0 << 22.75;
    }
    void fontTable() {
        QFETCH(bool, large);
        QFETCH(int, heading);
        QFETCH(bool, table);
        QFETCH(qreal, size);
        QFETCH(qreal, lineHeight);
        const ReplyTextFormat format{MarluneTypography{large}, heading, false, table};
        QCOMPARE(format.size(), size);
        QCOMPARE(format.lineHeight(), lineHeight);
    }

    // A long text is cut in parts within the bound: at a line feed where one lies in the bound's second half
    // (taken out), else where a line may break, else between characters (never inside a surrogate pair);
    // joined again, the parts are the text, with every run's attributes.
    void textParts_data() {
        QTest::addColumn<ReplyText>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<int>>("lengths");
        QTest::addColumn<int>("lineFeeds"); // parts after a line feed taken out
        QTest::newRow("within") << ReplyText{ReplyRun::plain(QStringLiteral("short"))} << 10 << QList<int>{5}
                                << 0;
        // The text has 47 characters with line feeds at 7, 15, 23 and so on. Within the first 20
        // the feed at 15 is in the second half, so the part is the 15 characters before it; three
        // parts of 15 and the two feeds taken out make 47 again.
        QTest::newRow("lines") << ReplyText{ReplyRun::plain(repeated(QStringLiteral("line 01\n"), 5) +
                                                            QStringLiteral("line 01"))}
                               << 20 << QList<int>{15, 15, 15} << 2;
        // Nothing is taken out at a space: the cut falls after it, so each part is two words with
        // their spaces, 10 characters of the 12 allowed.
        QTest::newRow("words") << ReplyText{ReplyRun::plain(repeated(QStringLiteral("word "), 10))} << 12
                               << QList<int>{10, 10, 10, 10, 10} << 0;
        QTest::newRow("run") << ReplyText{ReplyRun::plain(hex(160))} << 50 << QList<int>{50, 50, 50, 10} << 0;
        // Each emoji is two UTF-16 units, so the odd limit of 25 would split the thirteenth; the
        // cut moves back to 24.
        QTest::newRow("surrogates") << ReplyText{ReplyRun::plain(repeated(QStringLiteral("😀"), 30))} << 25
                                    << QList<int>{24, 24, 12} << 0;
        ReplyRun bold = ReplyRun::plain(hex(30));
        bold.style = ReplyRun::Strong;
        ReplyRun link = ReplyRun::plain(hex(30));
        link.link = QStringLiteral("https://example.com/");
        // The runs meet at 15 and 45 while the cuts fall at 20, 40 and 60, so the first and third
        // parts each hold pieces of two runs and the strong and link runs are both split.
        QTest::newRow("runs") << ReplyText{ReplyRun::plain(hex(15)), bold, link} << 20
                              << QList<int>{20, 20, 20, 15} << 0;
    }
    void textParts() {
        QFETCH(ReplyText, text);
        QFETCH(int, limit);
        QFETCH(QList<int>, lengths);
        QFETCH(int, lineFeeds);
        const QList<ReplyTextParts::Part> parts = ReplyTextParts::cut(text, limit);
        QList<int> found;
        int feeds = 0;
        for (const ReplyTextParts::Part& part : parts) {
            const QString characters = plainText(part.text);
            found << int(characters.size());
            feeds += part.afterLineFeed ? 1 : 0;
            // A line feed at a cut must be gone from the text and live on only in the next part's
            // flag; left in both places, it would come back twice when joined.
            QVERIFY(!characters.endsWith(u'\n'));
            // A part ending on a high surrogate would have lost the other half of its character to
            // the next part.
            QVERIFY(!characters.back().isHighSurrogate());
        }
        QCOMPARE(found, lengths);
        QCOMPARE(feeds, lineFeeds);
        QVERIFY(!parts.first().afterLineFeed);
        QCOMPARE(ReplyTextParts::join(parts), plainText(text));
        // Each character keeps its run's style and link.
        QString styles;
        QString expected;
        // Writes one character per character of text, coding its run's style and whether it has a
        // link. The two strings are then equal only if attributes changed at the same positions,
        // however the runs were split.
        for (const ReplyTextParts::Part& part : parts)
            for (const ReplyRun& run : part.text)
                styles += QString(run.text.size(), QChar(u'0' + run.style + (run.link.isEmpty() ? 0 : 4)));
        for (const ReplyRun& run : text)
            expected += QString(run.text.size(), QChar(u'0' + run.style + (run.link.isEmpty() ? 0 : 4)));
        // Feeds taken out are in no part, so with them the first string is shorter, 45 against 47
        // in the row of lines, and the two cannot be compared.
        if (lineFeeds == 0)
            QCOMPARE(styles, expected);
    }

    // A stretch without a break opportunity, longer than a line, breaks anywhere as Qt's own anywhere
    // breaking does, while the words around it still break only between words; a code line longer than the
    // bound goes on on the next line.
    void longRuns() {
        const ReplyTextFormat format{MarluneTypography{false}};
        const QString run = hex(3000);
        ReplyTextLayout alone({ReplyRun::plain(run)}, format);
        alone.layout(452);
        // Qt breaks the same text by itself at the same width and font. Wrap mode and design
        // metrics both affect where a line ends, so a change to how ReplyTextLayout measures text
        // has to be repeated here.
        QTextLayout reference(run, format.font(ReplyRun::Plain));
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAnywhere);
        option.setUseDesignMetrics(true);
        reference.setTextOption(option);
        reference.beginLayout();
        QList<std::pair<int, int>> expected;
        for (QTextLine line = reference.createLine(); line.isValid(); line = reference.createLine()) {
            line.setLineWidth(452);
            expected.append({line.textStart(), line.textLength()});
        }
        reference.endLayout();
        // Makes sure that the run really fills many lines; a comparison of one or two would prove
        // little.
        QVERIFY(expected.size() > 20);
        QCOMPARE(alone.lines(), expected);

        const QString before = QStringLiteral("摘要： ");
        const QString after = QStringLiteral(" and the words after it wrap between words as they always did");
        ReplyTextLayout mixed({ReplyRun::plain(before + run + after)}, format);
        mixed.layout(452);
        const QList<std::pair<int, int>> lines = mixed.lines();
        // The long run does not fill up the first line: the four characters before it stand alone,
        // since the space after them is the last place to break before the run.
        QCOMPARE(lines.first(), std::pair(0, int(before.size())));
        const int end = int(before.size() + run.size());
        for (const auto& [start, length] : lines) {
            // The words begin with a space at index end, so a line starting after it has to follow
            // a space. Lines that start earlier belong to the run and may begin anywhere.
            if (start > end) // a line of the words after the run starts at a word
                QCOMPARE(mixed.text().at(start - 1), u' ');
        }
        // The last line reaches the end of the text, so no characters are dropped where the two
        // ways of breaking meet.
        QVERIFY(lines.last().first + lines.last().second == mixed.length());

        const ReplyTextFormat code{MarluneTypography{false}, 0, true};
        // The last argument turns wrapping off, so the width of 0 does not matter and lines end
        // only at a line feed or at the character bound.
        ReplyTextLayout unwrapped({ReplyRun::plain(hex(5000) + QStringLiteral("\nshort"))}, code, false);
        unwrapped.layout(0);
        const QList<std::pair<int, int>> codeLines = unwrapped.lines();
        // The 5000 characters give lines starting at 0, 2000 and 4000. The line feed at 5000
        // belongs to no line, so the last one starts at 5001 with the 5 characters of "short".
        QCOMPARE(codeLines.size(), 4);
        QCOMPARE(codeLines.at(0), std::pair(0, ReplyTextLayout::kLineCharacters));
        QCOMPARE(codeLines.at(2).first, 4000);
        QCOMPARE(codeLines.at(3), std::pair(5001, 5));
        // Given back, the text keeps its characters and lays out again.
        unwrapped.clear();
        QVERIFY(!unwrapped.isLaidOut() && unwrapped.lines().isEmpty());
        QCOMPARE(unwrapped.text(), hex(5000) + QStringLiteral("\nshort"));
        unwrapped.layout(0);
        QCOMPARE(unwrapped.lines(), codeLines);
    }

    void runFonts() {
        const ReplyTextFormat body{MarluneTypography{true}};
        // Inline code is set a little smaller than the text around it: 0.92 * 15 is 13.8, rounded
        // to 14 pixels.
        QCOMPARE(body.font(ReplyRun::InlineCode).pixelSize(), qRound(0.92 * 15));
        // QFontInfo describes the font the system actually found, while QFont would only repeat
        // the request, so this fails when no fixed-pitch face is available.
        QVERIFY(QFontInfo(body.font(ReplyRun::InlineCode)).fixedPitch());
        QVERIFY(!QFontInfo(body.font(ReplyRun::Plain)).fixedPitch());
        const ReplyTextFormat codeBlock{MarluneTypography{true}, 0, true};
        QCOMPARE(codeBlock.font(ReplyRun::InlineCode).pixelSize(), 15); // code keeps the full size
        // Semibold is asked as Bold: the one Chinese face is emboldened from Bold up only.
        QCOMPARE(body.font(ReplyRun::Strong).weight(), QFont::Bold);
        QCOMPARE(body.font(ReplyRun::Plain).weight(), QFont::Normal);
        const ReplyTextFormat title{MarluneTypography{true}, 2};
        QCOMPARE(title.font(ReplyRun::Plain).weight(), QFont::Bold);
        QCOMPARE(title.font(ReplyRun::Strong).weight(), QFont::Bold);
        QVERIFY(title.font(ReplyRun::Emphasis).italic());
        QVERIFY(body.font(ReplyRun::Emphasis).italic());
        QVERIFY(body.font(ReplyRun::Strikethrough).strikeOut());
        const ReplyTextFormat header{MarluneTypography{false}, 0, false, true, QFont::DemiBold};
        QCOMPARE(header.font(ReplyRun::Plain).weight(), QFont::Bold);
        // Chinese characters come from the CJK family behind the application's own.
        for (const QFont& font :
             {body.font(ReplyRun::Plain), body.font(ReplyRun::Strong | ReplyRun::InlineCode)})
            QCOMPARE(font.families().value(1), QStringLiteral("Noto Sans CJK SC"));
        // The fixed line height comes from the extra leading over the platform's own.
        QCOMPARE(body.extraLeading(), qMax<qreal>(0, 24.375 - ReplyTextFormat::defaultLineHeight(15)));
    }

    // Strong runs, headings and the table's header row are darker than regular text, in Chinese as in Latin,
    // under the app's own font configuration (one Chinese face).
    void boldReadsBold_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("Chinese") << QStringLiteral("粗体中文标题与结果");
        QTest::newRow("Latin") << QStringLiteral("Bold heading and result");
    }
    void boldReadsBold() {
        QFETCH(QString, text);
        const ReplyText plain{ReplyRun::plain(text)};
        ReplyText strong = plain;
        strong.first().style = ReplyRun::Strong;
        const MarluneTypography type{false};
        const int regular = ink(plain, ReplyTextFormat{type});
        // With nothing drawn the sum would be 0 and any ink at all would pass the ratios below.
        QVERIFY(regular > 0);
        QVERIFY2(ink(strong, ReplyTextFormat{type}) > regular * 1.15,
                 qPrintable(QStringLiteral("%1 vs %2").arg(ink(strong, ReplyTextFormat{type})).arg(regular)));
        const ReplyTextFormat header{type, 0, false, true, QFont::DemiBold};
        // Header and body cell are both set at the table size, so weight is the only difference
        // between the two counts.
        QVERIFY(ink(plain, header) > ink(plain, ReplyTextFormat{type, 0, false, true}) * 1.15);
        // A heading against body text of its own size: the level 4 heading is set at the base size.
        QVERIFY(ink(plain, ReplyTextFormat{type, 4}) > regular * 1.15);
    }

    // The delimiter row's alignments reach the model and the grid: "---:" right, ":---:" centred, the rest lead.
    void tableAlignment() {
        const ReplyMarkdown document(QStringLiteral("| 名称 | 数量 | 状态 | 备注 |\n"
                                                    "|:---|---:|:---:|---|\n"
                                                    "| a | 1 | ok | x |\n"
                                                    "| b | 12345 | done | y |\n"),
                                     QString(), {});
        QCOMPARE(document.blocks.size(), 1);
        const ReplyMarkdown::Block& table = document.blocks.first();
        using Align = MarkdownRuns::Component::Align;
        QCOMPARE(table.alignments,
                 (QList<Align>{Align::Left, Align::Right, Align::Center})); // the last one unsaid
        // One number in place of a list makes every column 160 wide, far more than the cells need,
        // so left, right and centre are clearly apart.
        ReplyTableGrid grid(table, MarluneTypography{false}, 160);
        const QList<std::pair<int, int>> spans = inkedSpans(grid, 4);
        const int width = qFloor(grid.columnWidths().first());
        QVERIFY2(spans.at(0).first < 4, qPrintable(QString::number(spans.at(0).first)));
        // A span covers all rows of its column, so its left end lying past the middle means that
        // header and body cells alike are set to the right; one cell at the left would pull it
        // back.
        QVERIFY2(spans.at(1).second > width - 6 && spans.at(1).first > width / 2,
                 qPrintable(QStringLiteral("%1 %2").arg(spans.at(1).first).arg(spans.at(1).second)));
        // The middle of the inked span may be off by a few pixels, as glyphs do not fill their
        // advance evenly.
        QVERIFY(qAbs((spans.at(2).first + spans.at(2).second) / 2 - width / 2) < 6);
        QVERIFY(spans.at(3).first < 4);
        // A link in a right-aligned cell of the second column is found where it is drawn (not in the first
        // column's cell beside it).
        const ReplyMarkdown linked(
            QStringLiteral("| a | b |\n|---|---:|\n| x | [site](https://example.com) |\n"), QString(), {});
        ReplyTableGrid linkGrid(linked.blocks.first(), MarluneTypography{false}, 160);
        // The second column starts at 160 plus the gap, and 156 further in is 4 pixels short of
        // its right edge, where the link is drawn. Going back 150 stays in the same column, 6
        // pixels from its left edge, where the cell is empty and no link may be found.
        const qreal right = 160 + ReplyTableGrid::columnSpacing(false) + 156;
        // Measured up from the bottom, this lies in the last row whatever height the header takes.
        const qreal row = linkGrid.height() - 14;
        QCOMPARE(linkGrid.linkAt(QPointF(right, row)), QStringLiteral("https://example.com"));
        QCOMPARE(linkGrid.linkAt(QPointF(right - 150, row)), QString());
    }
};

// Written out instead of using Qt's test macro because the font call has to run before
// QApplication is constructed. The result of qExec is the exit code, 0 when all tests pass.
int main(int argc, char** argv) {
    useOneChineseFace(); // as the app starts
    QApplication app(argc, argv);
    TestAnswerLayout test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_answer_layout.moc"
