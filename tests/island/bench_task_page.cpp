// Run by hand (not a ctest test), from a release-type build, on a desktop:
//     cmake --preset bench && cmake --build --preset bench --target bench-task-page
//     tests/with-desktop build/bench/tests/bin/bench-task-page [seconds]
//     tests/with-desktop build/bench/tests/bin/bench-task-page typing [busy processes]
// What an open task page costs the app at rest: the process's CPU (utime + stime + cutime + cstime, so the
// bridge runs it starts count too) over a window (60 s by default) with the island open on its task list, then
// with the page of a finished thread open. The island is built as the app builds it, over a private CODEX_HOME
// of mock-model threads that a Codex owner serves; the settings and data live in a temporary home.
// "typing" measures instead how fast the open page's composer takes keys: a sentence typed at steady rates from
// another thread, as a keyboard sends keys whatever the app is doing, with the given number of processes
// keeping the machine's cores busy besides whatever else runs on it. For each rate it prints how many of the
// characters were in the composer when the last key was sent, the longest a key waited to reach it, and the
// highest rate at which the composer kept up (no key waited 100 ms or more, at most one behind at the end).

#include "app/AppTaskPage.h"
#include "codex/CodexObserver.h"
#include "content/ResultPreview.h"
#include "fakes/FakeIslandServices.h"
#include "fakes/IdleReplyVoice.h"
#include "fakes/NamedControl.h"
#include "island/ExpandedContent.h"
#include "island/IslandPlatform.h"
#include "island/IslandViewContext.h"
#include "island/MarluneIslandController.h"
#include "island/MarluneIslandView.h"
#include "island/MarlunePanelState.h"
#include "island/SessionBrowserView.h"
#include "island/TaskRow.h"
#include "island/TopicRail.h"
#include "l10n/Localization.h"
#include "newchat/ChatBrowserState.h"
#include "platform/ChildProcess.h"
#include "platform/DataFolder.h"
#include "platform/Defaults.h"
#include "platform/MotionPreference.h"
#include "platform/codex/CodexCliLocator.h"
#include "reply/ReplyDrafts.h"
#include "reply/ReplyTextView.h"
#include "reply/ReplyVoice.h"
#include "tools/marlune-codex/CodexFixture.h"
#include "tools/marlune-codex/MockModelServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <QKeyEvent>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace codexfixture;

namespace {

// The process's CPU so far in clock ticks: its own and that of its children it has reaped.
long long cpuTicks() {
    QFile file(QStringLiteral("/proc/self/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // Fields after the name in parentheses: utime is field 14, stime 15, cutime 16, cstime 17.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 15)
        return -1;
    return fields[11].toLongLong() + fields[12].toLongLong() + fields[13].toLongLong() +
           fields[14].toLongLong();
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed())
                                          : QStringLiteral("?");
}

// Runs the event loop for ms, sleeping while nothing happens (as the app's own loop does).
void run(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        run(50);
    }
    return true;
}

void measure(const char* what, int seconds) {
    run(5000); // settle: first reads and renders done
    const long long before = cpuTicks();
    QElapsedTimer timer;
    timer.start();
    run(seconds * 1000);
    const long long ticks = cpuTicks() - before;
    const double cpuSeconds = double(ticks) / double(sysconf(_SC_CLK_TCK));
    std::printf("%-22s %5lld ticks  %7.3f s CPU in %.1f s  (%.2f %% of one core)  load %s\n", what, ticks,
                cpuSeconds, timer.elapsed() / 1000.0, 100.0 * cpuSeconds / (timer.elapsed() / 1000.0),
                qPrintable(loadAverage()));
    std::fflush(stdout);
}

struct Typed {
    int shownAtEnd = 0; // characters in the composer when the last key was sent
    int total = 0;
    double longestWaitMs = 0; // the longest a key took from being sent to being in the composer
    double settleMs = 0;      // from the last key sent until it was in the composer
};

// Types text into the editor at keysPerSecond: a thread posts each key at its time (as the desktop delivers
// keys whatever the app is doing), the main thread takes them when it can.
Typed typeAt(ReplyTextView* editor, double keysPerSecond, const QString& text) {
    editor->clear();
    run(300);
    const int total = int(text.size());
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(50);
    const auto interval = std::chrono::duration<double>(1.0 / keysPerSecond);
    const auto count = static_cast<std::size_t>(total);
    std::vector<Clock::time_point> sent(count);
    std::vector<Clock::time_point> shown(count);
    std::atomic<int> shownCount{0};
    std::atomic<bool> done{false};
    int shownAtEnd = 0;
    const QMetaObject::Connection watch = QObject::connect(editor, &QTextEdit::textChanged, [&] {
        const int count = std::min(int(editor->toPlainText().size()), total);
        for (int i = shownCount.load(); i < count; ++i)
            shown[std::size_t(i)] = Clock::now();
        shownCount.store(std::max(shownCount.load(), count));
    });
    std::thread typist([&] {
        for (int i = 0; i < total; ++i) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(interval * i));
            const QChar c = text.at(i);
            const int key = c == QLatin1Char(' ') ? int(Qt::Key_Space) : int(Qt::Key_A) + (c.unicode() - 'a');
            sent[std::size_t(i)] = Clock::now();
            QCoreApplication::postEvent(editor,
                                        new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(c)));
            QCoreApplication::postEvent(editor,
                                        new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, QString(c)));
        }
        shownAtEnd = shownCount.load();
        done.store(true);
    });
    QElapsedTimer waited;
    waited.start();
    while ((!done.load() || shownCount.load() < total) && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    typist.join();
    QObject::disconnect(watch);
    Typed typed;
    typed.shownAtEnd = shownAtEnd;
    typed.total = total;
    for (int i = 0; i < shownCount.load(); ++i)
        typed.longestWaitMs = std::max(
            typed.longestWaitMs,
            std::chrono::duration<double, std::milli>(shown[std::size_t(i)] - sent[std::size_t(i)]).count());
    if (shownCount.load() == total)
        typed.settleMs = std::chrono::duration<double, std::milli>(shown.back() - sent.back()).count();
    return typed;
}

void measureTyping(ReplyTextView* editor) {
    const QString text = QStringLiteral("the quick brown fox jumps over the lazy dog");
    editor->setFocus();
    double keptUpTo = 0;
    bool behind = false;
    for (const double rate : {10.0, 20.0, 30.0, 50.0, 75.0, 100.0, 150.0}) {
        const Typed typed = typeAt(editor, rate, text);
        const bool keptUp = typed.longestWaitMs < 100 && typed.shownAtEnd >= typed.total - 1;
        behind = behind || !keptUp;
        if (!behind)
            keptUpTo = rate;
        std::printf(
            "%6.0f keys/s (%3.0f ms a key): %2d of %d shown when typing ended, longest wait %7.1f ms, "
            "last key after %7.1f ms  %s  load %s\n",
            rate, 1000.0 / rate, typed.shownAtEnd, typed.total, typed.longestWaitMs, typed.settleMs,
            keptUp ? "kept up" : "behind", qPrintable(loadAverage()));
        std::fflush(stdout);
    }
    std::printf("kept up to %.0f keys/s\n", keptUpTo);
}

} // namespace

int main(int argc, char** argv) {
    // Never the user's own settings, data or Codex home.
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString path = root.path() + QLatin1Char('/') + QString::fromLatin1(name);
        QDir().mkpath(path);
        qputenv(name, QFile::encodeName(path));
    }
    QApplication app(argc, argv);
    const bool typing = argc > 1 && QByteArray(argv[1]) == "typing";
    const int seconds = !typing && argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    // Processes that keep cores busy while the composer is typed into, each ended with this program.
    std::vector<std::unique_ptr<ChildProcess>> busy;
    if (typing && argc > 2) {
        for (int i = 0; i < atoi(argv[2]); ++i) {
            ChildProcess::Options options;
            options.program = QStringLiteral("/bin/sh");
            options.arguments = {QStringLiteral("-c"), QStringLiteral("while :; do :; done")};
            auto child = std::make_unique<ChildProcess>();
            if (child->start(options))
                busy.push_back(std::move(child));
        }
    }
    const QString codex = codexBinary();
    if (codex.isEmpty() || !QFileInfo(appBridge()).isFile()) {
        std::fprintf(stderr, "needs the pinned Codex CLI and the bridge beside this executable\n");
        return 1;
    }
    L10n::applyPreference(QStringLiteral("zh-Hans"));
    const QString work = root.path() + QStringLiteral("/work");
    QDir().mkpath(work);
    const QList<FixtureThread> threads = mockModelThreads(3, work);
    MockModelServer model;
    const QString home = root.path() + QStringLiteral("/codex");
    writeCodexHome(home, threads, mockModelConfig(model.port(), work));
    qputenv("CODEX_HOME", QFile::encodeName(home));
    std::unique_ptr<ChildProcess> owner = startOwner(codex, home);
    if (!owner || !ensureDataFolder().ok()) {
        std::fprintf(stderr, "the Codex owner did not start\n");
        return 1;
    }
    Setting::codexCLIPath.set(codex);

    CodexObserver& observer = CodexObserver::shared();
    auto controller = std::make_unique<MarluneIslandController>(
        observer, ChatBrowserState::shared(), IslandPlatform::system(), ResultPreview::shared());
    IdleVoice voice;
    IdleReplyVoice replyVoice{QStringLiteral("Fn")};
    NoUpdates updates;
    FakeSettingsWindow settingsWindow;
    IslandViewServices services{.defaults = Defaults::standard(),
                                .panel = controller->state(),
                                .codex = observer,
                                .voice = voice,
                                .updates = updates,
                                .settingsWindow = settingsWindow,
                                .motion = MotionPreference::shared(),
                                .links = noService,
                                .drafts = ReplyDrafts::shared(),
                                .tray = noService,
                                .chats = ChatBrowserState::shared(),
                                .music = noService,
                                .updater = noService};
    auto context = std::make_unique<IslandViewContext>(services);
    IslandPageFactories pages;
    pages.task = AppTaskPage::make(replyVoice);
    pages.taskUpdate = AppTaskPage::update;
    installIslandViews(*controller, *context, pages);
    observer.start();
    if (!waitFor([&] { return observer.hasSnapshot(); }, 60000)) {
        std::fprintf(stderr, "no snapshot\n");
        return 1;
    }

    // The island open on the session browser's task list.
    controller->show(false);
    auto* rail = qobject_cast<MarluneIslandView*>(controller->railContent())->topicRail();
    auto* body = qobject_cast<MarluneIslandView*>(controller->content());
    testsupport::named<RailSegment>(rail, TopicRail::kProjectsName)->click();
    ProjectButton* none = nullptr;
    waitFor(
        [&] {
            for (ProjectButton* button : rail->projectButtons())
                if (button->projectID().isEmpty())
                    none = button;
            return none != nullptr;
        },
        30000);
    if (!none)
        return 1;
    none->click();
    SessionBrowserView* browser =
        testsupport::named<SessionBrowserView>(body->expandedContent(), "session-browser");
    if (!waitFor([&] { return browser->rows().size() == threads.size(); }, 30000))
        return 1;
    if (typing) {
        browser->rows().first()->openButton()->click();
        if (!waitFor([&] { return body->expandedContent()->taskPage() != nullptr; }, 10000))
            return 1;
        run(3000); // the page's first reads and renders
        auto* editor = body->expandedContent()->taskPage()->findChild<ReplyTextView*>();
        if (!editor)
            return 1;
        std::printf("threads %lld, %zu busy processes, cores %ld\n", qlonglong(threads.size()), busy.size(),
                    sysconf(_SC_NPROCESSORS_ONLN));
        measureTyping(editor);
    } else {
        std::printf("threads %lld, %d s each, owner pid %lld\n", qlonglong(threads.size()), seconds,
                    qlonglong(owner->pid()));
        measure("task list", seconds);

        // The page of the newest finished thread, its answer read.
        browser->rows().first()->openButton()->click();
        if (!waitFor([&] { return body->expandedContent()->taskPage() != nullptr; }, 10000))
            return 1;
        measure("task page (finished)", seconds);
    }

    observer.stop();
    context.reset();
    controller.reset();
    owner->end();
    for (const auto& child : busy)
        child->end();
    return 0;
}
