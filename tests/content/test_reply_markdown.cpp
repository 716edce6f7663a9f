/*
 * Checks how ReplyMarkdown turns the Markdown of an answer into blocks, runs, resources and an
 * excerpt, and how ReplyBlockList stores such blocks. The first tests call the static text
 * rewriters on plain strings; most others build a model from text, a base directory and a list of
 * turn images, then compare its public fields with expected values. Data-driven tests come in
 * pairs: a function ending in _data fills the rows, and the one of the same name runs once per
 * row. The last groups cover limits, refused input, parallel builds, the compact list and its
 * builder, the early head of a long text, and cancellation. Expected notices are in Chinese, so
 * the language must be set before a test runs.
 */
#include "content/ReplyMarkdown.h"
#include "l10n/Localization.h"

#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

using Block = ReplyMarkdown::Block;

namespace {

// Expected in place of a reference that cannot be turned into a link. It is spelled out here, so a
// change of the zh-Hans wording has to be made in this file as well.
const QString kPlaceholder = QStringLiteral("此内容暂时无法展示，请回原会话查看。");
// The three delimiters are code points of Unicode's private use area, so they have no standard
// meaning that ordinary prose would need.
const QChar kStart(0xE200);
const QChar kEnd(0xE201);
const QChar kSeparator(0xE202);

// Builds start, the word visualize, separator, json, end. With closed set to false the end
// character is left out, which gives the unterminated markers of contentReferences_data().
QString marker(const QString& json, bool closed = true) {
    return QString(kStart) + QStringLiteral("visualize") + kSeparator + json +
           (closed ? QString(kEnd) : QString());
}

// Reads block.text only. A table keeps its cells elsewhere, so it adds an empty string here, or
// just the text of cells that overflowed.
QStringList texts(const QList<Block>& blocks) {
    QStringList out;
    for (const Block& block : blocks)
        out << plainText(block.text);
    return out;
}

QStringList cellTexts(const QList<ReplyText>& row) {
    QStringList out;
    for (const ReplyText& cell : row)
        out << plainText(cell);
    return out;
}

// Keeps the order of the model's resources, so comparisons made through this helper check order
// and duplicates as well as presence.
QStringList resourceIds(const ReplyMarkdown& model) {
    QStringList out;
    for (const ReplyResource& resource : model.resources)
        out << resource.id();
    return out;
}

// Shorthand for expected runs. Some callers pass 0 as the style to reach the link argument; it
// must equal ReplyRun::Plain, as the builder test appends Plain and expects 0.
ReplyRun run(const QString& text, unsigned style = ReplyRun::Plain, const QString& link = {},
             const QString& image = {}) {
    return ReplyRun{text, style, link, image};
}

} // namespace

// QTest stores column values through QMetaType, and parsedRuns_data() has a column of this type.
// The macro specialises a global template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<ReplyText>)

class TestReplyMarkdown : public QObject {
    Q_OBJECT

private slots:
    // QTest calls initTestCase() before the test functions. Without the fixed preference the
    // notices could come out in another language and differ from the Chinese literals expected
    // below.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // Each row gives one input and its two renderings: links is the Markdown form, words the form
    // without links. Rows inside code expect the input back unchanged in both.
    void contentReferences_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("links");
        QTest::addColumn<QString>("words");
        const QString cite = QStringLiteral("::codex-file-citation{path=\"/tmp/a_b.md\" line=3}");
        // The label has its underscore escaped so that Markdown cannot read it as emphasis, while
        // the target keeps the raw path inside angle brackets.
        const QString link = QStringLiteral("[a\\_b.md](<file:///tmp/a_b.md>)");
        QTest::newRow("two-colon directive") << "见 " + cite + "。"
                                             << "见 " + link + "。"
                                             << "见 a_b.md。";
        QTest::newRow("one colon, escaped path, braces in the string")
            << ":codex-file-citation{ path = \"/tmp/\\u0041 {x}.md\"}"
            << "[A \\{x\\}.md](<file:///tmp/A%20%7Bx%7D.md>)"
            << "A {x}.md";
        QTest::newRow("unclosed directive runs to the end") << "see :codex-file-citation{path=\"/tmp/x.md\""
                                                            << "see [x.md](<file:///tmp/x.md>)"
                                                            << "see x.md";
        QTest::newRow("in a code span") << "`" + cite + "`"
                                        << "`" + cite + "`"
                                        << "`" + cite + "`";
        // The single backtick inside does not close a span opened with two, so the citation is
        // still code and stays as written.
        QTest::newRow("in a double-backtick span holding a backtick") << "`` a ` " + cite + " ``"
                                                                      << "`` a ` " + cite + " ``"
                                                                      << "`` a ` " + cite + " ``";
        QTest::newRow("in a backtick fence") << "```\n" + cite + "\n```"
                                             << "```\n" + cite + "\n```"
                                             << "```\n" + cite + "\n```";
        QTest::newRow("in a tilde fence") << "~~~\n" + cite + "\n~~~"
                                          << "~~~\n" + cite + "\n~~~"
                                          << "~~~\n" + cite + "\n~~~";
        // A backtick with no partner opens no code span, so the citation after it is still
        // rewritten. The next row asks the same of a pair.
        QTest::newRow("after an unmatched backtick") << "a ` b " + cite << "a ` b " + link << "a ` b a_b.md";
        QTest::newRow("after an unmatched pair of backticks") << "`` " + cite << "`` " + link << "`` a_b.md";
        QTest::newRow("two tildes are no fence") << "~~ " + cite + " ~~"
                                                 << "~~ " + link + " ~~"
                                                 << "~~ a_b.md ~~";
        QTest::newRow("relative path")
            << ":codex-file-citation{path=\"src/a.md\"}" << kPlaceholder << kPlaceholder;
        QTest::newRow("no path attribute") << "::codex-file-citation{line=3}" << kPlaceholder << kPlaceholder;
        // The attribute name has to match as a whole word: xpath ends in path but must not count
        // as it.
        QTest::newRow("path attribute glued to another word")
            << "::codex-file-citation{xpath=\"/tmp/a.md\"}" << kPlaceholder << kPlaceholder;
        // The words form does not name the file here; it gives a fixed sentence, unlike a
        // citation, which gives the file name.
        QTest::newRow("visualisation of a page")
            << marker("{\"path\":\"/tmp/v/chart.html\"}") << "[查看可视化](<file:///tmp/v/chart.html>)"
            << "可视化内容，请在回答中打开查看。";
        QTest::newRow("visualisation of a PNG")
            << marker("{\"path\":\"/tmp/v/chart.png\"}") << kPlaceholder << kPlaceholder;
        QTest::newRow("visualisation with bad JSON") << marker("{\"path\":") << kPlaceholder << kPlaceholder;
        // The first marker has no end character, so the start of the second one has to end it.
        // Otherwise it would swallow the good marker, and the link to b.html would be lost.
        QTest::newRow("unterminated marker, then one that resolves")
            << marker("{\"path\":\"/tmp/a.html\"}", false) + marker("{\"path\":\"/tmp/b.html\"}")
            << kPlaceholder + "[查看可视化](<file:///tmp/b.html>)"
            << kPlaceholder + "可视化内容，请在回答中打开查看。";
        // One placeholder per marker, though neither is closed: the first stops at the next start
        // character, the second at the end of the text.
        QTest::newRow("two unterminated markers")
            << marker("{\"path\":\"/tmp/a.html\"}", false) + marker("{\"path\":\"/tmp/b.html\"}", false)
            << kPlaceholder + kPlaceholder << kPlaceholder + kPlaceholder;
        QTest::newRow("nothing to rewrite") << "plain `code` and ~~~ and : colons"
                                            << "plain `code` and ~~~ and : colons"
                                            << "plain `code` and ~~~ and : colons";
    }

    void contentReferences() {
        QFETCH(QString, text);
        QFETCH(QString, links);
        QFETCH(QString, words);
        // The flag picks the form: true gives Markdown links, false gives plain words.
        QCOMPARE(ReplyMarkdown::contentReferences(text, true), links);
        QCOMPARE(ReplyMarkdown::contentReferences(text, false), words);
    }

    void memoryCitations() {
        QCOMPARE(ReplyMarkdown::withoutMemoryCitations("a<oai-mem-citation>x</oai-mem-citation>b"), "ab");
        // Code does not protect a memory citation, unlike the references above: the tags and their
        // content go, and the two backticks are left side by side.
        QCOMPARE(ReplyMarkdown::withoutMemoryCitations("a`<oai-mem-citation>x</oai-mem-citation>`b"), "a``b");
        // An opening tag without its closing tag removes the rest of the text, later lines
        // included.
        QCOMPARE(ReplyMarkdown::withoutMemoryCitations("a<oai-mem-citation>x\ny"), "a");
        // The constructor has to strip citations itself, before parsing; here the unclosed one
        // would otherwise bring a list item into the blocks.
        const ReplyMarkdown model(QStringLiteral("Done.<oai-mem-citation>\n- secret\n"), {}, {});
        QCOMPARE(texts(model.blocks), QStringList{"Done."});
    }

    void orderedList() {
        const ReplyMarkdown model(QStringLiteral("1. one\n2. two\n"), {}, {});
        QCOMPARE(model.blocks.size(), 2);
        QCOMPARE(texts(model.blocks), (QStringList{"one", "two"}));
        for (const Block& block : model.blocks) {
            QCOMPARE(block.depth, 1);
            QVERIFY(block.startsListItem);
            // Both items share one container, the list, and its id is distinct from the ids of the
            // blocks in it. The item ids below tell the two items apart.
            QCOMPARE(block.containerID, model.blocks.first().containerID);
            QVERIFY(block.containerID != block.id);
        }
        QCOMPARE(model.blocks[0].marker, "1.");
        QCOMPARE(model.blocks[1].marker, "2.");
        QVERIFY(model.blocks[0].listItemID != model.blocks[1].listItemID);
    }

    void nestedLists_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("outer");
        QTest::addColumn<QString>("inner");
        QTest::newRow("ordered in bulleted") << "- a\n  1. b\n"
                                             << "•"
                                             << "1.";
        QTest::newRow("bulleted in ordered") << "1. a\n   - b\n"
                                             << "1."
                                             << "•";
        // The last block must be numbered by its own list: b is the second inner item, so its
        // marker is 2. although the outer list has only one item.
        QTest::newRow("second item of a nested list") << "- a\n  1. x\n  2. b\n"
                                                      << "•"
                                                      << "2.";
    }

    void nestedLists() {
        QFETCH(QString, text);
        QFETCH(QString, outer);
        QFETCH(QString, inner);
        const ReplyMarkdown model(text, {}, {});
        const Block& first = model.blocks.first();
        const Block& last = model.blocks.last();
        QCOMPARE(first.marker, outer);
        QCOMPARE(first.depth, 1);
        QCOMPARE(last.marker, inner);
        QCOMPARE(last.depth, 2);
        QCOMPARE(plainText(last.text), "b");
        // The container is that of the outermost list, so a nested item shares it with the item
        // around it; depth and marker are what tell them apart.
        QCOMPARE(last.containerID, first.containerID);
    }

    void listItemWithTwoParagraphs() {
        const ReplyMarkdown model(QStringLiteral("1. first\n\n   second\n"), {}, {});
        QCOMPARE(texts(model.blocks), (QStringList{"first", "second"}));
        QCOMPARE(model.blocks[0].listItemID, model.blocks[1].listItemID);
        QVERIFY(model.blocks[0].startsListItem);
        // Both paragraphs carry the item's id and its marker, so code that draws the marker has to
        // look at startsListItem, or 1. would appear twice.
        QVERIFY(!model.blocks[1].startsListItem);
        QCOMPARE(model.blocks[1].marker, "1.");
    }

    void table() {
        const ReplyMarkdown model(QStringLiteral("| h1 | h2 |\n|---|---|\n| a | **b** |\n| c | d |\n"), {},
                                  {});
        QCOMPARE(model.blocks.size(), 1);
        const Block& table = model.blocks.first();
        // The header counts as a row: cells[0] holds it, and the |---| line gives none, so the
        // four source lines make three rows.
        QCOMPARE(table.cells.size(), 3);
        QCOMPARE(cellTexts(table.cells[0]), (QStringList{"h1", "h2"}));
        QCOMPARE(cellTexts(table.cells[1]), (QStringList{"a", "b"}));
        QCOMPARE(cellTexts(table.cells[2]), (QStringList{"c", "d"}));
        // The cell's text is b without the asterisks; the emphasis survives only in the style of
        // its run.
        QCOMPARE(table.cells[1][1].first().style, unsigned(ReplyRun::Strong));
        QVERIFY(table.text.isEmpty());
        // A block at the top level is its own container, in contrast to list items and quoted
        // paragraphs.
        QCOMPARE(table.containerID, table.id);
    }

    void tableCellsBeyondColumn99GoToText() {
        QStringList header, rule, row;
        // Builds 101 columns, numbered 0 to 100, which is one more than a row keeps as cells.
        for (int c = 0; c < 101; ++c) {
            header << QStringLiteral("h%1").arg(c);
            rule << QStringLiteral("-");
            row << QStringLiteral("v%1").arg(c);
        }
        const QString text =
            "|" + header.join('|') + "|\n|" + rule.join('|') + "|\n|" + row.join('|') + "|\n";
        const ReplyMarkdown model(text, {}, {});
        QCOMPARE(model.blocks.size(), 1);
        QCOMPARE(model.blocks[0].cells[0].size(), 100);
        // Columns 0 to 99 stay in cells. Column 100 of each row lands in the block's text in row
        // order with no separator, so h100 and v100 read h100v100.
        QCOMPARE(plainText(model.blocks[0].text), "h100v100");
    }

    void quotesHeadingsAndCode() {
        const ReplyMarkdown model(QStringLiteral("# Title\n\n> quoted *words*\n\n```swift\nlet a = 1\n```\n"),
                                  {}, {});
        // The code block's text comes without the newline that ends its last line.
        QCOMPARE(texts(model.blocks), (QStringList{"Title", "quoted words", "let a = 1"}));
        QCOMPARE(model.blocks[0].heading, 1);
        QVERIFY(model.blocks[1].quote);
        QVERIFY(model.blocks[1].containerID != model.blocks[1].id); // the quote holds the paragraph
        QCOMPARE(model.blocks[1].text.last().style, unsigned(ReplyRun::Emphasis));
        QVERIFY(model.blocks[2].code);
        QCOMPARE(model.blocks[2].heading, 0);
    }

    void inlineAttributes() {
        const ReplyMarkdown model(
            QStringLiteral("**b** *i* `c` ~~s~~ [l](https://example.com/x) www.example.org"), {}, {});
        const ReplyText& text = model.blocks.first().text;
        QCOMPARE(plainText(text), "b i c s l www.example.org");
        // Runs with an even index are the styled pieces; the odd ones between them are the single
        // spaces, so five pieces end at index 8.
        QCOMPARE(text[0], (ReplyRun{"b", ReplyRun::Strong, {}, {}}));
        QCOMPARE(text[2], (ReplyRun{"i", ReplyRun::Emphasis, {}, {}}));
        QCOMPARE(text[4], (ReplyRun{"c", ReplyRun::InlineCode, {}, {}}));
        QCOMPARE(text[6], (ReplyRun{"s", ReplyRun::Strikethrough, {}, {}}));
        QCOMPARE(text[8], (ReplyRun{"l", ReplyRun::Plain, "https://example.com/x", {}}));
        QCOMPARE(resourceIds(model), (QStringList{"https://example.com/x", "http://www.example.org"}));
    }

    // The relative image is resolved against the base directory /w. The turn image is passed in
    // but must not be listed, since the answer shows an image of its own.
    void imagesAndLinks() {
        const ReplyMarkdown model(
            QStringLiteral("![a chart](img/p.png)\n\nSee [one](/tmp/x.md) and [two](/tmp/x.md).\n"),
            QStringLiteral("/w"), {QStringLiteral("/tmp/turn.png")});
        QCOMPARE(model.blocks.size(), 2);
        QCOMPARE(plainText(model.blocks[0].text), QString()); // the alt text is not shown
        // Two links to one file give one resource, and its title comes from the first link, one,
        // as checked below.
        QCOMPARE(resourceIds(model), (QStringList{"file:///w/img/p.png", "file:///tmp/x.md"}));
        QCOMPARE(model.resources[0].kind, ReplyResource::Kind::Image);
        QCOMPARE(model.resources[0].title, "a chart");
        QCOMPARE(model.resources[1].title, "one");
        QVERIFY(!model.excerpt); // the image paragraph belongs to no section
    }

    void turnImages_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("ids");
        // Turn images come after the resources of the text itself. A linked web page does not keep
        // them out, whereas an image shown in the answer does, as the next row expects.
        QTest::newRow("answer links a web page")
            << "[docs](https://example.com)" << QStringList{"https://example.com", "file:///tmp/turn.png"};
        QTest::newRow("answer shows an image") << "![x](/tmp/own.png)" << QStringList{"file:///tmp/own.png"};
        // The link and the turn image lead to the same file, so it must be listed once.
        QTest::newRow("already linked") << "[shot](/tmp/turn.png)" << QStringList{"file:///tmp/turn.png"};
    }

    void turnImages() {
        QFETCH(QString, text);
        QFETCH(QStringList, ids);
        // The second turn image has a relative path and there is no base directory to resolve it
        // against; it appears in none of the expected lists.
        const ReplyMarkdown model(text, {}, {QStringLiteral("/tmp/turn.png"), QStringLiteral("rel.png")});
        QCOMPARE(resourceIds(model), ids);
    }

    void citationsBecomeResources() {
        const ReplyMarkdown model(QStringLiteral("Wrote ::codex-file-citation{path=\"/tmp/a_b.md\"} and ") +
                                      marker("{\"path\":\"/tmp/v.html\"}"),
                                  {}, {});
        // The references are rewritten to links before the Markdown is parsed, so the paragraph
        // shows only their labels. The backslash that protected the underscore in a_b.md must be
        // gone from both text and title.
        QCOMPARE(plainText(model.blocks.first().text), "Wrote a_b.md and 查看可视化");
        QCOMPARE(resourceIds(model), (QStringList{"file:///tmp/a_b.md", "file:///tmp/v.html"}));
        QCOMPARE(model.resources[0].title, "a_b.md");
        QCOMPARE(model.resources[1].title, "查看可视化");
    }

    // An excerpt shows the first and last section and needs something left out between them: the
    // rows with one or two sections expect none, those with three expect one.
    void sections_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("first"); // empty: no excerpt
        QTest::addColumn<QStringList>("last");
        QTest::newRow("heading and paragraph") << "# H\n\npara\n" << QStringList() << QStringList();
        // The heading joins the paragraph after it, so the sections are H with one, then the code,
        // then two. The code is the middle part that the excerpt leaves out.
        QTest::newRow("heading, paragraph, code, paragraph") << "# H\n\none\n\n```\ncode\n```\n\ntwo\n"
                                                             << QStringList{"H", "one"} << QStringList{"two"};
        // Sections are counted by list rather than by item: intro, the list, end makes three.
        QTest::newRow("list items form one section") << "intro\n\n- a\n- b\n\nend\n"
                                                     << QStringList{"intro"} << QStringList{"end"};
        // A heading with nothing below it cannot open a section, so it is added to the one before,
        // giving a, b, and c with tail.
        QTest::newRow("trailing heading joins the last section")
            << "a\n\nb\n\nc\n\n## tail\n"
            << QStringList{"a"} << QStringList{"c", "tail"};
        QTest::newRow("two sections") << "a\n\n> b\n" << QStringList() << QStringList();
    }

    void sections() {
        QFETCH(QString, text);
        QFETCH(QStringList, first);
        QFETCH(QStringList, last);
        const ReplyMarkdown model(text, {}, {});
        QVERIFY(!model.truncated);
        // An empty first column means that no excerpt is expected; last is then not looked at.
        if (first.isEmpty()) {
            QVERIFY(!model.excerpt);
            return;
        }
        QVERIFY(model.excerpt);
        QCOMPARE(texts(model.excerpt->first), first);
        QCOMPARE(texts(model.excerpt->last), last);
    }

    void sizeLimit_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parsed");
        QTest::newRow("1,048,576 ASCII bytes") << QString(1'048'576, u'a') << true;
        QTest::newRow("1,048,577 ASCII bytes") << QString(1'048'577, u'a') << false;
        // The limit counts UTF-8 bytes, not characters. This character takes 3 bytes, so 349,525
        // of them make 1,048,575 and the added a brings the text to exactly 1,048,576; the next
        // row adds one byte more.
        QTest::newRow("1,048,576 bytes with CJK") << QString(349'525, QChar(0x754C)) + "a" << true;
        QTest::newRow("1,048,577 bytes with CJK") << QString(349'525, QChar(0x754C)) + "ab" << false;
    }

    void sizeLimit() {
        QFETCH(QString, text);
        QFETCH(bool, parsed);
        // The base directory and turn image are given so that the oversized rows can show that no
        // resource, not even the turn image, is added beside the notice.
        const ReplyMarkdown model(text, QStringLiteral("/w"), {QStringLiteral("/tmp/turn.png")});
        QCOMPARE(model.truncated, !parsed);
        QCOMPARE(model.blocks.size(), 1);
        if (parsed) {
            // Sizes are compared in UTF-16 units, the same unit on both sides, so the check holds
            // for the CJK rows too.
            QCOMPARE(plainText(model.blocks[0].text).size(), text.size());
            return;
        }
        Block notice;
        notice.text = {ReplyRun::plain(QStringLiteral("回答过长，请回原会话查看完整内容。"))};
        // Compares the whole block, so the other fields of the notice have to keep their defaults
        // as well.
        QCOMPARE(model.blocks[0], notice);
        QVERIFY(!model.blocks[0].containerID);
        QVERIFY(model.resources.isEmpty());
        QVERIFY(!model.excerpt);
    }

    // An answer of more blocks than are shown (a list of a quarter of a million one-character items) keeps the
    // first ones and ends with a note that the rest is in the original session; one of just as many is whole.
    // The items are followed by a paragraph with a link.
    void blockLimit_data() {
        QTest::addColumn<qsizetype>("items");
        // The paragraph after the list is a block too, so kMaxBlocks - 1 items give exactly
        // kMaxBlocks blocks.
        QTest::newRow("just as many blocks as are shown") << ReplyMarkdown::kMaxBlocks - 1;
        QTest::newRow("one more") << ReplyMarkdown::kMaxBlocks;
        // An item is 4 bytes long. Leaving out 8 items frees 32 bytes, enough for the 20 bytes of
        // the closing paragraph, so the text stays under kMaxBytes and only the block limit can
        // apply.
        QTest::newRow("1 MiB of one-character items") << ReplyMarkdown::kMaxBytes / 4 - 8;
    }
    void blockLimit() {
        QFETCH(qsizetype, items);
        const QString text =
            QStringLiteral("- a\n").repeated(items) + QStringLiteral("\n[end](/tmp/end.md)\n");
        const ReplyMarkdown model(text, QStringLiteral("/w"), {});
        // Being shortened differs from being truncated: here the first blocks are kept, while a
        // text over the byte limit keeps none of its content.
        QVERIFY(!model.truncated);
        const bool shortened = items + 1 > ReplyMarkdown::kMaxBlocks;
        QCOMPARE(model.shortened, shortened);
        // With kMaxBlocks items the list fills the limit and the note comes on top, hence one
        // block more than kMaxBlocks.
        QCOMPARE(model.blocks.size(), shortened ? ReplyMarkdown::kMaxBlocks + 1 : items + 1);
        const qsizetype last = model.blocks.size() - 1;
        // In both outcomes the last block is something other than an item, the link paragraph or
        // the note, so the one before it is the last item kept.
        const Block item = model.blocks[last - 1];
        QCOMPARE(plainText(item.text), QStringLiteral("a"));
        QCOMPARE(item.marker, QStringLiteral("•"));
        QCOMPARE(model.blocks[last - 1].containerID, model.blocks[0].containerID);
        if (!shortened) {
            QCOMPARE(plainText(model.blocks[last].text), QStringLiteral("end"));
            QCOMPARE(model.resources.size(), 1);
            return;
        }
        Block note;
        note.text = {ReplyRun::plain(QStringLiteral("内容过长，其余部分请回原会话查看。"))};
        QCOMPARE(model.blocks[last], note);
        QVERIFY(model.resources.isEmpty()); // the link after the items is not reached
        QVERIFY(!model.excerpt);
        // A text over the block limit must not yield an early head either.
        QVERIFY(!ReplyMarkdown::head(text, QStringLiteral("/w")));
    }

    // Nesting deeper than the adapter walks counts as a parser refusal: the text is shown whole.
    void refusedMarkdownIsOnePlainBlock() {
        const QString text = QString(100, u'>') + QStringLiteral(" deep [x](https://example.com)");
        const ReplyMarkdown model(text, {}, {QStringLiteral("/tmp/turn.png")});
        QCOMPARE(model.blocks.size(), 1);
        QCOMPARE(model.blocks[0].id, 0);
        QCOMPARE(model.blocks[0].containerID, 0);
        // The text keeps its > signs and the brackets of the link, as nothing was parsed.
        QCOMPARE(plainText(model.blocks[0].text), text);
        // The unparsed link gives no resource, but the turn image is still added, which sets this
        // case apart from a text over the byte limit.
        QCOMPARE(resourceIds(model), QStringList{"file:///tmp/turn.png"});
    }

    // Answers are parsed on several threads at once (the answer view and the artifact list): every build must
    // see the extensions.
    void concurrentBuildsAgree() {
        // Strikethrough, bare web links and tables are extensions to basic Markdown, and the check
        // in the loop relies on all three: a build that missed one would differ in style,
        // resources or blocks.
        const QString text =
            QStringLiteral("~~old~~ see www.example.com\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
        // Returns the number of wrong builds instead of checking in place, because a failing
        // QCOMPARE leaves its function without a value and belongs on the test's own thread. Four
        // such runs of 300 give 1,200 builds.
        const auto build = [text] {
            int wrong = 0;
            for (int i = 0; i < 300; ++i) {
                const ReplyMarkdown model(text, {}, {});
                const bool fine = model.blocks.size() == 2 &&
                                  model.blocks[0].text.first().style == ReplyRun::Strikethrough &&
                                  model.resources.size() == 1 && model.blocks[1].cells.size() == 2;
                wrong += fine ? 0 : 1;
            }
            return wrong;
        };
        QList<QFuture<int>> builds;
        for (int t = 0; t < 4; ++t)
            builds << QtConcurrent::run(build);
        for (QFuture<int>& future : builds)
            QCOMPARE(future.result(), 0);
    }

    // The lean list gives back the values it was made from, runs as they stood (equal neighbours not merged,
    // empty ones kept), and reads them in place as the values say.
    void blockListKeepsValues() {
        Block paragraph;
        paragraph.id = 3;
        paragraph.containerID = 1;
        // Mixes the cases that are easy to lose in storage: two neighbours with equal attributes,
        // a run with no text but a link, a surrogate pair with a newline and combined styles, and
        // a run with an image.
        paragraph.text = {run("a"), run("b"), run(QString(), ReplyRun::Plain, "x.md"),
                          run("😀 c\nd", ReplyRun::Strong | ReplyRun::Emphasis, "x.md"),
                          run("e", 0, {}, "i.png")};
        paragraph.marker = QStringLiteral("12.");
        paragraph.depth = 2;
        paragraph.listItemID = 2;
        paragraph.startsListItem = true;
        Block table;
        table.id = 7;
        table.containerID = 7;
        // The rows differ in length, and one cell is empty: two cells, then one, make the three
        // cells expected below within two columns.
        table.cells = {{ReplyText{run("h", ReplyRun::Strong)}, ReplyText{}},
                       {ReplyText{run("v", 0, "x.md")}}};
        table.alignments = {MarkdownRuns::Component::Align::None, MarkdownRuns::Component::Align::Right};
        table.text = {run("overflow")};
        Block notice; // no container, no runs
        notice.code = true;
        notice.quote = true;
        notice.heading = 2;
        // The same paragraph stands at both ends, ids included, so the list has to go by position
        // and not by block id.
        const QList<Block> values{paragraph, table, notice, paragraph};
        const ReplyBlockList list(values);
        QCOMPARE(list.size(), 4);
        QVERIFY(list.toList() == values);
        QVERIFY(list == values);
        QVERIFY(list.at(3) == paragraph);
        QCOMPARE(list.plainText(0), QStringLiteral("ab😀 c\nde"));
        // Characters are UTF-16 units: the emoji counts as two, which makes nine for this block.
        QCOMPARE(list.shape(0).characters, list.plainText(0).size());
        QCOMPARE(list.marker(0), QStringLiteral("12."));
        QCOMPARE(list.shape(1).rows, 2);
        QCOMPARE(list.shape(1).columns, 2);
        QCOMPARE(list.shape(1).cells, 3);
        QVERIFY(!list.shape(2).containerID && list.shape(2).code && list.shape(2).quote);
        QCOMPARE(list.shape(2).heading, 2);
        QVERIFY(!list.shape(2).table() && list.shape(1).table());
        // A range of the text cuts its runs where it cuts them, a surrogate pair included.
        QCOMPARE(list.text(0, 1, 4), (ReplyText{run("b"), run(QString(), ReplyRun::Plain, "x.md"),
                                                run("😀", ReplyRun::Strong | ReplyRun::Emphasis, "x.md")}));
        QString visited;
        list.forEachRun(0, [&](const ReplyBlockList::RunView& view) {
            visited += view.text.toString() + u'|' + view.link + u'|' + view.image + u';';
        });
        // Written as text, link and image for each run. The empty run is visited as well, and a
        // and b are visited separately.
        QCOMPARE(visited, QStringLiteral("a||;b||;|x.md|;😀 c\nd|x.md|;e||i.png;"));
        QVERIFY(ReplyBlockList(QList<Block>()).isEmpty());
    }

    // A block taken up again after another began (the parser never does this; the builder must still hold
    // each block's runs together): runs merge as appendRun() merges them, and no other block changes.
    void blockListBuilderTakesBlockUpAgain() {
        const auto shape = [](int id) {
            ReplyBlockList::Shape made;
            made.id = id;
            return made;
        };
        ReplyBlockList::Builder builder;
        // addBlock() returns the handle that later appendRun() calls use. It is an index in the
        // order of adding, separate from the id inside the shape.
        const qsizetype a = builder.addBlock(shape(1), {});
        builder.appendRun(a, u"one", ReplyRun::Plain, {}, {});
        const qsizetype b = builder.addBlock(shape(2), QStringLiteral("•"));
        builder.appendRun(b, u"x", ReplyRun::Plain, {}, {});
        // Block a is no longer the newest, yet this run has the attributes of its last run and
        // must merge with it into one two; the next, being Strong, starts a run of its own.
        builder.appendRun(a, u" two", ReplyRun::Plain, {}, {});
        builder.appendRun(a, u"three", ReplyRun::Strong, {}, {});
        const qsizetype c = builder.addBlock(shape(3), {});
        builder.appendRun(c, u"y", ReplyRun::Plain, QStringLiteral("l.md"), {});
        builder.appendRun(b, u"z", ReplyRun::InlineCode, {}, {});
        const ReplyBlockList list = builder.finish();
        QCOMPARE(list.at(0).text, (ReplyText{run("one two"), run("three", ReplyRun::Strong)}));
        QCOMPARE(list.at(1).text, (ReplyText{run("x"), run("z", ReplyRun::InlineCode)}));
        QCOMPARE(list.at(1).marker, QStringLiteral("•"));
        QCOMPARE(list.at(2).text, (ReplyText{run("y", 0, "l.md")}));
        // Both runs count, also those added after b began: 7 for one two and 5 for three.
        QCOMPARE(list.shape(0).characters, 12);
    }

    // Runs as the model gives them: attributes, entities, surrogates, links around emphasis, image alt text
    // left out, breaks, and a link repeated through the text (its resource made once, from its first text).
    void parsedRuns_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QList<ReplyText>>("texts");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("attributes") << "**a**b *c* ~~d~~ `e`"
                                    << QList<ReplyText>{{run("a", ReplyRun::Strong), run("b "),
                                                         run("c", ReplyRun::Emphasis), run(" "),
                                                         run("d", ReplyRun::Strikethrough), run(" "),
                                                         run("e", ReplyRun::InlineCode)}}
                                    << QStringList();
        QTest::newRow("entities and surrogates")
            << "&amp; &#x1F600; 😀 \\*" << QList<ReplyText>{{run("& 😀 😀 *")}} << QStringList();
        // The link covers two runs since the style changes inside it. The resource takes its title
        // from the first run alone, so it is a with its trailing space.
        QTest::newRow("emphasis in a link")
            << "[a **b**](/tmp/u.md) c"
            << QList<ReplyText>{{run("a ", 0, "/tmp/u.md"), run("b", ReplyRun::Strong, "/tmp/u.md"),
                                 run(" c")}}
            << QStringList{"a "};
        // The alt text is missing from the runs but still titles the image's resource. The link
        // around it is titled by its visible text.
        QTest::newRow("image alt text in a link")
            << "[![alt](/tmp/i.png) t](/tmp/u.md)" << QList<ReplyText>{{run(" t", 0, "/tmp/u.md")}}
            << QStringList{"alt", " t"};
        // Two spaces before a line end make a hard break, kept as a newline; a bare line end is a
        // soft break and becomes a space.
        QTest::newRow("breaks") << "a  \nb\nc" << QList<ReplyText>{{run("a\nb c")}} << QStringList();
        QTest::newRow("a link repeated")
            << "[x](/tmp/a.md) and [y](/tmp/a.md)\n\n* [z](/tmp/a.md)\n* [w](/tmp/b.md)"
            << QList<ReplyText>{{run("x", 0, "/tmp/a.md"), run(" and "), run("y", 0, "/tmp/a.md")},
                                {run("z", 0, "/tmp/a.md")},
                                {run("w", 0, "/tmp/b.md")}}
            << QStringList{"x", "w"};
        // Only the newline that ends the code is dropped, so the blank line leaves A with one
        // newline. The second fence is empty and gives no block.
        QTest::newRow("fence") << "```\nA\n\n```\n~~~\n~~~" << QList<ReplyText>{{run("A\n")}}
                               << QStringList();
    }

    void parsedRuns() {
        QFETCH(QString, markdown);
        QFETCH(QList<ReplyText>, texts);
        QFETCH(QStringList, titles);
        const ReplyMarkdown model(markdown, {}, {});
        QList<ReplyText> got;
        for (const Block& block : model.blocks)
            got << block.text;
        QCOMPARE(got, texts);
        QStringList gotTitles;
        for (const ReplyResource& resource : model.resources)
            gotTitles << resource.title;
        QCOMPARE(gotTitles, titles);
    }

    // A long text's first blocks come out as the whole gives them, whatever goes on across the places it could
    // be cut; a text whose links a definition further on may change is not cut.
    void head_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        // Up to shortly before the first place a cut is tried, then what goes on across the places after it.
        const QString filler = QStringLiteral("Some words of a paragraph, **strong** and `code`.\n\n")
                                   .repeated(int(ReplyMarkdown::kHeadCharacters / 60));
        // Blank lines and a heading that would end blocks in ordinary text. Inside a fence or an
        // HTML comment they must not be taken for block ends.
        const QString inside = QStringLiteral("Looks like a paragraph\n\n# and a heading\n\n").repeated(100);
        // At 42 characters for every 30 of kHeadMinimum this comes to about 1.4 times that value,
        // enough text after the construct for a cut to be worthwhile.
        const QString tail = QStringLiteral("Tail paragraph with [a link](/tmp/t.md).\n\n")
                                 .repeated(int(ReplyMarkdown::kHeadMinimum / 30));
        QTest::newRow("paragraphs") << filler + tail << true;
        QTest::newRow("fenced code") << filler + QStringLiteral("```\n") + inside +
                                            QStringLiteral("```\n\n") + tail
                                     << true;
        // An unclosed fence runs to the end of the text, so the blank lines in it and in the tail
        // are code and offer no place for a cut.
        QTest::newRow("fenced code never closed")
            << filler + QStringLiteral("~~~\n\n") + inside + tail << false;
        QTest::newRow("HTML comment")
            << filler + QStringLiteral("<!-- a\n\n") + inside + QStringLiteral("-->\n\n") + tail << true;
        QTest::newRow("list with fenced code")
            << filler +
                   QStringLiteral("1. one\n\n   still one\n\n2. two\n\n- x\n\n  ```\n\n  y\n\n  ```\n\n") +
                   tail
            << true;
        // The early [ref] is a link only because of the last line. A head made without that line
        // would show it as plain brackets, so none may be made.
        QTest::newRow("reference definition at the end")
            << filler + QStringLiteral("[ref]\n\n") + tail + QStringLiteral("[ref]: /tmp/r.md\n") << false;
        QTest::newRow("short") << QStringLiteral("a\n\nb\n\n").repeated(100) << false;
        // A line of white space that is not a space or a tab is text of the paragraph above it, not a blank line:
        // the paragraph goes on past it, and no cut falls after it. A long paragraph leads up to it, so that the
        // line after it is the first place after kHeadCharacters a cut might take.
        const QString lead =
            QStringLiteral("A long paragraph goes on\n") +
            QStringLiteral("line after line\n").repeated(int(ReplyMarkdown::kHeadCharacters / 16));
        for (const auto& [name, space] :
             {std::pair{"no-break space", QChar(0x00A0)}, std::pair{"full-width space", QChar(0x3000)},
              std::pair{"form feed", QChar(u'\f')}, std::pair{"vertical tab", QChar(u'\v')}}) {
            QTest::newRow(name) << filler + lead + QString(space) +
                                       QStringLiteral("\nThe sentence after it.\n\n") + tail
                                << true;
        }
    }

    void head() {
        QFETCH(QString, text);
        QFETCH(bool, cut);
        const std::optional<ReplyMarkdown> head = ReplyMarkdown::head(text, QStringLiteral("/tmp"));
        QCOMPARE(head.has_value(), cut);
        if (!head)
            return;
        const ReplyMarkdown whole(text, QStringLiteral("/tmp"), {});
        QVERIFY(head->partial && !whole.partial);
        // The bounds keep the comparison below from passing for nothing: an empty head would match
        // trivially, and one as long as the whole would not have been cut.
        QVERIFY(head->blocks.size() > 10 && head->blocks.size() < whole.blocks.size());
        QList<Block> first = whole.blocks.toList();
        first.resize(head->blocks.size());
        // Compares complete blocks, not just their text, with as many of the whole's first blocks.
        QVERIFY(head->blocks == first);
    }

    void cancellationKeepsWhatWasBuilt() {
        int runs = 0;
        // The callback asks whether to stop. It answers false twice and true from the third call
        // on, so with one question ahead of each block a and b are built and c is not.
        const ReplyMarkdown model(QStringLiteral("a\n\nb\n\nc\n\nd\n"), {}, {QStringLiteral("/tmp/turn.png")},
                                  [&runs] { return ++runs > 2; });
        QCOMPARE(texts(model.blocks), (QStringList{"a", "b"}));
        // The turn image is missing too: a cancelled build stops before resources are added.
        QVERIFY(model.resources.isEmpty());
        QVERIFY(!model.excerpt);
        QVERIFY(!model.truncated);
    }
};

// Supplies a main() with a core application only, as nothing here needs a GUI. The moc output is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestReplyMarkdown)
#include "test_reply_markdown.moc"
