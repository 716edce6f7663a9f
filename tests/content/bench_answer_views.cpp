// bench-answer-views: what showing a parsed answer costs, run by hand on a release build:
//
//   cmake --preset bench && cmake --build --preset bench --target bench-answer-views
//   QT_QPA_PLATFORM=offscreen build/bench/tests/bin/bench-answer-views [--list]
//
// For a typical answer of 100 KB and of just under 1 MiB (parsed before the clock starts): the first paint of
// the block view at width 452 (its construction, the layout of every block, the first screen painted), then
// a re-layout at width 700 with that screen painted again, and the resident memory the view added.
//
// Then the answer view (its parse off the main thread included) of an answer holding a 400 KB stretch
// without a break opportunity (a hex dump), in a scroll area as the task page shows it: the time to its first
// paint, and the longest turn of the event loop (the main thread's longest stall) while it shows, while it
// lays the rest out between events, when it is scrolled to the end and when its width changes.
//
// Then (or alone, with --list) an answer of 1 MiB of one-character list items in the answer view: the longest
// turn (wall and the main thread's CPU), the main thread's CPU and the resident memory (peak and held) while it
// shows, the longest turns when it is scrolled and widened, and what stays resident after it is closed.

#include "content/ReplyAnswerText.h"
#include "content/ReplyMarkdown.h"
#include "content/ReplyMarkdownBlocks.h"
#include "platform/Defaults.h"
#include "platform/HeapRelease.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// One screen of a typical Codex answer: headings, prose with inline code and links, a list, a fence, a table,
// a quote.
QString typicalChunk(int n) {
    return QStringLiteral(
               "## Step %1: tidy the parser\n\n"
               "I changed `parseHeader()` in [src/parser.cpp](src/parser.cpp) so that **empty** lines "
               "no longer end the block early, and *kept* the old behaviour behind a flag. 中文说明："
               "空行不再提前结束这一块。\n\n"
               "1. Read the header once.\n"
               "2. Skip blank lines:\n"
               "   - leading ones\n"
               "   - trailing ones, unless `--strict` is set\n"
               "3. Report the line number on failure.\n\n"
               "```cpp\n"
               "for (const auto& line : lines) {\n"
               "    if (line.isEmpty())\n"
               "        continue;\n"
               "    parse(line);\n"
               "}\n"
               "```\n\n"
               "| case | before | after |\n"
               "|---|---|---|\n"
               "| empty | fails | passes |\n"
               "| tabs | passes | passes |\n\n"
               "> Note: the ~~old~~ flag is `legacy_blank_lines`.\n\n")
        .arg(n);
}

QString typical(qsizetype bytes) {
    QString text;
    for (int n = 0; text.toUtf8().size() + typicalChunk(n).toUtf8().size() <= bytes; ++n)
        text += typicalChunk(n);
    return text;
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

double paintScreen(ReplyMarkdownBlocks& view, int width) {
    QElapsedTimer timer;
    timer.start();
    view.resize(width, view.heightForWidth(width));
    view.grab(QRect(0, 0, width, 900));
    QApplication::processEvents(); // the code blocks and tables of the screen are made
    view.grab(QRect(0, 0, width, 900));
    return double(timer.nsecsElapsed()) / 1e6;
}

void measure(const char* name, const QString& text) {
    const ReplyMarkdown document(text, QStringLiteral("/work/p"), {});
    const long before = residentKiB();
    QElapsedTimer timer;
    timer.start();
    auto view = std::make_unique<ReplyMarkdownBlocks>(document, std::nullopt, true, true);
    const double made = double(timer.nsecsElapsed()) / 1e6;
    const double first = made + paintScreen(*view, 452);
    const double wider = paintScreen(*view, 700);
    const long after = residentKiB();
    std::printf("%-24s %8lld bytes %6lld blocks  first paint at 452: %8.1f ms  re-layout at 700: %8.1f ms  "
                "+%ld KiB resident\n",
                name, static_cast<long long>(text.toUtf8().size()),
                static_cast<long long>(document.blocks.size()), first, wider, after - before);
}

// The longest turn of the event loop since it was last reset.
qint64 g_longestTurn = 0;

// Runs the event loop until done() or limit milliseconds, a turn at a time; the elapsed milliseconds.
qint64 spin(qint64 limit, const std::function<bool()>& done = {}) {
    QElapsedTimer total;
    total.start();
    while (total.elapsed() < limit && !(done && done())) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        g_longestTurn = qMax(g_longestTurn, turn.elapsed());
    }
    return total.elapsed();
}

// Watches for a widget's first paint.
class FirstPaint : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

void measureLongRun() {
    QString run;
    run.reserve(400'000);
    for (int i = 0; i < 400'000; ++i)
        run += QChar(u"0123456789abcdef"[(i * 7) % 16]);
    const QString text =
        QStringLiteral("The digest of the archive:\n\n") + run + QStringLiteral("\n\nDone.\n");
    QTemporaryDir home;
    Defaults defaults(home.filePath(QStringLiteral("defaults.json")));
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    scroll.resize(520, 700);
    auto* view = new ReplyAnswerText(ReplyAnswerInput{text, QStringLiteral("/work/p"), {}},
                                     ReplyAnswerText::Options{}, nullptr, &defaults);
    scroll.setWidget(view);
    FirstPaint watcher;
    QElapsedTimer clock;
    clock.start();
    g_longestTurn = 0;
    scroll.show();
    const qint64 painted = spin(600'000, [&] {
        auto* first = view->findChild<ReplyMarkdownBlocks*>(QStringLiteral("answer-first"));
        if (first && !watcher.painted && first->property("watched").isNull()) {
            first->setProperty("watched", true);
            first->installEventFilter(&watcher);
        }
        return watcher.painted;
    });
    std::printf("400 KB unbroken run in an answer: first paint after %lld ms, longest turn %lld ms\n",
                painted, g_longestTurn);
    g_longestTurn = 0;
    spin(5000);
    std::printf("  the 5 s after it (the rest laid out between events): longest turn %lld ms\n",
                g_longestTurn);
    g_longestTurn = 0;
    QScrollBar* bar = scroll.verticalScrollBar();
    const qint64 scrolled = spin(60'000, [&, set = false]() mutable {
        if (!set)
            bar->setValue(bar->maximum());
        set = true;
        return true;
    });
    spin(1000);
    std::printf("  scrolled to the end: %lld ms, longest turn %lld ms\n", scrolled, g_longestTurn);
    g_longestTurn = 0;
    scroll.resize(640, 700);
    spin(3000);
    std::printf("  width 640, then 3 s: longest turn %lld ms\n", g_longestTurn);
    g_longestTurn = 0;
    scroll.move(scroll.pos() + QPoint(40, 40));
    scroll.resize(640, 500);
    spin(1000);
    std::printf("  moved and made lower: longest turn %lld ms\n", g_longestTurn);
}

// The peak resident memory since resetPeak(), in KiB.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

long peakKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// The CPU time the main thread has used, in milliseconds.
qint64 threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

qint64 g_longestTurnCpu =
    0; // the longest turn in the main thread's CPU time (wall time is noisy on a busy machine)

// Runs the event loop until done() or limit milliseconds, waiting for events (a ticker wakes it every few
// milliseconds), so that the main thread's CPU time is the app's own; the elapsed milliseconds.
qint64 waitFor(qint64 limit, const std::function<bool()>& done = {}) {
    [[maybe_unused]] static QTimer* const ticker = [] {
        auto* made = new QTimer(QCoreApplication::instance());
        made->setInterval(5);
        made->start();
        return made;
    }();
    QElapsedTimer total;
    total.start();
    while (total.elapsed() < limit && !(done && done())) {
        QElapsedTimer turn;
        turn.start();
        const qint64 cpu = threadCpuMs();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        g_longestTurn = qMax(g_longestTurn, turn.elapsed());
        g_longestTurnCpu = qMax(g_longestTurnCpu, threadCpuMs() - cpu);
    }
    return total.elapsed();
}

// An answer of 1 MiB of one-character list items, in the answer view as the task page shows it (its parse off
// the main thread included): the longest turn of the event loop (wall and the main thread's CPU) up to the first
// paint and over the 10 s after it, the main thread's CPU over that time, and the resident memory: its peak and
// what the view holds then; then the longest turns when it is scrolled to the end and widened, and what stays
// resident after it is closed.
void measureListItems() {
    QString text;
    text.reserve(ReplyMarkdown::kMaxBytes);
    while (text.size() + 4 <= ReplyMarkdown::kMaxBytes)
        text += QStringLiteral("- a\n");
    QTemporaryDir home;
    Defaults defaults(home.filePath(QStringLiteral("defaults.json")));
    waitFor(500);
    const long before = residentKiB();
    resetPeak();
    const qint64 cpu = threadCpuMs();
    auto scroll = std::make_unique<QScrollArea>();
    scroll->setWidgetResizable(true);
    scroll->resize(520, 700);
    auto* view = new ReplyAnswerText(ReplyAnswerInput{text, QStringLiteral("/work/p"), {}},
                                     ReplyAnswerText::Options{}, nullptr, &defaults);
    scroll->setWidget(view);
    FirstPaint watcher;
    g_longestTurn = g_longestTurnCpu = 0;
    scroll->show();
    const qint64 painted = waitFor(600'000, [&] {
        auto* first = view->findChild<ReplyMarkdownBlocks*>(QStringLiteral("answer-first"));
        if (first && !watcher.painted && first->property("watched").isNull()) {
            first->setProperty("watched", true);
            first->installEventFilter(&watcher);
        }
        return watcher.painted;
    });
    std::printf(
        "1 MiB of one-character list items (%lld blocks shown) in an answer: first paint after %lld ms, "
        "longest turn %lld ms (%lld ms of CPU) to it\n",
        view->document() ? static_cast<long long>(view->document()->blocks.size()) : 0LL, painted,
        g_longestTurn, g_longestTurnCpu);
    g_longestTurn = g_longestTurnCpu = 0;
    waitFor(10'000);
    std::printf(
        "  the 10 s after it: longest turn %lld ms (%lld ms of CPU); main-thread CPU from show %lld ms; "
        "resident +%ld KiB (peak +%ld KiB)\n",
        g_longestTurn, g_longestTurnCpu, threadCpuMs() - cpu, residentKiB() - before, peakKiB() - before);
    g_longestTurn = g_longestTurnCpu = 0;
    QScrollBar* bar = scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    waitFor(1000);
    std::printf("  scrolled to the end: longest turn %lld ms (%lld ms of CPU)\n", g_longestTurn,
                g_longestTurnCpu);
    g_longestTurn = g_longestTurnCpu = 0;
    const qint64 resizeCpu = threadCpuMs();
    scroll->resize(640, 700);
    waitFor(3000);
    std::printf("  width 640, then 3 s: longest turn %lld ms (%lld ms of CPU), main-thread CPU %lld ms\n",
                g_longestTurn, g_longestTurnCpu, threadCpuMs() - resizeCpu);
    scroll.reset();
    waitFor(2000);
    std::printf("  closed: resident +%ld KiB\n", residentKiB() - before);
}

} // namespace

int main(int argc, char** argv) {
    HeapRelease::setUp(); // as the app sets the heap up
    QApplication app(argc, argv);
    // --list measures the list answer alone.
    if (QCoreApplication::arguments().contains(QStringLiteral("--list"))) {
        measureListItems();
        return 0;
    }
    measure("typical answer, 100 KB", typical(100 * 1000));
    measure("typical answer, 1 MiB", typical(ReplyMarkdown::kMaxBytes));
    measureLongRun();
    measureListItems();
    return 0;
}
