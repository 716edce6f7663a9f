// What the preview panel costs the app, and how fast it shows things. Run by hand in the bench build, on a
// display (the page process draws into the app's window):
//
//     cmake --preset bench && cmake --build --preset bench
//     tests/with-desktop build/bench/bin/bench-preview [--placeholder | --large [--twice] | --files]
//
// The real preview and its views, as the app installs them. Prints this process's own resident memory (RSS and
// PSS from /proc/self/smaps_rollup; the page process apart) at idle, with the panel showing a small text and
// after it closed, with a 1 MiB web page shown and after the panel closed, the time from show to the page's
// "loaded", and for a 1 MiB markdown file and a 1 MiB text file: the time from show to the first painted
// screen, the longest turn of the event loop (the main thread's longest stall) while it shows and lays the
// rest out, when the panel moves, when the text is scrolled to its end and when the panel widens (with the main
// thread's CPU over the 3 s after), and the resident memory added while it shows and left after the panel
// closed. BENCH_MAPS=1 lists the mappings holding the most resident memory after each close (the heaps, and the
// code and font pages the first text layout touched).
//
// --files measures hostile files instead, each from show until it is shown (or refused) and 3 s after: a PDF of
// 100,000 pages, a PDF of one 1 × 14400 pt page, a page inflating to 3 GiB and one of 1.5 M strokes (each with a
// small PDF shown after it), and an SVG holding ten 5000 × 5000 PNGs inline, shown in the
// preview and as a card's thumbnail. For each: the time, the longest main-thread stall and the peak resident
// memory of that case alone (the peak is reset before it). First, reads that never end by themselves (an
// archive expanding to tens of gigabytes, a PDF whose page tree nests past PDFium's bound): the time to their
// card, and, for each, how long a quit 1 s into its read waits for the panel and the global pool.
#include "content/PreviewFile.h"
#include "content/PreviewPdfView.h"
#include "content/PreviewWeb.h"
#include "content/ReplyMarkdownBlocks.h"
#include "content/ReplyThumbnail.h"
#include "content/ResultPreview.h"
#include "content/ResultPreviewPanel.h"
#include "content/ResultPreviewView.h"
#include "platform/FileReveal.h"
#include "platform/HeapRelease.h"
#include "platform/PasteBoard.h"
#include "platform/UrlOpener.h"

#include "fakes/ArchiveMaker.h"
#include "fakes/Deflated.h"
#include "fakes/TestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <QCoroTask>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <malloc.h>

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

// Resident memory in KiB, from /proc.
long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// The longest single turn of the event loop seen by settle() and until() since it was last reset: how long the
// main thread stalled.
qint64 g_longestTurn = 0;
qint64 g_longestTurnCpu = 0; // the same in the main thread's CPU time

qint64 threadCpuMs();

// One turn: what is pending, or the next event (a ticker wakes it every few milliseconds, so the bench does not
// spin and the main thread's CPU time is the app's own).
void turn(int) {
    [[maybe_unused]] static QTimer* const ticker = [] {
        auto* made = new QTimer(QCoreApplication::instance());
        made->setInterval(5);
        made->start();
        return made;
    }();
    QElapsedTimer timer;
    timer.start();
    const qint64 cpu = threadCpuMs();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Outside exec() nothing deletes what deleteLater() left: the app's event loop would have.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    g_longestTurn = qMax(g_longestTurn, timer.elapsed());
    g_longestTurnCpu = qMax(g_longestTurnCpu, threadCpuMs() - cpu);
}

void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        turn(50);
}

// Spins until done() or a minute has passed; the elapsed milliseconds, -1 when it never came.
qint64 until(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60000)
            return -1;
        turn(5);
    }
    return timer.elapsed();
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QString& head, const QString& line) {
    QByteArray bytes = head.toUtf8();
    const QByteArray repeated = line.toUtf8();
    while (bytes.size() + repeated.size() <= 1024 * 1024)
        bytes += repeated;
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Watches for the first paint of the blocks the preview shows (they may paint in the turn that makes them).
class FirstPaint : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->objectName() == QLatin1String("preview-markdown"))
            painted = true;
        return false;
    }
};

// The CPU time the main thread has used, in milliseconds: wall time is noisy on a shared machine.
qint64 threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// From show to the first painted blocks of a local file.
qint64 firstBlocks(ResultPreview& preview, const QString& path,
                   QPointer<ReplyMarkdownBlocks>* shownBlocks = nullptr) {
    FirstPaint watcher;
    QPointer<ReplyMarkdownBlocks> blocks;
    qint64 made = -1;
    QElapsedTimer timer;
    g_longestTurn = 0;
    g_longestTurnCpu = 0;
    qApp->installEventFilter(&watcher);
    const qint64 cpuStart = threadCpuMs();
    timer.start();
    preview.show(*ReplyResource::make(QUrl::fromLocalFile(path), QString(), QString(), false));
    const qint64 shown = until([&] {
        if (!blocks && preview.panel()) {
            blocks = preview.panel()->findChild<ReplyMarkdownBlocks*>(QStringLiteral("preview-markdown"));
            if (blocks)
                made = timer.elapsed();
        }
        return watcher.painted || (preview.error().has_value() && !preview.loading());
    });
    const qint64 cpuShown = threadCpuMs() - cpuStart;
    qApp->removeEventFilter(&watcher);
    if (preview.error())
        std::printf("  error: %s\n", qPrintable(*preview.error()));
    // What is left to lay out after the first paint runs between events: it counts towards the longest stall.
    settle(8000);
    std::printf(
        "  longest main-thread stall %lld ms, %lld ms of its CPU time (from show to 8 s after the first "
        "paint)\n",
        g_longestTurn, g_longestTurnCpu);
    std::printf("  main-thread CPU: %lld ms to the first paint, %lld ms until 8 s after it\n", cpuShown,
                threadCpuMs() - cpuStart);
    // The load (read and parse off the main thread) against the view's own share (blocks made, laid out, painted).
    std::printf("  blocks made after %lld ms (%lld blocks)\n", made,
                blocks ? qint64(blocks->blocks().size()) : 0);
    if (shownBlocks)
        *shownBlocks = blocks;
    return watcher.painted ? shown : -1;
}

// A large file in the preview: its first screen, the stalls while it shows, moves and scrolls, and what it costs
// in memory while shown and after the panel closed.
void largeFile(ResultPreview& preview, const char* name, const QString& path) {
    settle(1000);
    const long before = residentKiB();
    QPointer<ReplyMarkdownBlocks> blocks;
    std::printf("%s: first blocks after %lld ms\n", name, firstBlocks(preview, path, &blocks));
    std::printf("  shown:  +%ld KiB resident\n", residentKiB() - before);
    // BENCH_SHOTS=folder saves what the panel shows, to look at.
    if (const QString shots = qEnvironmentVariable("BENCH_SHOTS"); !shots.isEmpty() && preview.panel())
        preview.panel()->grab().save(
            QDir(shots).filePath(QString::fromLatin1(name).replace(u' ', u'-') + QStringLiteral(".png")));
    g_longestTurn = 0;
    if (preview.panel())
        preview.panel()->move(preview.panel()->pos() + QPoint(40, 30));
    settle(1000);
    std::printf("  panel moved: longest stall %lld ms\n", g_longestTurn);
    auto* scroll =
        blocks ? qobject_cast<QScrollArea*>(blocks->parentWidget()->parentWidget()->parentWidget()) : nullptr;
    if (scroll) {
        g_longestTurn = 0;
        QElapsedTimer timer;
        timer.start();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        settle(1000);
        std::printf("  scrolled to the end: longest stall %lld ms\n", g_longestTurn);
        std::printf("  scrolled:  +%ld KiB resident\n", residentKiB() - before);
    }
    if (preview.panel()) {
        g_longestTurn = 0;
        g_longestTurnCpu = 0;
        const qint64 cpu = threadCpuMs();
        preview.panel()->resize(preview.panel()->size() + QSize(120, 0));
        settle(3000);
        std::printf(
            "  panel 120 wider: longest stall %lld ms, %lld ms of its CPU time; main-thread CPU %lld ms "
            "over the 3 s after\n",
            g_longestTurn, g_longestTurnCpu, threadCpuMs() - cpu);
    }
    preview.close(true);
    settle(2000);
    std::printf("  closed: +%ld KiB resident%s\n", residentKiB() - before,
                blocks ? " (the view is still there)" : "");
    if (qEnvironmentVariableIsSet("BENCH_TRIM")) {
        ::malloc_trim(0);
        std::printf("  trimmed again: +%ld KiB resident\n", residentKiB() - before);
        ::malloc_stats();
    }
    // BENCH_MAPS: the mappings that hold the most resident memory now (which heap or library keeps it).
    if (qEnvironmentVariableIsSet("BENCH_MAPS")) {
        QFile smaps(QStringLiteral("/proc/self/smaps"));
        if (smaps.open(QIODevice::ReadOnly)) {
            QList<std::pair<long, QByteArray>> maps;
            QByteArray name;
            for (const QByteArray& line : smaps.readAll().split('\n')) {
                const qsizetype dash = line.indexOf('-');
                if (!line.endsWith("kB") && dash > 0 && dash < line.indexOf(' ')) // a mapping's first line
                    name = line.split(' ').value(0) + ' ' + line.simplified().split(' ').value(5);
                if (line.startsWith("Rss:"))
                    maps.append({line.mid(4).trimmed().split(' ').value(0).toLong(), name});
            }
            std::sort(maps.begin(), maps.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
            for (qsizetype i = 0; i < qMin<qsizetype>(8, maps.size()); ++i)
                std::printf("    %6ld KiB %s\n", maps.at(i).first, maps.at(i).second.constData());
        }
    }
    if (qEnvironmentVariableIsSet("BENCH_EXIT"))
        ::_exit(0); // what is still allocated now is what a heap profiler reports as left
}

void largeFiles(ResultPreview& preview, const QTemporaryDir& dir) {
    const QString markdown =
        writeFile(dir, QStringLiteral("notes.md"), QStringLiteral("# Notes\n\n"),
                  QStringLiteral("A paragraph with **bold**, `code` and a [link](a.md).\n\n"));
    largeFile(preview, "1 MiB markdown", markdown);
    // Again: what the first showing kept that any later one reuses (fonts and their caches) apart.
    if (QCoreApplication::arguments().contains(QStringLiteral("--twice")))
        largeFile(preview, "1 MiB markdown again", markdown);
    const QString text =
        writeFile(dir, QStringLiteral("log.txt"), QString(),
                  QStringLiteral("2026-12-15 01:00:00 INFO a line of a plain text log file\n"));
    largeFile(preview, "1 MiB text", text);
}

// The peak resident memory since resetPeak(), in MiB.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

qint64 peakMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.simplified().split(' ').value(1).toLongLong() / 1024;
    }
    return -1;
}

// An SVG holding ten 5000 × 5000 PNGs inline (a gradient: about 100 kB each as PNG, 100 MB each decoded).
QByteArray tenImageSvg() {
    QImage image(5000, 5000, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgba(255 - x * 255 / 5000, 0, x * 255 / 5000, 255);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                     "width='100' height='100'>";
    for (int i = 0; i < 10; ++i)
        svg += "<image width='100' height='100' xlink:href='data:image/png;base64," + png.toBase64() + "'/>";
    return svg + "</svg>";
}

QString writeBytes(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// From show until the item is shown (a file's view has shown it, an image is decoded or refused), then 3 s more.
// firstPage: a PDF counts as shown once its first page is drawn, not once its pages are counted.
void hostileFile(ResultPreview& preview, const QString& label, const QString& path, bool firstPage = false) {
    settle(500);
    resetPeak();
    g_longestTurn = 0;
    QElapsedTimer timer;
    timer.start();
    preview.show(*ReplyResource::make(QUrl::fromLocalFile(path), QString(), QString(), false));
    QPointer<PreviewFile> file;
    const qint64 elapsed = until([&] {
        if (!file && preview.panel())
            file = preview.panel()->findChild<PreviewFile*>();
        const bool counted = file && file->pageCount() > 0 &&
                             (!firstPage || (file->pdfView() && file->pdfView()->keptPages().contains(0)));
        return (file && (counted || file->showsCard())) || (!preview.loading() && !preview.file());
    });
    settle(3000);
    std::printf("%s: shown after %lld ms (%s), longest main-thread stall %lld ms, peak RSS %lld MiB\n",
                qPrintable(label), elapsed,
                preview.error() ? "refused" : (file && file->showsCard() ? "card" : "shown"), g_longestTurn,
                peakMiB());
    preview.close(true);
    settle(500);
}

// A quit while the file's read runs: what the exit waits for once the panel goes (the global pool, where
// reads ran before they moved to helper processes).
void quitDuring(ResultPreview& preview, const QString& label, const QString& path) {
    settle(500);
    preview.show(*ReplyResource::make(QUrl::fromLocalFile(path), QString(), QString(), false));
    settle(1000);
    QElapsedTimer timer;
    timer.start();
    preview.close(true);
    QThreadPool::globalInstance()->waitForDone();
    std::printf("%s: quit 1 s into its read: the panel gone and the pool drained after %lld ms\n",
                qPrintable(label), timer.elapsed());
    settle(500);
}

void hostileFiles(ResultPreview& preview) {
    QTemporaryDir dir;
    std::printf("before any:    peak RSS %lld MiB\n", peakMiB());
    // Reads that never end by themselves: an archive expanding to tens of gigabytes, a page tree past PDFium's
    // bound.
    const QString bzip2 = writeBytes(dir, QStringLiteral("zeros.tar.bz2"), archivemaker::bzip2Bomb());
    const QString nested = writeBytes(dir, QStringLiteral("zeros.tar.gz"), archivemaker::nestedGzipBomb());
    const QString deep = writeBytes(dir, QStringLiteral("deep.pdf"), testsupport::nestedPdf(1030));
    hostileFile(preview, QStringLiteral("bzip2 tar, 85 KB to 76.5 GB"), bzip2);
    hostileFile(preview, QStringLiteral("tar.gz nested three times, to 64 GiB"), nested);
    hostileFile(preview, QStringLiteral("PDF, page tree 1,030 deep"), deep);
    quitDuring(preview, QStringLiteral("bzip2 tar"), bzip2);
    quitDuring(preview, QStringLiteral("nested tar.gz"), nested);
    quitDuring(preview, QStringLiteral("deep PDF"), deep);
    hostileFile(preview, QStringLiteral("PDF, 100,000 pages"),
                writeBytes(dir, QStringLiteral("pages.pdf"), testsupport::emptyPdf(100'000, "0 0 200 200")));
    hostileFile(preview, QStringLiteral("PDF, one 1 x 14400 pt page"),
                writeBytes(dir, QStringLiteral("tall.pdf"), testsupport::emptyPdf(1, "0 0 1 14400")));
    // Pages whose drawing costs: one whose content inflates to 3 GiB of spaces (3 MB stored), one of 1.5 M
    // strokes; each followed by a small PDF, which must not wait for it.
    const QString paper = writeBytes(dir, QStringLiteral("paper.pdf"), testsupport::emptyPdf(3));
    const QByteArray spaces = deflated::repeated(QByteArray(1 << 20, ' '), 3072);
    std::printf("3 GiB content page: %lld bytes stored\n", qint64(spaces.size()));
    hostileFile(
        preview, QStringLiteral("PDF, one page of 3 GiB of spaces"),
        writeBytes(dir, QStringLiteral("spaces.pdf"), testsupport::contentPdf(spaces, "/FlateDecode")));
    hostileFile(preview, QStringLiteral("3-page PDF after it, first page drawn"), paper, true);
    hostileFile(
        preview, QStringLiteral("PDF, one page of 1.5 M strokes"),
        writeBytes(dir, QStringLiteral("strokes.pdf"),
                   testsupport::contentPdf(deflated::repeated("0.5 w 10 10 m 190 190 l S\n", 1'500'000),
                                           "/FlateDecode")));
    hostileFile(preview, QStringLiteral("3-page PDF after it, first page drawn"), paper, true);
    const QString svg = writeBytes(dir, QStringLiteral("ten.svg"), tenImageSvg());
    std::printf("ten-image SVG: %lld bytes\n", qint64(QFileInfo(svg).size()));
    hostileFile(preview, QStringLiteral("SVG, ten 5000 x 5000 PNGs, preview"), svg);
    // What a card does as soon as an answer naming the file is shown: its thumbnail, without a click.
    settle(500);
    resetPeak();
    g_longestTurn = 0;
    QElapsedTimer timer;
    timer.start();
    bool made = false;
    std::optional<QImage> image;
    auto task = [&]() -> QCoro::Task<void> {
        image = co_await ReplyThumbnail::load(QUrl::fromLocalFile(svg), 120);
        made = true;
    };
    QCoro::Task<void> running = task();
    const qint64 elapsed = until([&] { return made; });
    std::printf(
        "SVG, ten 5000 x 5000 PNGs, card thumbnail: %s after %lld ms, longest main-thread stall %lld ms, "
        "peak RSS %lld MiB\n",
        image ? "made" : "none", elapsed, g_longestTurn, peakMiB());
}

} // namespace

int main(int argc, char** argv) {
    HeapRelease::setUp(); // as the app sets the heap up
    // Chromium's sandbox refuses to run as root; only tests and benchmarks ever switch it off.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    // Text drawn at idle, as the app's views draw it: fonts and shaping are loaded before the first preview.
    QLabel idle(QStringLiteral("Marlune 预览"));
    idle.resize(300, 80);
    idle.show();
    (void)QTest::qWaitForWindowExposed(&idle);

    // --placeholder leaves the panel's empty surface in place: the panel's own cost apart from its views'.
    const bool views = !QCoreApplication::arguments().contains(QStringLiteral("--placeholder"));
    ResultPreview& preview = ResultPreview::shared();
    QObject::connect(&preview, &ResultPreview::panelChanged, [&preview, views] {
        if (!views)
            return;
        if (ResultPreviewPanel* panel = preview.panel())
            panel->setContentView(new ResultPreviewView(preview, UrlOpener::shared(), FileReveal::shared(),
                                                        PasteBoard::shared()));
    });
    settle(1000);
    std::printf("idle:          %s\n", qPrintable(memory()));
    // --large measures the two large files alone.
    if (QCoreApplication::arguments().contains(QStringLiteral("--large"))) {
        QTemporaryDir dir;
        largeFiles(preview, dir);
        preview.waitForRemovals();
        return 0;
    }
    if (QCoreApplication::arguments().contains(QStringLiteral("--files"))) {
        hostileFiles(preview);
        preview.waitForRemovals();
        return 0;
    }

    QTemporaryDir dir;
    // The panel alone (its window, views and loader threads), apart from what a page adds.
    const QString small = dir.filePath(QStringLiteral("small.txt"));
    QFile note(small);
    if (!note.open(QIODevice::WriteOnly) || note.write("a small text\n") < 0)
        qFatal("cannot write %s", qPrintable(small));
    note.close();
    std::printf("small text:     first blocks after %lld ms\n", firstBlocks(preview, small));
    settle(1000);
    std::printf("panel shown:   %s\n", qPrintable(memory()));
    preview.close(true);
    settle(1000);
    std::printf("panel closed:  %s\n", qPrintable(memory()));

    const QString page = writeFile(
        dir, QStringLiteral("page.html"), QStringLiteral("<!DOCTYPE html><html><body><h1>Preview</h1>\n"),
        QStringLiteral("<p>Marlune measures a static page of about one mebibyte.</p>\n"));
    QPointer<PreviewWeb> host;
    bool loaded = false;
    qint64 pid = 0;
    preview.show(*ReplyResource::make(QUrl::fromLocalFile(page), QString(), QString(), false));
    const qint64 toLoaded = until([&] {
        if (!host && preview.panel()) {
            host = preview.panel()->findChild<PreviewWeb*>();
            if (host) {
                QObject::connect(host, &PreviewWeb::loaded, [&] { loaded = true; });
                QObject::connect(host, &PreviewWeb::processStarted, [&](qint64 started) { pid = started; });
            }
        }
        return loaded || (host && host->showsFallback());
    });
    std::printf("1 MiB page:    %s after %lld ms from show\n", loaded ? "loaded" : "NOT loaded", toLoaded);
    settle(1000);
    std::printf("page shown:    %s\n", qPrintable(memory()));
    preview.close(true);
    until([&] { return pid <= 0 || ::kill(pid_t(pid), 0) != 0; });
    settle(1000);
    std::printf("page closed:   %s\n", qPrintable(memory()));

    largeFiles(preview, dir);
    settle(500);
    preview.waitForRemovals();
    return loaded ? 0 : 1;
}
