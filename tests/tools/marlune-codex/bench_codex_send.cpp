// Run by hand (not a ctest test): how long the bridge takes to confirm a reply and to make a new session,
// against a Codex owner (`codex app-server --listen unix://…`) over a private CODEX_HOME with the mock model.
//   build/bench/tests/bin/bench-codex-send [runs]
// Another build of the bridge: MARLUNE_CODEX_BRIDGE=<path to marlune-codex> build/bench/tests/bin/bench-codex-send

#include "CodexFixture.h"
#include "MockModelServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>

using namespace codexfixture;

namespace {

double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

struct Bench {
    QString codex;
    QString home;
    int failures = 0;

    BridgeRun run(const QStringList& args, const QJsonObject& input = {}) {
        return runBridge(args,
                         input.isEmpty() ? QByteArray() : QJsonDocument(input).toJson(QJsonDocument::Compact),
                         home, codex);
    }

    // A reply confirmed by its receipt (turn and message named), timed.
    double send(const QString& threadId, const QString& text) {
        const BridgeRun sent = run({QStringLiteral("--send")}, {{QStringLiteral("threadId"), threadId},
                                                                {QStringLiteral("requestId"), newUuid()},
                                                                {QStringLiteral("text"), text}});
        const QJsonObject receipt = sent.object();
        if (receipt.value(QStringLiteral("state")) != QLatin1String("confirmed") ||
            receipt.value(QStringLiteral("itemId")).toString().isEmpty()) {
            ++failures;
            fprintf(stderr, "send not confirmed: %s %s\n", sent.out.constData(), sent.err.constData());
        }
        return double(sent.elapsedMs);
    }

    // Until the thread's last turn has finished, so the next send starts a turn of its own.
    void waitFinished(const QString& threadId) {
        waitUntil([&] {
            return run({QStringLiteral("--thread"), threadId, QStringLiteral("--progress")})
                       .object()
                       .value(QStringLiteral("progress"))
                       .toObject()
                       .value(QStringLiteral("state")) == QLatin1String("finished");
        });
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    Bench bench;
    bench.codex = codexBinary();
    if (bench.codex.isEmpty()) {
        fprintf(stderr, "the pinned Codex CLI is not installed: run scripts/bootstrap\n");
        return 1;
    }
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/marlune-bench.XXXXXX"));
    qputenv("HOME", QFile::encodeName(root.path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.path() + QStringLiteral("/cache")));
    MockModelServer model;
    const QString work = root.path() + QStringLiteral("/work");
    QDir().mkpath(work);
    const QList<FixtureThread> threads = mockModelThreads(runs, work);
    bench.home = root.path() + QStringLiteral("/codex");
    writeCodexHome(bench.home, threads, mockModelConfig(model.port(), work));
    std::unique_ptr<ChildProcess> owner = startOwner(bench.codex, bench.home);
    if (!owner) {
        fprintf(stderr, "the Codex owner did not start\n");
        return 1;
    }

    QList<double> resumed, hosted, created, connected, started, session;
    for (int i = 0; i < runs; ++i) {
        const QString thread = threads.at(i).id;
        // The first reply to a thread the owner has not loaded: the bridge resumes it.
        resumed << bench.send(thread, QStringLiteral("First reply %1").arg(i));
        bench.waitFinished(thread);
        // The next reply: the owner hosts the thread already and the bridge joins it as it is.
        hosted << bench.send(thread, QStringLiteral("Next reply %1").arg(i));
        bench.waitFinished(thread);

        // A new session as the app makes one: create, check the connection, send the first message.
        const QJsonObject request{{QStringLiteral("requestId"), newUuid()},
                                  {QStringLiteral("projectId"), QString()},
                                  {QStringLiteral("text"), QStringLiteral("New session %1").arg(i)},
                                  {QStringLiteral("model"), QStringLiteral("gpt-6.2-sol")},
                                  {QStringLiteral("effort"), QStringLiteral("low")},
                                  {QStringLiteral("worktree"), false},
                                  {QStringLiteral("branch"), QString()},
                                  {QStringLiteral("environment"), QString()},
                                  {QStringLiteral("environmentDigest"), QString()}};
        const BridgeRun create = bench.run({QStringLiteral("--create-new")}, request);
        const QString threadId = create.object().value(QStringLiteral("threadId")).toString();
        const BridgeRun connection = bench.run({QStringLiteral("--connection"), threadId});
        const BridgeRun start = bench.run({QStringLiteral("--start-new")}, request);
        const QJsonObject delivery = start.object().value(QStringLiteral("delivery")).toObject();
        if (start.object().value(QStringLiteral("state")) != QLatin1String("confirmed") ||
            delivery.value(QStringLiteral("itemId")).toString().isEmpty()) {
            ++bench.failures;
            fprintf(stderr, "first message not confirmed with its item: %s\n", start.out.constData());
        }
        created << double(create.elapsedMs);
        connected << double(connection.elapsedMs);
        started << double(start.elapsedMs);
        session << double(create.elapsedMs + connection.elapsedMs + start.elapsedMs);
        bench.waitFinished(threadId);
    }
    owner.reset();

    printf("bridge %s, median of %d runs (ms)\n", qPrintable(bridgeBinary()), runs);
    printf("%-52s %8.1f\n", "--send, thread resumed by the bridge", median(resumed));
    printf("%-52s %8.1f\n", "--send, thread the owner already hosts", median(hosted));
    printf("%-52s %8.1f\n", "--create-new", median(created));
    printf("%-52s %8.1f\n", "--connection", median(connected));
    printf("%-52s %8.1f\n", "--start-new", median(started));
    printf("%-52s %8.1f\n", "new session: the three runs together", median(session));
    printf("receipts without a confirmation or an item: %d\n", bench.failures);
    return bench.failures == 0 ? 0 : 1;
}
