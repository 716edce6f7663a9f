#include "content/ReplyAnswerText.h"
#include "content/ReplyCodeBlockView.h"
#include "content/ReplyCodeText.h"
#include "content/ReplyMarkdownBlocks.h"
#include "content/ReplyMarkdownText.h"
#include "content/ReplyResourceCard.h"
#include "content/ReplyResourceList.h"
#include "content/ReplyTextParts.h"
#include "content/ResultPreview.h"
#include "fakes/FakePasteBoard.h"
#include "fakes/FakeScreenModel.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/FakeWindowFocus.h"
#include "fakes/FakeWindowShape.h"
#include "fakes/FakeWindowTraits.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "platform/FontFaces.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneAppearance.h"
#include "ui/TintedButton.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

// The real preview state, its panel on fake window traits and one fake screen.
struct Preview {
    FakeWindowTraits traits;
    FakeWindowShape shape;
    FakeWindowFocus focus;
    FakeScreenModel screens{{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875), QStringLiteral("d1")}}};
    ResultPreview preview{traits, shape, focus, screens};
};

const char* const kAnswer = R"(# 结果

先看 `main` 函数，详见 [主程序](src/main.cpp)。

第二段：**粗体**与*斜体*。

1. 第一项
   - 子项
2. 第二项

> 引用一
>
> 引用二

```cpp
int main() { return 0; }
```

| 名称 | 大小 | 类型 |
|---|---:|:---:|
| a | 1 | 文件 |
| b | 2048 | 目录 |

有问题请 [写信](mailto:someone@example.com)。
)";

// The same in English.
const char* const kEnglishAnswer = R"(# Result

First look at the `main` function, see [the program](src/main.cpp).

Second paragraph: **bold** and *italic*.

1. First item
   - a sub-item
2. Second item

> Quote one
>
> Quote two

```cpp
int main() { return 0; }
```

| name | size | kind |
|---|---:|:---:|
| a | 1 | file |
| b | 2048 | folder |

Questions? [Write](mailto:someone@example.com).
)";

QString cwd() {
    return testsupport::testRoot() + QStringLiteral("/work");
}

QString renders() {
    const QString folder = testpaths::testBinDir(u"/../renders");
    QDir().mkpath(folder);
    return folder;
}

qsizetype indexOf(const QList<ReplyMarkdown::Block>& blocks,
                  const std::function<bool(const ReplyMarkdown::Block&)>& is) {
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        if (is(blocks.at(i)))
            return i;
    }
    return -1;
}

// A point of the view over the link to target, found by hit-testing along the text.
std::optional<QPoint> linkPoint(const ReplyTextCanvas& view, const QString& target) {
    for (int y = 0; y < view.height(); y += 3) {
        for (int x = 0; x < view.width(); x += 3) {
            if (view.linkAt(QPointF(x, y)) == target)
                return QPoint(x, y);
        }
    }
    return std::nullopt;
}

} // namespace

class TestAnswerViews : public QObject {
    Q_OBJECT

    std::unique_ptr<Defaults> m_defaults;
    FakePasteBoard m_pasteBoard;
    FakeUrlOpener m_opener;

    std::unique_ptr<ReplyAnswerText> answer(Preview& preview, const QString& text, bool collapses = false) {
        auto view = std::make_unique<ReplyAnswerText>(ReplyAnswerInput{text, cwd(), {}},
                                                      ReplyAnswerText::Options{collapses, true},
                                                      &preview.preview, m_defaults.get(), &m_pasteBoard);
        view->resize(452, 900);
        return view;
    }

    static void waitParsed(ReplyAnswerText& view) {
        if (!view.document()) {
            QSignalSpy parsed(&view, &ReplyAnswerText::documentChanged);
            QVERIFY(parsed.wait(10000));
        }
        QVERIFY(view.document());
        if (view.isVisible())
            QTRY_COMPARE(view.firstBlocks()->width(), view.width()); // laid out
    }

private slots:
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        // The desktop's opener, replaced for the whole test: the views must never reach it.
        UrlOpener::setShared(&m_opener);
        QVERIFY(QDir().mkpath(cwd() + "/src"));
        testsupport::writeAll(cwd() + "/src/main.cpp", "int main() { return 0; }\n");
        m_defaults = std::make_unique<Defaults>(testsupport::testRoot() + "/defaults.json");
        Setting::largeIslandFont.set(false, *m_defaults);
    }

    void blockGeometry() {
        const ReplyMarkdown document(QString::fromUtf8(kAnswer), cwd(), {});
        ReplyMarkdownBlocks view(document, std::nullopt, true, false, &m_pasteBoard);
        view.resize(452, view.heightForWidth(452));
        const QList<ReplyMarkdown::Block>& blocks = view.blocks();
        // Each block starts where the one above ends plus the gap the rule gives (and a quote's half unit).
        for (qsizetype i = 1; i < blocks.size(); ++i) {
            const qreal quoteAbove =
                blocks.at(i - 1).quote && blocks.at(i - 1).containerID != blocks.at(i).containerID ? 7 : 0;
            const qreal quoteBelow =
                blocks.at(i).quote && blocks.at(i - 1).containerID != blocks.at(i).containerID ? 7 : 0;
            const qreal expected = view.blockRect(i - 1).bottom() + quoteAbove +
                                   ReplyMarkdown::blockSpacing(i, blocks, false) + quoteBelow;
            QCOMPARE(view.blockRect(i).top(), expected);
        }
        // Markers: a 22.75 column; numbers end at its trailing edge, the bullet sits in its middle.
        const qsizetype first =
            indexOf(blocks, [](const auto& b) { return b.marker == QStringLiteral("1."); });
        const qsizetype bullet =
            indexOf(blocks, [](const auto& b) { return b.marker == QStringLiteral("•"); });
        QVERIFY(first >= 0 && bullet >= 0);
        QCOMPARE(view.markerRect(first)->right(), 22.75);
        QCOMPARE(view.textOrigin(first).x(), 22.75 + 5.25);
        QCOMPARE(view.markerRect(bullet)->center().x(), 28 + 22.75 / 2);
        QCOMPARE(view.textOrigin(bullet).x(), 28 + 22.75 + 5.25);
        // One bar along the whole quote.
        const qsizetype quote = indexOf(blocks, [](const auto& b) { return b.quote; });
        QVERIFY(blocks.at(quote + 1).quote);
        QCOMPARE(view.quoteBar(quote).bottom(), view.quoteBar(quote + 1).top());
        QCOMPARE(view.quoteBar(quote).width(), 3.5);
    }

    // A list item's marker sits on the baseline of its text's first line, whatever fonts either takes (a line
    // of Chinese is set lower than one of Latin letters), and the text keeps its place in the row.
    void markersSitOnTheirLine_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("Chinese") << QString::fromUtf8(kAnswer);
        QTest::newRow("English") << QString::fromUtf8(kEnglishAnswer);
        QTest::newRow("Chinese in a Latin list")
            << QStringLiteral("1. 中文一项\n2. Latin item\n\n- 中文\n- Latin\n   1. 第一\n   2. second\n");
    }
    void markersSitOnTheirLine() {
        QFETCH(QString, text);
        const ReplyMarkdown document(text, cwd(), {});
        ReplyMarkdownBlocks view(document, std::nullopt, true, false, &m_pasteBoard);
        view.resize(452, view.heightForWidth(452));
        int markers = 0;
        for (qsizetype i = 0; i < view.blocks().size(); ++i) {
            const std::optional<qreal> marker = view.markerBaseline(i);
            if (!marker)
                continue;
            ++markers;
            QCOMPARE(*marker, view.textBaseline(i));
            QVERIFY(view.markerRect(i)->top() >= view.blockRect(i).top());
            QVERIFY(view.textOrigin(i).y() >= view.blockRect(i).top());
            QVERIFY(view.markerRect(i)->bottom() <= view.blockRect(i).bottom() + 0.01);
        }
        QVERIFY(markers >= 3);
    }

    // A long answer is laid out in parts: what is painted is laid out first, the rest follows between events,
    // and the geometry ends as a layout of every block at once gives it.
    void longAnswer() {
        QString text;
        for (int i = 0; i < 600; ++i)
            text +=
                QStringLiteral("Paragraph %1 has **words** enough to wrap onto a second line at this width, "
                               "then a few more.\n\n")
                    .arg(i);
        text += QStringLiteral("```\nint main() { return 0; }\n```\n");
        const ReplyMarkdown document(text, cwd(), {});
        ReplyMarkdownBlocks reference(document, std::nullopt, true, false, &m_pasteBoard);
        reference.resize(452, 100);
        const qsizetype last = reference.blocks().size() - 1;
        const QRectF end = reference.blockRect(last); // lays out every block above it
        const int height = reference.heightForWidth(452);
        QCOMPARE(height, qCeil(end.bottom()));

        ReplyMarkdownBlocks view(document, std::nullopt, true, false, &m_pasteBoard);
        view.resize(452, view.heightForWidth(452));
        // The far end, painted before the blocks above it are laid out, shows text.
        const QImage tail = view.grab(QRect(0, view.height() - 400, 452, 300)).toImage();
        QSet<QRgb> colors;
        for (int y = 0; y < tail.height(); y += 2)
            for (int x = 0; x < tail.width(); x += 2)
                colors.insert(tail.pixel(x, y));
        QVERIFY(colors.size() > 2);
        view.show();
        QTRY_COMPARE(view.heightForWidth(452), height);
        QCOMPARE(view.blockRect(last), end);
        QCOMPARE(view.textOrigin(last - 1), reference.textOrigin(last - 1));
        QCOMPARE(view.plainText(), reference.plainText());
    }

    // A view makes a block's layout only while it is measured or shown, and gives it back beyond the bound: once
    // the rest has been shown, its first blocks (given back) select, copy, hit links and paint again as in a
    // view whose blocks were all laid out at once, and the texts read the same.
    void layoutsGivenBack() {
        QString text;
        for (int i = 1; i <= 1500; ++i)
            text +=
                QStringLiteral("%1. Item **%1** with `code` and a [link](src/main.cpp) that wraps at this "
                               "width.\n")
                    .arg(i);
        text += QStringLiteral("\n> a quote\n> going on\n");
        const ReplyMarkdown document(text, cwd(), {});
        ReplyMarkdownBlocks reference(document, std::nullopt, true, false, &m_pasteBoard);
        reference.resize(452, 100);
        const qsizetype last = reference.blocks().size() - 1;
        reference.resize(452, qCeil(reference.blockRect(last).bottom()) + 1);
        QScrollArea scroll;
        auto* view = new ReplyMarkdownBlocks(document, std::nullopt, true, false, &m_pasteBoard);
        scroll.setWidget(view);
        view->resize(reference.size());
        scroll.resize(480, 400);
        scroll.show();
        QTRY_VERIFY_WITH_TIMEOUT(view->measured(), 60000);
        QCOMPARE(view->heightForWidth(452), reference.heightForWidth(452));
        QCOMPARE(view->blockRect(last), reference.blockRect(last));
        const QRect top(0, 0, 452, 400);
        QCOMPARE(view->grab(top).toImage(), reference.grab(top).toImage());
        view->realize(QRect(0, view->height() / 3, 452, view->height()));
        QVERIFY(view->keptAreas().first().top() > view->blockRect(3).bottom()); // the top given back
        const QRect end(0, view->height() - 400, 452, 400);
        QCOMPARE(view->grab(end).toImage(), reference.grab(end).toImage());
        // The text of the fourth item (its piece follows three texts and their markers), given back.
        view->select(6, 0, 11);
        reference.select(6, 0, 11);
        QCOMPARE(view->selectedText(), QStringLiteral("Item 4 with"));
        QCOMPARE(view->selectionRange(), reference.selectionRange());
        QVERIFY(view->copy());
        QCOMPARE(m_pasteBoard.text, QStringLiteral("Item 4 with"));
        QCOMPARE(view->plainText(), reference.plainText());
        QCOMPARE(view->grab(top).toImage(), reference.grab(top).toImage());
        const std::optional<QPoint> link = linkPoint(reference, QStringLiteral("src/main.cpp"));
        QVERIFY(link);
        QCOMPARE(view->linkAt(*link), QStringLiteral("src/main.cpp"));
    }

    // The first blocks of a long text go on into the whole: where the whole's first blocks are not those shown
    // (the first part ended after a line of white space, which the whole reads as text of the paragraph above
    // it), the view takes the whole's from the first that differs, and reads and places as a view of the whole.
    void continuesAsTheWhole_data() {
        QTest::addColumn<QString>("space");
        QTest::newRow("blank line") << QString();
        QTest::newRow("no-break space") << QString(QChar(0x00A0));
        QTest::newRow("full-width space") << QString(QChar(0x3000));
        QTest::newRow("form feed") << QStringLiteral("\f");
    }
    void continuesAsTheWhole() {
        QFETCH(QString, space);
        QString text;
        for (int i = 0; i < 300; ++i)
            text += QStringLiteral("Paragraph %1 with **bold** words.\n\n").arg(i);
        text += QStringLiteral("> A quoted sentence before it.\n\nA sentence before it.\n") + space +
                QStringLiteral("\nThe sentence after it.\n\n");
        for (int i = 300; i < 600; ++i)
            text += QStringLiteral("Paragraph %1 with **bold** words.\n\n").arg(i);
        ReplyMarkdown part(text.first(text.indexOf(QStringLiteral("The sentence after it."))), cwd(), {});
        part.partial = true;
        const ReplyMarkdown whole(text, cwd(), {});
        const qsizetype shown = part.blocks.size();
        QCOMPARE(part.blocks.at(shown - 1) == whole.blocks.at(shown - 1), space.isEmpty());

        QScrollArea scroll;
        scroll.setWidgetResizable(true);
        auto* view = new ReplyMarkdownBlocks(part, std::nullopt, false, false, &m_pasteBoard);
        scroll.setWidget(view);
        scroll.resize(480, 400);
        scroll.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scroll));
        view->select(0, 0, 9);
        view->continueWith(whole);
        QTRY_VERIFY_WITH_TIMEOUT(view->measured(), 60000);
        QVERIFY(!view->partial());
        QVERIFY(view->blocks() == whole.blocks);
        QCOMPARE(view->selectedText(), QStringLiteral("Paragraph"));
        ReplyMarkdownBlocks reference(whole, std::nullopt, false, false, &m_pasteBoard);
        reference.resize(view->width(), 100);
        QCOMPARE(view->plainText(), reference.plainText());
        QVERIFY(view->plainText().contains(QStringLiteral("The sentence after it.")));
        const qsizetype last = whole.blocks.size() - 1;
        QCOMPARE(view->blockRect(shown - 1), reference.blockRect(shown - 1));
        QCOMPARE(view->blockRect(last), reference.blockRect(last));
        QCOMPARE(view->heightForWidth(view->width()), reference.heightForWidth(view->width()));
    }

    // A long answer shown at another width lays out again only what is shown: a block of one line that still
    // fits keeps its height, the rest are estimated until they are shown or asked about, and the geometry then
    // is that of a view laid out at that width from the start.
    void widthChangeLaysOutWhatIsShown_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("wider") << 700;
        QTest::newRow("narrower") << 300;
    }
    void widthChangeLaysOutWhatIsShown() {
        QFETCH(int, width);
        QString text;
        for (int i = 0; i < 1500; ++i) {
            text += i % 50 == 0
                        ? QStringLiteral("Paragraph %1 has **words** enough to wrap onto a second line at "
                                         "these widths, then a few more to be sure.\n\n")
                              .arg(i)
                        : QStringLiteral("Item %1 of a short line.\n\n").arg(i);
        }
        const ReplyMarkdown document(text, cwd(), {});
        QScrollArea scroll;
        scroll.setWidgetResizable(true);
        scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* view = new ReplyMarkdownBlocks(document, std::nullopt, false, false, &m_pasteBoard);
        scroll.setWidget(view);
        scroll.resize(480, 400);
        scroll.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scroll));
        QTRY_VERIFY_WITH_TIMEOUT(view->measured(), 60000);
        QCoreApplication::processEvents();
        const quint64 layouts = view->layoutCount();
        const int before = view->width();
        scroll.resize(width, 400);
        QTRY_VERIFY(view->width() != before);
        QCoreApplication::processEvents();
        view->repaint();
        QVERIFY(view->measured());
        QVERIFY2(view->layoutCount() - layouts < 100,
                 qPrintable(QString::number(view->layoutCount() - layouts)));
        ReplyMarkdownBlocks reference(document, std::nullopt, false, false, &m_pasteBoard);
        reference.resize(view->width(), 100);
        const qsizetype last = document.blocks.size() - 1;
        QCOMPARE(view->blockRect(last), reference.blockRect(last));
        QCOMPARE(view->blockRect(last / 2), reference.blockRect(last / 2));
        const QRect top(0, 0, view->width(), 300);
        QCOMPARE(view->grab(top).toImage(), reference.grab(top).toImage());
    }

    // A 400 KB stretch without a break opportunity (a hex dump) is cut in parts laid out apart: the answer
    // shows it whole, its characters as they are, and a selection runs across the parts.
    void longWord() {
        QString run;
        run.reserve(400'000);
        for (int i = 0; i < 400'000; ++i)
            run += QChar(u"0123456789abcdef"[(i * 7) % 16]);
        Preview preview;
        auto view = answer(preview, QStringLiteral("摘要：\n\n") + run + QStringLiteral("\n"));
        view->show();
        waitParsed(*view);
        ReplyMarkdownBlocks* blocks = view->firstBlocks();
        QCOMPARE(blocks->blocks().size(), 2);
        QCOMPARE(blocks->partCount(0), 1);
        QCOMPARE(blocks->partCount(1), 400'000 / ReplyTextParts::kLimit);
        QCOMPARE(blocks->plainText(), QStringLiteral("摘要：\n") + run);
        // Only what is shown is laid out, and the end of the run shows once scrolled to.
        QVERIFY(blocks->keptCharacters() <= ReplyMarkdownBlocks::kKeptCharacters);
        const QRectF end = blocks->blockRect(1);
        QVERIFY(end.height() > 100'000);
        blocks->resize(blocks->width(), blocks->heightForWidth(blocks->width())); // its end within it
        const QImage tail = blocks->grab(QRect(0, qFloor(end.bottom()) - 200, 452, 200)).toImage();
        QSet<QRgb> colors;
        for (int y = 0; y < tail.height(); y += 2)
            for (int x = 0; x < tail.width(); x += 2)
                colors.insert(tail.pixel(x, y));
        QVERIFY(colors.size() > 2);
        QVERIFY(blocks->keptCharacters() <=
                ReplyMarkdownBlocks::kKeptCharacters + 2 * ReplyTextParts::kLimit);
        // From the last characters of the first part to the first of the second: nothing between them.
        const int cut = int(ReplyTextParts::kLimit);
        blocks->select(1, cut - 5, 2, 5);
        QCOMPARE(blocks->selectedText(), run.mid(cut - 5, 10));
        const int offset = int(QStringLiteral("摘要：\n").size());
        QCOMPARE(blocks->selectionRange(), std::optional(std::pair(offset + cut - 5, offset + cut + 5)));
        QVERIFY(blocks->copy());
        QCOMPARE(m_pasteBoard.text, run.mid(cut - 5, 10));
    }

    // A long code block (a base64 dump) is never laid out whole: its height comes from its lines, only the
    // parts painted are laid out, and "复制代码" and a selection across its parts give its characters.
    void longCode() {
        QString code;
        for (int i = 0; code.size() < 400'000; ++i)
            code += QString(76, QChar(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef"[i % 32])) + QLatin1Char('\n');
        code.chop(1);
        const ReplyMarkdown document(QStringLiteral("```\n") + code + QStringLiteral("\n```\n"), cwd(), {});
        QScrollArea scroll;
        scroll.setWidgetResizable(true);
        auto* blocks = new ReplyMarkdownBlocks(document, std::nullopt, true, false, &m_pasteBoard);
        ReplyMarkdownBlocks& view = *blocks;
        scroll.setWidget(blocks);
        scroll.resize(500, 400);
        scroll.show();
        QTRY_VERIFY(view.child(0));
        auto* block = qobject_cast<ReplyCodeBlockView*>(view.child(0));
        auto* text = qobject_cast<ReplyCodeText*>(block->codeText());
        QVERIFY(text);
        QVERIFY(text->partCount() > 40);
        QTRY_VERIFY(text->laidOutParts() > 0);
        QVERIFY(text->laidOutParts() <= 3);
        // Its place in the answer is the height its lines take.
        const int lines = int(code.count(u'\n')) + 1;
        QCOMPARE(text->height(), text->sizeHint().height());
        QVERIFY(qAbs(text->height() / qreal(lines) - 22.75) < 3);
        QCOMPARE(view.blockRect(0).height(), block->height());
        QTest::mouseClick(block->copyButton(), Qt::LeftButton);
        QCOMPARE(m_pasteBoard.text, code);
        text->select(0, 10, 1, 10);
        const int cut = int(QStringView(code).first(ReplyTextParts::kLimit).lastIndexOf(u'\n'));
        QCOMPARE(text->selectedText(), code.mid(10, cut + 11 - 10));
        // Painting its end lays out the last parts and gives the first back.
        text->grab(QRect(0, text->height() - 300, 200, 300));
        QVERIFY(text->laidOutParts() <= 3);
        text->grab(QRect(0, 0, 200, 300));
        QVERIFY(text->laidOutParts() <= 3);
        QCOMPARE(text->plainText(), code);
    }

    // A long plain text in a scroll area, as the preview shows a text file: laid out in parts near what is
    // shown, the rest measured between events and given back; a move or a height change that keeps the width
    // lays nothing out again; scrolled through, only the parts shown last keep their layouts.
    void lazyText() {
        QString text;
        for (int i = 0; i < 3000; ++i)
            text += QStringLiteral("%1 2026-12-15 01:00:00 INFO a line of a plain text log file\n").arg(i);
        ReplyMarkdown document;
        ReplyMarkdown::Block block;
        block.text = {ReplyRun::plain(text)};
        document.blocks = {block};
        QScrollArea scroll;
        scroll.setWidgetResizable(true);
        scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* blocks = new ReplyMarkdownBlocks(document, std::nullopt, false, false, &m_pasteBoard);
        column->addWidget(blocks);
        column->addStretch(1);
        scroll.setWidget(content);
        scroll.resize(520, 400);
        scroll.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scroll));
        const qsizetype parts = blocks->partCount(0);
        QVERIFY(parts > 15);
        QTRY_VERIFY_WITH_TIMEOUT(blocks->measured(), 60000);
        QCoreApplication::processEvents();
        const auto shown = [&] {
            return QRectF(blocks->mapFrom(scroll.viewport(), QPoint(0, 0)), scroll.viewport()->size());
        };
        const auto near = [&](const QList<QRectF>& areas, qreal reach) {
            for (const QRectF& area : areas) {
                if (!area.intersects(shown().adjusted(0, -reach, 0, reach)))
                    return false;
            }
            return true;
        };
        QVERIFY(blocks->keptCharacters() <= ReplyMarkdownBlocks::kKeptCharacters);
        QVERIFY(!blocks->keptAreas().isEmpty());
        QVERIFY(near(blocks->keptAreas(), 4 * blocks->keptAreas().first().height()));

        // Moved, made lower, made higher again within what is laid out: nothing is laid out again.
        const quint64 layouts = blocks->layoutCount();
        scroll.move(scroll.pos() + QPoint(40, 30));
        scroll.resize(520, 300);
        QCoreApplication::processEvents();
        scroll.resize(520, 380);
        QCoreApplication::processEvents();
        blocks->repaint();
        QCOMPARE(blocks->layoutCount(), layouts);
        // Asked for its height at other widths (as a layout does before it settles): estimated, higher when
        // narrower, and nothing laid out for them.
        const int narrow = blocks->heightForWidth(300);
        QVERIFY(narrow > blocks->heightForWidth(480));
        QVERIFY(narrow > blocks->height());
        QCOMPARE(blocks->layoutCount(), layouts);

        // Scrolled through every part to the end: what is kept stays within the bound (what one screen shows
        // apart), and the first part, shown longest ago, has given its layout back.
        QScrollBar* bar = scroll.verticalScrollBar();
        for (int value = 0; value < bar->maximum(); value += bar->pageStep()) {
            bar->setValue(value);
            QCoreApplication::processEvents();
            QVERIFY(blocks->keptCharacters() <=
                    ReplyMarkdownBlocks::kKeptCharacters + ReplyTextParts::kLimit);
        }
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        const QList<QRectF> end = blocks->keptAreas();
        QVERIFY(end.last().bottom() >= blocks->height() - 40);
        QVERIFY(end.first().top() > 0);
        QVERIFY(near(end, 8 * end.first().height()));

        // A drag from one part into the next selects across them, the line feed between them kept.
        bar->setValue(0);
        QCoreApplication::processEvents();
        const QRectF first = blocks->keptAreas().first();
        QCOMPARE(first.top(), 0.0);
        const int cut = int(QStringView(text).first(ReplyTextParts::kLimit).lastIndexOf(u'\n'));
        bar->setValue(qFloor(first.bottom()) - 100);
        QCoreApplication::processEvents();
        const QPoint from(10, qFloor(first.bottom()) - 30);
        const QPoint to(60, qFloor(first.bottom()) + 30);
        QTest::mousePress(blocks, Qt::LeftButton, {}, from);
        QTest::mouseMove(blocks, to);
        QTest::mouseRelease(blocks, Qt::LeftButton, {}, to);
        const std::optional<std::pair<int, int>> range = blocks->selectionRange();
        QVERIFY(range);
        QVERIFY(range->first < cut && range->second > cut);
        QCOMPARE(blocks->selectedText(), text.mid(range->first, range->second - range->first));
        QCOMPARE(blocks->plainText(), text);
    }

    void copyCode() {
        const ReplyMarkdown document(QString::fromUtf8(kAnswer), cwd(), {});
        ReplyMarkdownBlocks view(document, std::nullopt, true, false, &m_pasteBoard);
        view.resize(452, view.heightForWidth(452));
        view.show();
        const qsizetype code = indexOf(view.blocks(), [](const auto& b) { return b.code; });
        QTRY_VERIFY(view.child(code)); // made once exposed
        auto* block = qobject_cast<ReplyCodeBlockView*>(view.child(code));
        QVERIFY(block);
        QCOMPARE(block->geometry().top(), qRound(view.blockRect(code).top()));
        QTest::mouseClick(block->copyButton(), Qt::LeftButton);
        QCOMPARE(m_pasteBoard.text, plainText(view.blocks().at(code).text));
        QVERIFY(m_pasteBoard.text.startsWith(QStringLiteral("int main()")));
        QVERIFY(!m_pasteBoard.text.contains(QStringLiteral("```")));
    }

    void selectAndCopy() {
        ReplyMarkdownText text({ReplyRun::plain(QStringLiteral("选中这一段文字"))}, MarluneTypography{false},
                               0, false, false, QFont::Normal, &m_pasteBoard);
        text.resize(300, text.heightForWidth(300));
        text.show();
        QVERIFY(QTest::qWaitForWindowExposed(&text));
        QTest::mousePress(&text, Qt::LeftButton, {}, QPoint(1, 5));
        QTest::mouseMove(&text, QPoint(299, 5));
        QTest::mouseRelease(&text, Qt::LeftButton, {}, QPoint(299, 5));
        QCOMPARE(text.selectedText(), QStringLiteral("选中这一段文字"));
        QTest::keyClick(&text, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(m_pasteBoard.text, QStringLiteral("选中这一段文字"));
        QCOMPARE(text.plainText(), QStringLiteral("选中这一段文字"));
        // Assistive technology reads it as static text with its characters and the selection.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&text);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::StaticText);
        QAccessibleTextInterface* characters = accessible->textInterface();
        QVERIFY(characters);
        QCOMPARE(characters->characterCount(), 7);
        QCOMPARE(characters->text(2, 4), QStringLiteral("这一"));
        int start = -1, end = -1;
        characters->selection(0, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(0, 7));
    }

    void links() {
        Preview preview;
        auto view = answer(preview, QString::fromUtf8(kAnswer));
        view->show();
        waitParsed(*view);
        ReplyMarkdownBlocks* blocks = view->firstBlocks();
        QVERIFY(blocks);
        const std::optional<QPoint> file = linkPoint(*blocks, QStringLiteral("src/main.cpp"));
        QVERIFY(file);
        QTest::mouseClick(blocks, Qt::LeftButton, {}, *file);
        const QUrl fileUrl = QUrl::fromLocalFile(cwd() + "/src/main.cpp");
        QVERIFY(preview.preview.resource());
        QCOMPARE(preview.preview.resource()->url, fileUrl);
        QSignalSpy changes(&preview.preview, &ResultPreview::resourceChanged);

        const std::optional<QPoint> mail = linkPoint(*blocks, QStringLiteral("mailto:someone@example.com"));
        QVERIFY(mail);
        QTest::mouseClick(blocks, Qt::LeftButton, {}, *mail);
        QCOMPARE(changes.size(), 0);
        QVERIFY(m_opener.opened.isEmpty());

        // The answer's file as a card, opening the same resource.
        ReplyResourceList* cards = view->resourceList();
        QVERIFY(cards);
        QCOMPARE(cards->count(), 1);
        QTRY_VERIFY(cards->card(0));
        preview.preview.clearContent();
        QVERIFY(!preview.preview.resource());
        QTest::mouseClick(cards->card(0), Qt::LeftButton, {}, QPoint(40, 20));
        QVERIFY(preview.preview.resource());
        QCOMPARE(preview.preview.resource()->url, fileUrl);
    }

    void collapse() {
        Preview preview;
        auto view = answer(preview, QString::fromUtf8(kAnswer), true);
        QSignalSpy widths(view.get(), &ReplyAnswerText::preferredWidthChanged);
        // The parse runs on a pool thread: a fast one is already in when the view is built, or arrives while
        // show() settles the window.
        if (!view->document()) {
            QVERIFY(view->placeholder());
            QCOMPARE(view->placeholder()->text(), QStringLiteral("正在整理结果…"));
        }
        view->show();
        if (!view->document())
            QCOMPARE(widths.value(0).value(0).toReal(), 500.0); // while parsing
        waitParsed(*view);
        QVERIFY(view->collapsed());
        QVERIFY(view->expandButton() && view->lastBlocks() && !view->fullButton());
        QCOMPARE(view->firstBlocks()->blocks(), view->document()->excerpt->first);
        QCOMPARE(view->lastBlocks()->blocks(), view->document()->excerpt->last);
        QCOMPARE(widths.last().value(0).toReal(), view->contentWidth());
        QTest::mouseClick(view->expandButton(), Qt::LeftButton);
        QVERIFY(view->expanded());
        QVERIFY(view->collapseButton() && !view->expandButton() && !view->lastBlocks());
        // The table asks for the whole answer in the preview.
        QVERIFY(view->fullButton());
        QTest::mouseClick(view->fullButton(), Qt::LeftButton);
        QTRY_VERIFY(preview.preview.markdown());
        QCOMPARE(preview.preview.markdownCwd(), cwd());
        QCOMPARE(preview.preview.markdown()->blocks, view->document()->blocks);
        QCOMPARE(widths.last().value(0).toReal(), 634.0); // the three-column table
        QTest::mouseClick(view->collapseButton(), Qt::LeftButton);
        QVERIFY(view->collapsed());
        view->setCollapsesMiddle(false);
        QVERIFY(!view->collapsed() && !view->expandButton() && !view->collapseButton());

        Preview plain;
        auto prose = answer(plain, QStringLiteral("一段。\n\n两段。"));
        waitParsed(*prose);
        QVERIFY(!prose->fullButton());
    }

    void reparse() {
        Preview preview;
        auto view =
            std::make_unique<ReplyAnswerText>(ReplyAnswerInput{"bc", "/a", {}}, ReplyAnswerText::Options{},
                                              &preview.preview, m_defaults.get(), &m_pasteBoard);
        waitParsed(*view);
        QCOMPARE(view->parseCount(), 1);
        // Joined, both inputs read "/abc": they are still two answers.
        view->setInput(ReplyAnswerInput{"c", "/ab", {}});
        QCOMPARE(view->parseCount(), 2);
        waitParsed(*view);
        view->setInput(ReplyAnswerInput{"c", "/ab", {}});
        QCOMPARE(view->parseCount(), 2);
        // New images alone restart it, with the placeholder meanwhile.
        view->setInput(ReplyAnswerInput{"c", "/ab", {cwd() + "/src/main.cpp"}});
        QCOMPARE(view->parseCount(), 3);
        waitParsed(*view);
        QCOMPARE(view->document()->resources.size(), 1); // the turn's image, listed
    }

    void followsTheTextSetting() {
        Preview preview;
        auto view = answer(preview, QString::fromUtf8(kAnswer));
        waitParsed(*view);
        QVERIFY(!view->firstBlocks()->largeFont());
        Setting::largeIslandFont.set(true, *m_defaults);
        QVERIFY(view->firstBlocks()->largeFont());
        Setting::largeIslandFont.set(false, *m_defaults);
    }

    void renders_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        for (const char* language : {"zh-Hans", "en"}) {
            QTest::addRow("%s light", language) << false << QString::fromLatin1(language);
            QTest::addRow("%s dark", language) << true << QString::fromLatin1(language);
        }
    }
    void renders() {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        L10n::applyPreference(language);
        const auto restore = qScopeGuard([] { L10n::applyPreference(QStringLiteral("zh-Hans")); });
        Preview preview;
        auto view =
            answer(preview, QString::fromUtf8(language == QLatin1String("en") ? kEnglishAnswer : kAnswer));
        view->setPalette(dark ? MarluneAppearance::darkPalette() : MarluneAppearance::lightPalette());
        view->setAutoFillBackground(true);
        view->show();
        waitParsed(*view);
        QTRY_VERIFY(view->resourceList()->card(0));
        const ReplyMarkdownBlocks* blocks = view->firstBlocks();
        const qsizetype table = indexOf(blocks->blocks(), [](const auto& b) { return !b.cells.isEmpty(); });
        QTRY_VERIFY(blocks->child(table));
        QVERIFY(view->grab().save(
            ::renders() + QStringLiteral("/answer-%1-%2.png")
                              .arg(language, dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    }
};

int main(int argc, char** argv) {
    useOneChineseFace(); // the app's fonts, for the renders
    QApplication app(argc, argv);
    TestAnswerViews test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_answer_views.moc"
