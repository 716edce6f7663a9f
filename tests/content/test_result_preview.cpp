/*
 * Drives the preview of files, web links, whole answers and code changes, with fakes in place of
 * the window system and a local server in place of the web. A test hands an item to ResultPreview,
 * waits for loading to end and then reads what the preview exposes: an error, an info line, an
 * image, markdown or HTML. Loading and copying finish later on the event loop, so a result is
 * valid only after that wait. A new preview is made for each run, while the fakes, the server and
 * the temporary folder are shared by all of them. Copying an image is tested both directly through
 * PreviewImageCopy and through the preview with a fake clipboard.
 */
#include "content/PreviewImageCopy.h"
#include "content/ResultPreview.h"
#include "content/ResultPreviewPanel.h"
#include "fakes/FakePasteBoard.h"
#include "fakes/FakeRelayServer.h"
#include "fakes/FakeScreenModel.h"
#include "fakes/FakeWindowFocus.h"
#include "fakes/FakeWindowShape.h"
#include "fakes/FakeWindowTraits.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSignalSpy>
#include <QTest>

namespace {

// Test files live apart from the folder that TMPDIR points to, because downloads() expects that
// one to be empty at the end.
QString root() {
    return testsupport::testRoot() + QStringLiteral("/files");
}

// A file of the test's own, written now.
QUrl file(const QString& name, const QByteArray& bytes) {
    const QString path = root() + QLatin1Char('/') + name;
    // The name may contain a folder, as in doc/README.markdown, so the parent has to be created
    // first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    testsupport::writeAll(path, bytes);
    return QUrl::fromLocalFile(path);
}

// Encodes a picture of one colour, which keeps the file small even for many pixels. Tests can thus
// pass a limit on pixels without coming near one on bytes. The format needs a Qt plugin that can
// write it.
QByteArray imageBytes(QSize size, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

const QByteArray kSvg = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
                        "<rect width='40' height='20' fill='red'/></svg>";

// Fills in a resource by hand, without make, so that the kind can disagree with the disk: a folder
// that is now a file, or a text that does not exist yet.
ReplyResource resourceOf(const QUrl& url, ReplyResource::Kind kind) {
    ReplyResource resource;
    resource.url = url;
    resource.title = QFileInfo(url.path()).fileName();
    resource.kind = kind;
    return resource;
}

// The optional is dereferenced without a check, so the URL must be one that make accepts.
ReplyResource local(const QUrl& url, bool image = false) {
    return *ReplyResource::make(url, QString(), QString(), image);
}

// An artifact made of a code block alone: it has neither a resource nor a change, and so no file
// behind it.
ReplyArtifact blockArtifact(const QString& code) {
    ReplyMarkdown::Block block;
    block.text = {ReplyRun::plain(code)};
    block.code = true;
    ReplyArtifact artifact;
    artifact.block = block;
    return artifact;
}

// The counts of added and removed lines are fixed and do not follow the diff passed in. The path
// need not exist, since make accepts missing files.
ReplyArtifact changeArtifact(const QString& diff, bool truncated) {
    CodexArtifactChange change;
    change.path = QStringLiteral("/w/a.c");
    change.kind = QStringLiteral("update");
    change.diff = diff;
    change.truncated = truncated;
    change.added = 1;
    change.removed = 2;
    ReplyArtifact artifact;
    artifact.resource = ReplyResource::make(QUrl::fromLocalFile(change.path), QString(), QString(), false);
    artifact.change = change;
    return artifact;
}

// Joins the runs of the first block. value(0) gives an empty block when there are none, so a
// missing text shows up as a failed comparison and not as an access out of range.
QString blockText(const ReplyMarkdown& markdown) {
    QString text;
    for (const ReplyRun& run : markdown.blocks.value(0).text)
        text += run.text;
    return text;
}

// Counts the moves and resizes a widget receives.
class GeometryCount : public QObject {
public:
    int count = 0;

protected:
    // Returning false lets the event continue to the widget, so counting does not change how the
    // panel behaves.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            ++count;
        return false;
    }
};

} // namespace

class TestResultPreview : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        const QString tmp = testsupport::testRoot() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(tmp));
        // Set before the first preview exists, so its downloads land in a folder of the test's own
        // that downloads() can list afterwards.
        qputenv("TMPDIR", QFile::encodeName(tmp));
        QVERIFY(m_server.listen());
    }

    // Qt Test calls this before every test and again before every row of a table, so no row sees
    // what an earlier one left in the preview.
    void init() {
        m_preview = std::make_unique<ResultPreview>(m_traits, m_shape, m_focus, m_screens, m_timeouts);
    }
    void cleanup() { m_preview.reset(); }

    // Once the panel has been placed, asking for its position again with nothing changed must not
    // send it any move or resize.
    void positionSetsTheFrameOnce() {
        m_preview->updateArtifacts({blockArtifact(QStringLiteral("x"))}, QStringLiteral("o"));
        ResultPreviewPanel* panel = m_preview->panel();
        QVERIFY(panel && panel->isVisible());
        QVERIFY(m_traits.prepared.contains(panel));
        QVERIFY(!m_focus.focused); // the list alone never takes focus
        const QRect placed = panel->geometry();
        QVERIFY(placed.width() == 220);
        // The filter is installed after the first placement, so that one is not counted. The two
        // calls below must add nothing.
        GeometryCount moves;
        panel->installEventFilter(&moves);
        m_preview->position();
        m_preview->position();
        QCOMPARE(moves.count, 0);
        QCOMPARE(panel->geometry(), placed);
    }

    // The image column is used twice: it is the flag passed to make, and it tells whether a
    // picture must be there at the end.
    void localItems_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("image");
        QTest::addColumn<QString>("error"); // empty: shown
        QTest::addColumn<QString>("info");  // "$SIZE" stands for the file's size

        // Text is limited to 1,048,576 bytes, and the limit itself still passes. With one byte
        // more, both sizes would round to 1 MB, so the message gives exact counts.
        const QByteArray mib(1024 * 1024, 'a');
        QTest::newRow("1 MiB of text") << "a.txt" << mib << false << ""
                                       << "$SIZE";
        QTest::newRow("1 MiB + 1 of text")
            << "b.txt" << mib + 'a' << false
            << "文件大小 1,048,577 字节，超过预览上限 1,048,576 字节，请用默认应用打开。"
            << "$SIZE";
        // The bytes FF and FE cannot occur in UTF-8. A page with them is refused with a hint to
        // use the browser, while text in the next row gets a message of its own.
        QTest::newRow("page not UTF-8")
            << "p.html" << QByteArray("<p>\xff\xfe</p>") << false << "此网页无法生成预览，请在浏览器中打开。"
            << "$SIZE";
        // C3 starts a character of two bytes, but the file ends there. Even a sequence cut off at
        // the very end has to count as invalid.
        QTest::newRow("text not UTF-8")
            << "t.txt" << QByteArray("a\xc3") << false << "此文件不是 UTF-8 文本，请回原会话查看。"
            << "$SIZE";
        // A page shows a fixed note in place of its size.
        QTest::newRow("page") << "q.html" << QByteArray("<p>中</p>") << false << ""
                              << "静态网页预览 · 完整交互请在浏览器打开";
        QTest::newRow("svg") << "v.svg" << kSvg << true << ""
                             << "SVG 矢量图 · $SIZE";
        // Opened, an SVG may hold inline images (a card's thumbnail may not), up to a budget across them all.
        const auto inlined = [](QSize size, int count) {
            // The picture is drawn at 4 × 4 whatever its real size, so the size argument changes
            // the cost of decoding but not the look of the drawing.
            const QByteArray image = "<image width='4' height='4' xlink:href='data:image/png;base64," +
                                     imageBytes(size, "png").toBase64() + "'/>";
            return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                   "width='40' height='20'>" +
                   image.repeated(count) + "</svg>";
        };
        QTest::newRow("svg with an inline image") << "w.svg" << inlined(QSize(30, 20), 1) << true << ""
                                                  << "SVG 矢量图 · $SIZE";
        // Two pictures of 3000 × 3000 come to 18,000,000 pixels once decoded, although their PNG
        // data is small. The message is the same one a damaged image gets.
        QTest::newRow("svg with inline images past the budget")
            << "u.svg" << inlined(QSize(3000, 3000), 2) << true
            << "此图片格式暂不支持或文件已损坏，请用默认应用打开。"
            << "$SIZE";
        QTest::newRow("png") << "i.png" << imageBytes(QSize(30, 20), "png") << true << ""
                             << "30 × 20 · $SIZE";
        // The picture must still appear; just its pixel size is unknown, so question marks stand
        // in the info line.
        QTest::newRow("no pixel size") << "n.icns" << imageBytes(QSize(16, 16), "icns") << true << ""
                                       << "? × ? · $SIZE";
        // A PNG whose header declares 8000 × 6000 (its one row of data is never reached): refused for its size,
        // and said so.
        const auto declared = [](quint32 width, quint32 height) {
            // A PNG starts with 8 bytes of signature and 4 of length. The chunk type follows at
            // 12, the width at 16, the height at 20 and the checksum at 29.
            QByteArray png = imageBytes(QSize(1, 1), "png");
            // Both numbers are stored with the highest byte first. For 8000, which is 0x1F40, the
            // four bytes become 00 00 1F 40.
            for (int i = 0; i < 4; ++i) {
                png[16 + i] = char(width >> (24 - 8 * i));
                png[20 + i] = char(height >> (24 - 8 * i));
            }
            quint32 crc = 0xffffffff; // over the IHDR chunk's type and data
            // The checksum covers bytes 12 to 28: four of type and thirteen of data. The length
            // before them is left out, as the PNG format requires.
            for (int i = 12; i < 29; ++i) {
                crc ^= quint8(png[i]);
                for (int bit = 0; bit < 8; ++bit)
                    crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
            }
            // The final inversion belongs to the CRC that PNG uses. With a stale checksum the
            // decoder could reject the header as damaged, and the message about too many pixels
            // would not be reached.
            crc = ~crc;
            for (int i = 0; i < 4; ++i)
                png[29 + i] = char(crc >> (24 - 8 * i));
            return png;
        };
        // 8000 × 6000 is 48,000,000 pixels, hence 48 million against the limit of 32.
        QTest::newRow("past the pixel bound")
            << "big.png" << declared(8000, 6000) << true
            << "图片为 8000 × 6000（约 48 百万像素），超过预览上限 32 百万像素，请用默认应用打开。"
            << "$SIZE";
        QTest::newRow("broken image") << "x.png" << QByteArray("not an image") << true
                                      << "此图片格式暂不支持或文件已损坏，请用默认应用打开。"
                                      << "$SIZE";
        // Four bytes are no complete PDF, yet no error is expected: the info line with the size is
        // all that is checked for a document.
        QTest::newRow("document") << "d.pdf" << QByteArray("%PDF") << false << ""
                                  << "$SIZE";
    }

    // Writes the file, shows it and compares the outcome with the row. The info line is checked
    // for refused files too, since it stays next to the error.
    void localItems() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, image);
        QFETCH(QString, error);
        QFETCH(QString, info);
        const QUrl url = file(name, bytes);
        m_preview->show(local(url, image));
        // The loading state has to be set before show() returns. Otherwise the wait below could
        // end before the load had begun.
        QVERIFY(m_preview->loading());
        QCOMPARE(m_focus.focused.data(), static_cast<QWidget*>(m_preview->panel())); // an item takes focus
        // Decoding an SVG's inline images up to the budget takes seconds under a sanitizer on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(!m_preview->loading(), 60000);
        QCOMPARE(m_preview->error().value_or(QString()), error);
        QCOMPARE(m_preview->info(),
                 QString(info).replace(QStringLiteral("$SIZE"), L10n::bytes(bytes.size())));
        if (!error.isEmpty())
            return;
        QCOMPARE(!m_preview->image().isNull(), image);
        QCOMPARE(m_preview->imageURL().has_value(), image);
    }

    void markdownFileResolvesAgainstItsFolder() {
        const QUrl url = file(QStringLiteral("doc/README.markdown"), "# Title\n\nSee [guide](guide/a.md).\n");
        m_preview->show(local(url));
        QTRY_VERIFY(!m_preview->loading());
        QVERIFY(m_preview->markdown());
        // The link guide/a.md must become doc/guide/a.md under the test root, and not a path below
        // the folder the process runs in. The target does not exist, which does not stop it from
        // being listed.
        const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
        QCOMPARE(m_preview->markdownCwd(), folder);
        QCOMPARE(m_preview->markdown()->resources.value(0).url,
                 QUrl::fromLocalFile(folder + QStringLiteral("/guide/a.md")));
    }

    void wholeAnswer() {
        // An answer is already in memory, so loading stays false while its text is parsed. The
        // test therefore waits for the markdown itself and not for loading to end.
        m_preview->showMarkdown(QStringLiteral("# Done\n\nSee [notes](docs/n.md)."), QStringLiteral("/w"));
        QCOMPARE(m_preview->resource()->title, QStringLiteral("完整回答"));
        QVERIFY(!m_preview->loading());
        QTRY_VERIFY(m_preview->markdown());
        QCOMPARE(m_preview->markdownCwd(), QStringLiteral("/w"));
        QCOMPARE(m_preview->markdown()->resources.value(0).url,
                 QUrl::fromLocalFile(QStringLiteral("/w/docs/n.md")));
        // Replaced before its parse ends: the answer never shows.
        m_preview->showMarkdown(QStringLiteral("first"), QString());
        m_preview->showArtifact(blockArtifact(QStringLiteral("second")));
        QTRY_VERIFY(m_preview->markdown());
        QCOMPARE(blockText(*m_preview->markdown()), QStringLiteral("second"));
    }

    void textAndCodeShowVerbatim_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("txt") << "v.txt";
        QTest::newRow("py") << "v.py";
    }

    void textAndCodeShowVerbatim() {
        QFETCH(QString, name);
        // The text is full of markdown on purpose. If it were parsed, the marks would vanish from
        // the block or split it, and the comparison with the original bytes would fail.
        const QByteArray text = "# not a heading\n*not emphasis* [x](y)\n";
        m_preview->show(local(file(name, text)));
        QTRY_VERIFY(!m_preview->loading());
        QVERIFY(m_preview->markdown());
        // The whole file becomes one plain block, line breaks included. The working folder stays
        // empty because no links are resolved.
        QCOMPARE(m_preview->markdown()->blocks.size(), 1);
        QCOMPARE(blockText(*m_preview->markdown()), QString::fromUtf8(text));
        QVERIFY(!m_preview->markdown()->blocks.first().code);
        QCOMPARE(m_preview->markdownCwd(), QString());
    }

    void folders_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("error");
        QTest::newRow("folder") << true << true << "";
        QTest::newRow("now a file") << true << false << "文件夹已移动或不存在，请回原会话确认路径。";
        QTest::newRow("vanished") << false << false << "预览读取失败、超时或超过大小限制，请回原会话查看。";
    }

    // The resource always claims to be a folder, and the row decides what is really there. A file
    // in its place and nothing at all lead to different messages.
    void folders() {
        QFETCH(bool, exists);
        QFETCH(bool, isFolder);
        QFETCH(QString, error);
        // The row's name is part of the path, so the rows do not find each other's leftovers.
        const QString path = root() + QStringLiteral("/folder-") + QTest::currentDataTag();
        // The last row passes both branches and creates nothing.
        if (isFolder)
            QVERIFY(QDir().mkpath(path));
        else if (exists)
            file(QStringLiteral("folder-") + QTest::currentDataTag(), "x");
        m_preview->show(resourceOf(QUrl::fromLocalFile(path), ReplyResource::Kind::Folder));
        QTRY_VERIFY(!m_preview->loading());
        QCOMPARE(m_preview->error().value_or(QString()), error);
        if (error.isEmpty()) {
            QCOMPARE(m_preview->file(), std::optional<QUrl>(QUrl::fromLocalFile(path)));
            QCOMPARE(m_preview->info(), QStringLiteral("文件夹"));
        }
    }

    // Showing the same resource again does nothing while its content stands, but loads it anew
    // after an error.
    void sameResourceTwice() {
        const QUrl url = file(QStringLiteral("same.txt"), "same");
        m_preview->show(local(url));
        QTRY_VERIFY(!m_preview->loading());
        // Hides the panel without closing the preview, so that a second show() with any effect
        // would be noticed.
        m_preview->panel()->orderOut();
        m_preview->show(local(url));
        QVERIFY(!m_preview->loading());
        QVERIFY(!m_preview->panel()->isVisible()); // not even brought forward

        // make is bypassed here, and the missing file fails to load. Once it has been written, an
        // equal resource must start a new load and clear the error.
        const QUrl missing = QUrl::fromLocalFile(root() + QStringLiteral("/later.txt"));
        m_preview->show(resourceOf(missing, ReplyResource::Kind::Text));
        QTRY_VERIFY(!m_preview->loading());
        QVERIFY(m_preview->error());
        file(QStringLiteral("later.txt"), "now here");
        m_preview->show(resourceOf(missing, ReplyResource::Kind::Text));
        QVERIFY(m_preview->loading());
        QTRY_VERIFY(!m_preview->loading());
        QCOMPARE(m_preview->error(), std::nullopt);
        QCOMPARE(blockText(*m_preview->markdown()), QStringLiteral("now here"));
    }

    // A load that has been replaced may still finish, but it must not change what is shown now.
    void staleLoadsWriteNothing() {
        const QUrl image = file(QStringLiteral("stale.png"), imageBytes(QSize(1600, 1200), "png"));
        const QUrl text = file(QStringLiteral("fresh.txt"), "fresh");
        m_preview->show(local(image, true));
        m_preview->show(local(text));
        // The spies start after both calls, so they record just what arrives from the running
        // loads. A late result from the first image would raise the counts checked at the end.
        QSignalSpy images(m_preview.get(), &ResultPreview::imageChanged);
        QSignalSpy errors(m_preview.get(), &ResultPreview::errorChanged);
        QTRY_VERIFY(!m_preview->loading());
        QCOMPARE(m_preview->resource(), std::optional<ReplyResource>(local(text)));
        QCOMPARE(blockText(*m_preview->markdown()), QStringLiteral("fresh"));
        // The same image again: once its load ends, the first decode (queued before it) has ended too, and
        // only this one's image was written.
        m_preview->show(local(image, true));
        QTRY_VERIFY(!m_preview->loading());
        // One signal belongs to the second load of the image. Two would mean that the replaced
        // decode had written its result as well.
        QCOMPARE(images.count(), 1);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(m_preview->image().size(), QSize(1600, 1200));
    }

    // Follows the list of artifacts as its owner stays the same or changes. The owner string
    // decides whether an item on show survives an update.
    void artifactOwners() {
        const QUrl text = file(QStringLiteral("owned.txt"), "owned");
        const QList<ReplyArtifact> first = {blockArtifact(QStringLiteral("a"))};
        const QList<ReplyArtifact> second = {blockArtifact(QStringLiteral("b"))};
        m_preview->updateArtifacts(first, QStringLiteral("o1"));
        m_preview->show(local(text));
        QTRY_VERIFY(!m_preview->loading());

        // Same owner, empty list, a resource shown: the panel stays with the item.
        m_preview->updateArtifacts({}, QStringLiteral("o1"));
        QVERIFY(m_preview->panel());
        QVERIFY(m_preview->resource());
        // A refilled list from the same owner leaves the open item alone, just as the empty one
        // did.
        m_preview->updateArtifacts(first, QStringLiteral("o1"));
        QVERIFY(m_preview->resource());

        // Another owner drops whatever was shown.
        m_preview->updateArtifacts(second, QStringLiteral("o2"));
        QCOMPARE(m_preview->artifactOwner(), QStringLiteral("o2"));
        QCOMPARE(m_preview->artifacts(), second);
        QCOMPARE(m_preview->resource(), std::nullopt);
        QVERIFY(m_preview->panel() && m_preview->panel()->isVisible());

        // Same owner, empty list, nothing shown: the panel closes, the owner stays.
        m_preview->updateArtifacts({}, QStringLiteral("o2"));
        QVERIFY(!m_preview->panel());
        QCOMPARE(m_preview->artifactOwner(), QStringLiteral("o2"));
    }

    // close(false) keeps the list, so restoreArtifacts can bring the panel back, while close(true)
    // drops it and leaves nothing to restore. The item that was open does not return: the restored
    // panel shows the list alone.
    void closeThenRestore() {
        const QList<ReplyArtifact> list = {blockArtifact(QStringLiteral("a"))};
        m_preview->updateArtifacts(list, QStringLiteral("o"));
        m_preview->showArtifact(list.first());
        QVERIFY(m_preview->resource());
        m_preview->close(false);
        QVERIFY(!m_preview->panel());
        m_preview->restoreArtifacts();
        QVERIFY(m_preview->panel() && m_preview->panel()->isVisible());
        QCOMPARE(m_preview->artifacts(), list);
        QCOMPARE(m_preview->resource(), std::nullopt);
        QVERIFY(m_preview->showsArtifactList());

        m_preview->close(true);
        m_preview->restoreArtifacts();
        QVERIFY(!m_preview->panel());
    }

    void diffs_data() {
        QTest::addColumn<QString>("diff");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("infoEnd");
        // An empty diff is replaced by a sentence saying so, which keeps the preview from looking
        // blank.
        QTest::newRow("empty") << "" << false << "此变更没有可读取的差异正文。"
                               << " · 本轮已应用的差异";
        QTest::newRow("truncated") << "@@ -1 +1 @@\n-a\n+b" << true << "@@ -1 +1 @@\n-a\n+b"
                                   << " · 差异过长，预览已截断";
    }

    // The diff comes with the artifact, so it is shown at once without a loading phase. Just the
    // end of the info line is compared, as that is the part that depends on truncation.
    void diffs() {
        QFETCH(QString, diff);
        QFETCH(bool, truncated);
        QFETCH(QString, text);
        QFETCH(QString, infoEnd);
        const ReplyArtifact artifact = changeArtifact(diff, truncated);
        m_preview->showArtifact(artifact);
        QVERIFY(!m_preview->loading());
        QCOMPARE(blockText(*m_preview->markdown()), text);
        QVERIFY(m_preview->markdown()->blocks.first().code);
        QVERIFY(m_preview->info().endsWith(infoEnd));
        QCOMPARE(m_preview->selectedArtifact(), std::optional<ReplyArtifact>(artifact));
        QCOMPARE(m_preview->resource(), artifact.resource);
    }

    void copyData_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QSize>("size");
        const QByteArray png = imageBytes(QSize(30, 20), "png");
        QTest::newRow("png") << "c.png" << png << "" << QSize(30, 20);
        QTest::newRow("jpeg") << "c.jpg" << imageBytes(QSize(30, 20), "jpg") << "" << QSize(30, 20);
        // The file measures 40 × 20, but the copy is 8 × 4: for an SVG the picture already on
        // screen is copied and the file is not drawn again.
        QTest::newRow("svg: the shown thumbnail") << "c.svg" << kSvg << "" << QSize(8, 4);
        // 5000 × 4000 is 20,000,000 pixels, which is below the preview's limit of 32 million.
        // Copying has a lower limit of its own, so an image can be shown and still be too large to
        // copy.
        QTest::newRow("20 million pixels")
            << "big.png" << imageBytes(QSize(5000, 4000), "png") << "图片过大，请打开原文件" << QSize();
        QTest::newRow("not an image") << "c.gif" << QByteArray("GIF8") << "复制失败" << QSize();
    }

    void copyData() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QFETCH(QSize, size);
        const QUrl url = file(name, bytes);
        // At 8 × 4 the shown picture differs in size from the files, so the size of the copy tells
        // which of the two it was made from.
        QImage shown(8, 4, QImage::Format_ARGB32);
        shown.fill(Qt::red);
        const PreviewResult<PreviewImageCopy> copy = PreviewImageCopy::make(url, shown);
        if (!error.isEmpty()) {
            QVERIFY(!copy);
            QCOMPARE(copy.error().message, error);
            return;
        }
        QVERIFY(copy);
        // A PNG file goes to the clipboard byte for byte instead of being encoded again.
        if (name.endsWith(QLatin1String(".png")))
            QCOMPARE(copy->png, bytes);
        // Both forms offered to the clipboard must have the same pixel size, since the receiving
        // program chooses which one to take.
        for (const QByteArray& data : {copy->tiff, copy->png}) {
            QBuffer buffer;
            buffer.setData(data);
            QImageReader reader(&buffer);
            QCOMPARE(reader.size(), size);
        }
        QCOMPARE(QImage::fromData(copy->tiff, "tiff").size(), size);
    }

    // Walks through the states of a copy: nothing to copy, running, done, clipboard changed, and
    // item replaced. The count of images on the board shows that just one of these attempts wrote
    // anything.
    void copyImage() {
        const QUrl url = file(QStringLiteral("copy.png"), imageBytes(QSize(30, 20), "png"));
        FakePasteBoard board;
        m_preview->copyImage(board);
        QCOMPARE(m_preview->copyStatusText(), tx("复制失败")); // nothing shown

        m_preview->show(local(url, true));
        QTRY_VERIFY(!m_preview->loading());
        m_preview->copyImage(board);
        QVERIFY(m_preview->copying());
        QCOMPARE(m_preview->copyStatusText(), tx("正在复制…"));
        m_preview->copyImage(board); // ignored while one runs
        QTRY_VERIFY(!m_preview->copying());
        QCOMPARE(m_preview->copyStatusText(), tx("已复制"));
        QCOMPARE(board.images, 1);
        QCOMPARE(board.png, testsupport::readAll(url.toLocalFile()));

        // Someone else copied in the meantime: the clipboard is left alone.
        m_preview->copyImage(board);
        // Raises the clipboard's change count between start and end of the copy. The preview must
        // notice the difference before writing, or it would overwrite what someone else had just
        // copied.
        ++board.changes;
        QTRY_VERIFY(!m_preview->copying());
        QCOMPARE(m_preview->copyStatusText(), tx("剪贴板已变化，请重试"));
        QCOMPARE(board.images, 1);

        // Another item while a copy runs: the copy ends without writing.
        m_preview->copyImage(board);
        // The status must end up empty as well, so no message about the old image appears beside
        // the new item.
        m_preview->showArtifact(blockArtifact(QStringLiteral("x")));
        QTRY_VERIFY(!m_preview->copying());
        QCOMPARE(m_preview->copyStatusText(), LocalizedText());
        QCOMPARE(board.images, 1);
    }

    void downloads() {
        // 2 MiB is 2,097,152 bytes, which reads as 2.1 MB in the message below.
        FakeRelayServer::Response code(200, QByteArray(2 * 1024 * 1024, 'c'));
        code.contentType = "text/x-python";
        m_server.on("GET", "/big.py", code);
        FakeRelayServer::Response page(200, "<p>ok</p>");
        page.contentType = "text/html";
        m_server.on("GET", "/page", page);

        // Within the 4 MiB download cap, over the 1 MiB text cap.
        m_preview->show(
            *ReplyResource::make(QUrl(m_server.endpoint() + "/big.py"), QString(), QString(), false));
        QTRY_VERIFY(!m_preview->loading());
        QCOMPARE(m_preview->error(), std::optional<QString>(QStringLiteral(
                                         "文件大小 2.1 MB，超过预览上限 1 MB，请用默认应用打开。")));
        // A file refused for its size still keeps its download folder. Mode 0700 limits that
        // folder to the user who owns it.
        const std::optional<QString> first = m_preview->temporaryDirectory();
        QVERIFY(first && QFileInfo(*first).isDir());
        QCOMPARE(testsupport::modeOf(*first) & 0777, 0700);

        m_preview->show(
            *ReplyResource::make(QUrl(m_server.endpoint() + "/page"), QString(), QString(), false));
        QTRY_VERIFY(!m_preview->loading());
        QCOMPARE(m_preview->html(), std::optional<QString>(QStringLiteral("<p>ok</p>")));
        // The old folder is removed in the background, so the test has to wait for it to go.
        QTRY_VERIFY(!QFileInfo::exists(*first)); // the next clear removed it
        const QString second = *m_preview->temporaryDirectory();
        // The address /page has no ending; the saved file still gets .html, in line with the
        // content type the server sent.
        QVERIFY(QFileInfo(second + QStringLiteral("/page.html")).isFile());

        // This also removes the folder of the item still on show. Afterwards the temporary folder
        // must be empty, so neither download leaves anything behind.
        m_preview->waitForRemovals(); // the app's exit
        QVERIFY(!QFileInfo::exists(second));
        QCOMPARE(testsupport::listing(qEnvironmentVariable("TMPDIR")), QStringList());
    }

private:
    FakeWindowTraits m_traits;
    FakeWindowShape m_shape;
    FakeWindowFocus m_focus;
    // One screen of 1440 × 900. The second rectangle starts 25 pixels down and is 875 high, which
    // leaves a strip free at the top.
    FakeScreenModel m_screens{{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875), QStringLiteral("d1")}}};
    ResultPreview::Timeouts m_timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(10'000)};
    FakeRelayServer m_server;
    // Declared last, so it would be destroyed before the fakes it was built with.
    std::unique_ptr<ResultPreview> m_preview;
};

// The panel is a widget and the tests decode images, so they need a full application object and
// not just a core one.
QTEST_MAIN(TestResultPreview)
#include "test_result_preview.moc"
