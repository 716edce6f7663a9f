#include "Bridge.h"
#include "BridgeMapping.h"
#include "Cache.h"
#include "JsonSpans.h"
#include "StateFill.h"
#include "platform/ClockReading.h"
#include "platform/FileDescriptor.h"
#include "platform/Uuid.h"
#include "platform/codex/CodexHomeFingerprint.h"
#include "platform/codex/CodexPaths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPageSize = 100;
constexpr int kMaxPages = 2;
// A browse keeps one project's threads out of a wider list (a search's matches out of all threads; the threads
// of a project's folders out of those without a project): it looks at this many pages at most, and stops once a
// page brings the threads kept to this many.
constexpr int kMaxBrowsePages = 10;
constexpr int kBrowseResults = 50;
constexpr qint64 kRolloutTail = 1024 * 1024;
constexpr qsizetype kMaxDiff = 256 * 1024;
// One thread's last turn may take this long (less when the call limit is shorter): a thread whose rollout
// Codex cannot read in time costs one such wait, not the poll.
constexpr int kTurnsBoundMs = 3000;
// A kept answer is given again without asking Codex while its stamps hold: they see what Codex reads from
// CODEX_HOME and every rollout the answer read. What they cannot see is the quota windows the account service
// gives the full snapshot: they move with use elsewhere (on another machine too) and reset at
// their time. A full snapshot's kept answer is therefore given with the time its windows were read, for at most
// this long (the app shows them for two minutes and reads every 30 s), and not past the reset of one of its
// windows. Shorter than the app's bound for the same windows (CodexReadKeeper::kQuotaMs), so the read the app
// makes when its own copy runs out finds this one run out too.
constexpr qint64 kKeptFullMs = 80 * 1000;

BridgeCache& cache() {
    static BridgeCache instance;
    return instance;
}

bool g_cacheLoaded = false;

void ensureCache(RpcClient& rpc) {
    if (g_cacheLoaded)
        return;
    g_cacheLoaded = true;
    cache().load(rpc.codexHomeReported().isEmpty() ? codexHomePath() : rpc.codexHomeReported());
}

QString str(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString();
}

double nowSeconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// At most the last kRolloutTail bytes of a rollout of that size; empty when it is no regular file.
QByteArray rolloutTail(const QString& path, qint64 size) {
    if (size <= 0)
        return {};
    // Non-blocking and checked once open: a FIFO put in its place since the stat must not hold the run.
    const FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const qint64 start = std::max<qint64>(0, size - kRolloutTail);
    QByteArray bytes(qsizetype(size - start), '\0');
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd.get(), bytes.data() + done, size_t(bytes.size() - done), start + done);
        if (n <= 0)
            break;
        done += n;
    }
    bytes.truncate(qsizetype(done));
    return bytes;
}

// The last token_count event of a rollout: its last-turn usage and its rate limits. Only the file's tail is
// read.
QJsonObject scanRollout(const QString& path, qint64 size) {
    QJsonObject entry;
    const QByteArray bytes = rolloutTail(path, size);
    qsizetype end = bytes.size();
    while (end > 0) {
        const qsizetype begin = bytes.lastIndexOf('\n', end - 1) + 1;
        const QByteArrayView line(bytes.constData() + begin, end - begin);
        end = begin - 1;
        if (!line.contains("token_count"))
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line.toByteArray()).object();
        const QJsonObject payload = record.value(QStringLiteral("payload")).toObject();
        if (str(record, "type") != QLatin1String("event_msg") ||
            str(payload, "type") != QLatin1String("token_count"))
            continue;
        const QJsonObject last = payload.value(QStringLiteral("info"))
                                     .toObject()
                                     .value(QStringLiteral("last_token_usage"))
                                     .toObject();
        const char* keys[] = {"input_tokens", "output_tokens", "total_tokens"};
        QJsonObject usage;
        for (const char* k : keys) {
            // A count that is no whole number within 64 bits (1e30) is no count: the usage is then absent.
            if (const std::optional<qint64> count = wholeNumber(last.value(QLatin1String(k))))
                usage.insert(QLatin1String(k), *count);
        }
        if (usage.size() == 3 && !entry.contains(QStringLiteral("usage")))
            entry.insert(QStringLiteral("usage"), usage);
        const QJsonValue limits = payload.value(QStringLiteral("rate_limits"));
        if (limits.isObject() && !entry.contains(QStringLiteral("rateLimits")))
            entry.insert(QStringLiteral("rateLimits"), limits);
        if (entry.contains(QStringLiteral("usage")) || entry.contains(QStringLiteral("rateLimits")))
            break;
    }
    return entry;
}

// What a thread's cached last turn is valid for: its update time and its status.
QString turnKey(const QJsonObject& thread) {
    return QString::number(thread.value(QStringLiteral("updatedAt")).toDouble(), 'f', 3) + u'|' +
           threadStatusKey(thread);
}

struct RolloutStamp {
    qint64 size = -1; // -1: no rollout file
    qint64 mtimeNs = -1;
    qint64 device = -1;
    qint64 inode = -1;
};

RolloutStamp rolloutStamp(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
            qint64(st.st_dev), qint64(st.st_ino)};
}

// While a "--tasks" answer is built: every rollout it read, with the size and time it had.
QList<TasksMemo::Rollout>* g_rolloutsSeen = nullptr;

// Points g_rolloutsSeen at the list of one answer's build, and away from it however the build ends (a failure
// throws past it).
class RolloutsSeen {
public:
    explicit RolloutsSeen(QList<TasksMemo::Rollout>* seen) { g_rolloutsSeen = seen; }
    ~RolloutsSeen() { g_rolloutsSeen = nullptr; }
    RolloutsSeen(const RolloutsSeen&) = delete;
    RolloutsSeen& operator=(const RolloutsSeen&) = delete;
};

// Cached per file size and time: a rollout that did not change is not read again.
QJsonObject rolloutInfo(const QString& path, double* mtime = nullptr) {
    if (path.isEmpty())
        return {};
    const RolloutStamp stamp = rolloutStamp(path);
    if (g_rolloutsSeen)
        g_rolloutsSeen->append({path, stamp.size, stamp.mtimeNs, stamp.device, stamp.inode});
    if (stamp.size < 0)
        return {};
    if (mtime)
        *mtime = double(stamp.mtimeNs) / 1e9;
    QJsonObject entry;
    if (cache().rollout(path, stamp.size, stamp.mtimeNs, &entry))
        return entry;
    entry = scanRollout(path, stamp.size);
    cache().setRollout(path, stamp.size, stamp.mtimeNs, entry);
    return entry;
}

// The task record, with the last turn's usage from the thread's rollout file when it has one.
QJsonObject taskOf(const QJsonObject& thread, const TurnSummary& last, bool live) {
    QJsonObject task = taskSummary(thread, last, live);
    const QJsonObject rollout = rolloutInfo(str(thread, "path"));
    if (rollout.value(QStringLiteral("usage")).isObject())
        task.insert(QStringLiteral("localLastTurnUsage"), rollout.value(QStringLiteral("usage")));
    return task;
}

struct ListPage {
    QByteArray raw;     // the answer's bytes when they came unparsed
    QByteArray digest;  // pageDigest of raw, when it has the usual shape
    QJsonObject result; // parsed (at once, or later when the memo did not match)
    bool parsed = false;
    PageSpans spans; // raw cut into its threads, when split
    bool split = false;
};

QJsonObject pageResult(ListPage& page) {
    if (!page.parsed) {
        const RpcReply reply = RpcClient::parseRaw(QStringLiteral("thread/list"), page.raw);
        if (!reply.ok)
            throw reply.failure;
        page.result = reply.result;
        page.parsed = true;
    }
    return page.result;
}

// A digest of a list page that is the same whenever the page says the same: Codex writes "readStates" in no
// set order, so that tail of the answer is parsed (it is small) and hashed in its canonical form; the threads
// before it are hashed as they came. Empty when the page does not have that shape.
QByteArray pageDigest(const QByteArray& raw) {
    // A quote inside a JSON string is always escaped, so this can only be a key; the answer's own is the last
    // one.
    const qsizetype at = raw.lastIndexOf(",\"readStates\":");
    if (at < 0 || !raw.endsWith("}}"))
        return {};
    QByteArray tail = raw.mid(at, raw.size() - at - 1);
    tail[0] = '{';
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(tail, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(raw.constData(), at));
    hash.addData("\n");
    hash.addData(doc.toJson(QJsonDocument::Compact));
    return hash.result().toHex();
}

// The list pages, in order. A page whose bytes are those the memo was made from is left unparsed and its
// cursor taken from the memo; *allAsMemo tells whether every page was such a page. meanwhile(page) runs while
// Codex works on that page. Once the memo is there (meanwhile may load it), the next page is asked for at once
// with the memo's cursor, so Codex works on both pages together; its answer is used only when this page's
// cursor turns out to be that one, else it is asked again.
QList<ListPage> fetchPages(RpcClient& rpc, QJsonObject params, const TasksMemo* memo, bool* allAsMemo,
                           const std::function<void(int)>& meanwhile) {
    const QString method = QStringLiteral("thread/list");
    QList<ListPage> pages;
    QString cursor;
    bool same = memo != nullptr;
    qint64 ahead = -1; // the next page's request, sent with aheadCursor
    QString aheadCursor;
    const auto withCursor = [&](const QString& at) {
        QJsonObject p = params;
        if (!at.isEmpty())
            p.insert(QStringLiteral("cursor"), at);
        return p;
    };
    for (int page = 0; page < kMaxPages; ++page) {
        BridgeFailure failure;
        qint64 id = -1;
        if (ahead >= 0 && aheadCursor == cursor) {
            id = ahead;
        } else {
            if (ahead >= 0)
                rpc.forget(ahead);
            id = rpc.sendRaw(method, withCursor(cursor), &failure);
            if (id < 0)
                throw failure;
        }
        ahead = -1;
        meanwhile(page);
        if (same && memo && page + 1 < kMaxPages && page + 1 < memo->pages.size() &&
            !memo->pages.at(page).nextCursor.isEmpty()) {
            aheadCursor = memo->pages.at(page).nextCursor;
            ahead = rpc.sendRaw(method, withCursor(aheadCursor), &failure);
        }
        ListPage p;
        const RpcReply reply = rpc.awaitRaw(id, method, &p.raw);
        if (!reply.ok)
            throw reply.failure;
        if (p.raw.isNull()) {
            p.result = reply.result;
            p.parsed = true;
        }
        if (!p.raw.isNull())
            p.digest = pageDigest(p.raw);
        const bool asMemo = same && !p.digest.isEmpty() && page < memo->pages.size() &&
                            p.digest == memo->pages.at(page).digest;
        same = asMemo;
        // A page that changed is cut into its threads rather than parsed whole: its cursor is in the rest.
        if (memo && !asMemo && !p.digest.isEmpty())
            p.split = splitListPage(p.raw, &p.spans);
        cursor = asMemo    ? memo->pages.at(page).nextCursor
                 : p.split ? p.spans.rest.value(QStringLiteral("nextCursor")).toString()
                           : pageResult(p).value(QStringLiteral("nextCursor")).toString();
        pages.append(std::move(p));
        if (cursor.isEmpty())
            break;
    }
    if (ahead >= 0)
        rpc.forget(ahead);
    *allAsMemo = same && memo && pages.size() == memo->pages.size();
    return pages;
}

QList<QJsonObject> threadsOf(QList<ListPage>& pages, bool* hasMore) {
    QList<QJsonObject> threads;
    QJsonObject readStates;
    *hasMore = false;
    for (ListPage& page : pages) {
        const QJsonObject result = pageResult(page);
        if (!result.value(QStringLiteral("data")).isArray())
            fail(QStringLiteral("thread/list"), QStringLiteral("invalid_response"),
                 QStringLiteral("no data"));
        for (const QJsonValue& t : result.value(QStringLiteral("data")).toArray()) {
            if (t.isObject() && t.toObject().value(QStringLiteral("id")).isString())
                threads.append(t.toObject());
        }
        const QJsonObject states = result.value(QStringLiteral("readStates")).toObject();
        for (auto it = states.begin(); it != states.end(); ++it)
            readStates.insert(it.key(), it.value());
        *hasMore = !result.value(QStringLiteral("nextCursor")).toString().isEmpty();
    }
    if (!threads.isEmpty())
        threads.first().insert(QStringLiteral("__readStates"), readStates);
    return threads;
}

// The answer's bytes with "observedAt" put back in; the head has the other keys (a full snapshot's the time its
// quota windows were read, which a kept answer given again keeps), the threads come last. limitsReadAt: for a
// full snapshot's head kept without that time, the time it stands for.
QByteArray composeTasks(const QByteArray& head, double observedAt, const QByteArray& threads,
                        std::optional<double> limitsReadAt = std::nullopt) {
    QByteArray number = QJsonDocument(QJsonArray{observedAt}).toJson(QJsonDocument::Compact);
    number = number.mid(1, number.size() - 2);
    QByteArray withLimitsTime;
    if (limitsReadAt) {
        QJsonObject object = QJsonDocument::fromJson(head).object();
        if (!object.contains(QStringLiteral("limitsObservedAt")))
            object.insert(QStringLiteral("limitsObservedAt"), *limitsReadAt);
        withLimitsTime = QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    QByteArray out =
        limitsReadAt ? withLimitsTime.left(withLimitsTime.size() - 1) : head.left(head.size() - 1);
    if (out.size() > 1)
        out += ',';
    out += "\"observedAt\":" + number + ",\"threads\":" + threads + '}';
    return out;
}

// The threads Codex marks as having something unread.
QJsonArray unreadOf(const QJsonObject& readStates) {
    QJsonArray unread;
    for (auto it = readStates.begin(); it != readStates.end(); ++it) {
        if (it.value().toObject().value(QStringLiteral("firstUnread")).isObject())
            unread.append(it.key());
    }
    return unread;
}

// The kept answer is never trusted for ids (its checksum only catches a torn file): it may be given only when
// the threads, their parents and the unread threads it names are exactly those Codex listed in this run, in
// order.
bool keptIdsMatch(const TasksMemo& memo, const QList<QJsonObject>& listed, const QJsonValue& unread) {
    const QJsonDocument kept = QJsonDocument::fromJson(memo.threads);
    const QJsonArray tasks = kept.array();
    if (!kept.isArray() || tasks.size() != listed.size())
        return false;
    for (int i = 0; i < tasks.size(); ++i) {
        const QJsonObject task = tasks.at(i).toObject();
        if (task.value(QStringLiteral("id")) != QJsonValue(str(listed.at(i), "id")))
            return false;
        const QString parent = threadParentId(listed.at(i));
        if (parent.isEmpty() ? task.contains(QStringLiteral("parentId"))
                             : task.value(QStringLiteral("parentId")) != QJsonValue(parent))
            return false;
    }
    return QJsonDocument::fromJson(memo.head)
               .object()
               .value(QStringLiteral("codexReadState"))
               .toObject()
               .value(QStringLiteral("unread")) == unread;
}

QJsonObject windowOf(double usedPercent, double minutes, double resetsAt) {
    return QJsonObject{{QStringLiteral("remainingPercent"), 100.0 - usedPercent},
                       {QStringLiteral("durationMinutes"), minutes},
                       {QStringLiteral("resetsAt"), resetsAt}};
}

QJsonObject bucketOf(const QJsonArray& windows) {
    QJsonObject bucket{{QStringLiteral("windows"), windows}};
    // The shortest window is the one that runs out first: the one to show when space is short.
    QJsonObject compact;
    for (const QJsonValue& w : windows) {
        if (compact.isEmpty() || w.toObject().value(QStringLiteral("durationMinutes")).toDouble() <
                                     compact.value(QStringLiteral("durationMinutes")).toDouble())
            compact = w.toObject();
    }
    if (!compact.isEmpty())
        bucket.insert(QStringLiteral("compactWindow"), compact);
    return bucket;
}

QJsonObject limitsFromServer(const QJsonObject& result) {
    QJsonObject limits;
    QJsonObject byId = result.value(QStringLiteral("rateLimitsByLimitId")).toObject();
    if (byId.isEmpty() && result.value(QStringLiteral("rateLimits")).isObject())
        byId.insert(QStringLiteral("codex"), result.value(QStringLiteral("rateLimits")));
    for (auto it = byId.begin(); it != byId.end(); ++it) {
        const QJsonObject snapshot = it.value().toObject();
        QJsonArray windows;
        for (const char* key : {"primary", "secondary"}) {
            const QJsonObject w = snapshot.value(QLatin1String(key)).toObject();
            if (w.value(QStringLiteral("usedPercent")).isDouble() &&
                w.value(QStringLiteral("windowDurationMins")).isDouble() &&
                w.value(QStringLiteral("resetsAt")).isDouble())
                windows.append(windowOf(w.value(QStringLiteral("usedPercent")).toDouble(),
                                        w.value(QStringLiteral("windowDurationMins")).toDouble(),
                                        w.value(QStringLiteral("resetsAt")).toDouble()));
        }
        limits.insert(it.key(), bucketOf(windows));
    }
    return limits;
}

QJsonObject limitsFromRollout(const QJsonObject& rateLimits) {
    QJsonArray windows;
    for (const char* key : {"primary", "secondary"}) {
        const QJsonObject w = rateLimits.value(QLatin1String(key)).toObject();
        if (w.value(QStringLiteral("used_percent")).isDouble() &&
            w.value(QStringLiteral("window_minutes")).isDouble() &&
            w.value(QStringLiteral("resets_at")).isDouble())
            windows.append(windowOf(w.value(QStringLiteral("used_percent")).toDouble(),
                                    w.value(QStringLiteral("window_minutes")).toDouble(),
                                    w.value(QStringLiteral("resets_at")).toDouble()));
    }
    if (windows.isEmpty())
        return {};
    QString id = rateLimits.value(QStringLiteral("limit_id")).toString();
    if (id.isEmpty())
        id = QStringLiteral("codex");
    return QJsonObject{{id, bucketOf(windows)}};
}

QJsonObject answerOf(const QJsonObject& item, const QString& turnId, double fallbackCompletedAt) {
    QJsonObject answer{{QStringLiteral("id"), str(item, "id")},
                       {QStringLiteral("turnId"), turnId},
                       {QStringLiteral("text"), str(item, "text")}};
    const QJsonValue completed = item.value(QStringLiteral("completedAtMs"));
    if (completed.isDouble())
        answer.insert(QStringLiteral("completedAt"), completed.toDouble() / 1000.0);
    else if (fallbackCompletedAt > 0)
        answer.insert(QStringLiteral("completedAt"), fallbackCompletedAt);
    return answer;
}

QJsonObject changeOf(const QJsonObject& change) {
    const QJsonObject kind = change.value(QStringLiteral("kind")).toObject();
    QString kindText = str(kind, "type");
    if (kind.value(QStringLiteral("move_path")).isString())
        kindText = QStringLiteral("move");
    QString diff = str(change, "diff");
    qint64 added = 0;
    qint64 removed = 0;
    const QStringList lines = diff.split(u'\n');
    for (const QString& line : lines) {
        if (kindText == QLatin1String("add")) {
            if (!line.isEmpty() || &line != &lines.last())
                ++added;
        } else if (kindText == QLatin1String("delete")) {
            if (!line.isEmpty() || &line != &lines.last())
                ++removed;
        } else if (line.startsWith(u'+') && !line.startsWith(QLatin1String("+++"))) {
            ++added;
        } else if (line.startsWith(u'-') && !line.startsWith(QLatin1String("---"))) {
            ++removed;
        }
    }
    bool truncated = false;
    if (diff.size() > kMaxDiff) {
        diff.truncate(kMaxDiff);
        truncated = true;
    }
    return QJsonObject{{QStringLiteral("path"), str(change, "path")},
                       {QStringLiteral("kind"), kindText},
                       {QStringLiteral("added"), added},
                       {QStringLiteral("removed"), removed},
                       {QStringLiteral("diff"), diff},
                       {QStringLiteral("truncated"), truncated}};
}

} // namespace

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QJsonObject threadSourceKinds(QJsonObject params) {
    params.insert(QStringLiteral("sourceKinds"),
                  QJsonArray{QStringLiteral("cli"), QStringLiteral("vscode"), QStringLiteral("exec"),
                             QStringLiteral("appServer"), QStringLiteral("subAgent"),
                             QStringLiteral("subAgentReview"), QStringLiteral("subAgentCompact"),
                             QStringLiteral("subAgentThreadSpawn"), QStringLiteral("subAgentOther")});
    // By default Codex lists only the threads of the provider now configured; the user's threads are all of
    // them.
    params.insert(QStringLiteral("modelProviders"), QJsonArray());
    return params;
}

QJsonArray tasksFor(RpcClient& rpc, const QJsonArray& threads, bool* settled, QList<bool>* reusable) {
    bool allSettled = true;
    ensureCache(rpc);
    QList<TurnSummary> lasts(threads.size());
    QStringList progressTexts(threads.size());
    QList<int> missing;
    QList<RolloutStamp> stamps;
    QList<QJsonObject> params;
    for (int i = 0; i < threads.size(); ++i) {
        const QJsonObject t = threads.at(i).toObject();
        const QString key = turnKey(t);
        const bool active = threadStatusType(t) == QLatin1String("active");
        allSettled = allSettled && !active;
        QJsonObject cached;
        if (!active && cache().lastTurn(str(t, "id"), key, &cached)) {
            lasts[i] = summarizeTurn(cached);
            continue;
        }
        const RolloutStamp stamp = rolloutStamp(str(t, "path"));
        // Its turns could not be read last time and nothing has changed since: not asked again. Its unknown
        // state then depends only on what the answer's stamps cover, so it does not unsettle the answer: a kept
        // answer would say the same as a fresh one until the thread or its rollout changes.
        if (!active && cache().turnsFailed(str(t, "id"), key, stamp.size, stamp.mtimeNs))
            continue;
        missing.append(i);
        stamps.append(stamp);
        // A running turn is read with its items for the progress text; others without.
        params.append(QJsonObject{
            {QStringLiteral("threadId"), str(t, "id")},
            {QStringLiteral("limit"), 1},
            {QStringLiteral("itemsView"), active ? QStringLiteral("summary") : QStringLiteral("notLoaded")}});
    }
    const QList<RpcReply> replies = rpc.callMany(QStringLiteral("thread/turns/list"), params, -1,
                                                 std::min(kTurnsBoundMs, defaultCallTimeoutMs()));
    for (int k = 0; k < missing.size(); ++k) {
        const int i = missing.at(k);
        const QJsonObject t = threads.at(i).toObject();
        const bool active = threadStatusType(t) == QLatin1String("active");
        const RpcReply& reply = replies.at(k);
        if (!reply.ok) {
            // The connection is gone: no partial answer. A thread Codex refused or did not answer for in time
            // is listed from what the list said, its state unknown, and remembered as such.
            if (reply.failure.reason != QLatin1String("rejected") && !reply.timedOutAlone)
                throw reply.failure;
            allSettled = false;
            if (!active)
                cache().setTurnsFailed(str(t, "id"), turnKey(t), stamps.at(k).size, stamps.at(k).mtimeNs);
            continue;
        }
        const QJsonObject turn = reply.result.value(QStringLiteral("data")).toArray().first().toObject();
        lasts[i] = summarizeTurn(turn);
        allSettled = allSettled && lasts[i].present;
        progressTexts[i] = progressTextOf(turn);
        if (lasts[i].present && !active)
            cache().setLastTurn(str(t, "id"), turnKey(t), turnSummaryJson(lasts[i]));
    }
    if (settled)
        *settled = allSettled;
    if (reusable) {
        reusable->clear();
        for (int i = 0; i < threads.size(); ++i)
            reusable->append(lasts.at(i).present &&
                             threadStatusType(threads.at(i).toObject()) != QLatin1String("active"));
    }
    QJsonArray tasks;
    for (int i = 0; i < threads.size(); ++i) {
        QJsonObject task = taskOf(threads.at(i).toObject(), lasts.at(i), rpc.isLive());
        if (!progressTexts.at(i).isEmpty())
            task.insert(QStringLiteral("progressText"), progressTexts.at(i));
        tasks.append(task);
    }
    return tasks;
}

namespace {

// The kept head's figures are those Codex recorded in the rollouts (it reads none for this login): they move only
// with what the fingerprint and the rollouts' stamps see.
bool limitsFromRollouts(const QJsonObject& head) {
    return head.value(QStringLiteral("limitsFromRollouts")).toBool();
}

// How long after it was made a full snapshot's kept answer may be given: kKeptFullMs, or less when one of its
// quota windows resets sooner; no bound for figures from the rollouts.
qint64 fullBoundMs(const TasksMemo& kept) {
    const QJsonObject head = QJsonDocument::fromJson(kept.head).object();
    if (limitsFromRollouts(head))
        return std::numeric_limits<qint64>::max();
    qint64 bound = kKeptFullMs;
    const QJsonObject limits = head.value(QStringLiteral("limits")).toObject();
    for (auto bucket = limits.begin(); bucket != limits.end(); ++bucket) {
        for (const QJsonValue& window :
             bucket.value().toObject().value(QStringLiteral("windows")).toArray()) {
            // A window that reset before the answer was made says nothing of later ones.
            const double resetMs = window.toObject().value(QStringLiteral("resetsAt")).toDouble() * 1000.0 -
                                   double(kept.madeAt.wallMs);
            if (resetMs > 0 && resetMs < double(bound))
                bound = qint64(resetMs);
        }
    }
    return bound;
}

// Without an owner, a read whose kept answer still holds: it was made without an owner, by clocks that agree
// since (in this boot), a full snapshot's within its bound, and nothing it was made from changed since
// (CODEX_HOME's fingerprint, every rollout it read). *foldersChanged: the session folders changed since the
// kept answer (a new rollout, which only a listing that scans the folders finds).
bool keptAnswerHolds(const Options& options, const QString& home, const TasksMemo& kept,
                     bool* foldersChanged) {
    if (!kept.hasFingerprint || kept.home != home)
        return false;
    *foldersChanged = !kept.fingerprint.foldersUnchanged();
    const qint64 age = ClockReading::now().msSince(kept.madeAt);
    const bool inBound = age >= 0 && (kept.kind() == TasksMemo::Kind::Tasks || age < fullBoundMs(kept));
    return kept.whole && !*foldersChanged && inBound &&
           kept.fingerprint.filesUnchanged(home, options.codexPath) && kept.rolloutsUnchangedExactly() &&
           kept.idsNameRollouts();
}

// What a poll's build gives: each task's compact bytes in order, with its key, and what the answer read.
struct Built {
    QList<QByteArray> pieces;
    QList<TasksMemo::TaskKey> keys;
    QList<TasksMemo::Rollout> rolloutsSeen;
    QJsonObject readStates;
    bool hasMore = false;
    bool settled = false;
    bool split = false;        // built from the pages cut into threads
    QList<QJsonObject> listed; // the threads, when the pages were parsed whole instead
};

// Builds a poll's tasks from its pages cut into threads: a thread whose bytes and rollout are as when its task
// was kept reuses that task; the others are built.
void buildFromSpans(RpcClient& rpc, const QList<PageSpans>& spans, TasksMemo& memo, bool memoLoaded,
                    Built& out) {
    QList<TasksMemo::Rollout>& rolloutsSeen = out.rolloutsSeen;
    QList<QByteArray>& pieces = out.pieces;
    QList<TasksMemo::TaskKey>& keys = out.keys;
    QJsonObject& readStates = out.readStates;
    bool& hasMore = out.hasMore;
    bool& settled = out.settled;
    QList<QByteArrayView> keptTasks;
    QHash<QByteArray, int> kept;
    if (memoLoaded && splitObjectArray(memo.threads, &keptTasks) &&
        keptTasks.size() == memo.keptTaskKeys().size()) {
        for (int k = 0; k < keptTasks.size(); ++k) {
            if (memo.taskKeys.at(k).reusable)
                kept.insert(memo.taskKeys.at(k).thread, k);
        }
    }
    QJsonArray rebuild;
    QList<int> rebuildAt;
    for (const PageSpans& ps : std::as_const(spans)) {
        const QJsonObject states = ps.rest.value(QStringLiteral("readStates")).toObject();
        for (auto it = states.begin(); it != states.end(); ++it)
            readStates.insert(it.key(), it.value());
        hasMore = !ps.rest.value(QStringLiteral("nextCursor")).toString().isEmpty();
        for (const QByteArrayView bytes : ps.threads) {
            const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
            const int k = kept.value(digest, -1);
            if (k >= 0) {
                const TasksMemo::TaskKey& key = memo.taskKeys.at(k);
                const RolloutStamp now = rolloutStamp(key.rollout.path);
                // The kept task is never trusted for its id: the thread's own bytes must name it too.
                const QByteArray idField = "\"id\":\"" + key.id.toUtf8() + '"';
                if (now.size == key.rollout.size && now.mtimeNs == key.rollout.mtimeNs &&
                    now.device == key.rollout.device && now.inode == key.rollout.inode &&
                    isStrictUuid(key.id) && bytes.contains(idField) && keptTasks.at(k).contains(idField)) {
                    pieces.append(keptTasks.at(k).toByteArray());
                    keys.append(key);
                    if (!key.rollout.path.isEmpty())
                        rolloutsSeen.append(key.rollout);
                    continue;
                }
            }
            const QJsonObject thread = QJsonDocument::fromJson(bytes.toByteArray()).object();
            if (!thread.value(QStringLiteral("id")).isString())
                continue;
            rebuildAt.append(int(pieces.size()));
            pieces.append(QByteArray());
            keys.append({digest, str(thread, "id"), {str(thread, "path")}, false});
            rebuild.append(thread);
        }
    }
    QList<bool> reusable;
    QJsonArray built;
    {
        const RolloutsSeen seen(&rolloutsSeen);
        built = tasksFor(rpc, rebuild, &settled, &reusable);
    }
    QHash<QString, TasksMemo::Rollout> stamps;
    for (const TasksMemo::Rollout& r : std::as_const(rolloutsSeen))
        stamps.insert(r.path, r);
    for (int j = 0; j < rebuildAt.size(); ++j) {
        const int at = rebuildAt.at(j);
        pieces[at] = QJsonDocument(built.at(j).toObject()).toJson(QJsonDocument::Compact);
        keys[at].reusable = reusable.at(j);
        keys[at].rollout = stamps.value(keys.at(at).rollout.path, keys.at(at).rollout);
    }
}

// The quota windows: from Codex, or without a login from the newest rollout's own record of them.
// *fromRollouts: Codex refused the read itself (-32600: this login reads none); the rollouts' records are then
// all there is until the login, the configuration or the CLI changes. A read that failed otherwise (the account
// service out of reach) may succeed at the next, and its fallback is not marked.
QJsonObject readLimits(RpcClient& rpc, const QList<QJsonObject>& listed, bool* fromRollouts) {
    const RpcReply reply = rpc.call(QStringLiteral("account/rateLimits/read"), {});
    *fromRollouts = false;
    if (reply.ok)
        return limitsFromServer(reply.result);
    *fromRollouts = reply.failure.hasCode && reply.failure.code == -32600;
    double newest = -1;
    QJsonObject newestLimits;
    for (const QJsonObject& t : listed) {
        double mtime = 0;
        const QJsonObject info = rolloutInfo(str(t, "path"), &mtime);
        if (info.value(QStringLiteral("rateLimits")).isObject() && mtime > newest) {
            newest = mtime;
            newestLimits = info.value(QStringLiteral("rateLimits")).toObject();
        }
    }
    return limitsFromRollout(newestLimits);
}

// A JSON array of elements given as their bytes, in one allocation.
QByteArray jsonArrayOf(const QList<QByteArray>& pieces) {
    qsizetype total = 2;
    for (const QByteArray& piece : pieces)
        total += piece.size() + 1;
    QByteArray array;
    array.reserve(total);
    array.append('[');
    for (int i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            array.append(',');
        array.append(pieces.at(i));
    }
    array.append(']');
    return array;
}

// What a read without an owner knows of CODEX_HOME before Codex starts: a kept answer is kept with it.
struct HomeBefore {
    TasksMemo::Kind kind = TasksMemo::Kind::Tasks;
    bool standalone = false; // nothing listens on the owner's socket
    QString home;
    bool foldersChanged = false; // since the kept answer
    CodexHomeFingerprint fingerprint;
    ClockReading at;
};

// A read with nothing listening on the owner's socket gives its kept answer while that holds, without starting
// Codex. Otherwise CODEX_HOME's fingerprint is taken, for the answer this run makes.
bool answerFromKeptAnswer(const Options& options, HomeBefore* before) {
    TasksMemo kept(before->kind);
    if (!options.readNow && kept.load(QString(), false) &&
        keptAnswerHolds(options, before->home, kept, &before->foldersChanged)) {
        // A head kept before it kept its windows' time: they were read no earlier than the answer was begun.
        const std::optional<double> limitsReadAt =
            before->kind == TasksMemo::Kind::Full ? std::optional<double>(double(kept.madeAt.wallMs) / 1000.0)
                                                  : std::nullopt;
        const double now = nowSeconds();
        QByteArray head = kept.head;
        // Figures from the rollouts, which did not move: a read now would give them as they are.
        if (limitsReadAt) {
            QJsonObject object = QJsonDocument::fromJson(head).object();
            if (limitsFromRollouts(object)) {
                object.insert(QStringLiteral("limitsObservedAt"), now);
                head = QJsonDocument(object).toJson(QJsonDocument::Compact);
            }
        }
        writeOutputBytes(composeTasks(head, now, kept.threads, limitsReadAt));
        return true;
    }
    // Taken before Codex starts: a change made while it reads shows at the next poll.
    before->at = ClockReading::now();
    before->fingerprint = CodexHomeFingerprint::take(before->home, options.codexPath);
    return false;
}

QJsonObject listParams(bool tasksOnly, bool foldersChanged) {
    QJsonObject params = threadSourceKinds(
        {{QStringLiteral("limit"), kPageSize}, {QStringLiteral("sortKey"), QStringLiteral("recency_at")}});
    // The 3 s poll reads the state database only, unless a session folder changed; the full snapshot also
    // scans for rollouts it does not know.
    if (tasksOnly && !foldersChanged)
        params.insert(QStringLiteral("useStateDbOnly"), true);
    return params;
}

// Once the app-server this run started has ended: its own writes to the state databases (SQLite folds the log
// into the database as it closes) are no change, to this run's answer nor to the other read's kept answer where
// that held until this run began.
void ownWritesDone(const Options& options, HomeBefore* before, bool live, const QString& scope) {
    if (!before->standalone || live || !before->fingerprint.complete())
        return;
    const CodexHomeFingerprint taken = before->fingerprint;
    if (!before->fingerprint.adoptOwnDatabaseWrites(before->home, options.codexPath))
        return;
    const QJsonValue takenFiles = taken.toJson().value(QStringLiteral("files"));
    const QJsonValue ownFiles = before->fingerprint.toJson().value(QStringLiteral("files"));
    if (ownFiles == takenFiles)
        return;
    // The other read's kept answer, made while the files stood as this run found them, takes in the same.
    TasksMemo other(before->kind == TasksMemo::Kind::Tasks ? TasksMemo::Kind::Full : TasksMemo::Kind::Tasks);
    if (!other.load(scope, false) || !other.hasFingerprint || other.home != before->home)
        return;
    QJsonObject followed = other.fingerprint.toJson();
    if (followed.value(QStringLiteral("files")) != takenFiles)
        return;
    followed.insert(QStringLiteral("files"), ownFiles);
    if (CodexHomeFingerprint::fromJson(followed, &other.fingerprint))
        other.save(scope, false);
}

// What the answer is kept with, when it is kept.
void withFingerprint(TasksMemo* memo, const HomeBefore& before, bool live) {
    memo->hasFingerprint = before.standalone && before.fingerprint.complete() && !live;
    memo->home = before.home;
    memo->fingerprint = before.fingerprint;
    memo->madeAt = before.at;
}

// A poll's kept answer, as read while Codex lists.
struct KeptMemo {
    TasksMemo memo;
    bool loaded = false;
    bool rolloutsUnchanged = false;
};

// The list pages. For a poll the kept answer is read, and its rollouts looked at, while Codex lists.
QList<ListPage> listPages(RpcClient& rpc, const QJsonObject& params, bool tasksOnly, const QString& scope,
                          KeptMemo& kept, bool* allAsMemo) {
    return fetchPages(rpc, params, tasksOnly ? &kept.memo : nullptr, allAsMemo, [&](int page) {
        if (page == 0 && tasksOnly)
            kept.loaded = kept.memo.load(scope, rpc.isLive());
        if (kept.loaded && (page == 1 || kept.memo.pages.size() == 1))
            kept.rolloutsUnchanged = kept.memo.rolloutsUnchanged();
    });
}

// Nothing changed since the last poll when Codex sent the same bytes, no rollout moved, and the kept answer
// names exactly the threads Codex listed now: the kept answer is given again.
bool answerFromConfirmedMemo(const Options& options, RpcClient& rpc, QList<ListPage>& pages, bool allAsMemo,
                             KeptMemo& kept, HomeBefore& before, const QString& scope) {
    TasksMemo& memo = kept.memo;
    if (!kept.loaded || !memo.whole || !allAsMemo || !kept.rolloutsUnchanged)
        return false;
    bool more = false;
    QList<QJsonObject> listed = threadsOf(pages, &more);
    const QJsonObject states =
        listed.isEmpty() ? QJsonObject() : listed.first().take(QStringLiteral("__readStates")).toObject();
    if (!keptIdsMatch(memo, listed,
                      rpc.codexHomeReported().isEmpty() ? QJsonValue(QJsonValue::Undefined)
                                                        : QJsonValue(unreadOf(states))))
        return false;
    const bool live = rpc.isLive();
    rpc.close();
    ownWritesDone(options, &before, live, scope);
    // Codex confirmed the kept answer: kept again with the fingerprint of now.
    if (before.standalone && memo.rolloutsUnchangedExactly()) {
        withFingerprint(&memo, before, live);
        memo.save(scope, false);
    }
    writeOutputBytes(composeTasks(memo.head, nowSeconds(), memo.threads));
    return true;
}

// A poll cuts the pages into threads and builds only those it has not built from the same bytes before; the
// full snapshot, or a page that cannot be cut, has every listed thread built.
Built buildTasks(RpcClient& rpc, QList<ListPage>& pages, bool tasksOnly, KeptMemo& kept) {
    Built built;
    QList<PageSpans> spans;
    built.split = tasksOnly;
    for (ListPage& page : pages) {
        if (!page.split && built.split && !page.digest.isEmpty())
            page.split = splitListPage(page.raw, &page.spans);
        built.split = built.split && page.split;
        spans.append(page.spans);
    }
    if (built.split) {
        buildFromSpans(rpc, spans, kept.memo, kept.loaded, built);
        return built;
    }
    built.listed = threadsOf(pages, &built.hasMore);
    if (!built.listed.isEmpty())
        built.readStates = built.listed.first().take(QStringLiteral("__readStates")).toObject();
    QJsonArray threads;
    for (const QJsonObject& t : std::as_const(built.listed))
        threads.append(t);
    QJsonArray tasks;
    {
        const RolloutsSeen seen(&built.rolloutsSeen);
        tasks = tasksFor(rpc, threads, &built.settled);
    }
    for (const QJsonValue& t : std::as_const(tasks))
        built.pieces.append(QJsonDocument(t.toObject()).toJson(QJsonDocument::Compact));
    return built;
}

// The answer but for "observedAt" and its threads: the full snapshot's quota windows, and what Codex marks as
// unread.
QJsonObject answerHead(RpcClient& rpc, const Built& built, bool tasksOnly) {
    QJsonObject snapshot{{QStringLiteral("hasMore"), built.hasMore}};
    QJsonObject limits;
    if (!tasksOnly) {
        bool fromRollouts = false;
        limits = readLimits(rpc, built.listed, &fromRollouts);
        snapshot.insert(QStringLiteral("limitsObservedAt"), nowSeconds());
        if (fromRollouts)
            snapshot.insert(QStringLiteral("limitsFromRollouts"), true);
    }
    snapshot.insert(QStringLiteral("limits"), limits);
    if (!rpc.codexHomeReported().isEmpty()) {
        snapshot.insert(QStringLiteral("codexReadState"),
                        QJsonObject{{QStringLiteral("scope"), rpc.codexHomeReported()},
                                    {QStringLiteral("unread"), unreadOf(built.readStates)}});
    }
    return snapshot;
}

// A poll's answer is kept when the pages came as bytes, the answer depending on nothing but them and the
// rollouts: whole when it is settled, else only for its tasks to be reused one by one. A full snapshot's is kept
// only whole, made without an owner. When it cannot be kept, the answer kept before goes.
void keepAnswer(TasksMemo& next, QList<ListPage>& pages, const Built& built, bool memoLoaded,
                const HomeBefore& before, const QString& scope, bool live) {
    const bool full = next.kind() == TasksMemo::Kind::Full;
    bool keep = full ? built.settled && before.standalone && !live : built.split || built.settled;
    for (const ListPage& page : pages)
        keep = keep && !page.digest.isEmpty();
    if (keep) {
        for (int i = 0; i < pages.size(); ++i)
            next.pages.append({pages.at(i).digest,
                               built.split
                                   ? pages.at(i).spans.rest.value(QStringLiteral("nextCursor")).toString()
                                   : pageResult(pages[i]).value(QStringLiteral("nextCursor")).toString()});
        next.rollouts = built.rolloutsSeen;
        next.whole = built.settled;
        next.taskKeys = built.keys;
        withFingerprint(&next, before, live);
        next.save(scope, live);
    } else if (memoLoaded || full) {
        next.remove();
    }
}

} // namespace

void runSnapshot(const Options& options, bool tasksOnly) {
    bool ownerSeen = false;
    std::unique_ptr<RpcClient> rpc = connectOwnerClient(false, &ownerSeen);
    HomeBefore before;
    before.kind = tasksOnly ? TasksMemo::Kind::Tasks : TasksMemo::Kind::Full;
    // Nothing listening on the owner's socket: a read that may go without starting Codex.
    before.standalone = !rpc && !ownerSeen;
    before.home = codexHomePath();
    if (before.standalone && answerFromKeptAnswer(options, &before))
        return;
    if (!rpc)
        rpc = startPrivateServer(options);
    const QString scope = rpc->codexHomeReported().isEmpty() ? codexHomePath() : rpc->codexHomeReported();
    KeptMemo kept;
    bool allAsMemo = false;
    QList<ListPage> pages =
        listPages(*rpc, listParams(tasksOnly, before.foldersChanged), tasksOnly, scope, kept, &allAsMemo);
    if (answerFromConfirmedMemo(options, *rpc, pages, allAsMemo, kept, before, scope))
        return;
    const double observedAt = nowSeconds();
    const Built built = buildTasks(*rpc, pages, tasksOnly, kept);
    const QJsonObject head = answerHead(*rpc, built, tasksOnly);
    const bool live = rpc->isLive();
    rpc->close();
    ownWritesDone(options, &before, live, scope);
    cache().save();
    TasksMemo next(before.kind);
    next.threads = jsonArrayOf(built.pieces);
    const QByteArray answerHeadBytes = QJsonDocument(head).toJson(QJsonDocument::Compact);
    // Kept with the time its quota windows were read: given again, it is given with the time of that read.
    next.head = answerHeadBytes;
    keepAnswer(next, pages, built, kept.loaded, before, scope, live);
    writeOutputBytes(composeTasks(answerHeadBytes, observedAt, next.threads));
}

namespace {

// What an idle client of the owner is told when something a poll reads changes: a thread's status (a turn
// starting or ending, an approval asked), name, read state or settings, a thread added or archived, and the
// quota windows.
bool changesTasks(const QJsonObject& notification) {
    const QString method = notification.value(QStringLiteral("method")).toString();
    return method.startsWith(QLatin1String("thread/")) || method.startsWith(QLatin1String("turn/")) ||
           method.startsWith(QLatin1String("account/rateLimits"));
}

// While a turn runs: what a poll shows that the owner tells an idle client of. Its status (the turn's end, an
// approval or an answer it waits for, another thread's turn), a name, a thread added or gone, a thread's model or
// project. Not its read state: that comes with the turn's end just before the status, and a poll made on it could
// still see the turn running and miss the status. The turn's output is not told to an idle client at all; its
// rollout shows it.
bool changesRunningTasks(const QJsonObject& notification) {
    static const QSet<QString> shown{
        QStringLiteral("thread/status/changed"),  QStringLiteral("thread/name/updated"),
        QStringLiteral("thread/started"),         QStringLiteral("thread/archived"),
        QStringLiteral("thread/unarchived"),      QStringLiteral("thread/deleted"),
        QStringLiteral("thread/closed"),          QStringLiteral("thread/settings/updated"),
        QStringLiteral("thread/project/updated"), QStringLiteral("turn/started"),
        QStringLiteral("turn/completed")};
    return shown.contains(notification.value(QStringLiteral("method")).toString());
}

} // namespace

void runWatchTasks(bool turnEnd) {
    std::unique_ptr<RpcClient> rpc = connectOwnerClient(true);
    bool changed = !rpc;
    if (rpc && turnEnd) {
        // Nothing kept to compare with: the poll saw a turn running, and its end (or another change it would
        // show) is what is waited for.
        static const char waiting[] = "marlune-codex: watching the owner for a turn's end\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, waiting, sizeof waiting - 1);
        changed =
            rpc->waitForNotification(changesRunningTasks, runDeadline()) || monotonicMs() < runDeadline();
        rpc->close();
    } else if (rpc) {
        // The poll's answer kept from the owner is what is watched: Codex is first asked whether it still
        // holds, so a change made before this client was told of changes is not missed.
        const QString scope = rpc->codexHomeReported().isEmpty() ? codexHomePath() : rpc->codexHomeReported();
        TasksMemo memo(TasksMemo::Kind::Tasks);
        bool allAsMemo = false;
        changed = !memo.load(scope, true) || !memo.whole;
        rpc->keepNotifications(changesTasks); // one told while the pages come counts
        if (!changed)
            fetchPages(*rpc, listParams(true, false), &memo, &allAsMemo, [](int) {});
        changed = changed || !allAsMemo || !memo.rolloutsUnchanged();
        // Until a change is told, the owner goes away, or the run's time is up.
        if (!changed) {
            static const char waiting[] = "marlune-codex: watching the owner for changes\n";
            [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, waiting, sizeof waiting - 1);
            changed = rpc->waitForNotification(changesTasks, runDeadline()) || monotonicMs() < runDeadline();
        }
        rpc->close();
    }
    writeOutput(QJsonDocument(QJsonObject{{QStringLiteral("changed"), changed}}));
}

QJsonObject readThread(RpcClient& rpc, const QString& threadId, bool includeTurns) {
    QJsonObject params{{QStringLiteral("threadId"), threadId}};
    if (includeTurns)
        params.insert(QStringLiteral("includeTurns"), true);
    const QJsonObject result = rpc.require(QStringLiteral("thread/read"), params);
    const QJsonObject thread = result.value(QStringLiteral("thread")).toObject();
    if (str(thread, "id") != threadId)
        fail(QStringLiteral("thread/read"), QStringLiteral("invalid_response"),
             QStringLiteral("another thread came back"));
    return thread;
}

QJsonObject lastTurnFull(RpcClient& rpc, const QString& threadId) {
    const QJsonObject result =
        rpc.require(QStringLiteral("thread/turns/list"),
                    QJsonObject{{QStringLiteral("threadId"), threadId},
                                {QStringLiteral("limit"), 1},
                                {QStringLiteral("itemsView"), QStringLiteral("full")}});
    return result.value(QStringLiteral("data")).toArray().first().toObject();
}

QString messageText(const QJsonObject& userMessage) {
    QStringList parts;
    for (const QJsonValue& c : userMessage.value(QStringLiteral("content")).toArray()) {
        if (c.toObject().value(QStringLiteral("type")).toString() == QLatin1String("text"))
            parts << c.toObject().value(QStringLiteral("text")).toString();
    }
    return parts.join(u'\n');
}

namespace {

// Walks CODEX_HOME's session folders as Codex does, descending into linked folders too (each folder once, by its
// device and inode), among as many folders as the home's stamps take; nothing is opened but the folders. visit
// gets each entry that is no folder: its name, its path and what lstat says it is (DT_REG, DT_LNK or
// DT_UNKNOWN for anything else); false from it ends the walk. False when the walk stopped at its bound with
// folders left unseen.
template <typename Visit> bool walkSessions(Visit visit) {
    QList<QByteArray> pending{QFile::encodeName(codexHomePath()) + "/sessions"};
    QSet<QPair<quint64, quint64>> seen;
    int folders = 0;
    for (; !pending.isEmpty() && folders < CodexHomeFingerprint::kMaxFolders; ++folders) {
        const QByteArray folder = pending.takeLast();
        struct stat at {};
        if (::stat(folder.constData(), &at) != 0 || !S_ISDIR(at.st_mode))
            continue;
        const QPair<quint64, quint64> key{quint64(at.st_dev), quint64(at.st_ino)};
        if (seen.contains(key))
            continue;
        seen.insert(key);
        DIR* dir = ::opendir(folder.constData());
        if (!dir)
            continue;
        bool more = true;
        while (more) {
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            const QByteArrayView name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray path = folder + '/' + name.toByteArray();
            unsigned char type = entry->d_type;
            struct stat st {};
            if (type == DT_UNKNOWN)
                type = ::lstat(path.constData(), &st) != 0 ? DT_UNKNOWN
                       : S_ISDIR(st.st_mode)               ? DT_DIR
                       : S_ISLNK(st.st_mode)               ? DT_LNK
                       : S_ISREG(st.st_mode)               ? DT_REG
                                                           : DT_UNKNOWN;
            if (type == DT_DIR)
                pending << path;
            else if (type == DT_LNK && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                pending << path; // a linked folder, walked as Codex walks it
            else
                more =
                    visit(name, path,
                          type == DT_REG || type == DT_LNK ? type : static_cast<unsigned char>(DT_UNKNOWN));
        }
        ::closedir(dir);
        if (!more)
            return true;
    }
    return pending.isEmpty();
}

} // namespace

void refuseOddRollout(const QString& threadId) {
    const QByteArray suffix = '-' + threadId.toLatin1() + ".jsonl";
    bool odd = false;
    walkSessions([&](QByteArrayView name, const QByteArray&, unsigned char type) {
        odd = name.startsWith("rollout-") && name.endsWith(suffix) && type != DT_REG;
        return !odd;
    });
    if (odd)
        fail(QStringLiteral("request"), QStringLiteral("rejected"),
             QStringLiteral("the thread's rollout is not a regular file"));
}

bool codexHomeIndexed() {
    return StateFill::read(codexHomePath()).status == StateFill::Status::Complete;
}

QString unindexableReason() {
    qint64 largest = 0;
    const bool whole = walkSessions([&](QByteArrayView name, const QByteArray& path, unsigned char) {
        struct stat st {};
        if (name.startsWith("rollout-") && name.endsWith(".jsonl") && ::stat(path.constData(), &st) == 0 &&
            S_ISREG(st.st_mode))
            largest = std::max<qint64>(largest, st.st_size);
        return largest <= kMaxUnindexedRollout;
    });
    if (largest > kMaxUnindexedRollout)
        return QStringLiteral("Codex has not indexed this home yet and a rollout is %1 bytes, over %2")
            .arg(largest)
            .arg(kMaxUnindexedRollout);
    // What the walk did not see could hold such a rollout.
    if (!whole)
        return QStringLiteral("Codex has not indexed this home yet and its session folders are more than %1")
            .arg(CodexHomeFingerprint::kMaxFolders);
    return {};
}

void refuseUnindexable() {
    const QString why = unindexableReason();
    if (!why.isEmpty())
        fail(QStringLiteral("initialize"), QStringLiteral("unindexable"), why);
}

void runThread(const Options& options, const QString& threadId, bool progress) {
    refuseOddRollout(threadId);
    auto rpc = connectCodex(options);
    const QJsonObject thread = readThread(*rpc, threadId);
    const QJsonObject turn = lastTurnFull(*rpc, threadId);
    rpc->close();
    writeOutput(QJsonDocument(threadAnswer(threadId, thread, turn, rpc->isLive(), progress)));
}

QJsonObject threadAnswer(const QString& threadId, const QJsonObject& thread, const QJsonObject& turn,
                         bool live, bool progress) {
    const TurnSummary last = summarizeTurn(turn);
    const QJsonArray items = turn.value(QStringLiteral("items")).toArray();
    double updatedAt = thread.value(QStringLiteral("updatedAt")).toDouble();
    if (last.hasCompletedAt)
        updatedAt = std::max(updatedAt, last.completedAt);
    bool promptSeen = false;
    QString prompt;
    QJsonArray images;
    QJsonArray changes;
    QJsonArray messages;
    QJsonObject finalItem;
    for (const QJsonValue& v : items) {
        const QJsonObject item = v.toObject();
        const QString type = str(item, "type");
        if (type == QLatin1String("userMessage")) {
            if (!promptSeen) {
                promptSeen = true;
                prompt = messageText(item);
                for (const QJsonValue& c : item.value(QStringLiteral("content")).toArray()) {
                    const QJsonObject input = c.toObject();
                    if (str(input, "type") == QLatin1String("localImage"))
                        images.append(str(input, "path"));
                    else if (str(input, "type") == QLatin1String("image"))
                        images.append(str(input, "url"));
                }
            }
        } else if (type == QLatin1String("imageView")) {
            images.append(str(item, "path"));
        } else if (type == QLatin1String("fileChange")) {
            for (const QJsonValue& c : item.value(QStringLiteral("changes")).toArray())
                changes.append(changeOf(c.toObject()));
        } else if (type == QLatin1String("agentMessage")) {
            messages.append(answerOf(item, last.id, 0));
            if (str(item, "phase") != QLatin1String("commentary"))
                finalItem = item;
        }
    }
    QJsonArray questions = openQuestionsOf(turn);
    QString state = taskState(thread, last);
    // A finished turn that asked what the user has not answered yet waits for the user.
    if (state == QLatin1String("finished") && !questions.isEmpty())
        state = QStringLiteral("waiting");
    // A running turn held on a request of its session's: what it waits on is one more question. Only a blocking
    // question's words are in the rollout; an approval's never are.
    if (progress && waitsOnUser(thread)) {
        QByteArray tail;
        if (threadActiveFlags(thread).contains(QLatin1String("waitingOnUserInput")))
            tail = rolloutTail(str(thread, "path"), rolloutStamp(str(thread, "path")).size);
        for (const QJsonValue& q : pendingRequestsOf(thread, last.id, tail))
            questions.append(q);
    }
    QJsonObject out;
    out.insert(QStringLiteral("id"), threadId);
    if (promptSeen)
        out.insert(QStringLiteral("prompt"), prompt);
    out.insert(QStringLiteral("updatedAt"), updatedAt);
    if (!progress) {
        const QJsonValue name = thread.value(QStringLiteral("name"));
        out.insert(QStringLiteral("name"),
                   name.isString() && !name.toString().isEmpty() ? name.toString() : str(thread, "preview"));
        if (!changes.isEmpty())
            out.insert(QStringLiteral("changes"), changes);
        if (!images.isEmpty())
            out.insert(QStringLiteral("images"), images);
        out.insert(QStringLiteral("latestTurnId"), last.id);
        out.insert(QStringLiteral("latestTurnStatus"),
                   last.present ? last.status : QStringLiteral("unknown"));
        if (!finalItem.isEmpty())
            out.insert(QStringLiteral("answer"),
                       answerOf(finalItem, last.id, last.hasCompletedAt ? last.completedAt : 0));
        return QJsonObject{{QStringLiteral("detail"), out}};
    }
    out.insert(QStringLiteral("turnId"), last.id);
    out.insert(QStringLiteral("state"), state);
    out.insert(QStringLiteral("messages"), messages);
    if (!turnStateWord(last.status).isEmpty())
        out.insert(QStringLiteral("lastState"), turnStateWord(last.status));
    // As in the task records: a confirmed state has no syncState.
    if (!live)
        out.insert(QStringLiteral("syncState"), QStringLiteral("stored"));
    const QString failure =
        turn.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    if (!failure.isEmpty())
        out.insert(QStringLiteral("failureReason"), failure);
    // An async question stays open after its turn ends; the user's next message (a later turn) answers it.
    if (!questions.isEmpty())
        out.insert(QStringLiteral("questions"), questions);
    if (!finalItem.isEmpty() && last.status == QLatin1String("completed"))
        out.insert(QStringLiteral("answer"),
                   answerOf(finalItem, last.id, last.hasCompletedAt ? last.completedAt : 0));
    return QJsonObject{{QStringLiteral("progress"), out}};
}

namespace {

// The cwd a rollout's first line (session_meta) records, as the session was started: Codex lists it with its
// links resolved. Read up to that line's end, at most kMaxMeta bytes; empty when there is none.
QString rolloutStartCwd(const QString& path) {
    constexpr qint64 kMaxMeta = 1024 * 1024;
    const FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    QByteArray head;
    char chunk[16384];
    while (head.size() < kMaxMeta && !head.contains('\n')) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        head.append(chunk, n);
    }
    const QJsonObject meta = QJsonDocument::fromJson(head.left(head.indexOf('\n'))).object();
    if (str(meta, "type") != QLatin1String("session_meta"))
        return {};
    return meta.value(QStringLiteral("payload")).toObject().value(QStringLiteral("cwd")).toString();
}

} // namespace

void runBrowseChats(const Options& options) {
    const QJsonObject query = readInputObject();
    if (!query.value(QStringLiteral("projectId")).isString() ||
        !query.value(QStringLiteral("query")).isString() ||
        (query.contains(QStringLiteral("cursor")) && !query.value(QStringLiteral("cursor")).isString() &&
         !query.value(QStringLiteral("cursor")).isNull()))
        fail(QStringLiteral("request"), QStringLiteral("rejected"), QStringLiteral("bad page query"));
    auto rpc = connectCodex(options);
    const QString projectId = str(query, "projectId");
    const QString term = str(query, "query");
    // Codex files a thread under a project only when it was started in one: a session started by `codex` in a
    // terminal inside a project's folder has none. It is browsed under the project holding its folder
    // (browsedProjectId), so the list is Codex's own filtered here.
    const QJsonArray projects = projectList(*rpc);
    // Two projects on one folder, one of them through a link: the path a session was started under decides.
    const bool sharedFolders = rootsShareAFolder(projects);
    bool rooted = false;
    for (const QJsonValue& p : projects) {
        if (str(p.toObject(), "id") == projectId)
            rooted = !p.toObject().value(QStringLiteral("roots")).toArray().isEmpty();
    }
    QJsonObject params = threadSourceKinds({{QStringLiteral("limit"), term.isEmpty() ? 50 : kPageSize}});
    if (term.isEmpty()) {
        params.insert(QStringLiteral("sortKey"), QStringLiteral("recency_at"));
        // No project: Codex's threads without one, less those in a project's folder. A project with a folder:
        // all threads, of which its own and those without a project in its folder are kept.
        if (projectId.isEmpty())
            params.insert(QStringLiteral("projectId"), QJsonValue(QJsonValue::Null));
        else if (!rooted)
            params.insert(QStringLiteral("projectId"), projectId);
    } else {
        // With a project or a sort key Codex matches the term against previews only, never thread names: the
        // search goes over all threads and keeps the project's itself.
        params.insert(QStringLiteral("searchTerm"), term);
    }
    if (query.value(QStringLiteral("cursor")).isString())
        params.insert(QStringLiteral("cursor"), str(query, "cursor"));
    QJsonArray threads;
    QString cursor;
    for (int page = 0; page < kMaxBrowsePages; ++page) {
        const QJsonObject result = rpc->require(QStringLiteral("thread/list"), params);
        if (!result.value(QStringLiteral("data")).isArray())
            fail(QStringLiteral("thread/list"), QStringLiteral("invalid_response"),
                 QStringLiteral("no data"));
        for (const QJsonValue& t : result.value(QStringLiteral("data")).toArray()) {
            const QJsonObject thread = t.toObject();
            if (!thread.value(QStringLiteral("id")).isString())
                continue;
            const QString startedIn = sharedFolders && str(thread, "projectId").isEmpty()
                                          ? rolloutStartCwd(str(thread, "path"))
                                          : QString();
            if (browsedProjectId(thread, projects, rpc->isLive() ? QString() : privateServerFolder(),
                                 startedIn) != projectId)
                continue;
            threads.append(t);
        }
        cursor = str(result, "nextCursor");
        // Whole pages only, so the cursor carries on after the last thread looked at.
        if (cursor.isEmpty() || threads.size() >= kBrowseResults)
            break;
        params.insert(QStringLiteral("cursor"), cursor);
    }
    QJsonObject page{{QStringLiteral("threads"), tasksFor(*rpc, threads)}};
    if (!cursor.isEmpty())
        page.insert(QStringLiteral("cursor"), cursor);
    rpc->close();
    cache().save();
    writeOutput(QJsonDocument(page));
}
