#pragma once

// How the bridge turns the app-server's threads and turns into its own task records. Pure functions of their
// arguments (no files, no Codex), so they are tested on their own.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// A JSON number that is a whole value within qint64; none for anything else (a fraction, 1e300, a string).
// Converting any other double to an integer is undefined behaviour.
std::optional<qint64> wholeNumber(const QJsonValue& value);

// The few facts of a turn the bridge keeps (and caches per thread).
struct TurnSummary {
    bool present = false;
    QString id;
    QString status;
    QString failure; // Codex's message for a failed turn (bounded), empty when it gave none
    double startedAt = 0;
    bool hasStartedAt = false;
    double completedAt = 0;
    bool hasCompletedAt = false;
};
TurnSummary summarizeTurn(const QJsonObject& turn);
// The cached form of a summary: what summarizeTurn reads back.
QJsonObject turnSummaryJson(const TurnSummary& summary);

// The thread's status type ("active", "idle", "systemError", "notLoaded", …).
QString threadStatusType(const QJsonObject& thread);
// What a running thread is flagged with ("waitingOnApproval", "waitingOnUserInput").
QStringList threadActiveFlags(const QJsonObject& thread);
// The status type with its active flags: a change of either changes the key.
QString threadStatusKey(const QJsonObject& thread);
// The parent of a sub-agent's thread; older rollouts name it only in their source.
QString threadParentId(const QJsonObject& thread);

// A turn's status in the words of a task's state: "completed" → "finished", "inProgress" → "working",
// "failed" and "interrupted" → "interrupted"; empty for a status this bridge does not know.
QString turnStateWord(const QString& status);
// A running thread whose turn Codex holds until the user answers in the session that started it: it flags the
// thread waitingOnApproval or waitingOnUserInput.
bool waitsOnUser(const QJsonObject& thread);
// "working", "waiting", "interrupted", "finished" or "unknown": a running or failed thread by its status, else by
// how its last turn ended.
QString taskState(const QJsonObject& thread, const TurnSummary& last);
// The task record of a thread, all but what only files can tell (the rollout's usage); live: read from the
// Codex owner, which follows running turns. Only a state the owner did not confirm carries a syncState
// ("stored"): the app shows any task that has one as unknown. A failed last turn, worded "interrupted" as the
// state is, carries failureReason (Codex's message, empty when it gave none), so the app can name it.
QJsonObject taskSummary(const QJsonObject& thread, const TurnSummary& last, bool live);
// The text the agent has written so far in a running turn (its last non-empty message, at most 2000
// characters); empty when the turn is not running.
QString progressTextOf(const QJsonObject& turn);
// The questions a turn asks that the user can still answer: those of its async agent messages, as
// {id, text, options}, each id the JSON text of ["request_user_input_async", turn id, item id (#index when
// the message asks several)]. A later message of the user in the same turn answered what was asked before it.
QJsonArray openQuestionsOf(const QJsonObject& turn);
// What a waiting thread's turn waits on, as questions this app cannot answer. Codex gives the request itself only
// to the session that started the turn, and no read carries it; a blocking question's words are taken from the
// turn's last request_user_input call without an output in rolloutTail (the last bytes of the thread's rollout),
// each id the JSON text of ["request_user_input", turn id, call id (#index when the call asks several)]. What
// cannot be read is one question per flag with no text, id ["waitingOnApproval", turn id] or
// ["waitingOnUserInput", turn id]: the app words it.
QJsonArray pendingRequestsOf(const QJsonObject& thread, const QString& turnId, const QByteArray& rolloutTail);

// Whether path is root or lies below it, compared as cleaned absolute paths: "/a/b/c/" and "/a/b/x/../c" lie below
// "/a/b", "/a/bc" does not; and, where they exist, with their links resolved too (Codex records a session's cwd
// with its links resolved, while a project's root may be a link). A relative path lies within nothing, and
// nothing within it.
bool pathWithin(const QString& path, const QString& root);
// Whether two project roots are one folder under two paths (one of them through a link): only then does the
// path a session was started under, as written, decide between two projects.
bool rootsShareAFolder(const QJsonArray& projects);
// The project a thread is browsed under: the one Codex gives it; else, for a thread Codex keeps in no project (a
// session started by `codex` in a terminal has none, wherever it runs), the project with a root holding the
// thread's cwd, the closest root when several do, by the folder it is with its links resolved; of two roots on
// one folder, the one whose path as written holds the path the session was started under as written (one
// started under a link's path is the link's project's, one started in the folder the folder's), then the first
// listed; else none (empty). Codex lists a cwd with its links resolved: startedIn, when given, is the cwd as
// the session's rollout recorded it. projects as
// "--projects" lists them ({id, roots: [{path}]}). serverFolder: the app-server's working folder, against which
// Codex resolves a relative cwd; a cwd within it was relative and counts as none.
QString browsedProjectId(const QJsonObject& thread, const QJsonArray& projects,
                         const QString& serverFolder = {}, const QString& startedIn = {});
