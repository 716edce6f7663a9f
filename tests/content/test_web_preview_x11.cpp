#include "content/PreviewWeb.h"

#include "fakes/FakeRelayServer.h"
#include "fakes/TestPaths.h"
#include "platform/ChildProcess.h"
#include "platform/HttpExchange.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <csignal>

namespace {

const QString kTool = testpaths::binDir(u"/marlune-webpreview");
const QString kControl = testpaths::testBinDir(u"/web_preview_control");

// The fixture's links: blocks 300 × 50 at these heights of the page (a plain one, target=_blank, ping).
const int kLinkTops[] = {120, 180, 240};

// A page of about 3 MB whose head and body try every way of fetching something (tests/content/leaky-page.html,
// "@" standing for the server): the server must see none of it.
QByteArray leakyPage(const QByteArray& origin) {
    QFile fixture(testpaths::sourceDir(u"/tests/content/leaky-page.html"));
    if (!fixture.open(QIODevice::ReadOnly))
        return {};
    const QByteArray filler = "Marlune preview filler text. ";
    QByteArray page = fixture.readAll();
    page.replace("<!-- filler -->", filler.repeated(3 * 1024 * 1024 / filler.size()));
    return page.replace('@', origin);
}

bool reaped(qint64 pid) {
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Processes still in the page process's group (its engine's helpers).
int leftInGroup(qint64 group) {
    int count = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid pgrp …; comm may hold spaces, so count from its closing parenthesis.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group)
            ++count;
    }
    return count;
}

// Started and ended within its time; with exitCode, that it exited so.
bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
         std::optional<int> exitCode = 0) {
    ChildProcess child;
    ChildProcess::Options options;
    options.program = program;
    options.arguments = arguments;
    const ChildProcess::RunResult result =
        child.run(options, std::nullopt, std::chrono::seconds(90), 1 << 20);
    if (output)
        *output = result.output;
    return result.started && !result.timedOut && (!exitCode || result.exit.exitedWith(*exitCode));
}

int clientWindows() {
    QByteArray list;
    if (!run(QStringLiteral("/usr/bin/xprop"), {"-root", "_NET_CLIENT_LIST"}, &list))
        return -1;
    return int(list.count("0x"));
}

// Pixels of the page's heading colour in a screenshot.
int headingPixels(const QImage& shot) {
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += qRed(line[x]) > 200 && qBlue(line[x]) > 200 && qGreen(line[x]) < 60;
    }
    return count;
}

} // namespace

class TestWebPreviewX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs X11");
        if (!QFile::exists(kTool))
            QSKIP("marlune-webpreview was not built (no QtWebEngine)");
    }

    // The page's window is the one native window the host makes: the fallback shown in its place when the page
    // process fails stays part of the window's own picture, so a window cut to what it draws (no compositor)
    // cuts around it (a native fallback counted whole, and showed black corners and bands, until the window
    // was made again).
    void fallbackStaysInTheWindowsPicture() {
        PreviewWebProcess::Options options;
        options.program = QStringLiteral("/bin/true");
        options.silenceMs = 300;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* above = new QWidget(&window);
        above->setMinimumHeight(20);
        layout->addWidget(above);
        auto* host = new PreviewWeb(QStringLiteral("<p>hello</p>"), options, &window);
        layout->addWidget(host);
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(host->showsFallback());
        int native = 0;
        for (const QWidget* child : window.findChildren<QWidget*>())
            native += child->internalWinId() != 0;
        QCOMPARE(native, 1);
        QCOMPARE(above->internalWinId(), WId(0));
        QCOMPARE(host->internalWinId(), WId(0));
    }

    void showsThePageAndNothingElse() {
        FakeRelayServer server;
        QVERIFY(server.listen());
        const QByteArray origin = server.endpoint().toUtf8();
        FakeRelayServer::Response page(200, leakyPage(origin));
        page.contentType = "text/html; charset=utf-8";
        server.on("GET", "/page.html", page);

        // The loader's one request.
        HttpExchange::Request request;
        request.method = "GET";
        request.url = QUrl(server.endpoint() + QStringLiteral("/page.html"));
        HttpExchange exchange(request);
        QSignalSpy ended(&exchange, &HttpExchange::ended);
        exchange.start();
        QVERIFY(ended.wait(10000));
        QVERIFY(exchange.outcome() && exchange.outcome()->ok());
        const QByteArray html = exchange.outcome()->value().body;
        QVERIFY(html.size() > 3 * 1000 * 1000);
        QCOMPARE(server.requests().size(), 1);

        // Goes when the test ends, failed or not, and ends the page process with it.
        auto pane = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(pane.get());
        layout->setContentsMargins(0, 0, 0, 0);
        PreviewWebProcess::Options options;
        options.program = kTool;
        auto* host = new PreviewWeb(QString::fromUtf8(html), options);
        layout->addWidget(host);
        QSignalSpy started(host, &PreviewWeb::processStarted);
        QSignalSpy loaded(host, &PreviewWeb::loaded);
        pane->resize(600, 500);
        pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
        // The engine takes seconds to start: the host says it is opening meanwhile, then shows the page.
        QVERIFY(host->showsLoading() || !loaded.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty(), 10000);
        const qint64 pid = started[0][0].toLongLong();
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() || host->showsFallback(), 60000);
        QVERIFY(!host->showsFallback());
        QVERIFY(!host->showsLoading());
        QCOMPARE(server.requests().size(), 1);

        // Grabbed through the pane's own window: the server places it, wherever the window manager put it.
        const QPoint inPane = host->mapTo(pane.get(), QPoint(0, 0));
        auto screenshot = [&] {
            return pane->screen()
                ->grabWindow(pane->winId(), inPane.x(), inPane.y(), host->width(), host->height())
                .toImage();
        };
        QTRY_VERIFY_WITH_TIMEOUT(headingPixels(screenshot()) > 200, 20000);

        const int windows = clientWindows();
        QVERIFY(windows > 0);
        for (const int top : kLinkTops) {
            const QPoint click = host->mapToGlobal(QPoint(150, top + 25));
            QVERIFY(run(QStringLiteral("/usr/bin/xdotool"),
                        {"mousemove", QString::number(click.x()), QString::number(click.y()), "click", "1"}));
        }
        // Whatever a click would fetch or open shows within this bound.
        QVERIFY(!server.waitForRequests(2, 2000));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(clientWindows(), windows);
        QVERIFY(headingPixels(screenshot()) > 200);
        QVERIFY(!host->showsFallback());

        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(!maps.readAll().contains("libQt6WebEngineCore"));

        pane.reset();
        QTRY_VERIFY_WITH_TIMEOUT(reaped(pid), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(leftInGroup(pid), 0, 15000);

        // The control: a plain web view fetches what the page refers to.
        if (!QFile::exists(kControl))
            QSKIP("the control web view was not built");
        // Off the main thread: the server answers on this one.
        QFuture<bool> control = QtConcurrent::run(
            // The engine's own teardown ends it with status 1 at times; what counts is what the server saw.
            [url = server.endpoint() + QStringLiteral("/page.html")] {
                return run(kControl, {url}, nullptr, {});
            });
        QTRY_VERIFY_WITH_TIMEOUT(control.isFinished(), 100000);
        QVERIFY(control.result());
        QVERIFY2(server.requests().size() > 3, qPrintable(QString::number(server.requests().size())));
    }
};

int main(int argc, char** argv) {
    // Chromium's sandbox refuses to run as root; only tests ever switch it off.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    TestWebPreviewX11 test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_web_preview_x11.moc"
