/*
 * Checks what a preview download reports and leaves on disk for different server answers.
 * initTestCase registers the routes on one shared server, the table pairs each path with an
 * expected message or file name and kind, and fetch() downloads it into a new folder, with
 * fetched() turning the coroutine into a blocking call. endlessBodyIsNotReadOn reads a counter
 * that fetch() has driven, so it has to run after it. The remaining tests call the naming and
 * folder functions without the network.
 */
#include "content/PreviewDownload.h"
#include "fakes/FakeRelayServer.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <QCoroTask>

using Response = FakeRelayServer::Response;
using Kind = ReplyResource::Kind;

Q_DECLARE_METATYPE(FakeRelayServer::Response)
Q_DECLARE_METATYPE(ReplyResource::Kind)

namespace {

// The table expects the first text for a 404, a refused redirect and a redirect loop, and the
// second where the size cap or a time limit ends the download.
const QString kLinkText = QStringLiteral("链接暂时无法读取，请在浏览器或原会话打开。");
const QString kGeneralText = QStringLiteral("预览读取失败、超时或超过大小限制，请回原会话查看。");

Response typed(QByteArray body, QByteArray contentType) {
    Response response(200, std::move(body));
    response.contentType = std::move(contentType);
    return response;
}

// The download's result, waited for (a result has no empty value of its own to wait with).
PreviewResult<PreviewDownload::Downloaded> fetched(PreviewDownload& download, QUrl url, Kind kind,
                                                   QString folder) {
    std::optional<PreviewResult<PreviewDownload::Downloaded>> result;
    // The coroutine reaches its captures through this closure, so the closure has to outlive it.
    // waitFor() runs an event loop until the task is done, which is why result is set when it is
    // dereferenced.
    const auto run = [&]() -> QCoro::Task<void> { result = co_await download.fetch(url, kind, folder); };
    QCoro::waitFor(run());
    return *result;
}

} // namespace

// Web previews downloaded through the bounded exchange into a folder of their own, against a real HTTP server
// on loopback.
class TestPreviewDownload : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        const QString tmp = testsupport::testRoot() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(tmp));
        // QDir::tempPath() follows TMPDIR, so this is set before the first folder is made.
        qputenv("TMPDIR", QFile::encodeName(tmp));
        QVERIFY(m_server.listen());
        m_server.on("GET", "/missing", Response(404, "gone"));
        m_server.on("GET", "/page.html", typed("<p>hi</p>", "text/html; charset=utf-8"));
        m_server.on("GET", "/", typed("%PDF-1.4", "application/pdf"));
        Response tooLong = typed("short", "text/plain");
        // The body is 5 bytes, well under the 1024-byte cap: only the declared length can cause
        // the refusal.
        tooLong.declaredLength = 2048;
        m_server.on("GET", "/declared", tooLong);
        Response endless = typed("", "text/plain");
        // With no length declared, the excess can only be noticed while the body is being read.
        endless.omitLength = true;
        endless.fill = 64LL * 1024 * 1024;
        m_server.on("GET", "/endless", endless);
        m_server.on("GET", "/to-file", Response::redirect("file:///etc/passwd"));
        m_server.on("GET", "/to-ftp", Response::redirect("ftp://127.0.0.1/x"));
        m_server.on("GET", "/to-page", Response::redirect("/page.html"));
        m_server.on("GET", "/loop", Response::redirect("/loop"));
        m_server.on("GET", "/stalled", Response::held(200, "late"));
        m_server.on("GET", "/..%2F..%2Fx", typed("x", "text/plain"));
        // QUrl sends the unreserved "%2E" as ".".
        m_server.on("GET", "/..", typed("x", "text/plain"));
        m_server.on("GET", "/" + QByteArray(300, 'n'), typed("x", "text/plain"));
        m_server.on("GET", "/notes", typed("plain", "text/plain"));
    }

    void fetch_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("error"); // empty: success
        QTest::addColumn<QString>("name");
        QTest::addColumn<Kind>("foundKind");

        QTest::newRow("404") << "/missing" << Kind::Web << kLinkText << "" << Kind::Web;
        QTest::newRow("html page") << "/page.html" << Kind::Web << ""
                                   << "page.html" << Kind::Web;
        QTest::newRow("pdf at the root") << "/" << Kind::Web << ""
                                         << "preview.pdf" << Kind::File;
        // Asked for as Code but served as text/plain: the kind found comes from the answer, not
        // from the request.
        QTest::newRow("plain text gets its suffix") << "/notes" << Kind::Code << ""
                                                    << "notes.txt" << Kind::Text;
        QTest::newRow("declared length over the cap")
            << "/declared" << Kind::Text << kGeneralText << "" << Kind::Text;
        QTest::newRow("undeclared body over the cap")
            << "/endless" << Kind::Text << kGeneralText << "" << Kind::Text;
        QTest::newRow("redirect to a file") << "/to-file" << Kind::Web << kLinkText << "" << Kind::Web;
        QTest::newRow("redirect to ftp") << "/to-ftp" << Kind::Web << kLinkText << "" << Kind::Web;
        // The name comes from the URL asked for and the suffix from the page finally reached:
        // to-page plus .html.
        QTest::newRow("redirect on loopback followed") << "/to-page" << Kind::Web << ""
                                                       << "to-page.html" << Kind::Web;
        QTest::newRow("endless redirects") << "/loop" << Kind::Web << kLinkText << "" << Kind::Web;
        QTest::newRow("stalled server") << "/stalled" << Kind::Web << kGeneralText << "" << Kind::Web;
        // Decoded, the path ends in ../../x, and only the x after the last slash is kept.
        QTest::newRow("encoded dot-dot slashes") << "/..%2F..%2Fx" << Kind::Web << ""
                                                 << "x.txt" << Kind::Text;
        QTest::newRow("encoded dot-dot") << "/%2E%2E" << Kind::Web << ""
                                         << "preview.txt" << Kind::Text;
        // 196 letters and the 4 bytes of .txt make 200, so the suffix counts towards the limit on
        // the name.
        QTest::newRow("300-byte name") << "/" + QString(300, QLatin1Char('n')) << Kind::Web << ""
                                       << QString(196, QLatin1Char('n')) + ".txt" << Kind::Text;
    }

    void fetch() {
        QFETCH(QString, path);
        QFETCH(Kind, kind);
        QFETCH(QString, error);
        QFETCH(QString, name);
        QFETCH(Kind, foundKind);

        const QString folder = PreviewDownload::makeFolder();
        QVERIFY(!folder.isEmpty());
        QCOMPARE(testsupport::modeOf(folder) & 0777, 0700);
        PreviewDownload::Timeouts timeouts;
        // The idle limit is far below the total one, so the stalled server ends its row after
        // about 300 ms rather than 5 seconds.
        timeouts.idle = std::chrono::milliseconds(300);
        timeouts.total = std::chrono::milliseconds(5000);
        PreviewDownload download(1024, timeouts);
        const QUrl url(m_server.endpoint() + path, QUrl::StrictMode);
        const PreviewResult<PreviewDownload::Downloaded> result = fetched(download, url, kind, folder);
        if (!error.isEmpty()) {
            QVERIFY(!result);
            QCOMPARE(result.error().message, error);
            // Nothing half-written is left behind.
            QCOMPARE(testsupport::listing(folder), QStringList());
        } else {
            QVERIFY2(result, qPrintable(result ? QString() : result.error().message));
            QCOMPARE(result->path, folder + QLatin1Char('/') + name);
            QCOMPARE(result->kind, foundKind);
            QCOMPARE(testsupport::listing(folder), QStringList{name});
            QCOMPARE(testsupport::modeOf(result->path) & 0777, 0600);
        }
        PreviewDownload::removeFolder(folder);
        QVERIFY(!QFileInfo::exists(folder));
    }

    // Slots run in the order they are declared, and this one needs the /endless row of fetch() to
    // have run. The bound of 8 MiB leaves room for data buffered beyond the 1024-byte cap, yet is
    // far below the 64 MiB on offer.
    void endlessBodyIsNotReadOn() {
        // The endless answer's filler is taken only as fast as the download reads it: it stopped at the cap.
        QVERIFY(m_server.filled() < 8LL * 1024 * 1024);
    }

    void namesStayOneComponent_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("name");
        QTest::newRow("backslash") << "http://h/a%5C..%5Cb"
                                   << "b";
        // The line feed and the invisible left-to-right mark (U+200E) are dropped, and the letters
        // around them close up.
        QTest::newRow("control characters") << "http://h/a%0Ab%E2%80%8Ec"
                                            << "abc";
        QTest::newRow("dot") << "http://h/."
                             << "preview";
        // Each character takes 3 bytes in UTF-8: 66 make 198, and a 67th would pass 200, so the
        // cut falls between whole characters.
        QTest::newRow("multi-byte cut")
            << "http://h/" + QString(150, QChar(0x4e2d)) << QString(66, QChar(0x4e2d));
    }

    void namesStayOneComponent() {
        QFETCH(QString, link);
        QFETCH(QString, name);
        QCOMPARE(PreviewDownload::fileName(QUrl(link)), name);
        // A suffix with a dot inside is not appended, and the name comes back unchanged.
        QCOMPARE(PreviewDownload::withSuffix(QStringLiteral("a"), QStringLiteral("tar.gz")),
                 QStringLiteral("a"));
    }

    void removeFolderTouchesOnlyOurs() {
        // This folder lies in the same temporary directory as the download folders, so its
        // location alone must not be enough to have it removed.
        const QString other = testsupport::testRoot() + QStringLiteral("/tmp/keep");
        QVERIFY(QDir().mkpath(other));
        PreviewDownload::removeFolder(other);
        QVERIFY(QFileInfo::exists(other));
    }

private:
    FakeRelayServer m_server;
};

QTEST_GUILESS_MAIN(TestPreviewDownload)
#include "test_preview_download.moc"
