#include "content/ReplyAnswerText.h"
#include "content/ReplyCodeBlockView.h"
#include "content/ReplyMarkdownBlocks.h"
#include "content/ReplyMarkdownText.h"
#include "content/ReplyResourceCard.h"
#include "content/ReplyResourceList.h"
#include "content/ResultPreview.h"
#include "fakes/FakePasteBoard.h"
#include "fakes/FakeScreenModel.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/FakeWindowTraits.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "platform/FontFaces.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneAppearance.h"
#include "ui/TaskNavigationButton.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The real preview state, its panel on fake window traits and one fake screen.
struct Preview {
    FakeWindowTraits traits;
    FakeScreenModel screens{{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875), QStringLiteral("d1")}}};
    ResultPreview preview{traits, screens};
};

// The desktop's opener, replaced for the whole test: the views must never reach it.
class OpenerInstaller : public UrlOpener {
public:
    static void install(UrlOpener* opener) { installShared(opener); }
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

QString cwd() {
    return testsupport::testRoot() + QStringLiteral("/work");
}

QString renders() {
    const QString folder = QStringLiteral(MARLUNE_TEST_BIN_DIR "/../renders");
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
        OpenerInstaller::install(&m_opener);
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
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void renders() {
        QFETCH(bool, dark);
        Preview preview;
        auto view = answer(preview, QString::fromUtf8(kAnswer));
        view->setPalette(dark ? MarluneAppearance::darkPalette() : MarluneAppearance::lightPalette());
        view->setAutoFillBackground(true);
        view->show();
        waitParsed(*view);
        QTRY_VERIFY(view->resourceList()->card(0));
        const ReplyMarkdownBlocks* blocks = view->firstBlocks();
        const qsizetype table = indexOf(blocks->blocks(), [](const auto& b) { return !b.cells.isEmpty(); });
        QTRY_VERIFY(blocks->child(table));
        QVERIFY(view->grab().save(::renders() + (dark ? "/answer-dark.png" : "/answer-light.png")));
    }
};

int main(int argc, char** argv) {
    useOneChineseFace(); // the app's fonts, for the renders
    QApplication app(argc, argv);
    TestAnswerViews test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_answer_views.moc"
