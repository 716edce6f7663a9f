#include "codex/CodexBridgeRunner.h"

#include "codex/CodexRecords.h"
#include "platform/BesideExecutable.h"
#include "platform/ChildProcess.h"
#include "platform/DataFolder.h"
#include "platform/PoolJob.h"
#include "platform/codex/CodexCliLocator.h"
#include "platform/codex/CodexRequest.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QThreadPool>

using std::chrono::milliseconds;

std::shared_ptr<CodexCancelToken> CodexCancelToken::create() {
    return std::make_shared<CodexCancelToken>();
}

std::shared_ptr<CodexCancelToken> CodexCancelToken::createRetry() {
    auto token = create();
    token->m_retry = true;
    return token;
}

void CodexCancelToken::cancel() {
    std::map<quint64, std::function<void()>> handlers;
    {
        QMutexLocker lock(&m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        handlers.swap(m_handlers);
    }
    for (auto& [id, handler] : handlers)
        handler();
}

bool CodexCancelToken::isCancelled() const {
    QMutexLocker lock(&m_mutex);
    return m_cancelled;
}

quint64 CodexCancelToken::addHandler(std::function<void()> handler) {
    {
        QMutexLocker lock(&m_mutex);
        if (!m_cancelled) {
            const quint64 id = m_nextId++;
            m_handlers.emplace(id, std::move(handler));
            return id;
        }
    }
    handler();
    return 0;
}

void CodexCancelToken::removeHandler(quint64 id) {
    QMutexLocker lock(&m_mutex);
    m_handlers.erase(id);
}

namespace {

using CodexVerbs::Queue;

QThreadPool* serialPool() {
    auto* pool = new QThreadPool; // kept for the process's life
    pool->setMaxThreadCount(1);
    return pool;
}

QThreadPool* poolFor(Queue queue) {
    static QThreadPool* const read = serialPool();
    static QThreadPool* const status = serialPool();
    static QThreadPool* const connection = serialPool();
    static QThreadPool* const effort = serialPool();
    static QThreadPool* const watch = serialPool();
    switch (queue) {
    case Queue::Watch:
        return watch;
    case Queue::Status:
        return status;
    case Queue::Connection:
        return connection;
    case Queue::Effort:
        return effort;
    case Queue::Read:
        break;
    }
    return read;
}

// What the main thread gathers before the run: the environment and the user defaults are not read from
// the queue's thread.
struct RunContext {
    QString bridgePath;
    QStringList environment; // "KEY=value", PATH already replaced
    QString appPath;         // the app's own PATH, for finding the Codex CLI
    std::optional<QString> configuredCli;
    QString workFolder;
    CodexBridgeRunner::Timings timings;
};

QString bridgePathVariable(const QString& oldPath) {
    QString path = QLatin1String(CodexBridgeRunner::kPathPrefix);
    for (const QString& entry : oldPath.split(QLatin1Char(':'))) {
        if (!entry.isEmpty() && entry.startsWith(QLatin1Char('/')))
            path += QLatin1Char(':') + entry;
    }
    return path;
}

// The failure record {"readError": {...}} on standard output, when there is a valid one.
std::optional<CodexChatReadFailure> failureRecord(const QByteArray& output) {
    CodexResult<QJsonValue> doc = parseJsonDocument(output, QStringLiteral("failure payload"));
    if (!doc || !doc->isObject())
        return std::nullopt;
    const QJsonValue inner = doc->toObject().value(QStringLiteral("readError"));
    CodexResult<CodexChatReadFailure> failure =
        CodexChatReadFailure::fromJson(inner, QStringLiteral("readError"));
    if (!failure)
        return std::nullopt;
    return failure.value();
}

// The bridge to run and how: the bundled one (with the Codex CLI, when found) or the tests' stand-in.
CodexResult<ChildProcess::Options> bridgeOptions(const CodexRequest& request,
                                                 const std::optional<QString>& helperOverride,
                                                 const RunContext& context) {
    ChildProcess::Options options;
    if (helperOverride) {
        options.program = *helperOverride;
    } else {
        const QFileInfo bundled(context.bridgePath);
        if (context.bridgePath.isEmpty() || !bundled.isFile())
            return CodexError::make(CodexError::Kind::FileNoSuchFile,
                                    QStringLiteral("no bridge executable at %1").arg(context.bridgePath));
        options.program = context.bridgePath;
    }
    options.arguments = request.arguments();
    if (!helperOverride) {
        if (const std::optional<QString> cli =
                CodexCliLocator::locate(context.configuredCli, context.appPath))
            options.arguments << QString(CodexVerbs::kCodex) << *cli;
    }
    options.workingDirectory = context.workFolder;
    options.environment = context.environment;
    // Should the app be killed, the run ends at once with it rather than at its own time.
    options.endsWithParent = true;
    options.errors = ChildProcess::Stream::Null;
    // Its own group, so SIGTERM and SIGKILL reach what the bridge started in it as well. The Codex app-server
    // it starts has a group of its own, which they never reach: one still starting must not be cut short, and
    // once the bridge is gone its input is closed and it ends on its own.
    options.newProcessGroup = true;
    options.grace = context.timings.grace;
    return options;
}

// What a finished run means to the caller: the bridge's standard output when it exited 0, else the error.
CodexResult<QByteArray> resultOf(const ChildProcess::RunResult& run, const CodexRequest& request,
                                 milliseconds timeout) {
    if (run.cancelled)
        return CodexError::cancelled();
    if (!run.started)
        return CodexError::make(CodexError::Kind::LaunchFailed, run.error);
    if (run.inputFailed)
        return CodexError::make(CodexError::Kind::InputWriteFailed, run.error);
    if (run.outputTooLarge)
        return CodexError::make(
            CodexError::Kind::ResponseTooLarge,
            QStringLiteral("the bridge wrote more than %1 bytes").arg(CodexBridgeRunner::kMaxOutputBytes));
    if (run.exit.exitedWith(65))
        return CodexError::make(CodexError::Kind::ResponseTooLarge,
                                QStringLiteral("the bridge exited with status 65"));
    if (run.exit.exitedWith(0))
        return run.output;
    if (run.exit.exitedWith(75))
        return CodexError::make(CodexError::Kind::Indexing,
                                QStringLiteral("the bridge exited with status 75: Codex is indexing"));
    if (run.exit.exitedWith(76))
        return CodexError::make(
            CodexError::Kind::Unindexable,
            QStringLiteral("the bridge exited with status 76: a session record is too large to index"));
    if (request.verb->failureRecord) {
        if (std::optional<CodexChatReadFailure> failure = failureRecord(run.output))
            return CodexError::fromChatReadFailure(std::move(*failure));
    }
    QString why;
    if (run.timedOut)
        why = QStringLiteral("the bridge did not finish within %1 ms").arg(timeout.count());
    else if (run.exit.kind == ChildProcess::ExitStatus::Kind::Signalled)
        why = QStringLiteral("the bridge was ended by signal %1").arg(run.exit.signal);
    else if (run.exit.kind == ChildProcess::ExitStatus::Kind::Exited)
        why = QStringLiteral("the bridge exited with status %1").arg(run.exit.code);
    else
        why = QStringLiteral("the bridge's exit status was collected elsewhere");
    return CodexError::make(CodexError::Kind::FileReadUnknown, why);
}

// The blocking run, on the queue's thread. child is shared with the calling task's cancel handler.
CodexResult<QByteArray> runSnapshot(const CodexRequest& request, const std::optional<QByteArray>& input,
                                    ChildProcess& child, const std::optional<QString>& helperOverride,
                                    const RunContext& context) {
    CodexResult<ChildProcess::Options> options = bridgeOptions(request, helperOverride, context);
    if (!options)
        return options.error();
    const DataFolderResult folder = ensurePrivateFolder(context.workFolder);
    if (!folder.ok())
        return CodexError::make(CodexError::Kind::LaunchFailed, folder.error);
    const CodexBridgeRunner::Timings& limits = context.timings;
    const CodexVerbs::Bound bound = request.verb->bound;
    const milliseconds timeout = bound == CodexVerbs::Bound::Creation ? limits.createNew
                                 : bound == CodexVerbs::Bound::Watch  ? limits.watch
                                                                      : limits.standard;
    const ChildProcess::RunResult run =
        child.run(options.value(), input, timeout, CodexBridgeRunner::kMaxOutputBytes);
    return resultOf(run, request, timeout);
}

} // namespace

namespace CodexBridgeRunner {

QCoro::Task<CodexResult<QByteArray>> run(CodexRequest request, std::optional<QByteArray> input,
                                         bool cancellable, std::optional<QString> helperOverride,
                                         std::shared_ptr<CodexCancelToken> task, Timings timings) {
    // The process is started, and ended on cancel(), through one object shared with the cancel handler: a
    // cancel that comes first keeps it from starting, one that comes later ends it.
    auto child = std::make_shared<ChildProcess>();
    quint64 handler = 0;
    if (cancellable && task)
        handler = task->addHandler([child] { child->cancel(); });

    RunContext context;
    context.bridgePath = besideExecutable(QStringLiteral("marlune-codex"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    context.appPath = environment.value(QStringLiteral("PATH"));
    environment.insert(QStringLiteral("PATH"), bridgePathVariable(context.appPath));
    context.environment = environment.toStringList();
    if (!helperOverride)
        context.configuredCli = CodexCliLocator::configuredPath();
    context.workFolder = dataFolderPath();
    context.timings = timings;

    PoolJob<CodexResult<QByteArray>> job(
        *poolFor(request.verb->queue), [request, input, child, helperOverride, context]() {
            if (child->isCancelled())
                return CodexResult<QByteArray>(CodexError::cancelled());
            CodexResult<QByteArray> result = runSnapshot(request, input, *child, helperOverride, context);
            if (child->isCancelled())
                return CodexResult<QByteArray>(CodexError::cancelled());
            return result;
        });
    CodexResult<QByteArray> result = co_await job;
    if (task && handler)
        task->removeHandler(handler);
    co_return result;
}

} // namespace CodexBridgeRunner
