/*
 * Checks how a link in an answer becomes a resource, or is refused, and how local files are
 * measured and read under a byte limit. The table in rules_data feeds rules(), which parses a
 * link, passes it to ReplyResource::make and compares the identity, title and kind that come back.
 * The remaining tests write small or special files under the test folder and pass them to
 * localSize and localBytes with limits on either side of their length. The interface language is
 * shared by the whole process, so a test that changes it sets Simplified Chinese again for the
 * Chinese texts compared later.
 */
#include "content/ReplyResource.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

namespace {

// "$ROOT" in a case stands for the test's temporary folder.
QString rooted(QString text) {
    return text.replace(QStringLiteral("$ROOT"), testsupport::testRoot());
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table, and the slot of the same name then runs once per row.
class TestReplyResource : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Must come before the tests that compare error messages, since those texts follow the
        // interface language.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        // mkpath creates x.png as a folder, in spite of its name. Two rows rely on this: one needs
        // a folder that looks like an image, the other needs shots to exist while missing.png does
        // not.
        QVERIFY(QDir().mkpath(testsupport::testRoot() + QStringLiteral("/shots/x.png")));
    }

    // In the rows with an empty id the last two columns are empty as well, because rules() returns
    // before it reads them. Kinds are written as raw values, which are Chinese strings.
    void rules_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<bool>("image");
        QTest::addColumn<QString>("id"); // empty: refused
        QTest::addColumn<QString>("shownTitle");
        QTest::addColumn<QString>("kind");

        // The trailing ":12:5" is a position in the file and is cut off before the rest is joined
        // to the working folder: /work/p plus src/app.rb. The colon comes after a slash here, so
        // the URL parser does not take the front part for a scheme.
        QTest::newRow("relative, line and column") << "src/app.rb:12:5"
                                                   << "app.rb"
                                                   << "/work/p" << false << "file:///work/p/src/app.rb"
                                                   << "app.rb"
                                                   << "代码";
        QTest::newRow("localhost, line") << "file://localhost/tmp/a.md:3"
                                         << ""
                                         << "" << false << "file:///tmp/a.md"
                                         << "a.md"
                                         << "文本";
        // The same link as the row above except for its host. Dropping that host too would open a
        // local file that merely has the same path.
        QTest::newRow("another host") << "file://build-host/tmp/a.md:3"
                                      << ""
                                      << "" << false << ""
                                      << ""
                                      << "";
        QTest::newRow("relative, no cwd") << "docs/a.md"
                                          << ""
                                          << "" << false << ""
                                          << ""
                                          << "";
        // Joining these two would give work/p/docs/a.md, which is still relative and would depend
        // on where the process happens to run.
        QTest::newRow("relative, relative cwd") << "docs/a.md"
                                                << ""
                                                << "work/p" << false << ""
                                                << ""
                                                << "";
        // An absolute path needs no working folder, so an unusable one does no harm. Compare the
        // row above, where the same folder leads to a refusal.
        QTest::newRow("absolute, relative cwd") << "/tmp/notes.txt"
                                                << ""
                                                << "work/p" << false << "file:///tmp/notes.txt"
                                                << "notes.txt"
                                                << "文本";
        // The joined path /tmp/a/../b/./c.md is reduced to /tmp/b/c.md, so different spellings of
        // one file share an identity.
        QTest::newRow("dot segments") << "../b/./c.md"
                                      << ""
                                      << "/tmp/a" << false << "file:///tmp/b/c.md"
                                      << "c.md"
                                      << "文本";
        // A scheme may contain letters, digits and dots, so "app.rb" before the colon parses as
        // one and "12" as its path. A slash ahead of the colon, as in the first row, prevents
        // this.
        QTest::newRow("a bare name and a line reads as a scheme") << "app.rb:12"
                                                                  << ""
                                                                  << "/work" << false << ""
                                                                  << ""
                                                                  << "";
        // This row and the two after it are well-formed URLs whose scheme is not one that make
        // accepts. The refusal does not depend on a host: mailto has none, ftp has one.
        QTest::newRow("ftp") << "ftp://example.com/a.zip"
                             << ""
                             << "" << false << ""
                             << ""
                             << "";
        QTest::newRow("mailto") << "mailto:a@example.com"
                                << ""
                                << "" << false << ""
                                << ""
                                << "";
        QTest::newRow("codex") << "codex://threads/abc"
                               << ""
                               << "" << false << ""
                               << ""
                               << "";
        // A user name alone is enough for refusal; the next row adds a password and ends the same
        // way.
        QTest::newRow("user name") << "https://ann@example.com/a"
                                   << ""
                                   << "" << false << ""
                                   << ""
                                   << "";
        QTest::newRow("user name and password") << "https://ann:pw@example.com/a"
                                                << ""
                                                << "" << false << ""
                                                << ""
                                                << "";
        // The three slashes leave the host empty, so there is a path but no server to ask for it.
        QTest::newRow("web, no host") << "https:///a/b"
                                      << ""
                                      << "" << false << ""
                                      << ""
                                      << "";
        // QUrl keeps %0A encoded, so looking for a line feed in the link as written would miss it.
        // The check has to see the decoded text, for web links and, in the next row, for file
        // paths.
        QTest::newRow("encoded line feed, web") << "https://example.com/a%0Ab"
                                                << ""
                                                << "" << false << ""
                                                << ""
                                                << "";
        QTest::newRow("encoded line feed, file") << "/tmp/a%0Ab.md"
                                                 << ""
                                                 << "" << false << ""
                                                 << ""
                                                 << "";
        // The three bytes E2 80 8D decode to U+200D, which is invisible: the name would look like
        // ab.md while being a different file.
        QTest::newRow("encoded zero-width joiner") << "/tmp/a%E2%80%8Db.md"
                                                   << ""
                                                   << "" << false << ""
                                                   << ""
                                                   << "";
        // With no path there is no last segment to use as a title, so the host takes its place.
        // The identity gains no trailing slash.
        QTest::newRow("scheme and host only") << "https://example.com"
                                              << ""
                                              << "" << false << "https://example.com"
                                              << "example.com"
                                              << "网页";
        // A web address ending in .php answers with a page, so its kind is a web page, while the
        // local file in the next row is source code. This row also shows that a given title wins
        // over the file name.
        QTest::newRow("web PHP page") << "https://example.com/index.php"
                                      << "站点"
                                      << "" << false << "https://example.com/index.php"
                                      << "站点"
                                      << "网页";
        QTest::newRow("local PHP file") << "/srv/index.php"
                                        << ""
                                        << "" << false << "file:///srv/index.php"
                                        << "index.php"
                                        << "代码";
        // Being on the web does not by itself make a link a page: the ending .pdf still decides
        // the kind here.
        QTest::newRow("web PDF") << "https://example.com/r/report.pdf"
                                 << ""
                                 << "" << false << "https://example.com/r/report.pdf"
                                 << "report.pdf"
                                 << "文档";
        // The ending is matched without regard to case, but the identity and the title keep the
        // capitals, since paths can be case sensitive.
        QTest::newRow("CSV in capitals") << "/data/SALES.CSV"
                                         << ""
                                         << "" << false << "file:///data/SALES.CSV"
                                         << "SALES.CSV"
                                         << "表格";
        QTest::newRow("log") << "/var/tmp/run.log"
                             << ""
                             << "" << false << "file:///var/tmp/run.log"
                             << "run.log"
                             << "文本";
        // An ending that is not recognised gives the general file kind instead of a refusal. The
        // next row, with no ending at all, gets the same.
        QTest::newRow("unknown extension") << "/tmp/a.zzqxv"
                                           << ""
                                           << "" << false << "file:///tmp/a.zzqxv"
                                           << "a.zzqxv"
                                           << "文件";
        QTest::newRow("no extension") << "/tmp/Makefile"
                                      << ""
                                      << "" << false << "file:///tmp/Makefile"
                                      << "Makefile"
                                      << "文件";
        // The ending .ts is also used for MPEG transport streams, so a lookup by media type alone
        // could answer video.
        QTest::newRow("TypeScript is code, not video") << "/work/p/src/main.ts"
                                                       << ""
                                                       << "" << false << "file:///work/p/src/main.ts"
                                                       << "main.ts"
                                                       << "代码";
        QTest::newRow("video") << "/tmp/clip.mp4"
                               << ""
                               << "" << false << "file:///tmp/clip.mp4"
                               << "clip.mp4"
                               << "视频";
        QTest::newRow("audio") << "/tmp/voice.mp3"
                               << ""
                               << "" << false << "file:///tmp/voice.mp3"
                               << "voice.mp3"
                               << "音频";
        QTest::newRow("SVG") << "/tmp/logo.svg"
                             << ""
                             << "" << false << "file:///tmp/logo.svg"
                             << "logo.svg"
                             << "图片";
        QTest::newRow("local HTML") << "/tmp/chart.html"
                                    << ""
                                    << "" << false << "file:///tmp/chart.html"
                                    << "chart.html"
                                    << "网页";
        QTest::newRow("web TOML is text") << "https://example.com/pyproject.toml"
                                          << ""
                                          << "" << false << "https://example.com/pyproject.toml"
                                          << "pyproject.toml"
                                          << "文本";
        QTest::newRow("3D model") << "/tmp/part.stl"
                                  << ""
                                  << "" << false << "file:///tmp/part.stl"
                                  << "part.stl"
                                  << "3D 模型";
        // The kind is an archive although the name has two endings, and the title keeps both.
        QTest::newRow("archive") << "/tmp/out.tar.gz"
                                 << ""
                                 << "" << false << "file:///tmp/out.tar.gz"
                                 << "out.tar.gz"
                                 << "压缩包";
        // What is on disk comes first: x.png is a folder, so neither its ending nor the image flag
        // makes it an image.
        QTest::newRow("folder named x.png, image") << "$ROOT/shots/x.png"
                                                   << ""
                                                   << "" << true << "file://$ROOT/shots/x.png"
                                                   << "x.png"
                                                   << "文件夹";
        // The file need not exist for a resource to be made. With nothing on disk to look at, the
        // ending decides the kind.
        QTest::newRow("missing PNG") << "$ROOT/shots/missing.png"
                                     << ""
                                     << "" << false << "file://$ROOT/shots/missing.png"
                                     << "missing.png"
                                     << "图片";
        // The image flag outranks the ending, so a.md counts as an image. Together with the folder
        // row this fixes the order: folder on disk, then flag, then ending.
        QTest::newRow("image flag on a text file") << "/tmp/a.md"
                                                   << ""
                                                   << "" << true << "file:///tmp/a.md"
                                                   << "a.md"
                                                   << "图片";
        // U+FFFC is the character that stands in text for an embedded object. A title made up of
        // nothing else shows no words, so it counts as empty and the file name is used.
        QTest::newRow("title of object-replacement characters") << "/tmp/plot.png"
                                                                << "\uFFFC\uFFFC"
                                                                << "" << false << "file:///tmp/plot.png"
                                                                << "plot.png"
                                                                << "图片";
        // The last resort for a title: the root path has no final segment and the link has no
        // host, so a fixed word is shown.
        QTest::newRow("root folder: no name, no host") << "file:///"
                                                       << ""
                                                       << "" << false << "file:///"
                                                       << "结果"
                                                       << "文件夹";
    }

    // Runs one row through make. The marker for the test folder is replaced in the link and in the
    // expected identity, so both sides name the same place.
    void rules() {
        QFETCH(QString, link);
        QFETCH(QString, title);
        QFETCH(QString, cwd);
        QFETCH(bool, image);
        QFETCH(QString, id);
        QFETCH(QString, shownTitle);
        QFETCH(QString, kind);
        // The link is parsed before make sees it, so what counts as a scheme, host or path is
        // settled by QUrl. Tolerant mode lets it accept and repair loosely written links.
        const std::optional<ReplyResource> resource =
            ReplyResource::make(QUrl(rooted(link), QUrl::TolerantMode), title, cwd, image);
        // An empty identity marks a row that must be refused. The failure message tests the
        // optional again, because reading the identity of an empty one would be undefined.
        if (id.isEmpty()) {
            QVERIFY2(!resource, qPrintable(resource ? resource->id() : QString()));
            return;
        }
        // A failed QVERIFY returns from the test, so the lines below can dereference the optional.
        QVERIFY(resource);
        QCOMPARE(resource->id(), rooted(id));
        QCOMPARE(resource->title, shownTitle);
        QCOMPARE(ReplyResource::rawValue(resource->kind), kind);
    }

    // Raw values and titles are separate things: a raw value is one fixed string per kind, while a
    // title follows the interface language. An unknown raw value such as "model" gives nothing,
    // not some default kind.
    void kindNames() {
        QCOMPARE(ReplyResource::fromRawValue(QStringLiteral("3D 模型")), ReplyResource::Kind::Model);
        QCOMPARE(ReplyResource::fromRawValue(QStringLiteral("model")), std::nullopt);
        L10n::applyPreference(QStringLiteral("en"));
        QCOMPARE(ReplyResource::kindTitle(ReplyResource::Kind::Spreadsheet), QStringLiteral("Spreadsheet"));
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QCOMPARE(ReplyResource::kindTitle(ReplyResource::Kind::Spreadsheet), QStringLiteral("表格"));
    }

    void sizeGate() {
        const QString root = testsupport::testRoot();
        const QString file = root + QStringLiteral("/ten.bin");
        testsupport::writeAll(file, QByteArray(10, 'x'));
        // The message for something that is not a regular file. It is compared with the folder's
        // error, and the missing file must not produce it.
        const QString refused = QStringLiteral("文件不是普通文件，或超过预览大小限制。请回原会话查看。");

        // The limit itself is still allowed: ten bytes pass at 10 and fail at 9.
        const PreviewResult<qint64> exact = ReplyResource::localSize(QUrl::fromLocalFile(file), 10);
        QVERIFY(exact.ok());
        QCOMPARE(exact.value(), 10);
        const PreviewResult<qint64> over = ReplyResource::localSize(QUrl::fromLocalFile(file), 9);
        QVERIFY(!over.ok());
        QCOMPARE(over.error().errorDescription(),
                 QStringLiteral("文件大小 10 字节，超过预览上限 9 字节，请用默认应用打开。"));

        // The limit of 1,048,576 bytes is generous, and the expected text is the one for irregular
        // files, so it is the type of the folder that has to cause the refusal.
        const PreviewResult<qint64> folder = ReplyResource::localSize(QUrl::fromLocalFile(root), 1 << 20);
        QVERIFY(!folder.ok());
        QCOMPARE(folder.error().errorDescription(), refused);

        // A missing file is reported as a file system failure with a text of its own. The exact
        // wording is left open; it must not be empty or claim that the file is irregular.
        const PreviewResult<qint64> missing =
            ReplyResource::localSize(QUrl::fromLocalFile(root + QStringLiteral("/none")), 10);
        QVERIFY(!missing.ok());
        QCOMPARE(missing.error().kind, PreviewFailure::Kind::FileSystem);
        QVERIFY(!missing.error().errorDescription().isEmpty());
        QVERIFY(missing.error().errorDescription() != refused);
    }

    // Refused for its size, a file says its size and the limit; where the two read alike rounded, the exact
    // counts. In the interface language.
    void sizeOverTheLimit_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("message");
        const qint64 mib = 1024 * 1024;
        // In decimal units 1,048,701 and 1,048,576 bytes both round to 1 MB, and "1 MB exceeds 1
        // MB" would tell the reader nothing. That is why exact counts are expected here.
        QTest::newRow("125 bytes over")
            << "zh-Hans" << mib + 125 << mib
            << QStringLiteral("文件大小 1,048,701 字节，超过预览上限 1,048,576 字节，请用默认应用打开。");
        // Here 2,097,152 bytes round to 2.1 MB against 1 MB, so the rounded figures already differ
        // and are used.
        QTest::newRow("twice over") << "zh-Hans" << 2 * mib << mib
                                    << QStringLiteral(
                                           "文件大小 2.1 MB，超过预览上限 1 MB，请用默认应用打开。");
        QTest::newRow("in English")
            << "en" << mib + 125 << mib
            << QStringLiteral(
                   "The file is 1,048,701 bytes, past the preview's limit of 1,048,576 bytes; open it in its "
                   "default application.");
    }
    // Measures and reads the same oversized file. Both calls must refuse it with the same message,
    // whichever of them a caller uses.
    void sizeOverTheLimit() {
        QFETCH(QString, language);
        QFETCH(qint64, size);
        QFETCH(qint64, limit);
        QFETCH(QString, message);
        const QString file = testsupport::testRoot() + QStringLiteral("/notes.md");
        // resize() sets the length without any content being written by the test. Opening for
        // writing truncates the file first, so each row can reuse the name, and it is closed
        // before it is measured.
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.resize(size));
        out.close();
        L10n::applyPreference(language);
        const PreviewResult<qint64> sized = ReplyResource::localSize(QUrl::fromLocalFile(file), limit);
        const PreviewResult<QByteArray> read = ReplyResource::localBytes(QUrl::fromLocalFile(file), limit);
        // The language goes back before the checks, because a failed check returns at once. The
        // descriptions are read after this, so the English row also shows that an error keeps the
        // language it was made in.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QVERIFY(!sized.ok() && !read.ok());
        QCOMPARE(sized.error().errorDescription(), message);
        QCOMPARE(read.error().errorDescription(), message);
    }

    // A FIFO named in an answer is refused without being opened for reading, so nothing blocks on it.
    void specialFilesAreNeverRead() {
        const QString fifo = testsupport::testRoot() + QStringLiteral("/pipe.png");
        // Opening a pipe for reading waits for a writer, and there is none here, so a wrong order
        // of steps would hang the test. The name ends in .png, so the ending gives no reason for a
        // refusal.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QUrl url = QUrl::fromLocalFile(fifo);
        QVERIFY(!ReplyResource::localSize(url, 1 << 20).ok());
        QVERIFY(!ReplyResource::localBytes(url, 1 << 20).ok());
        // /dev/zero reports a size of 0 yet never ends, so a size check alone would let it
        // through. It has to be refused for its type.
        QVERIFY(!ReplyResource::localBytes(QUrl::fromLocalFile(QStringLiteral("/dev/zero")), 1 << 20).ok());
        // A web address has no local bytes to read, so it fails here and nothing is fetched in its
        // place.
        QVERIFY(!ReplyResource::localBytes(QUrl(QStringLiteral("https://example.com/a.png")), 1 << 20).ok());
        const QString file = testsupport::testRoot() + QStringLiteral("/small.txt");
        testsupport::writeAll(file, "hello");
        // The limit is inclusive for reading as well: the five bytes of "hello" pass at 5 and fail
        // at 4.
        QCOMPARE(ReplyResource::localBytes(QUrl::fromLocalFile(file), 5).value(), QByteArray("hello"));
        QVERIFY(!ReplyResource::localBytes(QUrl::fromLocalFile(file), 4).ok());
    }
};

// This main creates a QCoreApplication without a GUI, which is enough because the tests touch no
// images or widgets.
QTEST_GUILESS_MAIN(TestReplyResource)
#include "test_reply_resource.moc"
