#pragma once

#include "platform/ChildProcess.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <sys/types.h>

namespace codexfixture {

// One hand-made legacy thread: a rollout file rebuilt into turns by the app-server, its file time set.
struct FixtureThread {
    enum class End { Completed, Failed, Aborted, Open };
    QString id;
    QString cwd;
    QString prompt;
    QString answer;
    QString name; // written to the session index when not empty
    QString parentId;
    QString turnId;
    QString model = QStringLiteral("gpt-6.2-sol");
    QString effort = QStringLiteral("high");
    QString provider = QStringLiteral("openai"); // a resumed thread keeps the provider it was recorded with
    QStringList images;
    End end = End::Completed;
    bool patch = false;
    qint64 inputTokens = 0; // a token_count event when not zero
    qint64 mtime = 0;       // seconds
};

// A UUIDv7 whose time part is the given second (the app-server reads the creation time from it).
QString uuidV7(qint64 seconds, int serial);
// 200 threads by default: four endings in turn, every third named, every tenth a sub-agent of the one before.
QList<FixtureThread> standardThreads(int count);
// Writes sessions/…/rollout-*.jsonl, session_index.jsonl and config.toml into home.
void writeCodexHome(const QString& home, const QList<FixtureThread>& threads, const QString& configToml = {});
void copyTree(const QString& from, const QString& to);
// A config.toml whose model is a MockModelServer at port, asked once (no retries) and without a login;
// trustedProject, when given, is a project folder Codex trusts.
QString mockModelConfig(quint16 port, const QString& trustedProject = {});
// A ChatGPT login whose account service is a MockModelServer at port: writes home's auth.json (tokens that are
// unsigned JWTs, refreshed just now) and answers the config.toml line that points Codex at the server.
QString loginConfig(const QString& home, quint16 port);
// standardThreads(count), every one made in cwd with the mock model's provider and its last turn completed.
QList<FixtureThread> mockModelThreads(int count, const QString& cwd);
// The rollout files under the home's sessions folder.
int rolloutCount(const QString& codexHome);
// The rollout file of a thread; empty when there is none.
QString rolloutOf(const QString& codexHome, const QString& threadId);
// Pads a rollout to size bytes with lines of NUL bytes, a MiB each, left as holes on disk: a few MB are written,
// yet Codex reads every byte when it first fills its state database (about 23 s for 2 GiB). False on an error.
bool padRollout(const QString& rollout, qint64 size);
// Whether the process has a rollout file open (Codex reads the rollouts while it fills its state database).
bool readsARollout(pid_t pid);
// Appends a turn that the user asked with prompt and that was completed with answer, at the given second, to the
// thread's rollout; false when that could not be written.
bool appendCompletedTurn(const QString& rollout, const QString& turnId, const QString& prompt,
                         const QString& answer, qint64 seconds);

// Wrappers that log each start: a bridge that logs its arguments, then runs the real one with a CLI that logs
// its own, then runs codexPath. Starts are counted, not timed.
struct CountedStarts {
    QString bridge; // the executable to run as the bridge
    QString cli;
    QString bridgeLog;
    QString cliLog;

    // Bridge starts (those whose arguments contain word, when given) and app-server starts so far.
    int bridgeStarts(const QByteArray& word = {}) const;
    int serverStarts() const;
};
CountedStarts countedStarts(const QString& folder, const QString& codexPath);

// The pinned Codex CLI's native binary from scripts/bootstrap; empty when it is not installed.
QString codexBinary();
QString bridgeBinary();
// The bridge as the app runs it: beside the running executable.
QString appBridge();

struct BridgeRun {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;
    QJsonObject object() const { return QJsonDocument::fromJson(out).object(); }
    // One field of the failure record {"readError": {...}}, as text.
    QString readError(const QString& field) const {
        return object().value(QStringLiteral("readError")).toObject().value(field).toString();
    }
};

// Runs the bridge with CODEX_HOME, HOME and XDG_CACHE_HOME inside the test's own folder.
BridgeRun runBridge(const QStringList& args, const QByteArray& input, const QString& codexHome,
                    const QString& codexPath, const QProcessEnvironment& extra = {}, int timeoutMs = 60000);
// The bridge as a long-lived child in a process group of its own, as the app's runner starts it; its standard
// input and output are /dev/null, its standard error goes to errorFd when one is given (for tests that signal
// it mid-call or watch it run).
std::unique_ptr<ChildProcess> startBridge(const QStringList& args, const QString& codexHome,
                                          const QString& codexPath, const QProcessEnvironment& extra = {},
                                          int errorFd = -1);

// `codex app-server --listen unix://…` at the control-socket path under codexHome, once it answers there;
// null when it ended first or did not answer within 20 s. Destroying it ends it. extra: more environment (the
// fake app-server's scenario, for a fake owner).
std::unique_ptr<ChildProcess> startOwner(const QString& codexPath, const QString& codexHome,
                                         const QProcessEnvironment& extra = {});
// Pids of live processes whose parent is pid (from /proc).
QList<pid_t> childrenOf(pid_t pid);
bool processAlive(pid_t pid);
// The process group of pid (from /proc); 0 when it is gone.
pid_t processGroupOf(pid_t pid);
// For what no signal announces (a log gaining a line, a process leaving /proc): looks at condition until it
// holds, for at most timeoutMs; true when it held.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 30000);

// The fake app-server (fake_app_server.cpp) and what its scenarios are made of.
QString fakeAppServer();
// A listed thread as thread/list gives it: not loaded, no rollout file.
QJsonObject fakeThread(const QString& id, double updatedAt,
                       const QString& name = QStringLiteral("Fake thread"));
// A thread/turns/list answer with one completed turn.
QJsonObject turnsOf(const QString& turnId);
// Writes a scenario under the test's root; the environment names it and keeps calls short (700 ms). Its log of
// calls goes to *logPath; more holds other keys of the scenario ("startupMs").
QProcessEnvironment fakeScenario(const QJsonObject& methods, const QString& userAgent = {},
                                 QString* logPath = nullptr, const QJsonObject& more = {});
// How many times the fake was asked method, by its log.
int callsIn(const QString& logPath, const QByteArray& method);

// A tiny JSON-RPC client over a private stdio app-server, used to hold a thread from another process.
class StdioAppServer {
public:
    StdioAppServer(const QString& codexPath, const QString& codexHome);
    ~StdioAppServer();
    QJsonObject call(const QString& method, const QJsonObject& params);
    pid_t pid() const { return m_server.pid(); }

private:
    ChildProcess m_server;
    int m_next = 1;
};

} // namespace codexfixture
