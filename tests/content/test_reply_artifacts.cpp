/*
 * Checks how ReplyArtifactInput turns a reply's text, working directory, images and file changes
 * into an ordered list of ReplyArtifact tiles. The tests fill an input, call artifacts() and
 * compare the result, often through tiles(), which reduces the list to one string per entry.
 * initTestCase() has to run first, because it fixes the language of the expected Chinese strings
 * and writes the pictures whose pixels the duplicate tests compare. The last test also sends an
 * input through ReplyBackground with a cancel token.
 */
#include "content/ReplyArtifacts.h"
#include "content/ReplyBackground.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"

#include <QDir>
#include <QImage>
#include <QTest>

namespace {

QString root() {
    return testsupport::testRoot();
}

// The id expected for a local file. Full encoding matters when the test root holds spaces or
// non-ASCII characters: the comparison is between strings, so both sides need the same
// percent-encoded form.
QString fileId(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// The default counts feed the "+3 −1" text expected in changedFiles(). Passing std::nullopt for
// added leaves removed at 1, which gives a change with one count known and one missing.
CodexArtifactChange change(const QString& path, const QString& kind, std::optional<qint64> added = 3,
                           std::optional<qint64> removed = 1) {
    CodexArtifactChange c;
    c.path = path;
    c.kind = kind;
    c.added = added;
    c.removed = removed;
    c.diff = QStringLiteral("+x\n");
    return c;
}

// id() for resources, title() for blocks: what tells the tiles apart.
QStringList tiles(const QList<ReplyArtifact>& list) {
    // Order and repeats are kept, so a comparison with the result also catches a misplaced tile or
    // one listed twice.
    QStringList out;
    for (const ReplyArtifact& artifact : list)
        out << (artifact.resource ? artifact.id() : artifact.title());
    return out;
}

// Two calls with the same colour give identical pixels, and the duplicate tests depend on that.
QImage picture(QColor color) {
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(color);
    image.setPixelColor(3, 4, Qt::black);
    return image;
}

} // namespace

class TestReplyArtifacts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The expected labels are literal Chinese strings, so the language must not follow the
        // system's.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QVERIFY(QDir().mkpath(root() + "/w/src"));
        // Three files with the same blue pixels: one with a generated-looking name, one with a
        // plain name, and a BMP whose bytes differ from the PNGs.
        QVERIFY(picture(Qt::blue).save(root() + "/exec-1234.png"));
        QVERIFY(picture(Qt::blue).save(root() + "/chart.png"));
        QVERIFY(picture(Qt::blue).save(root() + "/chart-copy.bmp"));
        QVERIFY(picture(Qt::green).save(root() + "/other.png"));
        // The two red pictures are equal in pixels, and their names differ in the last digit
        // alone.
        QVERIFY(picture(Qt::red).save(root() + "/0b6f5b8e-3c1a-4f7e-9a55-1d2c3b4a5f60.png"));
        QVERIFY(picture(Qt::red).save(root() + "/0b6f5b8e-3c1a-4f7e-9a55-1d2c3b4a5f61.png"));
    }

    // The order is by group, not by place in the text: the change, the web page and the file link,
    // the turn's image, then the blocks. The code block opens the text and still comes fifth.
    void order() {
        ReplyArtifactInput input;
        // Relative paths resolve against this folder, so "src/a.py" becomes w/src/a.py and
        // "notes.md" becomes w/notes.md. This class writes neither file; the tiles appear all the
        // same.
        input.cwd = root() + "/w";
        input.text = QStringLiteral("```\ncode\n```\n\n[page](https://example.com/page)\n\n"
                                    "| a | b |\n|---|---|\n| 1 | 2 |\n\nSee [notes](notes.md).\n");
        input.images = {root() + "/other.png"};
        input.changes = {change("src/a.py", "add")};
        QCOMPARE(tiles(input.artifacts()),
                 (QStringList{"change:" + fileId(root() + "/w/src/a.py"), "https://example.com/page",
                              fileId(root() + "/w/notes.md"), fileId(root() + "/other.png"), "代码片段",
                              "回答中的表格"}));
    }

    // Two changed files are also linked in the text. The linked a.py gets no second tile beside
    // its change, while plot.png appears twice, as a change and as an image, which makes five
    // tiles from four changes.
    void changedFiles() {
        ReplyArtifactInput input;
        input.cwd = root() + "/w";
        input.text = QStringLiteral("Edited [a.py](src/a.py) and drew [plot](out/plot.png).");
        input.changes = {change("src/a.py", "add"), change("out/plot.png", "update", std::nullopt),
                         change("gone.txt", "delete"), change("moved.rs", "move")};
        const QList<ReplyArtifact> list = input.artifacts();
        QCOMPARE(tiles(list), (QStringList{"change:" + fileId(root() + "/w/src/a.py"),
                                           "change:" + fileId(root() + "/w/out/plot.png"),
                                           "change:" + fileId(root() + "/w/gone.txt"),
                                           "change:" + fileId(root() + "/w/moved.rs"),
                                           fileId(root() + "/w/out/plot.png")}));
        QCOMPARE(list[0].kind(), ReplyResource::Kind::Code);
        QCOMPARE(list[0].label(), "新增文件");
        // The match is exact: two spaces between the counts and a true minus sign (U+2212), not a
        // hyphen.
        QCOMPARE(list[0].detail(), "累计 +3  −1 行");
        QCOMPARE(list[0].symbol(), "chevron.left.forwardslash.chevron.right");
        QCOMPARE(list[1].label(), "修改文件");
        // This change still has removed = 1, but one missing count is enough to replace the whole
        // line.
        QCOMPARE(list[1].detail(), "行数未提供");
        QCOMPARE(list[2].label(), "删除文件");
        QCOMPARE(list[3].label(), "移动文件");
        QCOMPARE(list[4].kind(), ReplyResource::Kind::Image);
        QCOMPARE(list[4].detail(), "plot.png");
    }

    // other.png is both shown in the text and listed as an image, yet gives one tile. No cwd is
    // set here, and the relative path gives none.
    void turnImages() {
        ReplyArtifactInput input;
        input.text = QStringLiteral("![shot](%1)").arg(root() + "/other.png");
        input.images = {root() + "/other.png", "relative.png", root() + "/chart.png"};
        QCOMPARE(tiles(input.artifacts()),
                 (QStringList{fileId(root() + "/other.png"), fileId(root() + "/chart.png")}));
    }

    // The kept column lists the surviving names in tile order, so a row checks both which
    // duplicate stays and where it stands.
    void identicalImages_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("images");
        QTest::addColumn<QStringList>("kept");
        const QString uuidA = "0b6f5b8e-3c1a-4f7e-9a55-1d2c3b4a5f60.png";
        const QString uuidB = "0b6f5b8e-3c1a-4f7e-9a55-1d2c3b4a5f61.png";
        // exec-1234.png and chart.png share their pixels. chart.png is kept but takes the first
        // place, where the generated name stood, so the result is chart, other and not other,
        // chart.
        QTest::newRow("a generated name gives way")
            << "" << QStringList{"exec-1234.png", "other.png", "chart.png"}
            << QStringList{"chart.png", "other.png"};
        // The file bytes differ here, so the match has to be made on decoded pixels.
        QTest::newRow("the same pixels in another format")
            << "" << QStringList{"chart.png", "chart-copy.bmp"} << QStringList{"chart.png"};
        QTest::newRow("two UUID names: the first stays")
            << "" << QStringList{uuidA, uuidB} << QStringList{uuidA};
        // The text links the second name and the image list holds the first. The linked file stays
        // and its twin from the list is dropped.
        QTest::newRow("two UUID names: the linked one wins")
            << QStringLiteral("[b](%1)").arg(root() + "/" + uuidB) << QStringList{uuidA}
            << QStringList{uuidB};
        QTest::newRow("different pixels")
            << "" << QStringList{"chart.png", "other.png"} << QStringList{"chart.png", "other.png"};
    }

    void identicalImages() {
        QFETCH(QString, text);
        QFETCH(QStringList, images);
        QFETCH(QStringList, kept);
        // cwd stays empty, so the names are made absolute below; turnImages() shows that a
        // relative image gets no tile in that case.
        ReplyArtifactInput input;
        input.text = text;
        for (const QString& name : images)
            input.images << root() + "/" + name;
        QStringList expected;
        for (const QString& name : kept)
            expected << fileId(root() + "/" + name);
        QCOMPARE(tiles(input.artifacts()), expected);
    }

    void blocks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("symbol");
        // The line feed before the closing fence does not count as a line: "a\nb\nc\n" is 3 lines.
        // The next row adds a blank line and gets 4.
        QTest::newRow("three lines") << "```\na\nb\nc\n```"
                                     << "代码片段"
                                     << "3 行 · 回答片段"
                                     << "chevron.left.forwardslash.chevron.right";
        QTest::newRow("three lines and a line feed") << "```\na\nb\nc\n\n```"
                                                     << "代码片段"
                                                     << "4 行 · 回答片段"
                                                     << "chevron.left.forwardslash.chevron.right";
        // The header and the delimiter row are left out of the count, so four lines of Markdown
        // give 2 rows and 3 columns.
        QTest::newRow("table") << "| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |"
                               << "回答中的表格"
                               << "2 行 · 3 列"
                               << "tablecells";
    }

    void blocks() {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(QString, symbol);
        ReplyArtifactInput input;
        input.text = text;
        const QList<ReplyArtifact> list = input.artifacts();
        // A failed QCOMPARE returns from the test, so the reads of list[0] below cannot touch an
        // empty list.
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].title(), title);
        QCOMPARE(list[0].detail(), detail);
        QCOMPARE(list[0].symbol(), symbol);
        QCOMPARE(list[0].id(), "block-" + QString::number(list[0].block->id));
        QCOMPARE(list[0].kind(),
                 title == "代码片段" ? ReplyResource::Kind::Code : ReplyResource::Kind::Spreadsheet);
    }

    // A web link shows its host without the path, and a file link shows its name without the
    // folder. A bare absolute path counts as a file.
    void linkDetails() {
        ReplyArtifactInput input;
        input.text = QStringLiteral("[site](https://example.com/a/b) [file](/tmp/report.pdf)");
        const QList<ReplyArtifact> list = input.artifacts();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].detail(), "example.com");
        QCOMPARE(list[0].label(), "网页");
        QCOMPARE(list[1].detail(), "report.pdf");
        QCOMPARE(list[1].label(), "文档");
    }

    // The predicate passed to artifacts() returns true to stop the build. A stopped build gives an
    // empty list, not the tiles found so far.
    void cancelledBuildIsEmpty() {
        ReplyArtifactInput input;
        input.text = QStringLiteral("[a](/tmp/a.md)\n\n```\nx\n```");
        QVERIFY(input.artifacts([] { return true; }).isEmpty());
        // The counter answers false to checks 1 to 3 and true from the fourth on. The test
        // therefore depends on artifacts() asking at least four times for this input; with fewer
        // checks the list would come back filled.
        int checks = 0;
        QVERIFY(input.artifacts([&checks] { return ++checks > 3; }).isEmpty()); // during the final pass

        // The token is cancelled before the coroutine starts. waitFor() runs an event loop until
        // the coroutine has finished.
        auto cancellation = CodexCancelToken::create();
        cancellation->cancel();
        QVERIFY(QCoro::waitFor(ReplyBackground::artifacts(input, cancellation)).isEmpty());
        // The same input with a fresh token gives the link and the code block, which shows that
        // the empty results above come from cancelling.
        QCOMPARE(QCoro::waitFor(ReplyBackground::artifacts(input, CodexCancelToken::create())).size(), 2);
    }
};

QTEST_MAIN(TestReplyArtifacts)
#include "test_reply_artifacts.moc"
