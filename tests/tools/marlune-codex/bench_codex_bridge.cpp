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

using namespace codexfixture;

namespace {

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

    QList<double> floor, bare, first, repeat, ownerFirst, ownerRepeat;
    for (int i = 0; i < runs; ++i) {
        bare << bareSession(codex, home);
        floor << floorSession(codex, home);
        QDir(cacheRoot).removeRecursively();
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheRoot);
        first << double(runBridge({QStringLiteral("--tasks")}, {}, home, codex, env).elapsedMs);
        repeat << double(runBridge({QStringLiteral("--tasks")}, {}, home, codex, env).elapsedMs);
    }
    std::unique_ptr<ChildProcess> owner = startOwner(codex, home);
    for (int i = 0; i < runs; ++i) {
        QDir(cacheRoot).removeRecursively();
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheRoot);
        ownerFirst << double(runBridge({QStringLiteral("--tasks")}, {}, home, codex, env).elapsedMs);
        // Timed inside the bridge's own process lifetime as the runner sees it.
        ownerRepeat << double(runBridge({QStringLiteral("--tasks")}, {}, home, codex, env).elapsedMs);
    }
    owner.reset();
    const double b = median(bare);
    printf("200 threads, median of %d runs (ms)\n", runs);
    printf("%-44s %8.1f\n", "bare app-server session (start..last turns)", b);
    printf("%-44s %8.1f  (%.2fx bare)\n", "floor: app-server start + initialize + 1 list", median(floor),
           median(floor) / b);
    printf("%-44s %8.1f  (%.2fx bare, goal <= 1.5x)\n", "bridge --tasks, first (empty cache)", median(first),
           median(first) / b);
    printf("%-44s %8.1f  (%.2fx bare, goal <= 0.3x)\n", "bridge --tasks, repeat (nothing changed)",
           median(repeat), median(repeat) / b);
    printf("%-44s %8.1f\n", "bridge --tasks via owner socket, first", median(ownerFirst));
    printf("%-44s %8.1f  (goal < 30 ms)\n", "bridge --tasks via owner socket, repeat", median(ownerRepeat));
    return 0;
}
