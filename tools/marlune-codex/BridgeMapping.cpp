/*
 * Turns the JSON that Codex gives for threads, turns and projects into the values the app reads,
 * without calling Codex itself. A turn is first reduced to a summary, and that summary together
 * with the thread's status decides the state word and the task object built around it. Questions
 * put to the user come from two places: asynchronous ones from a turn's items, blocking ones from
 * the tail of the thread's rollout. The last part places a thread in a project by comparing
 * folders, both as written and with links resolved. Only that part looks at the file system, and
 * it shares one cache of resolved paths.
 */
#include "BridgeMapping.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Counted in UTF-16 units, as QString::left cuts, not in bytes; the other text limits here work
// the same way.
constexpr qsizetype kMaxProgressText = 2000;
// Codex writes a failure's message; a list shows it, so it is bounded like a progress text.
constexpr qsizetype kMaxFailureText = 2000;
// A blocking call's questions as shown: the model writes them, so they are bounded like a progress text.
constexpr qsizetype kMaxQuestions = 16;
// Applies to each question by itself; options past it are dropped.
constexpr qsizetype kMaxOptions = 32;
// Bounds a question's text and, separately, each of its option labels.
constexpr qsizetype kMaxQuestionText = 2000;

// A missing key and a value that is not a string both give an empty string, so a caller that must
// tell them apart tests isString() first.
QString str(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString();
}

// Leaves the key out when the value is not a number, so a reader never takes an unknown time for
// 0.
void insertNumber(QJsonObject* o, const char* key, const QJsonValue& v) {
    if (v.isDouble())
        o->insert(QLatin1String(key), v.toDouble());
}

} // namespace

std::optional<qint64> wholeNumber(const QJsonValue& value) {
    // NaN never comes from JSON text, but nothing below may meet it.
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    // toInteger() gives its fallback, converting nothing, for a fraction or a value outside qint64; two
    // fallbacks tell that apart from a whole number (exact also past 2^53, where Qt keeps an integer as one).
    const qint64 number = value.toInteger(0);
    // For 7 both calls give 7. For 1.5 they give 0 and 1, so the value is refused, while a real 0
    // or 1 comes back the same from both.
    if (number != value.toInteger(1))
        return std::nullopt;
    return number;
}

// Reads a turn of Codex's as well as what turnSummaryJson wrote, so a summary can be kept and read
// back. Without a string id it returns before present is set, and no other field is filled.
TurnSummary summarizeTurn(const QJsonObject& turn) {
    TurnSummary s;
    if (!turn.value(QStringLiteral("id")).isString())
        return s;
    s.present = true;
    s.id = str(turn, "id");
    s.status = str(turn, "status");
    // A cached summary keeps the message as "failure"; a turn of Codex's has it in its error.
    const QJsonValue failure =
        turn.value(QStringLiteral("failure")).isString()
            ? turn.value(QStringLiteral("failure"))
            : turn.value(QStringLiteral("error")).toObject().value(QStringLiteral("message"));
    // An error that is null or absent turns into an empty object on the way, so the failure ends
    // up empty. Blanks are trimmed before the cut, so they do not use up the limit.
    s.failure = failure.toString().trimmed().left(kMaxFailureText);
    // The flag, not the value, says whether the time is known: a null or missing one must not read
    // as time 0.
    if (turn.value(QStringLiteral("startedAt")).isDouble()) {
        s.hasStartedAt = true;
        s.startedAt = turn.value(QStringLiteral("startedAt")).toDouble();
    }
    if (turn.value(QStringLiteral("completedAt")).isDouble()) {
        s.hasCompletedAt = true;
        s.completedAt = turn.value(QStringLiteral("completedAt")).toDouble();
    }
    return s;
}

// Optional fields are left out rather than written empty. Check present before calling: an absent
// summary would be written with an empty id, which summarizeTurn reads back as a present turn.
QJsonObject turnSummaryJson(const TurnSummary& s) {
    QJsonObject o{{QStringLiteral("id"), s.id}, {QStringLiteral("status"), s.status}};
    if (!s.failure.isEmpty())
        o.insert(QStringLiteral("failure"), s.failure);
    if (s.hasStartedAt)
        o.insert(QStringLiteral("startedAt"), s.startedAt);
    if (s.hasCompletedAt)
        o.insert(QStringLiteral("completedAt"), s.completedAt);
    return o;
}

QString threadStatusType(const QJsonObject& thread) {
    return thread.value(QStringLiteral("status")).toObject().value(QStringLiteral("type")).toString();
}

QStringList threadActiveFlags(const QJsonObject& thread) {
    QStringList flags;
    for (const QJsonValue& f :
         thread.value(QStringLiteral("status")).toObject().value(QStringLiteral("activeFlags")).toArray())
        flags << f.toString();
    return flags;
}

// Gives for example "active:waitingOnApproval,waitingOnUserInput", or "systemError:" without
// flags. The flags keep the order they came in, so the same flags in another order make another
// key.
QString threadStatusKey(const QJsonObject& thread) {
    return threadStatusType(thread) + u':' + threadActiveFlags(thread).join(u',');
}

// The thread's own field wins over the one nested in its source. A source of another shape yields
// empty objects down the chain, and so an empty id, which means no parent.
QString threadParentId(const QJsonObject& thread) {
    if (thread.value(QStringLiteral("parentThreadId")).isString())
        return str(thread, "parentThreadId");
    const QJsonObject spawn = thread.value(QStringLiteral("source"))
                                  .toObject()
                                  .value(QStringLiteral("subAgent"))
                                  .toObject()
                                  .value(QStringLiteral("thread_spawn"))
                                  .toObject();
    return str(spawn, "parent_thread_id");
}

// Failed and interrupted turns share one word; taskSummary adds failureReason to tell a failed one
// apart. A status not listed here gives an empty string, which callers must handle.
QString turnStateWord(const QString& status) {
    if (status == QLatin1String("completed"))
        return QStringLiteral("finished");
    if (status == QLatin1String("inProgress"))
        return QStringLiteral("working");
    if (status == QLatin1String("interrupted") || status == QLatin1String("failed"))
        return QStringLiteral("interrupted");
    return {};
}

// The flags count only while the thread is active; left on a thread in any other status they are
// ignored.
bool waitsOnUser(const QJsonObject& thread) {
    const QStringList flags = threadActiveFlags(thread);
    return threadStatusType(thread) == QLatin1String("active") &&
           (flags.contains(QLatin1String("waitingOnApproval")) ||
            flags.contains(QLatin1String("waitingOnUserInput")));
}

// The thread's status comes before its last turn: an active thread is "working" or "waiting" even
// if the last turn given is completed. Only when it is neither active nor in systemError does the
// turn decide, and with no known turn the state is "unknown".
QString taskState(const QJsonObject& thread, const TurnSummary& last) {
    const QString type = threadStatusType(thread);
    if (type == QLatin1String("active"))
        return waitsOnUser(thread) ? QStringLiteral("waiting") : QStringLiteral("working");
    if (type == QLatin1String("systemError"))
        return QStringLiteral("interrupted");
    // A turn in progress in a thread that is not running is one Codex lost track of.
    const QString word = turnStateWord(last.status);
    return word.isEmpty() || word == QLatin1String("working") ? QStringLiteral("unknown") : word;
}

QJsonObject taskSummary(const QJsonObject& thread, const TurnSummary& last, bool live) {
    QJsonObject task;
    const QString id = str(thread, "id");
    task.insert(QStringLiteral("id"), id);
    const QJsonValue name = thread.value(QStringLiteral("name"));
    // A null, missing or empty name falls back to the preview.
    task.insert(QStringLiteral("name"),
                name.isString() && !name.toString().isEmpty() ? name.toString() : str(thread, "preview"));
    task.insert(QStringLiteral("cwd"), str(thread, "cwd"));
    task.insert(QStringLiteral("state"), taskState(thread, last));
    insertNumber(&task, "eventAt", thread.value(QStringLiteral("updatedAt")));
    const QString parent = threadParentId(thread);
    if (!parent.isEmpty())
        task.insert(QStringLiteral("parentId"), parent);
    if (thread.value(QStringLiteral("model")).isString())
        task.insert(QStringLiteral("model"), str(thread, "model"));
    // The app redraws a task only when this changes.
    const QString revision =
        QStringList{QString::number(thread.value(QStringLiteral("updatedAt")).toDouble(), 'f', 3),
                    threadStatusKey(thread), last.id, last.status,
                    task.value(QStringLiteral("name")).toString()}
            .join(u'|');
    // Half of the SHA-256 digits are kept. Fields outside the hashed string, such as cwd, model or
    // syncState, do not change the revision on their own, so a new field the app must redraw for
    // has to go into that string too.
    task.insert(
        QStringLiteral("revision"),
        QString::fromLatin1(
            QCryptographicHash::hash(revision.toUtf8(), QCryptographicHash::Sha256).toHex().left(32)));
    if (last.present) {
        task.insert(QStringLiteral("turnId"), last.id);
        // Worded as the state is: the app's readers know only those words.
        const QString lastState = turnStateWord(last.status);
        if (!lastState.isEmpty())
            task.insert(QStringLiteral("lastState"), lastState);
        // Written even when the message is empty, so the key's presence alone says that the turn
        // failed.
        if (last.status == QLatin1String("failed"))
            task.insert(QStringLiteral("failureReason"), last.failure);
    }
    if (!live)
        task.insert(QStringLiteral("syncState"), QStringLiteral("stored"));
    insertNumber(&task, "activityAt", thread.value(QStringLiteral("recencyAt")));
    if (last.hasStartedAt)
        task.insert(QStringLiteral("startedAt"), last.startedAt);
    insertNumber(&task, "createdAt", thread.value(QStringLiteral("createdAt")));
    if (thread.value(QStringLiteral("projectId")).isString())
        task.insert(QStringLiteral("projectId"), str(thread, "projectId"));
    return task;
}

// Each non-empty agent message replaces the one before, so the newest is returned. A turn that is
// not in progress gives an empty string.
QString progressTextOf(const QJsonObject& turn) {
    if (summarizeTurn(turn).status != QLatin1String("inProgress"))
        return {};
    QString text;
    for (const QJsonValue& item : turn.value(QStringLiteral("items")).toArray()) {
        if (str(item.toObject(), "type") == QLatin1String("agentMessage") &&
            !str(item.toObject(), "text").isEmpty())
            text = str(item.toObject(), "text").left(kMaxProgressText);
    }
    return text;
}

// Collects the asynchronous questions of a turn that no later user message has followed.
QJsonArray openQuestionsOf(const QJsonObject& turn) {
    const QString turnId = str(turn, "id");
    QJsonArray questions;
    bool promptSeen = false;
    for (const QJsonValue& v : turn.value(QStringLiteral("items")).toArray()) {
        const QJsonObject item = v.toObject();
        const QString type = str(item, "type");
        if (type == QLatin1String("userMessage")) {
            // The first user message is the turn's prompt; a later one clears what was asked
            // before it. With prompt, question A, user message, question B, only B is left.
            if (promptSeen)
                questions = {};
            promptSeen = true;
            continue;
        }
        const QJsonArray asked = item.value(QStringLiteral("questions")).toArray();
        if (type != QLatin1String("agentMessage") || str(item, "delivery") != QLatin1String("async") ||
            asked.isEmpty())
            continue;
        for (int i = 0; i < asked.size(); ++i) {
            const QJsonObject q = asked.at(i).toObject();
            // The position is added only when an item asks several: a lone question of item m1 is
            // "m1", the second of two is "m1#1". The id is built from turn, item and position
            // alone, so reading the turn again gives the same id.
            const QString itemRef =
                asked.size() == 1 ? str(item, "id") : str(item, "id") + u'#' + QString::number(i);
            const QByteArray id =
                QJsonDocument(QJsonArray{QStringLiteral("request_user_input_async"), turnId, itemRef})
                    .toJson(QJsonDocument::Compact);
            QJsonArray options;
            for (const QJsonValue& o : q.value(QStringLiteral("options")).toArray())
                options.append(o.toString());
            questions.append(QJsonObject{{QStringLiteral("id"), QString::fromUtf8(id)},
                                         {QStringLiteral("text"), str(q, "title")},
                                         {QStringLiteral("options"), options}});
        }
    }
    return questions;
}

namespace {

QString idText(const QJsonArray& parts) {
    return QString::fromUtf8(QJsonDocument(parts).toJson(QJsonDocument::Compact));
}

QJsonObject questionOf(const QString& id, const QString& text, const QJsonArray& options) {
    return {{QStringLiteral("id"), id}, {QStringLiteral("text"), text}, {QStringLiteral("options"), options}};
}

// The questions of the turn's last request_user_input call in the rollout's tail that has no output yet. A call
// belongs to the turn its record names, or, in a record that names none, to the turn last started before it.
QJsonArray blockingQuestionsOf(const QByteArray& tail, const QString& turnId) {
    // Calls still without an output, in the order they were read.
    QList<QJsonObject> open;
    // Stays false until a start record is seen. If the tail begins after the turn's start, calls
    // that name no turn are therefore not counted.
    bool inTurn = false;
    qsizetype begin = 0;
    while (begin < tail.size()) {
        // The last line may lack its newline; it then runs to the end of the tail.
        qsizetype end = tail.indexOf('\n', begin);
        if (end < 0)
            end = tail.size();
        // A view, so that lines passed over are never copied.
        const QByteArrayView line(tail.constData() + begin, end - begin);
        begin = end + 1;
        // Only the few records that can matter are parsed: a rollout's lines run to hundreds of kilobytes.
        if (!line.contains("\"task_started\"") && !line.contains("\"function_call\"") &&
            !line.contains("\"function_call_output\""))
            continue;
        // A line that is not whole, such as a first one cut where the tail begins, parses to an
        // empty object and matches none of the branches below.
        const QJsonObject record = QJsonDocument::fromJson(line.toByteArray()).object();
        const QJsonObject payload = record.value(QStringLiteral("payload")).toObject();
        const QString kind = str(payload, "type");
        if (str(record, "type") == QLatin1String("event_msg") && kind == QLatin1String("task_started")) {
            // Also switches off when another turn starts.
            inTurn = str(payload, "turn_id") == turnId;
        } else if (str(record, "type") != QLatin1String("response_item")) {
            continue;
        } else if (kind == QLatin1String("function_call") &&
                   str(payload, "name") == QLatin1String("request_user_input")) {
            const QString turn =
                str(payload.value(QStringLiteral("internal_chat_message_metadata_passthrough")).toObject(),
                    "turn_id");
            if (turn.isEmpty() ? inTurn : turn == turnId)
                open.append(payload);
        } else if (kind == QLatin1String("function_call_output")) {
            const QString answered = str(payload, "call_id");
            // Outputs of other tools arrive here too; their call_id matches no open call, so they
            // remove nothing.
            open.removeIf([&](const QJsonObject& call) { return str(call, "call_id") == answered; });
        }
    }
    if (open.isEmpty())
        return {};
    const QJsonObject call = open.last();
    // The arguments are a string that holds JSON, hence the second parse. If it is malformed the
    // list is empty, and pendingRequestsOf falls back to a request without text.
    const QJsonArray asked = QJsonDocument::fromJson(str(call, "arguments").toUtf8())
                                 .object()
                                 .value(QStringLiteral("questions"))
                                 .toArray();
    QJsonArray questions;
    // The limit counts positions looked at, so blank questions skipped below use it up too.
    for (qsizetype i = 0; i < std::min(asked.size(), kMaxQuestions); ++i) {
        const QJsonObject q = asked.at(i).toObject();
        QString text = str(q, "question");
        if (text.trimmed().isEmpty())
            text = str(q, "header");
        if (text.trimmed().isEmpty())
            continue;
        QJsonArray options;
        for (const QJsonValue& o : q.value(QStringLiteral("options")).toArray()) {
            // An option may be a plain string or an object with a label; empty labels are dropped.
            const QString label = o.isString() ? o.toString() : str(o.toObject(), "label");
            if (!label.isEmpty() && options.size() < kMaxOptions)
                options.append(label.left(kMaxQuestionText));
        }
        // The position is that in the call, not in the answer: if the first of two questions is
        // blank, the other is still "#1".
        const QString callRef =
            asked.size() == 1 ? str(call, "call_id") : str(call, "call_id") + u'#' + QString::number(i);
        questions.append(questionOf(idText({QStringLiteral("request_user_input"), turnId, callRef}),
                                    text.left(kMaxQuestionText), options));
    }
    return questions;
}

} // namespace

// Lists what the thread waits for, approval first. A wait whose question cannot be read from the
// tail still gives one entry with empty text and options, so the wait itself is not lost.
QJsonArray pendingRequestsOf(const QJsonObject& thread, const QString& turnId,
                             const QByteArray& rolloutTail) {
    QJsonArray requests;
    if (!waitsOnUser(thread))
        return requests;
    const QStringList flags = threadActiveFlags(thread);
    if (flags.contains(QLatin1String("waitingOnApproval")))
        requests.append(questionOf(idText({QStringLiteral("waitingOnApproval"), turnId}), {}, {}));
    if (flags.contains(QLatin1String("waitingOnUserInput"))) {
        const QJsonArray asked = blockingQuestionsOf(rolloutTail, turnId);
        if (asked.isEmpty())
            requests.append(questionOf(idText({QStringLiteral("waitingOnUserInput"), turnId}), {}, {}));
        for (const QJsonValue& q : asked)
            requests.append(q);
    }
    return requests;
}

namespace {

// Both paths must be cleaned already, since a trailing slash or ".." would defeat the comparison
// by characters.
bool cleanWithin(const QString& p, const QString& r) {
    if (r == QLatin1String("/"))
        return true;
    // The prefix must end at a folder's edge: "/w/app/src" is within "/w/app", "/w/apple" is not.
    // The root "/" is handled above because the character after it is not a slash.
    return p.startsWith(r) && (p.size() == r.size() || p.at(r.size()) == u'/');
}

// An absolute path with its links resolved when it exists, else cleaned. Asked once per path in a run.
QString canonicalOf(const QString& path) {
    // Lives as long as the process, so a link changed after its first lookup keeps the old answer.
    static QHash<QString, QString> known;
    const auto at = known.constFind(path);
    if (at != known.constEnd())
        return *at;
    // Empty when nothing exists at the path.
    QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = QDir::cleanPath(path);
    // Past this many paths the answer is still worked out, just not kept, which bounds the memory.
    if (known.size() < 4096)
        known.insert(path, canonical);
    return canonical;
}

} // namespace

// Either comparison is enough. A link inside the root that leads elsewhere counts as written; a
// path that reaches the root through a link counts once resolved.
bool pathWithin(const QString& path, const QString& root) {
    // Absolute paths only: a relative one would be resolved against this process's working folder.
    if (!path.startsWith(u'/') || !root.startsWith(u'/'))
        return false;
    return cleanWithin(QDir::cleanPath(path), QDir::cleanPath(root)) ||
           cleanWithin(canonicalOf(path), canonicalOf(root));
}

// True when two roots written differently lead to one folder, as "/w/app" and a link "/w/cur" to
// it do. The same root listed twice, or once with a trailing slash, does not count, because the
// cleaned forms are equal.
bool rootsShareAFolder(const QJsonArray& projects) {
    QHash<QString, QString> written; // each folder, links resolved, by the first path naming it
    for (const QJsonValue& v : projects) {
        for (const QJsonValue& r : v.toObject().value(QStringLiteral("roots")).toArray()) {
            const QString root = r.toObject().value(QStringLiteral("path")).toString();
            if (!root.startsWith(u'/'))
                continue;
            const QString folder = canonicalOf(root);
            const auto seen = written.constFind(folder);
            if (seen != written.constEnd() && *seen != QDir::cleanPath(root))
                return true;
            written.insert(folder, QDir::cleanPath(root));
        }
    }
    return false;
}

// The thread's own project id wins. Otherwise the deepest root that holds its folder decides, and
// an empty string means no project.
QString browsedProjectId(const QJsonObject& thread, const QJsonArray& projects, const QString& serverFolder,
                         const QString& startedIn) {
    const QString own = thread.value(QStringLiteral("projectId")).toString();
    if (!own.isEmpty())
        return own;
    const QString cwd = thread.value(QStringLiteral("cwd")).toString();
    // Checked before the roots, so a thread in the server folder stays without a project even when
    // some root contains that folder.
    if (!serverFolder.isEmpty() && pathWithin(cwd, serverFolder))
        return {};
    if (!cwd.startsWith(u'/'))
        return {};
    // The folder started in replaces cwd only for the comparison as written; the resolved one
    // below still uses cwd.
    const QString cleanCwd = QDir::cleanPath(startedIn.startsWith(u'/') ? startedIn : cwd);
    const QString canonicalCwd = canonicalOf(cwd);
    QString placed;
    // Below every possible depth, so the first root that matches is taken.
    qsizetype closest = -1;
    bool closestAsWritten = false;
    for (const QJsonValue& v : projects) {
        const QJsonObject project = v.toObject();
        for (const QJsonValue& r : project.value(QStringLiteral("roots")).toArray()) {
            const QString root = r.toObject().value(QStringLiteral("path")).toString();
            if (!root.startsWith(u'/'))
                continue;
            const bool asWritten = cleanWithin(cleanCwd, QDir::cleanPath(root));
            const bool resolved = cleanWithin(canonicalCwd, canonicalOf(root));
            if (!asWritten && !resolved)
                continue;
            // Two roots may be one folder, one of them through a link: their depth is that of the folder itself.
            const qsizetype depth = resolved ? canonicalOf(root).size() : QDir::cleanPath(root).size();
            // For "/w/app/src" the root "/w/app" (6 characters) beats "/w" (2). At equal depth a
            // root that matches as written replaces one that matched only through a link;
            // otherwise the one listed first stays.
            if (depth > closest || (depth == closest && asWritten && !closestAsWritten)) {
                closest = depth;
                closestAsWritten = asWritten;
                placed = project.value(QStringLiteral("id")).toString();
            }
        }
    }
    return placed;
}
