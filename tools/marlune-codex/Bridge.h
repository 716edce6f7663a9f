#pragma once

#include "BridgeMapping.h"
#include "Transport.h"
#include "platform/codex/CodexVerbs.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

// What every verb's run is given of the command line (CodexRequest::parse reads it by the verb table; Entry.cpp
// hands each verb its operand and options).
struct Options {
    QString codexPath;    // after "--codex"
    bool readNow = false; // the full snapshot asks Codex, whatever was kept ("--read-now")
};

// One request: args is argv without the program. Writes the answer and returns the exit status: 0, 65 when
// the answer is over the output cap, 1 on failure, 2 on a malformed request, kExitIndexing or kExitUnindexable.
int runBridge(const QStringList& args);
// Codex is filling its state database (a first start in a home, or after an upgrade) and did not answer in
// time, an app-server let go earlier still fills it, or Codex gave up waiting for a fill another process runs
// or cut short: the answer comes once that is over.
constexpr int kExitIndexing = 75;
// The state database is not filled yet, and the home is not to be filled from here (unindexableReason).
constexpr int kExitUnindexable = 76;

// A connected, initialized app-server: the owner's socket when one runs, else a private stdio child.
std::unique_ptr<RpcClient> connectCodex(const Options& options, bool ownerOnly = false);
// The two halves of connectCodex. connectOwnerClient: null when no owner answered; *ownerSeen tells whether
// anything listened on the owner's socket. startPrivateServer: a private app-server, or a failure.
std::unique_ptr<RpcClient> connectOwnerClient(bool ownerOnly, bool* ownerSeen = nullptr);
std::unique_ptr<RpcClient> startPrivateServer(const Options& options);

// Standard input: at most one JSON object, read whole and bounded.
QJsonObject readInputObject();
// Writes one compact JSON document; exits 65 when it is over the output cap.
void writeOutput(const QJsonDocument& document);
// The same for a document already in compact bytes.
void writeOutputBytes(QByteArray bytes);

// Verbs. Each writes its document or throws a BridgeFailure.
void runSnapshot(const Options& options, bool tasksOnly);
// Through the owner only: waits until something the kept poll answer was made from changes (or the run's time
// is up) and answers {"changed": bool}. turnEnd ("--turn-end"), while a turn runs: waits for the owner to tell
// of a change a poll would show (a turn's end, a thread waiting on the user, a name), and for nothing else (a
// running turn tells of much else); "changed" says it did.
void runWatchTasks(bool turnEnd);
// The verbs given a thread's id have it checked (a strict UUID) before they are called.
void runThread(const Options& options, const QString& threadId, bool progress);
// The answers of the four reads of one thread the task page makes, from one app-server: {"--thread": …,
// "--progress": …, "--effort-state": …, "--effort-settings": …}, each the document its own verb writes
// ("--progress" that of "--thread ID --progress"). The effort's two are absent when they could not be made.
void runThreadReads(const Options& options, const QString& threadId);
// The document "--thread" writes ({"detail": …}, or {"progress": …} with progress) from the thread and its last
// turn (read in full); live: read through the owner.
QJsonObject threadAnswer(const QString& threadId, const QJsonObject& thread, const QJsonObject& turn,
                         bool live, bool progress);
void runBrowseChats(const Options& options);
void runConnection(const Options& options, const QString& threadId);
void runRename(const Options& options);
void runSend(const Options& options, bool verifyOnly);
void runProjects(const Options& options);
void runNewOptions(const Options& options, const QString& project);
void runCreateNew(const Options& options, const CodexVerbs::Verb& verb);
void runEffort(const Options& options, const CodexVerbs::Verb& verb, const QString& threadId);
void runSetEffort(const Options& options);

// Threads of a list page into CodexTask objects, asking only about threads the cache cannot answer.
// *settled: no thread is running and every last turn is known. (*reusable)[i]: the same for thread i alone.
QJsonArray tasksFor(RpcClient& rpc, const QJsonArray& threads, bool* settled = nullptr,
                    QList<bool>* reusable = nullptr);
QJsonObject threadSourceKinds(QJsonObject params);
// Codex's projects as "--projects" lists them: {id, name, roots: [{path}]}, every page read.
QJsonArray projectList(RpcClient& rpc);
QString sha256Hex(const QByteArray& bytes);
QJsonObject readThread(RpcClient& rpc, const QString& threadId, bool includeTurns = false);
// Fails (rejected) when a rollout named for the thread under CODEX_HOME's session folders is not a regular file:
// Codex would read whatever it leads to (without end for /dev/zero). Called before Codex starts for the thread.
void refuseOddRollout(const QString& threadId);
// Whether Codex has filled its state database in CODEX_HOME (StateFill): until it has, a start there fills it
// from every rollout before it answers, holding a rollout's longest line in memory several times over.
bool codexHomeIndexed();
// The largest rollout a start in a home not indexed yet may fill from: past it Codex's fill could take gigabytes
// (an 8 GiB rollout took 14 GB), so no app-server is started there.
constexpr qint64 kMaxUnindexedRollout = 256LL * 1024 * 1024;
// Why a home not indexed yet is not to be filled from here, for the log; empty when it may be: a rollout among
// the session folders over kMaxUnindexedRollout, or more session folders than the walk looks through (what it
// did not see could hold one). Looks with stat only.
QString unindexableReason();
// Fails (initialize, "unindexable") for unindexableReason. Called before a private app-server starts in a home
// not indexed yet.
void refuseUnindexable();
QJsonObject lastTurnFull(RpcClient& rpc, const QString& threadId);
QString messageText(const QJsonObject& userMessage);
