// Run by hand (not a ctest test): the cost of "--tasks" on a hand-made CODEX_HOME of 200 threads, next to
// what a bare app-server session needs for the same answer (start, initialize, list, last turn of each
// thread).
//   build/ci/tests/bin/bench-codex-bridge [runs]
// The release preset builds no tests; to time its bridge:
//   MARLUNE_CODEX_BRIDGE=build/release/bin/marlune-codex build/ci/tests/bin/bench-codex-bridge [runs]

#include "CodexFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace codexfixture;

namespace {

// CPU time (user + system, ms) of the children reaped so far: the bridge and the app-servers it ended.
double childrenCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

struct Timed {
    double elapsedMs = 0;
    double cpuMs = 0;
};

Timed timedTasks(const QString& home, const QString& codex, const QProcessEnvironment& env) {
    const double before = childrenCpuMs();
    const BridgeRun run = runBridge({QStringLiteral("--tasks")}, {}, home, codex, env);
    if (run.exitCode != 0)
        fprintf(stderr, "--tasks failed: %s\n", run.err.constData());
    return {double(run.elapsedMs), childrenCpuMs() - before};
}

double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

// One bare session: spawn, initialize, list all threads, last turn of each (pipelined), end.
double bareSession(const QString& codex, const QString& home) {
    QElapsedTimer timer;
    timer.start();
    StdioAppServer server(codex, home);
    QStringList ids;
    QString cursor;
    for (int page = 0; page < 2; ++page) {
        QJsonObject params{{QStringLiteral("limit"), 100},
                           {QStringLiteral("sortKey"), QStringLiteral("recency_at")},
                           {QStringLiteral("useStateDbOnly"), true}};
        if (!cursor.isEmpty())
            params.insert(QStringLiteral("cursor"), cursor);
        const QJsonObject result =
            server.call(QStringLiteral("thread/list"), params).value(QStringLiteral("result")).toObject();
        for (const QJsonValue& t : result.value(QStringLiteral("data")).toArray())
            ids << t.toObject().value(QStringLiteral("id")).toString();
        cursor = result.value(QStringLiteral("nextCursor")).toString();
        if (cursor.isEmpty())
            break;
    }
    for (const QString& id : ids)
        server.call(QStringLiteral("thread/turns/list"),
                    {{QStringLiteral("threadId"), id},
                     {QStringLiteral("limit"), 1},
                     {QStringLiteral("itemsView"), QStringLiteral("notLoaded")}});
    return double(timer.nsecsElapsed()) / 1e6;
}

// The floor of any standalone run: spawn, initialize, one list call, end.
double floorSession(const QString& codex, const QString& home) {
    QElapsedTimer timer;
    timer.start();
    StdioAppServer server(codex, home);
    server.call(QStringLiteral("thread/list"),
                {{QStringLiteral("limit"), 100}, {QStringLiteral("useStateDbOnly"), true}});
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString codex = codexBinary();
    if (codex.isEmpty()) {
        fprintf(stderr, "the pinned Codex CLI is not installed: run scripts/bootstrap\n");
        return 1;
    }
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/marlune-bench.XXXXXX"));
    const QString fixture = root.path() + QStringLiteral("/fixture");
    writeCodexHome(fixture, standardThreads(200));
    const QString home = root.path() + QStringLiteral("/home");
    copyTree(fixture, home);
    qputenv("HOME", QFile::encodeName(root.path()));
    const QString cacheRoot = root.path() + QStringLiteral("/cache");
    bareSession(codex, home); // the app-server's first start fills its databases

    // The bridge's own floor: start, refuse a request at once, exit.
    QList<double> bridgeFloor, bridgeFloorCpu;
    for (int i = 0; i < runs; ++i) {
        const double before = childrenCpuMs();
        bridgeFloor << double(
            runBridge({QStringLiteral("--thread"), QStringLiteral("not-an-id")}, {}, home, codex).elapsedMs);
        bridgeFloorCpu << childrenCpuMs() - before;
    }
    QList<double> floor, bare, first, repeat, repeatCpu, ownerFirst, ownerRepeat, ownerRepeatCpu,
        ownerChanged, ownerChangedCpu;
    for (int i = 0; i < runs; ++i) {
        bare << bareSession(codex, home);
        floor << floorSession(codex, home);
        QDir(cacheRoot).removeRecursively();
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheRoot);
        first << timedTasks(home, codex, env).elapsedMs;
        const Timed again = timedTasks(home, codex, env);
        repeat << again.elapsedMs;
        repeatCpu << again.cpuMs;
    }
    std::unique_ptr<ChildProcess> owner = startOwner(codex, home);
    const QList<FixtureThread> threads = standardThreads(200);
    for (int i = 0; i < runs; ++i) {
        QDir(cacheRoot).removeRecursively();
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheRoot);
        ownerFirst << timedTasks(home, codex, env).elapsedMs;
        // Timed inside the bridge's own process lifetime as the runner sees it.
        const Timed again = timedTasks(home, codex, env);
        ownerRepeat << again.elapsedMs;
        ownerRepeatCpu << again.cpuMs;
        // One thread renamed through the owner, then the poll that has to notice it.
        const QJsonObject rename{{QStringLiteral("threadId"), threads.at(i % threads.size()).id},
                                 {QStringLiteral("name"), QStringLiteral("Renamed %1").arg(i)}};
        runBridge({QStringLiteral("--rename")}, QJsonDocument(rename).toJson(QJsonDocument::Compact), home,
                  codex, env);
        const Timed changed = timedTasks(home, codex, env);
        ownerChanged << changed.elapsedMs;
        ownerChangedCpu << changed.cpuMs;
    }
    owner.reset();
    const double b = median(bare);
    printf("200 threads, median of %d runs (ms)\n", runs);
    printf("%-44s %8.1f\n", "bare app-server session (start..last turns)", b);
    printf("%-44s %8.1f  cpu %.1f\n", "floor: bridge start, refusal, exit", median(bridgeFloor),
           median(bridgeFloorCpu));
    printf("%-44s %8.1f  (%.2fx bare)\n", "floor: app-server start + initialize + 1 list", median(floor),
           median(floor) / b);
    printf("%-44s %8.1f  (%.2fx bare, goal <= 1.5x)\n", "bridge --tasks, first (empty cache)", median(first),
           median(first) / b);
    printf("%-44s %8.1f  (%.2fx bare, goal < 20 ms)  cpu %.1f\n", "bridge --tasks, repeat (nothing changed)",
           median(repeat), median(repeat) / b, median(repeatCpu));
    printf("%-44s %8.1f\n", "bridge --tasks via owner socket, first", median(ownerFirst));
    printf("%-44s %8.1f  (goal < 30 ms)  cpu %.1f\n", "bridge --tasks via owner socket, repeat",
           median(ownerRepeat), median(ownerRepeatCpu));
    printf("%-44s %8.1f  cpu %.1f\n", "via owner socket, repeat, one thread renamed", median(ownerChanged),
           median(ownerChangedCpu));
    return 0;
}
