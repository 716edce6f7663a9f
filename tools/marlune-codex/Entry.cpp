// The bridge's request: the verb and its operands, standard input and output, the exit status.

#include "Bridge.h"
#include "StateFill.h"
#include "platform/Uuid.h"
#include "platform/codex/CodexPaths.h"
#include "platform/codex/CodexRequest.h"

#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxInput = 4 * 1024 * 1024;
constexpr qint64 kMaxOutput = 16 * 1024 * 1024;
int g_exitCode = 0;
// This run's private app-server started in a home with no state database yet: its start-up filled one.
bool g_filledThisRun = false;

void writeAllStdout(const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(1);
        done += n;
    }
}

void logFailure(const BridgeFailure& f) {
    const QByteArray line =
        QStringLiteral("marlune-codex: %1 %2%3: %4\n")
            .arg(f.stage, f.reason, f.hasCode ? QStringLiteral(" (%1)").arg(f.code) : QString(), f.message)
            .toUtf8();
    ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
}

} // namespace

QJsonObject readInputObject() {
    QByteArray input;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(QStringLiteral("request"), QStringLiteral("closed"),
                 QStringLiteral("cannot read standard input"));
        if (n == 0)
            break;
        input.append(chunk, n);
        if (input.size() > kMaxInput)
            fail(QStringLiteral("request"), QStringLiteral("rejected"),
                 QStringLiteral("standard input over its cap"));
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(input, &error);
    if (!doc.isObject())
        fail(QStringLiteral("request"), QStringLiteral("rejected"),
             QStringLiteral("standard input is not one JSON object"));
    return doc.object();
}

void writeOutput(const QJsonDocument& document) {
    writeOutputBytes(document.toJson(QJsonDocument::Compact));
}

void writeOutputBytes(QByteArray bytes) {
    if (bytes.size() > kMaxOutput) {
        g_exitCode = 65;
        return;
    }
    bytes.append('\n');
    writeAllStdout(bytes);
}

std::unique_ptr<RpcClient> connectOwnerClient(bool ownerOnly, bool* ownerSeen) {
    if (auto transport = connectOwner(codexOwnerSocketPath(), ownerSeen)) {
        auto rpc = std::make_unique<RpcClient>(std::move(transport), true);
        try {
            rpc->initialize();
            return rpc;
        } catch (const BridgeFailure& f) {
            // A version this bridge does not speak is an answer, not a reason to try another way.
            if (ownerOnly || f.reason == QLatin1String("invalid_response"))
                throw;
        }
    }
    return nullptr;
}

std::unique_ptr<RpcClient> startPrivateServer(const Options& options) {
    if (options.codexPath.isEmpty())
        fail(QStringLiteral("initialize"), QStringLiteral("unavailable"),
             QStringLiteral("no Codex CLI given (--codex PATH)"));
    struct stat st {};
    const QByteArray path = QFile::encodeName(options.codexPath);
    // The CLI runs with the user's rights: only a regular file that others cannot change.
    if (!options.codexPath.startsWith(u'/') || ::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || ::access(path.constData(), X_OK) != 0)
        fail(QStringLiteral("initialize"), QStringLiteral("unavailable"),
             QStringLiteral("the Codex CLI is not a usable executable"));
    // While an app-server let go earlier fills the state database, another would only wait for it (up to 30 s)
    // and then give up: the answer is that Codex is indexing, at once.
    pid_t filling = 0;
    if (fillRunning(&filling))
        fail(QStringLiteral("initialize"), QStringLiteral("indexing"),
             QStringLiteral("Codex is still filling its state database (pid %1)").arg(filling));
    const bool indexed = codexHomeIndexed();
    if (!indexed)
        refuseUnindexable();
    auto transport = startStdioServer(options.codexPath);
    if (!transport)
        fail(QStringLiteral("initialize"), QStringLiteral("unavailable"),
             QStringLiteral("could not start the Codex CLI"));
    auto rpc = std::make_unique<RpcClient>(std::move(transport), false);
    g_filledThisRun = !indexed;
    try {
        rpc->initialize();
    } catch (BridgeFailure& f) {
        // No answer in time while Codex fills its state database: it is let go to finish (RpcClient's close).
        // Or it ended before answering with a fill marked as running: it waited 30 s for a fill another process
        // runs, or one cut short, and gave up ("timed out waiting for state db backfill"), or its own fill failed
        // (past the bound on its memory). A rollout that grew past the bound since it was looked at is the
        // reason the user can act on.
        const bool filling =
            (f.reason == QLatin1String("timeout") && (!indexed || readsRollouts(rpc->serverPid()))) ||
            (f.reason == QLatin1String("closed") &&
             StateFill::read(codexHomePath()).status == StateFill::Status::Running);
        if (filling) {
            const QString why = unindexableReason();
            f.reason = why.isEmpty() ? QStringLiteral("indexing") : QStringLiteral("unindexable");
            f.message =
                why.isEmpty() ? QStringLiteral("Codex is filling its state database: ") + f.message : why;
        }
        throw;
    }
    return rpc;
}

int runBridge(const QStringList& args) {
    const CodexRequest::Parsed parsed = CodexRequest::parse(args);
    if (!parsed.request) {
        logFailure({QStringLiteral("request"), QStringLiteral("rejected"), false, 0, parsed.error, {}});
        return 2;
    }
    const CodexRequest& request = *parsed.request;
    const CodexVerbs::Verb* verb = request.verb;
    Options options;
    options.codexPath = parsed.codexPath;
    options.readNow = request.has(CodexVerbs::Option::ReadNow);
    const QString& operand = request.operand;

    // Inside the runner's 45 s (180 s for a creation, an hour for a watch), with room to end the app-server and
    // answer. Tests may shorten it, never lengthen it. A watch waits on the owner's socket and costs nothing
    // meanwhile; each new run asks Codex again for the poll it watches, so it runs as long as the owner keeps an
    // idle client.
    qint64 runMs = 40000;
    if (verb->bound == CodexVerbs::Bound::Creation)
        runMs = 170000;
    else if (verb->bound == CodexVerbs::Bound::Watch)
        runMs = 3590000;
    bool shortened = false;
    const int testRunMs = qEnvironmentVariableIntValue("MARLUNE_BRIDGE_RUN_MS", &shortened);
    if (shortened && testRunMs > 0)
        runMs = std::min<qint64>(runMs, testRunMs);
    setRunDeadline(runMs);
    try {
        using namespace CodexVerbs;
        // A thread's id is checked here once, before anything of Codex is looked at or started.
        if (verb->operand == Operand::Id && !isStrictUuid(operand))
            fail(QStringLiteral("request"), QStringLiteral("rejected"), QStringLiteral("not a thread id"));
        if (verb == &kSnapshot || verb == &kTasks)
            runSnapshot(options, verb == &kTasks);
        else if (verb == &kThread)
            runThread(options, operand, request.has(Option::Progress));
        else if (verb == &kThreadReads)
            runThreadReads(options, operand);
        else if (verb == &kConnection)
            runConnection(options, operand);
        else if (verb == &kRename)
            runRename(options);
        else if (verb == &kSend || verb == &kVerifySend)
            runSend(options, verb == &kVerifySend);
        else if (verb == &kProjects)
            runProjects(options);
        else if (verb == &kBrowseChats)
            runBrowseChats(options);
        else if (verb == &kNewOptions)
            runNewOptions(options, operand);
        else if (verb == &kCreateNew || verb == &kVerifyNew || verb == &kStartNew)
            runCreateNew(options, *verb);
        else if (verb == &kEffortState || verb == &kEffortSettings)
            runEffort(options, *verb, operand);
        else if (verb == &kSetEffort)
            runSetEffort(options);
        else if (verb == &kWatchTasks)
            runWatchTasks(request.has(Option::TurnEnd));
    } catch (BridgeFailure& f) {
        // The fill took the run's time: the read after it ran out of the run, not Codex out of answers. As
        // with a fill that outlasts the run, the answer is that Codex is indexing; the next run finds the
        // database filled.
        if (g_filledThisRun && f.reason == QLatin1String("timeout") && f.runOut) {
            f.reason = QStringLiteral("indexing");
            f.message =
                QStringLiteral("Codex filled its state database in this run, which left no time for the "
                               "read: ") +
                f.message;
        }
        logFailure(f);
        const int status = f.reason == QLatin1String("indexing")      ? kExitIndexing
                           : f.reason == QLatin1String("unindexable") ? kExitUnindexable
                                                                      : 1;
        if (verb->failureRecord) {
            QJsonObject record{
                {QStringLiteral("stage"), f.stage.isEmpty() ? QStringLiteral("request") : f.stage},
                {QStringLiteral("reason"), f.reason}};
            if (f.hasCode)
                record.insert(QStringLiteral("rpcCode"), f.code);
            writeAllStdout(QJsonDocument(QJsonObject{{QStringLiteral("readError"), record}})
                               .toJson(QJsonDocument::Compact) +
                           '\n');
        }
        return status;
    }
    return g_exitCode;
}
