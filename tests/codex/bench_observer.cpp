// Run by hand (not a ctest test), from a release-type build (`cmake --workflow --preset bench` or
// `cmake --build --preset bench`): what a poll costs the app's main thread once the bridge's answer is back, for
// an answer that says the same and for one with a single thread changed, with 200 and 500 tasks and with 10,000
// followed topics; and the whole app's CPU for a poll answered from what it kept (no process started).
//   build/bench/tests/bin/bench-observer [polls]
//   build/bench/tests/bin/bench-observer --turn-end [runs]   (a running turn's end on screen, with a real owner)
//   build/bench/tests/bin/bench-observer --write-codex-home DIR [threads [TOPICS [PORT WORK]]]   (the idle-cost
//       script's home; TOPICS: where a followed-topics record is written that follows the newest finished thread
//       alone; PORT and WORK: every thread made in WORK with the mock model at PORT, whose newest top-level thread
//       id is printed)
//   build/bench/tests/bin/bench-observer --serve-model PORTFILE   (the mock model until ended, its port written
//       to PORTFILE; a "HOLD-TURN" holds its turn for an hour)
// Main-thread figures are the main thread's CPU time over the poll (each answer's decoding runs on a worker): the
// merge with what follows it (read state, topics, reminders), and apart from it what the island's views read on
// each published snapshot (the count text, the followed and recent topics). Between polls the event loop runs
// for a while, as it would in the 3 s between the app's polls; what the main thread does then (the settings file
// written after a change to the topics) is the last figure.

#include "CodexFixture.h"
#include "MockModelServer.h"
#include "codex/CodexObserver.h"
#include "codex/CodexSettings.h"
#include "codex/CodexTaskState.h"
#include "fakes/FakeCodexAppProcess.h"
#include "fakes/FakeCodexLauncher.h"
#include "l10n/Localization.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/HeapRelease.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using namespace codexfixture;

namespace {

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

QString uuid(int n) {
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// A task as the bridge writes one, with the fields a real one has.
QJsonObject taskJson(int n, const QString& state, double now) {
    return QJsonObject{
        {"id", uuid(n)},
        {"name", QStringLiteral("Refactor the parser, part %1").arg(n)},
        {"cwd", "/home/user/work/project-" + QString::number(n % 7)},
        {"state", state},
        {"lastState", "completed"},
        {"turnId", uuid(100000 + n)},
        {"eventAt", now - 60.0 * n},
        {"activityAt", now - 60.0 * n},
        {"createdAt", now - 86400.0 - 60.0 * n},
        {"startedAt", now - 120.0 * n},
        {"model", "gpt-6.2-sol"},
        {"revision", QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'))},
        {"syncState", "stored"},
        {"localLastTurnUsage",
         QJsonObject{{"input_tokens", 1200 + n}, {"output_tokens", 300}, {"total_tokens", 1500 + n}}}};
}

QByteArray answerBytes(int count, double observedAt, int changed) {
    QJsonArray threads;
    for (int i = 0; i < count; ++i)
        threads.append(taskJson(i, i == changed ? "interrupted" : "finished", 1'800'000'000.0));
    const QJsonObject answer{
        {"observedAt", observedAt},
        {"threads", threads},
        {"limits", QJsonObject()},
        {"hasMore", false},
        {"codexReadState", QJsonObject{{"scope", "/home/user/.codex"}, {"unread", QJsonArray()}}}};
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

// The topics record of `count` followed threads, the first `live` of them among the answer's tasks.
QByteArray topicsRecord(int count, int live) {
    FollowedTopics topics;
    topics.baselineAt = 1'700'000'000.0;
    for (int i = 0; i < count; ++i) {
        const int n = i < live ? i : 200000 + i;
        CodexTask task = CodexTask::fromJson(taskJson(n, "finished", 1'799'000'000.0)).value();
        task.syncState.reset();
        topics.tasks.append(task);
    }
    topics.selectedID =
        topics.tasks.isEmpty() ? std::nullopt : std::optional<QString>(topics.tasks.first().id);
    return topics.encode();
}

constexpr int kBetweenPollsMs = 400;

struct Figures {
    double unchanged = 0;
    double changed = 0;
    double views = 0; // of a changed answer
    double after = 0; // between polls, after a changed answer
};

// Runs the event loop for a while and answers the main thread's CPU time meanwhile.
double idle(int ms) {
    const double before = threadCpuMs();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return threadCpuMs() - before;
}

// A bridge that answers with the bytes in a file: the bench rewrites the file before each poll.
Figures pollCost(const QString& root, int tasks, int topics, int polls) {
    const QString answer = root + QStringLiteral("/answer-%1-%2.json").arg(tasks).arg(topics);
    const QString bridge = root + QStringLiteral("/bridge");
    if (!QFile::exists(bridge)) {
        QFile script(bridge);
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\nexec cat \"$MARLUNE_BENCH_ANSWER\"\n");
        script.close();
        ::chmod(QFile::encodeName(bridge).constData(), 0700);
    }
    qputenv("MARLUNE_BENCH_ANSWER", QFile::encodeName(answer));
    Defaults defaults(root + QStringLiteral("/defaults-%1-%2.json").arg(tasks).arg(topics));
    if (topics > 0)
        Setting::codexFollowedTopics.set(topicsRecord(topics, std::min(topics, tasks)), defaults);
    FakeCodexAppProcess app;
    FakeCodexLauncher launcher;
    CodexObserver::Periods periods;
    periods.fullReadMs = 3'600'000;
    CodexObserver observer(defaults, 1'799'000'000.0, CodexBridge{bridge}, app, launcher, periods);
    // What the island's views read on each published snapshot, timed apart.
    double views = 0;
    QObject::connect(&observer, &CodexObserver::snapshotChanged, &observer, [&observer, &views] {
        const double before = threadCpuMs();
        observer.workingCountText();
        observer.followedTopics().followedTasks();
        observer.followedTopics().recentTasks();
        views += threadCpuMs() - before;
    });
    const auto poll = [&](int changed) {
        QFile file(answer);
        file.open(QIODevice::WriteOnly);
        file.write(answerBytes(tasks, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, changed));
        file.close();
        views = 0;
        const double before = threadCpuMs();
        QCoro::waitFor(observer.refreshTasks());
        return std::pair<double, double>(threadCpuMs() - before - views, views);
    };
    poll(-1);
    poll(-1);
    idle(kBetweenPollsMs);
    QList<double> unchanged;
    QList<double> changed;
    QList<double> changedViews;
    QList<double> after;
    for (int i = 0; i < polls; ++i) {
        unchanged << poll(-1).first;
        idle(kBetweenPollsMs);
        const auto [merge, read] = poll(i % tasks);
        changed << merge;
        changedViews << read;
        after << idle(kBetweenPollsMs);
        poll(-1);
        idle(kBetweenPollsMs);
    }
    return {median(unchanged), median(changed), median(changedViews), median(after)};
}

// CPU (user + system, ms) of a process and its reaped children, from /proc.
double processTreeCpuMs(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray s = stat.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    double ticks = 0;
    for (int i = 11; i <= 14 && i < fields.size(); ++i)
        ticks += fields.at(i).toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// A script that runs the real bridge on the given Codex CLI, as the app's bridge path.
QString bridgeOnCodex(const QString& path, const QString& codex) {
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\nexec '" + QFile::encodeName(bridgeBinary()) + "' \"$@\" --codex '" +
                 QFile::encodeName(codex) + "'\n");
    script.close();
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return path;
}

struct KeptFigures {
    double app = -1;   // the app's CPU per poll
    double owner = -1; // the owner's per poll (with an owner)
};

// What a poll costs when a kept answer stands in for it: the whole app's CPU (main thread and worker) on a real
// CODEX_HOME of 200 threads that the real bridge and CLI primed, without an owner and with one (then a watch
// waits on the owner's socket); and the owner's CPU meanwhile.
KeptFigures keptPollCost(const QString& root, int polls, bool withOwner) {
    KeptFigures figures;
    const QString codex = codexBinary();
    if (codex.isEmpty())
        return figures;
    const QString home = root + (withOwner ? QStringLiteral("/codex-owned") : QStringLiteral("/codex"));
    writeCodexHome(home, standardThreads(200));
    qputenv("CODEX_HOME", QFile::encodeName(home));
    std::unique_ptr<ChildProcess> owner;
    if (withOwner && !(owner = startOwner(codex, home)))
        return figures;
    const QString bridge = bridgeOnCodex(root + QStringLiteral("/real-bridge"), codex);
    Defaults defaults(root + QStringLiteral("/defaults-kept-%1.json").arg(withOwner));
    FakeCodexAppProcess app;
    if (owner)
        app.set(owner->pid());
    FakeCodexLauncher launcher;
    CodexObserver::Periods periods;
    periods.fullReadMs = 3'600'000;
    CodexObserver observer(defaults, 1'799'000'000.0, CodexBridge{bridge}, app, launcher, periods);
    for (int i = 0; i < 8; ++i)
        QCoro::waitFor(observer.refreshTasks());
    if (withOwner && !observer.keeper().watching())
        fprintf(stderr, "no watch on the owner\n");
    const quint64 runs = observer.keeper().bridgeRuns();
    const double ownerBefore = owner ? processTreeCpuMs(owner->pid()) : 0;
    QList<double> cost;
    for (int i = 0; i < polls; ++i) {
        const double before = processCpuMs();
        QCoro::waitFor(observer.refreshTasks());
        cost << processCpuMs() - before;
    }
    if (owner)
        figures.owner = (processTreeCpuMs(owner->pid()) - ownerBefore) / polls;
    if (observer.keeper().bridgeRuns() != runs)
        fprintf(stderr, "kept polls started the bridge %llu times\n",
                (unsigned long long)(observer.keeper().bridgeRuns() - runs));
    observer.stop();
    qunsetenv("CODEX_HOME");
    figures.app = median(cost);
    return figures;
}

// How long after a running turn's end the observer's snapshot (from which the rail, the capsule and the page
// redraw in the same handler) shows it ended, with a real owner running the turn for the mock model: from the
// moment the owner wrote the turn's end to its rollout (as it tells its clients the thread is idle), and from the
// model's release of the held answer. The observer runs as the app runs it: its own polls, the watch on the owner.
struct TurnEnd {
    QList<double> afterWord;
    QList<double> afterRelease;
};

TurnEnd turnEndLatency(const QString& root, int runs) {
    TurnEnd figures;
    const QString codex = codexBinary();
    if (codex.isEmpty())
        return figures;
    MockModelServer model;
    const QString work = root + QStringLiteral("/turn-work");
    QDir().mkpath(work);
    const QList<FixtureThread> threads = mockModelThreads(3, work);
    const QString home = root + QStringLiteral("/codex-turn");
    writeCodexHome(home, threads, mockModelConfig(model.port(), work));
    qputenv("CODEX_HOME", QFile::encodeName(home));
    const std::unique_ptr<ChildProcess> owner = startOwner(codex, home);
    if (!owner) {
        fprintf(stderr, "the owner did not start\n");
        return figures;
    }
    const QString bridge = bridgeOnCodex(root + QStringLiteral("/turn-bridge"), codex);
    Defaults defaults(root + QStringLiteral("/defaults-turn.json"));
    FakeCodexAppProcess app;
    app.set(owner->pid());
    FakeCodexLauncher launcher;
    CodexObserver observer(defaults, double(QDateTime::currentSecsSinceEpoch()), CodexBridge{bridge}, app,
                           launcher);
    observer.start();
    const QString id = threads.at(0).id;
    const auto running = [&] {
        for (const CodexTask& task : observer.tasks())
            if (task.id == id)
                return CodexTaskStates::running(task.state.parsed());
        return false;
    };
    // Waits, serving the event loop, until done says so (false after timeoutMs).
    const auto waitFor = [](const std::function<bool()>& done, int timeoutMs) {
        QEventLoop loop;
        QTimer tick;
        QElapsedTimer timer;
        timer.start();
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (done() || timer.elapsed() >= timeoutMs)
                loop.quit();
        });
        tick.start(2);
        if (!done())
            loop.exec();
        return done();
    };
    const QString rollout = rolloutOf(home, id);
    for (int run = 0; run < runs; ++run) {
        model.rearm();
        const BridgeRun sent = runBridge(
            {QStringLiteral("--send")},
            QJsonDocument(
                QJsonObject{{QStringLiteral("threadId"), id},
                            {QStringLiteral("requestId"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                            {QStringLiteral("text"), QStringLiteral("HOLD-TURN run %1").arg(run)}})
                .toJson(QJsonDocument::Compact),
            home, codex);
        if (sent.object().value(QStringLiteral("state")) != QLatin1String("confirmed")) {
            fprintf(stderr, "send not confirmed: %s %s\n", sent.out.constData(), sent.err.constData());
            break;
        }
        if (!waitFor(running, 30000)) {
            fprintf(stderr, "the turn was never seen running\n");
            break;
        }
        // As a user would look at it a while: the watch on the owner's word is in place.
        QElapsedTimer settle;
        settle.start();
        waitFor([&] { return settle.elapsed() > 2000; }, 3000);
        const qint64 rolloutBefore = QFileInfo(rollout).size();
        const auto ended = [&] {
            QFile file(rollout);
            if (!file.open(QIODevice::ReadOnly) || !file.seek(rolloutBefore))
                return false;
            return file.readAll().contains("\"task_complete\"");
        };
        double word = -1;
        double shown = -1;
        QElapsedTimer clock;
        clock.start();
        model.release();
        waitFor(
            [&] {
                const double now = double(clock.nsecsElapsed()) / 1e6;
                if (word < 0 && ended())
                    word = now;
                if (shown < 0 && !running())
                    shown = now;
                return word >= 0 && shown >= 0;
            },
            30000);
        if (word < 0 || shown < 0) {
            fprintf(stderr, "run %d: the turn's end was not %s\n", run, word < 0 ? "written" : "shown");
            continue;
        }
        figures.afterWord << shown - word;
        figures.afterRelease << shown;
    }
    observer.stop();
    owner->end();
    qunsetenv("CODEX_HOME");
    return figures;
}

// A followed-topics record under which the app follows and selects the newest finished top-level thread
// alone: the baseline lies just before it, and the top-level threads after it are closed.
bool writeFinishedTopic(const QString& path, const QList<FixtureThread>& threads) {
    for (qsizetype i = threads.size() - 1; i >= 0; --i) {
        const FixtureThread& t = threads.at(i);
        if (!t.parentId.isEmpty() || t.end != FixtureThread::End::Completed)
            continue;
        QJsonArray closed;
        for (qsizetype j = i + 1; j < threads.size(); ++j) {
            if (threads.at(j).parentId.isEmpty())
                closed.append(threads.at(j).id);
        }
        const QJsonObject record{{QStringLiteral("baselineAt"), double(t.mtime - 1)},
                                 {QStringLiteral("tasks"), QJsonArray()},
                                 {QStringLiteral("closed"), closed}};
        QFile file(path);
        return file.open(QIODevice::WriteOnly) &&
               file.write(QJsonDocument(record).toJson(QJsonDocument::Compact)) > 0;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && QByteArray(argv[1]) == "--write-codex-home") {
        const int count = argc > 3 ? atoi(argv[3]) : 200;
        const bool model = argc > 6;
        const QString work = model ? QString::fromLocal8Bit(argv[6]) : QString();
        const QList<FixtureThread> threads = model ? mockModelThreads(count, work) : standardThreads(count);
        writeCodexHome(QString::fromLocal8Bit(argv[2]), threads,
                       model ? mockModelConfig(quint16(atoi(argv[5])), work) : QString());
        if (argc > 4 && !writeFinishedTopic(QString::fromLocal8Bit(argv[4]), threads))
            return 1;
        if (model) {
            for (qsizetype i = threads.size() - 1; i >= 0; --i) {
                if (threads.at(i).parentId.isEmpty()) {
                    printf("%s\n", qPrintable(threads.at(i).id));
                    break;
                }
            }
        }
        return 0;
    }
    if (argc >= 3 && QByteArray(argv[1]) == "--serve-model") {
        MockModelServer model;
        model.setHoldSeconds(3600);
        QFile port(QString::fromLocal8Bit(argv[2]));
        if (!port.open(QIODevice::WriteOnly) || port.write(QByteArray::number(model.port()) + '\n') <= 0)
            return 1;
        port.close();
        // Until a signal ends it: the held turn ends with the process.
        pause();
        return 0;
    }
    HeapRelease::setUp(); // as the app sets the heap up
    QCoreApplication app(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == "--turn-end") {
        const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
        QTemporaryDir root(QDir::tempPath() + QStringLiteral("/marlune-bench-turn.XXXXXX"));
        qputenv("HOME", QFile::encodeName(root.path()));
        const TurnEnd t = turnEndLatency(root.path(), runs);
        if (t.afterWord.isEmpty())
            return 1;
        QList<double> word = t.afterWord;
        std::sort(word.begin(), word.end());
        QStringList each;
        for (double ms : std::as_const(word))
            each << QString::number(ms, 'f', 0);
        printf(
            "a running turn's end shown, with a real owner, %lld runs: %.0f ms (median) after the owner wrote "
            "it (each: %s ms), %.0f ms after the model's release\n",
            (long long)word.size(), median(t.afterWord), qPrintable(each.join(QStringLiteral(", "))),
            median(t.afterRelease));
        return 0;
    }
    const int polls = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/marlune-bench-observer.XXXXXX"));
    qputenv("HOME", QFile::encodeName(root.path()));
    qputenv("CODEX_HOME", QFile::encodeName(root.path() + QStringLiteral("/no-codex")));
    L10n::applyPreference(QStringLiteral("zh-Hans"));
    printf("main-thread CPU per poll, median of %d (ms): merge of an unchanged answer | of one with a thread "
           "changed | the views' reads after it | the main thread between that poll and the next\n",
           polls);
    const struct {
        int tasks;
        int topics;
    } cases[] = {{200, 0}, {500, 0}, {200, 10'000}};
    for (const auto& c : cases) {
        const Figures f = pollCost(root.path(), c.tasks, c.topics, polls);
        printf("%4d tasks, %5d followed topics   %8.2f   %8.2f   %8.2f   %8.2f\n", c.tasks, c.topics,
               f.unchanged, f.changed, f.views, f.after);
    }
    const KeptFigures alone = keptPollCost(root.path(), polls, false);
    if (alone.app >= 0)
        printf("poll answered from the kept answer (200 threads, no owner): app CPU %.2f ms, no process\n",
               alone.app);
    const KeptFigures owned = keptPollCost(root.path(), polls, true);
    if (owned.app >= 0)
        printf(
            "the same with an owner, a watch waiting on it: app CPU %.2f ms, owner CPU %.2f ms, no process\n",
            owned.app, owned.owner);
    return 0;
}
