// How much the app pays for a web preview, and how fast a page shows. Run by hand in the bench build, on a
// display (the page process draws into the app's window):
//
//     cmake --preset bench && cmake --build --preset bench
//     tests/with-desktop build/bench/tests/bin/bench-web-preview
//
// Prints the app's own resident memory (RSS and PSS from /proc/self/smaps_rollup; the page process apart) at
// idle with an empty pane, with a 1 MiB page shown and after it closed, and the time from show to "loaded".
#include "content/PreviewWeb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <csignal>
#include <cstdio>

namespace {

QString memory() {
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    QString out;
    for (const QByteArray& line : rollup.readAll().split('\n'))
        if (line.startsWith("Rss:") || line.startsWith("Pss:"))
            out += QString::fromLatin1(line.simplified()) + QLatin1Char(' ');
    return out.trimmed();
}

bool settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Chromium's sandbox refuses to run as root; only tests and benchmarks ever switch it off.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    QWidget pane;
    auto* layout = new QVBoxLayout(&pane);
    layout->setContentsMargins(0, 0, 0, 0);
    // Text drawn at idle, as the app's views draw it: fonts and shaping are loaded before the first page.
    auto* text = new QLabel(QStringLiteral("<p>Marlune <b>preview</b></p>"));
    layout->addWidget(text);
    pane.resize(600, 500);
    pane.show();
    (void)QTest::qWaitForWindowExposed(&pane);
    settle(1000);
    std::printf("idle:          %s\n", qPrintable(memory()));

    QString page = QStringLiteral("<!DOCTYPE html><html><body><h1>Preview</h1>");
    const QString paragraph =
        QStringLiteral("<p>Marlune measures a static page of about one mebibyte.</p>\n");
    while (page.size() < 1024 * 1024)
        page += paragraph;
    page += QStringLiteral("</body></html>");

    PreviewWebProcess::Options options;
    options.program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../../bin/marlune-webpreview");
    auto* host = new PreviewWeb(std::move(page), options);
    bool loaded = false;
    QObject::connect(host, &PreviewWeb::loaded, [&] { loaded = true; });
    qint64 pid = 0;
    QObject::connect(host, &PreviewWeb::processStarted, [&](qint64 started) { pid = started; });
    QElapsedTimer timer;
    timer.start();
    layout->addWidget(host);
    host->show();
    while (!loaded && !host->showsFallback() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::printf("1 MiB page:    %s after %lld ms\n", loaded ? "loaded" : "NOT loaded",
                qint64(timer.elapsed()));
    settle(1000);
    std::printf("page shown:    %s\n", qPrintable(memory()));

    delete host;
    while (pid > 0 && ::kill(pid_t(pid), 0) == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    settle(1000);
    std::printf("page closed:   %s\n", qPrintable(memory()));
    return loaded ? 0 : 1;
}
