/*
 * Carries out the bridge's verbs that ask Codex something or change it: sending a message,
 * renaming, creating threads, and reading or setting the effort. A run function validates its
 * request, connects, makes its calls and writes one JSON document. Sending and creating can be
 * repeated because the caller's request id travels to Codex, as the message's client id or in the
 * thread's source, and is looked for there before anything new is made. Creation also relies on a
 * journal, written after the thread exists and before the receipt. Bad requests and unusable
 * replies leave through fail; an undelivered message is an ordinary receipt with a reason.
 */
#include "Bridge.h"
#include "Cache.h"
#include "WriterLock.h"
#include "platform/FileDescriptor.h"
#include "platform/Uuid.h"
#include "platform/codex/CodexPaths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// 268,435,456 bytes. A file of exactly this size is still hashed, one byte more is refused by
// fileSha256, and runSend then rejects the whole message.
constexpr qint64 kMaxAttachment = 256LL * 1024 * 1024;
// Ends a listing whose cursor never runs out. allPages then returns what it has gathered, without
// an error.
constexpr int kMaxListPages = 20;

// A missing key and a value that is not text both come out empty. Where the difference matters,
// requireString has to run first.
QString str(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString();
}

// Checks the type alone: an empty string passes, so callers that need content test for it
// themselves.
void requireString(const QJsonObject& o, const char* key) {
    if (!o.value(QLatin1String(key)).isString())
        fail(QStringLiteral("request"), QStringLiteral("rejected"),
             QStringLiteral("missing or mistyped \"%1\"").arg(QLatin1String(key)));
}

// What Codex's thread name trimming removes (Unicode white space at either end).
bool isPadded(const QString& name) {
    // An empty name counts as unpadded, because front() and back() may not be called on an empty
    // string. runRename therefore tests for an empty name separately.
    return !name.isEmpty() && (name.front().isSpace() || name.back().isSpace());
}

// Follows nextCursor from page to page and joins the data arrays in the order received. The
// parameters are taken by value because each further page writes its cursor into them. A refused
// call ends the run through require, so no caller gets a partial list because of an error.
QJsonArray allPages(RpcClient& rpc, const QString& method, QJsonObject params) {
    QJsonArray all;
    for (int page = 0; page < kMaxListPages; ++page) {
        const QJsonObject result = rpc.require(method, params);
        // Without this check a reply of another shape would pass for an empty list, and a loaded
        // thread or a known model would seem absent.
        if (!result.value(QStringLiteral("data")).isArray())
            fail(method, QStringLiteral("invalid_response"), QStringLiteral("no data"));
        for (const QJsonValue& v : result.value(QStringLiteral("data")).toArray())
            all.append(v);
        const QString cursor = result.value(QStringLiteral("nextCursor")).toString();
        if (cursor.isEmpty())
            break;
        params.insert(QStringLiteral("cursor"), cursor);
    }
    return all;
}

// Returns the lower-case hex digest. *ok becomes true only after the whole file was read; the
// other ways out leave it false and return an empty string, so callers have to look at *ok and not
// only at the text.
QString fileSha256(const QString& path, bool* ok) {
    *ok = false;
    // O_CLOEXEC keeps the descriptor out of child processes. Kind and size are then read from the
    // open descriptor, not from the path, so they belong to the very file that is hashed even if
    // the path is replaced meanwhile.
    const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxAttachment)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        // A signal may interrupt a read before it delivers any data; that is no failure, and the
        // same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.addData(QByteArrayView(chunk, n));
    }
    *ok = true;
    return QString::fromLatin1(hash.result().toHex());
}

// sha256 is what the caller says the file held when it was attached. runSend hashes the file again
// and compares before anything goes out.
struct Attachment {
    QString name;
    QString path;
    bool isImage = false;
    QString sha256;
};

// requestId is also the client id of the message in Codex. That is what lets a repeated request
// find the message it already made, so a caller has to keep the id for a retry and use a new one
// for a new message.
struct SendRequest {
    QString threadId;
    QString requestId;
    QString text;
    QList<Attachment> attachments;
    QString questionTurnId; // the turn whose questions this answers; empty for a plain reply
};

// Turns the caller's JSON into a SendRequest or fails before any connection is made. The
// questions' turn and the attachments may be missing or null, which mean the same; with another
// type they fail the request.
SendRequest parseSendRequest(const QJsonObject& o) {
    requireString(o, "threadId");
    requireString(o, "requestId");
    requireString(o, "text");
    // The values are matched to the fields by position, so a change in the order of SendRequest's
    // fields has to be made here too.
    SendRequest r{str(o, "threadId"), str(o, "requestId"), str(o, "text"), {}, {}};
    if (!isStrictUuid(r.threadId) || !isStrictUuid(r.requestId))
        fail(QStringLiteral("request"), QStringLiteral("rejected"),
             QStringLiteral("thread and request ids must be UUIDs"));
    const QJsonValue questionTurn = o.value(QStringLiteral("questionTurnId"));
    if (!questionTurn.isUndefined() && !questionTurn.isNull()) {
        if (!questionTurn.isString())
            fail(QStringLiteral("request"), QStringLiteral("rejected"),
                 QStringLiteral("questionTurnId must be text"));
        // Whether it is a UUID is not checked here: runSend answers an id of another form with a
        // question_changed receipt instead of failing the request.
        r.questionTurnId = questionTurn.toString();
    }
    const QJsonValue list = o.value(QStringLiteral("attachments"));
    if (!list.isUndefined() && !list.isNull()) {
        if (!list.isArray())
            fail(QStringLiteral("request"), QStringLiteral("rejected"),
                 QStringLiteral("attachments must be a list"));
        for (const QJsonValue& v : list.toArray()) {
            // An element that is not an object becomes an empty one and fails at the first
            // required key.
            const QJsonObject a = v.toObject();
            requireString(a, "name");
            requireString(a, "path");
            requireString(a, "sha256");
            if (!a.value(QStringLiteral("isImage")).isBool())
                fail(QStringLiteral("request"), QStringLiteral("rejected"),
                     QStringLiteral("attachment without isImage"));
            r.attachments.append({str(a, "name"), str(a, "path"), a.value(QStringLiteral("isImage")).toBool(),
                                  str(a, "sha256")});
        }
    }
    return r;
}

// Text "hi" with an image /a.png whose hash is H is digested as hi, NUL, /a.png, NUL, H, NUL,
// image. The NULs keep neighbouring fields from running together. An attachment's name is not part
// of it, and without attachments the digest is that of the text alone. Receipts carry this value,
// so a change here makes it differ from those given earlier.
QString digestOf(const QString& text, const QList<Attachment>& attachments) {
    QString all = text;
    for (const Attachment& a : attachments) {
        all += QChar(0) + a.path + QChar(0) + a.sha256 + QChar(0) +
               (a.isImage ? QStringLiteral("image") : QStringLiteral("file"));
    }
    return sha256Hex(all.toUtf8());
}

// Files go as mentions, which the model does not see: their paths are named in the text as well.
QString deliveredText(const SendRequest& r) {
    // The result has to stay the same for the same request: deliveredDigest builds it again to
    // recognise the message Codex stored.
    QString text = r.text;
    for (const Attachment& a : r.attachments) {
        // "See" with a file notes.txt at /tmp/notes.txt becomes "See", a line break and
        // "[notes.txt](/tmp/notes.txt)". With an empty text the line break is left out.
        if (!a.isImage)
            text += (text.isEmpty() ? QString() : QStringLiteral("\n")) +
                    QStringLiteral("[%1](%2)").arg(a.name, a.path);
    }
    return text;
}

// The text always comes first, even when empty, and the attachments follow in the request's order.
// deliveredDigest compares the stored images in that same order.
QJsonArray inputOf(const SendRequest& r) {
    QJsonArray input{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                 {QStringLiteral("text"), deliveredText(r)},
                                 {QStringLiteral("text_elements"), QJsonArray()}}};
    for (const Attachment& a : r.attachments) {
        if (a.isImage)
            input.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("localImage")},
                                     {QStringLiteral("path"), a.path}});
        else
            input.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("mention")},
                                     {QStringLiteral("name"), a.name},
                                     {QStringLiteral("path"), a.path}});
    }
    return input;
}

// Found settles the matter. Not found means "not delivered" only together with searchedAll;
// without it the message may lie further back than the search went, and runSend's verification
// answers "unknown".
struct Delivered {
    bool found = false;
    bool searchedAll = false;
    QString turnId;
    QString itemId;
    QJsonObject item;
};

// The type is compared as well as the id, so only a user message can count as the delivery.
bool matchesClient(const QJsonObject& item, const QString& requestId) {
    return str(item, "type") == QLatin1String("userMessage") && str(item, "clientId") == requestId;
}

// The user message that carries the request id as its client id, looked for from the newest item back.
Delivered findDelivered(RpcClient& rpc, const QString& threadId, const QString& requestId) {
    // At most 5 pages of 100 items are looked through, the newest 500. A message older than that
    // ends as not found with searchedAll false.
    Delivered d;
    QJsonObject params{{QStringLiteral("threadId"), threadId},
                       {QStringLiteral("sortDirection"), QStringLiteral("desc")},
                       {QStringLiteral("limit"), 100}};
    // The first call also tells which kind of thread this is: a rejection here leads to the turns
    // below, whereas a failure on a later page is thrown, because part of the items has already
    // been read.
    RpcReply reply = rpc.call(QStringLiteral("thread/items/list"), params);
    if (reply.ok) {
        for (int page = 0; page < 5; ++page) {
            for (const QJsonValue& v : reply.result.value(QStringLiteral("data")).toArray()) {
                const QJsonObject entry = v.toObject();
                const QJsonObject item = entry.value(QStringLiteral("item")).toObject();
                if (matchesClient(item, requestId)) {
                    d.found = true;
                    d.turnId = str(entry, "turnId");
                    d.itemId = str(item, "id");
                    d.item = item;
                    return d;
                }
            }
            const QString cursor = reply.result.value(QStringLiteral("nextCursor")).toString();
            // Only a listing without a further cursor was read to its end, so only then may a
            // caller conclude that the message is not there.
            if (cursor.isEmpty()) {
                d.searchedAll = true;
                return d;
            }
            params.insert(QStringLiteral("cursor"), cursor);
            reply = rpc.call(QStringLiteral("thread/items/list"), params);
            if (!reply.ok)
                throw reply.failure;
        }
        return d;
    }
    // A timeout or a closed link says nothing about how the thread is kept, so it is thrown and
    // not taken for a missing listing.
    if (reply.failure.reason != QLatin1String("rejected"))
        throw reply.failure;
    // Threads kept in the older rollout form have no item listing: their turns are read instead.
    QJsonObject turnParams{{QStringLiteral("threadId"), threadId},
                           {QStringLiteral("limit"), 20},
                           {QStringLiteral("itemsView"), QStringLiteral("full")}};
    // 5 pages of 20 turns, so 100 turns at most. Items come inside their turn here, and the turn
    // id is therefore the turn's own id and not a field beside the item.
    for (int page = 0; page < 5; ++page) {
        const RpcReply turns = rpc.call(QStringLiteral("thread/turns/list"), turnParams);
        // Only a rejection of the first page means that there is nothing to list. Once a page has
        // been read, a rejection is a failure like any other.
        if (!turns.ok && turns.failure.reason == QLatin1String("rejected") && page == 0) {
            // A thread started but without a first message has nothing to list yet.
            d.searchedAll = true;
            return d;
        }
        if (!turns.ok)
            throw turns.failure;
        const QJsonObject& result = turns.result;
        for (const QJsonValue& t : result.value(QStringLiteral("data")).toArray()) {
            const QJsonObject turn = t.toObject();
            for (const QJsonValue& i : turn.value(QStringLiteral("items")).toArray()) {
                if (matchesClient(i.toObject(), requestId)) {
                    d.found = true;
                    d.turnId = str(turn, "id");
                    d.itemId = str(i.toObject(), "id");
                    d.item = i.toObject();
                    return d;
                }
            }
        }
        const QString cursor = result.value(QStringLiteral("nextCursor")).toString();
        if (cursor.isEmpty()) {
            d.searchedAll = true;
            return d;
        }
        turnParams.insert(QStringLiteral("cursor"), cursor);
    }
    // The pages ran out while a cursor was still given: searchedAll stays false, so this is no
    // proof that the message is missing.
    return d;
}

// Thread, request, digest and state are always present; turn, item and reason appear only when
// they are known, so a reader must test for the key and not expect an empty text.
QJsonObject receiptOf(const SendRequest& r, const QString& sha256, const QString& state,
                      const QString& turnId = {}, const QString& itemId = {}, const QString& reason = {}) {
    QJsonObject receipt{{QStringLiteral("threadId"), r.threadId},
                        {QStringLiteral("requestId"), r.requestId},
                        {QStringLiteral("sha256"), sha256},
                        {QStringLiteral("state"), state}};
    if (!turnId.isEmpty())
        receipt.insert(QStringLiteral("turnId"), turnId);
    if (!itemId.isEmpty())
        receipt.insert(QStringLiteral("itemId"), itemId);
    if (!reason.isEmpty())
        receipt.insert(QStringLiteral("reason"), reason);
    return receipt;
}

// The digest of what Codex holds: the request's own digest when the stored message is the one this request
// makes.
QString deliveredDigest(const SendRequest& r, const QJsonObject& item) {
    // Both forms of image input are gathered, by path and by URL, so that an image the request did
    // not name makes the lists differ.
    QStringList images;
    for (const QJsonValue& c : item.value(QStringLiteral("content")).toArray()) {
        const QJsonObject input = c.toObject();
        if (str(input, "type") == QLatin1String("localImage"))
            images << str(input, "path");
        else if (str(input, "type") == QLatin1String("image"))
            images << str(input, "url");
    }
    QStringList expectedImages;
    for (const Attachment& a : r.attachments) {
        if (a.isImage)
            expectedImages << a.path;
    }
    // Text and images must both match, in order. File mentions need no list of their own, since
    // deliveredText already names their paths. When something differs, the digest is taken from
    // the stored text, so the receipt describes what Codex holds and not what was asked.
    if (messageText(item) == deliveredText(r) && images == expectedImages)
        return digestOf(r.text, r.attachments);
    return digestOf(messageText(item), {});
}

// The newest few items of a thread (the latest turn's, for a thread kept in the older rollout form), looked
// through for the user message of this request. None when the connection failed.
std::optional<Delivered> recentDelivered(RpcClient& rpc, const QString& threadId, const QString& requestId) {
    // Both listings are brought into this one form first, because items carry their turn id beside
    // them while turns hold it around their items.
    QList<std::pair<QString, QJsonObject>> recent; // turn id, item
    const RpcReply items = rpc.call(QStringLiteral("thread/items/list"),
                                    QJsonObject{{QStringLiteral("threadId"), threadId},
                                                {QStringLiteral("sortDirection"), QStringLiteral("desc")},
                                                {QStringLiteral("limit"), 10}});
    if (items.ok) {
        for (const QJsonValue& v : items.result.value(QStringLiteral("data")).toArray())
            recent.append(
                {str(v.toObject(), "turnId"), v.toObject().value(QStringLiteral("item")).toObject()});
    } else if (items.failure.reason == QLatin1String("rejected")) {
        const RpcReply turns = rpc.call(QStringLiteral("thread/turns/list"),
                                        QJsonObject{{QStringLiteral("threadId"), threadId},
                                                    {QStringLiteral("limit"), 1},
                                                    {QStringLiteral("itemsView"), QStringLiteral("full")}});
        if (!turns.ok && turns.failure.reason != QLatin1String("rejected"))
            return std::nullopt;
        // After a rejection the result is empty, and first() of an empty array gives an undefined
        // value that turns into an empty object. The thread then counts as read without a match,
        // and waitForUserItem goes on trying.
        const QJsonObject turn = turns.result.value(QStringLiteral("data")).toArray().first().toObject();
        for (const QJsonValue& i : turn.value(QStringLiteral("items")).toArray())
            recent.append({str(turn, "id"), i.toObject()});
    } else {
        return std::nullopt;
    }
    // searchedAll is left false: ten items, or one turn, never show that a message is missing.
    Delivered d;
    for (const auto& [turnId, item] : recent) {
        if (matchesClient(item, requestId)) {
            d.found = true;
            d.turnId = turnId;
            d.itemId = str(item, "id");
            d.item = item;
            break;
        }
    }
    return d;
}

// The id of the user message a turn/start or turn/steer just made. The owner streams it to this client only
// when this client joined the thread itself (a resume); of a thread the owner already hosted, or one that
// another run created, it tells nothing. So the thread's newest items are read too, at short and growing
// intervals, until one carries the request id: the message counts as received as soon as Codex lists it.
// The notification of the user message that carries requestId (*itemId: its id, when asked).
bool tellsOfUserItem(const QJsonObject& n, const QString& requestId, QString* itemId = nullptr) {
    const QString method = str(n, "method");
    // Either event will do, since a message may be seen first when it starts or only when it
    // completes.
    if (method != QLatin1String("item/started") && method != QLatin1String("item/completed"))
        return false;
    const QJsonObject item =
        n.value(QStringLiteral("params")).toObject().value(QStringLiteral("item")).toObject();
    if (!matchesClient(item, requestId))
        return false;
    // deliver passes no pointer, as it only chooses which notifications to keep; waitForUserItem
    // passes one to learn the id.
    if (itemId)
        *itemId = str(item, "id");
    return true;
}

// Returns the item's id, or an empty string when it was not seen in time or the link failed. Empty
// does not mean that the message was refused, so runSend searches further back before it answers.
QString waitForUserItem(RpcClient& rpc, const QString& threadId, const QString& requestId) {
    QString itemId;
    const auto isUserItem = [&](const QJsonObject& n) { return tellsOfUserItem(n, requestId, &itemId); };
    // Waits 5 seconds at most, less when calls have a shorter limit, and never past the end of the
    // whole run.
    const qint64 deadline = std::min(runDeadline(), monotonicMs() + std::min(5000, defaultCallTimeoutMs()));
    // The pauses are 10, 20, 40, 80, 160 and then 250 ms, each followed by a listing. A quick
    // delivery is noticed almost at once, and a slow one does not flood Codex with calls.
    for (qint64 pause = 10;; pause = std::min<qint64>(pause * 2, 250)) {
        if (rpc.waitForNotification(isUserItem, std::min(deadline, monotonicMs() + pause)))
            return itemId;
        const std::optional<Delivered> listed = recentDelivered(rpc, threadId, requestId);
        if (listed && listed->found)
            return listed->itemId;
        // A failed connection ends the wait at once. The deadline is tested after the listing, so
        // at least one listing is made even when little time is left.
        if (!listed || monotonicMs() >= deadline)
            return {};
    }
}

// Asks the connected server which threads it holds. deliver, ownerCanTake and runSetEffort use the
// answer to avoid resuming a thread without need.
bool isLoaded(RpcClient& rpc, const QString& threadId) {
    for (const QJsonValue& v : allPages(rpc, QStringLiteral("thread/loaded/list"), {})) {
        if (v.toString() == threadId)
            return true;
    }
    return false;
}

// With ok false, reason holds either one of the bridge's fixed words, such as question_changed, or
// Codex's own message, and runSend passes it on in the receipt.
struct StartedTurn {
    bool ok = false;
    QString turnId;
    QString reason;
};

// The latest turn of a thread, with its items when asked for (one whose questions are answered); none when it
// has no turn yet (Codex refuses to list those of a thread started but not yet given its first message).
QJsonObject latestTurn(RpcClient& rpc, const QString& threadId, bool withItems) {
    // Without items only the turn's own fields are asked for, which is enough to compare id and
    // status. A rejection gives an empty object, which callers see as an empty id and no open
    // questions.
    const RpcReply reply =
        rpc.call(QStringLiteral("thread/turns/list"),
                 QJsonObject{{QStringLiteral("threadId"), threadId},
                             {QStringLiteral("limit"), 1},
                             {QStringLiteral("itemsView"),
                              withItems ? QStringLiteral("full") : QStringLiteral("notLoaded")}});
    if (!reply.ok && reply.failure.reason != QLatin1String("rejected"))
        throw reply.failure;
    return reply.result.value(QStringLiteral("data")).toArray().first().toObject();
}

bool isActive(const QJsonObject& thread) {
    return threadStatusType(thread) == QLatin1String("active");
}

// Whether the thread's turn is not the one read before a call Codex refused: a steer then finds another turn
// running or none, a start one running.
bool turnChanged(RpcClient& rpc, const QString& threadId, bool wasActive, const QJsonObject& before) {
    // Run only after a refusal, to explain it. For example, a start is refused because a turn
    // began meanwhile: the thread was idle before and is active now, so the answer is true and
    // deliver reports turn_unavailable.
    const RpcReply thread =
        rpc.call(QStringLiteral("thread/read"), QJsonObject{{QStringLiteral("threadId"), threadId}});
    // When the state cannot be read, nothing is claimed and Codex's own message stays the reason.
    if (!thread.ok)
        return false;
    const TurnSummary now = summarizeTurn(latestTurn(rpc, threadId, false));
    const TurnSummary then = summarizeTurn(before);
    return isActive(thread.result.value(QStringLiteral("thread")).toObject()) != wasActive ||
           now.id != then.id || now.status != then.status;
}

// Resumes the thread in the owner (joining it when it is already loaded) and starts a turn, or steers the
// running one. An answer to questions (questionTurnId) goes only to the turn that asked them, while it is the
// latest and they are open.
StartedTurn deliver(RpcClient& rpc, const QString& threadId, const QString& requestId,
                    const QJsonArray& input, const QString& effort = {}, const QString& questionTurnId = {}) {
    // The message's notification may come while the turn is started (waitForUserItem looks for it after).
    rpc.keepNotifications([requestId](const QJsonObject& n) { return tellsOfUserItem(n, requestId); });
    // ok stays false until the very end, so each early return below reports a failure and only has
    // to set the reason.
    StartedTurn started;
    // A thread the owner already hosts (a new one before its first message cannot be resumed) is joined as it
    // is.
    if (!isLoaded(rpc, threadId)) {
        // excludeTurns keeps the history out of the reply; the one turn needed is read separately
        // below.
        const RpcReply resumed =
            rpc.call(QStringLiteral("thread/resume"), QJsonObject{{QStringLiteral("threadId"), threadId},
                                                                  {QStringLiteral("excludeTurns"), true}});
        if (!resumed.ok) {
            // Exactly the word the app acts on (it re-checks the connection); Codex's message would hide it.
            started.reason = QStringLiteral("owner_unavailable");
            return started;
        }
    }
    // Read only after the thread is joined, and kept together with the latest turn: turnChanged
    // later compares against exactly these two values.
    const bool active = isActive(readThread(rpc, threadId));
    const QJsonObject last = latestTurn(rpc, threadId, !questionTurnId.isEmpty());
    // The question's turn has to be the latest and still have open questions. If either has
    // passed, nothing is sent, since the answer would otherwise land in the thread as an ordinary
    // message.
    if (!questionTurnId.isEmpty() && (str(last, "id") != questionTurnId || openQuestionsOf(last).isEmpty())) {
        started.reason = QStringLiteral("question_changed");
        return started;
    }
    QString runningTurn;
    // Both signs are needed to steer: an active thread and a latest turn in progress. In any other
    // combination a new turn is started.
    if (active && str(last, "status") == QLatin1String("inProgress"))
        runningTurn = str(last, "id");
    RpcReply reply;
    if (!runningTurn.isEmpty()) {
        // expectedTurnId ties the message to the turn just read. If that turn ended in between,
        // Codex refuses the call instead of adding the message to another one.
        reply = rpc.call(QStringLiteral("turn/steer"),
                         QJsonObject{{QStringLiteral("threadId"), threadId},
                                     {QStringLiteral("expectedTurnId"), runningTurn},
                                     {QStringLiteral("clientUserMessageId"), requestId},
                                     {QStringLiteral("input"), input}});
        if (reply.ok)
            started.turnId = str(reply.result, "turnId");
    } else {
        QJsonObject params{{QStringLiteral("threadId"), threadId},
                           {QStringLiteral("clientUserMessageId"), requestId},
                           {QStringLiteral("input"), input}};
        // The effort goes only with a new turn; a message that steers a running turn is sent
        // without it.
        if (!effort.isEmpty())
            params.insert(QStringLiteral("effort"), effort);
        reply = rpc.call(QStringLiteral("turn/start"), params);
        // turn/start returns a turn object with the id inside, while turn/steer returns the id
        // directly.
        if (reply.ok)
            started.turnId =
                reply.result.value(QStringLiteral("turn")).toObject().value(QStringLiteral("id")).toString();
    }
    if (!reply.ok) {
        // The page words a turn that changed meanwhile; any other refusal keeps Codex's own words.
        started.reason =
            reply.failure.reason == QLatin1String("rejected") && turnChanged(rpc, threadId, active, last)
                ? QStringLiteral("turn_unavailable")
                : reply.failure.message;
        return started;
    }
    started.ok = true;
    return started;
}

// Does two jobs in one pass: finds the entry of the named model, and gathers the models that are
// not hidden when a list is given. Hidden ones are requested too, because a thread may run on a
// model that is no longer offered.
QJsonObject modelEntry(RpcClient& rpc, const QString& model, QJsonArray* visible = nullptr) {
    const QJsonArray all =
        allPages(rpc, QStringLiteral("model/list"), QJsonObject{{QStringLiteral("includeHidden"), true}});
    QJsonObject found;
    for (const QJsonValue& v : all) {
        const QJsonObject m = v.toObject();
        if (visible && !m.value(QStringLiteral("hidden")).toBool())
            visible->append(m);
        // The first match is kept, and the loop goes on after it because the visible list still
        // has to be filled. An empty name matches nothing, which runNewOptions uses to get the
        // list alone.
        if (found.isEmpty() && !model.isEmpty() && str(m, "model") == model)
            found = m;
    }
    return found;
}

// The first model marked as default, otherwise the first in the list, otherwise an empty object.
QJsonObject defaultModel(const QJsonArray& models) {
    for (const QJsonValue& v : models) {
        if (v.toObject().value(QStringLiteral("isDefault")).toBool())
            return v.toObject();
    }
    return models.isEmpty() ? QJsonObject() : models.first().toObject();
}

// Keeps Codex's order. An empty entry, from a model that was not found, gives an empty list, and
// checks for a supported effort then fail.
QStringList effortsOf(const QJsonObject& model) {
    QStringList efforts;
    for (const QJsonValue& e : model.value(QStringLiteral("supportedReasoningEfforts")).toArray())
        efforts << e.toObject().value(QStringLiteral("reasoningEffort")).toString();
    return efforts;
}

QJsonObject readConfig(RpcClient& rpc) {
    return rpc.require(QStringLiteral("config/read"), {}).value(QStringLiteral("config")).toObject();
}

} // namespace

// Reduces each project to the id, the name and the paths of its roots, so other fields Codex sends
// do not reach the bridge's output.
QJsonArray projectList(RpcClient& rpc) {
    QJsonArray projects;
    for (const QJsonValue& v : allPages(rpc, QStringLiteral("project/list"), {})) {
        const QJsonObject p = v.toObject();
        QJsonArray roots;
        for (const QJsonValue& r : p.value(QStringLiteral("roots")).toArray())
            roots.append(
                QJsonObject{{QStringLiteral("path"), r.toObject().value(QStringLiteral("path")).toString()}});
        // A project is chosen by its id, so one without it makes the whole answer invalid instead
        // of being left out silently.
        if (!p.value(QStringLiteral("id")).isString())
            fail(QStringLiteral("project/list"), QStringLiteral("invalid_response"),
                 QStringLiteral("project without id"));
        projects.append(QJsonObject{{QStringLiteral("id"), str(p, "id")},
                                    {QStringLiteral("name"), str(p, "name")},
                                    {QStringLiteral("roots"), roots}});
    }
    return projects;
}

namespace {

// Takes the first root as the project's folder. A project without roots sets *found and still
// returns an empty path, so callers have to check both.
QString projectRoot(const QJsonArray& projects, const QString& projectId, bool* found) {
    *found = false;
    for (const QJsonValue& v : projects) {
        if (str(v.toObject(), "id") == projectId) {
            *found = true;
            return v.toObject()
                .value(QStringLiteral("roots"))
                .toArray()
                .first()
                .toObject()
                .value(QStringLiteral("path"))
                .toString();
        }
    }
    return {};
}

// Runs git inside root and returns its output without surrounding white space. *ok is true only
// when it started, ended in time and returned 0; the output alone does not tell a failure from an
// empty answer.
QString git(const QString& root, const QStringList& args, bool* ok) {
    QStringList argv{QStringLiteral("git"), QStringLiteral("-C"), root};
    argv += args;
    // git is looked up on PATH here, by absolute locations only: ChildProcess does not search PATH.
    for (const QString& dir : QString::fromLocal8Bit(qgetenv("PATH")).split(u':', Qt::SkipEmptyParts)) {
        const QString candidate = dir + QStringLiteral("/git");
        // Relative entries are skipped: with PATH ".:/usr/bin" only /usr/bin/git is tried, so a
        // program named git in the current folder is not picked up.
        if (dir.startsWith(u'/') && ::access(QFile::encodeName(candidate).constData(), X_OK) == 0) {
            argv[0] = candidate;
            break;
        }
    }
    const CommandResult r = runCommand(argv, {}, 10000, 4 * 1024 * 1024);
    *ok = r.started && !r.timedOut && r.exitCode == 0;
    return QString::fromUtf8(r.output).trimmed();
}

QStringList branchesOf(const QString& root, QString* current) {
    bool ok = false;
    const QString list = git(root,
                             {QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname:short)"),
                              QStringLiteral("refs/heads")},
                             &ok);
    // Splitting an empty string gives a list with one empty name, so a repository without branches
    // is handled apart.
    QStringList branches = ok && !list.isEmpty() ? list.split(u'\n') : QStringList();
    // symbolic-ref fails while HEAD is detached. *current then falls back to the first branch
    // listed, or to an empty name when there is none.
    const QString head = git(root,
                             {QStringLiteral("symbolic-ref"), QStringLiteral("--quiet"),
                              QStringLiteral("--short"), QStringLiteral("HEAD")},
                             &ok);
    *current = ok ? head : branches.value(0);
    return branches;
}

// The creation journal: request id → the thread it created, kept in the cache folder. Codex confirms every entry
// before it is believed. It is the only guard against creating a thread twice for one request, so a journal
// that cannot be read or kept safely (the folder refused, a file there that is not our own private regular
// file, one that does not parse) fails the creation verbs before anything is created.
constexpr const char* kJournalName = "codex-bridge-creations.json";
// With at most 500 entries this leaves more than 8,000 bytes for each, so the two limits belong
// together: a higher entry count without more bytes could produce a journal that readJournal then
// refuses.
constexpr qint64 kMaxJournalBytes = 4 * 1024 * 1024;
constexpr int kMaxJournalEntries = 500;

// Marked as not returning, which the switch in readJournal relies on: its Refused case has no
// break and would otherwise run on into the next one.
[[noreturn]] void journalUnusable(const QString& why) {
    fail(QStringLiteral("request"), QStringLiteral("unavailable"),
         QStringLiteral("the creation journal in %1 %2").arg(CacheFolder::shared().path(), why));
}

// Returns an empty object only when no journal exists yet. Every other trouble ends the run, since
// an empty answer there would look like "nothing created" and allow a second thread for the same
// request.
QJsonObject readJournal() {
    const CacheFolder& folder = CacheFolder::shared();
    if (!folder.usable())
        journalUnusable(QStringLiteral("cannot be kept: ") + folder.problem());
    QByteArray bytes;
    switch (folder.read(QLatin1String(kJournalName), kMaxJournalBytes, &bytes)) {
    case CacheFolder::Read::Missing:
        return {};
    case CacheFolder::Read::Refused:
        journalUnusable(QStringLiteral("is not our own private regular file"));
    case CacheFolder::Read::Done:
        break;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        journalUnusable(QStringLiteral("does not parse"));
    return doc.object();
}

// Adds an entry and writes the journal through to the disk. Past its cap the oldest entries go, never the new one.
void recordCreation(const QString& requestId, const QString& threadId, const QString& cwd) {
    // Read again immediately before the change instead of reusing an earlier copy, so that entries
    // added since then are kept.
    QJsonObject journal = readJournal();
    journal.insert(requestId, QJsonObject{{QStringLiteral("threadId"), threadId},
                                          {QStringLiteral("cwd"), cwd},
                                          {QStringLiteral("createdAt"), QDateTime::currentSecsSinceEpoch()}});
    // With 500 entries present, the new one makes 501 and a single pass removes the oldest. A
    // journal that is far too long is cut down one entry at a time.
    while (journal.size() > kMaxJournalEntries) {
        auto oldest = journal.end();
        for (auto it = journal.begin(); it != journal.end(); ++it) {
            const double at = it.value().toObject().value(QStringLiteral("createdAt")).toDouble();
            // The new entry is skipped whatever its time says. If the clock was set back it could
            // look like the oldest, and losing it would undo the guard for this very request.
            if (it.key() != requestId &&
                (oldest == journal.end() ||
                 at < oldest.value().toObject().value(QStringLiteral("createdAt")).toDouble()))
                oldest = it;
        }
        journal.erase(oldest);
    }
    if (!CacheFolder::shared().write(QLatin1String(kJournalName),
                                     QJsonDocument(journal).toJson(QJsonDocument::Compact), true))
        journalUnusable(QStringLiteral("cannot be written"));
}

// An empty projectId means the home folder, an empty branch means HEAD for a worktree or the
// current branch otherwise, and a non-empty environment is refused by runCreateNew.
struct NewRequest {
    QString requestId, projectId, text, model, effort, branch, environment, environmentDigest;
    bool worktree = false;
};

NewRequest parseNewRequest(const QJsonObject& o) {
    // All eight have to be present as text, though they may be empty. The same holds for starting
    // and verifying, as all three verbs are parsed here.
    for (const char* key :
         {"requestId", "projectId", "text", "model", "effort", "branch", "environment", "environmentDigest"})
        requireString(o, key);
    if (!o.value(QStringLiteral("worktree")).isBool())
        fail(QStringLiteral("request"), QStringLiteral("rejected"),
             QStringLiteral("worktree must be a boolean"));
    // Filled by position like SendRequest: the order has to match the fields of NewRequest, and
    // eight texts in a row would let a mix-up compile without complaint.
    NewRequest r{str(o, "requestId"),
                 str(o, "projectId"),
                 str(o, "text"),
                 str(o, "model"),
                 str(o, "effort"),
                 str(o, "branch"),
                 str(o, "environment"),
                 str(o, "environmentDigest"),
                 o.value(QStringLiteral("worktree")).toBool()};
    if (!isStrictUuid(r.requestId))
        fail(QStringLiteral("request"), QStringLiteral("rejected"),
             QStringLiteral("request id must be a UUID"));
    return r;
}

// This text is stored with the thread at its creation and compared by createdThread, so both have
// to build it here. Lower case makes two spellings of one UUID give the same source.
QString threadSourceFor(const QString& requestId) {
    return QStringLiteral("marlune:") + requestId.toLower();
}

// Thread id and folder are written even when empty, as in a rejection; the delivery appears only
// when the first message has been sent.
QJsonObject newReceipt(const NewRequest& r, const QString& threadId, const QString& cwd, const QString& state,
                       const QJsonObject& delivery = {}) {
    QJsonObject receipt{{QStringLiteral("requestId"), r.requestId},
                        {QStringLiteral("threadId"), threadId},
                        {QStringLiteral("cwd"), cwd},
                        {QStringLiteral("state"), state}};
    if (!delivery.isEmpty())
        receipt.insert(QStringLiteral("delivery"), delivery);
    return receipt;
}

// Puts the first message into the form of a normal send, so its receipt and digest are the ones
// runSend would give for the same text without attachments.
QJsonObject firstMessageReceipt(const NewRequest& r, const QString& threadId, const QString& turnId,
                                const QString& itemId) {
    SendRequest s{threadId, r.requestId, r.text, {}, {}};
    return receiptOf(s, digestOf(r.text, {}), QStringLiteral("confirmed"), turnId, itemId);
}

// The same shape inputOf gives for a message without attachments; the two have to stay alike.
QJsonArray firstInput(const NewRequest& r) {
    return QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                  {QStringLiteral("text"), r.text},
                                  {QStringLiteral("text_elements"), QJsonArray()}}};
}

// The thread a request id created, confirmed by Codex (its persisted thread source names the request).
QJsonObject createdThread(RpcClient& rpc, const NewRequest& r) {
    // Looks up the journal first and then asks Codex for that thread. An empty result tells
    // runCreateNew that no confirmed thread exists for this request.
    const QJsonObject entry = readJournal().value(r.requestId).toObject();
    const QString threadId = str(entry, "threadId");
    // Also covers a request without an entry, whose thread id comes out empty.
    if (!isStrictUuid(threadId))
        return {};
    const RpcReply reply =
        rpc.call(QStringLiteral("thread/read"), QJsonObject{{QStringLiteral("threadId"), threadId}});
    if (!reply.ok)
        return {};
    const QJsonObject thread = reply.result.value(QStringLiteral("thread")).toObject();
    // The id alone would accept any thread the entry happens to name; the source proves that it
    // was made for this request.
    if (str(thread, "id") != threadId || str(thread, "threadSource") != threadSourceFor(r.requestId))
        return {};
    return thread;
}

// thread: the thread as thread/read gave it.
QJsonObject settingsOf(RpcClient& rpc, const QJsonObject& thread, const QString& threadId,
                       bool withCatalogue) {
    // The model is the thread's own, else the configured one, else the default of the visible
    // models. Each step is used only when the one before gave nothing.
    const QJsonObject config = readConfig(rpc);
    QString model = str(thread, "model");
    if (model.isEmpty())
        model = str(config, "model");
    QJsonArray visible;
    QJsonObject entry = modelEntry(rpc, model, &visible);
    if (model.isEmpty()) {
        entry = defaultModel(visible);
        model = str(entry, "model");
    }
    QJsonObject out{{QStringLiteral("threadId"), threadId}, {QStringLiteral("model"), model}};
    // Recorded and effective effort are kept apart. With none recorded, "high" in the
    // configuration and "medium" as the model's default, reasoningEffort is absent and
    // effectiveReasoningEffort is "high". runSetEffort relies on that absence.
    const QString recorded = str(thread, "reasoningEffort");
    if (!recorded.isEmpty())
        out.insert(QStringLiteral("reasoningEffort"), recorded);
    QString effective = recorded;
    if (effective.isEmpty())
        effective = str(config, "model_reasoning_effort");
    if (effective.isEmpty())
        effective = str(entry, "defaultReasoningEffort");
    if (!effective.isEmpty())
        out.insert(QStringLiteral("effectiveReasoningEffort"), effective);
    // A model missing from the catalogue is shown under its own id, with no supported efforts.
    // runThreadReads removes these same three keys to get the plain state, so a key added here has
    // to be removed there as well.
    if (withCatalogue) {
        const QString label = str(entry, "displayName");
        out.insert(QStringLiteral("modelLabel"), label.isEmpty() ? model : label);
        out.insert(QStringLiteral("supportedEfforts"), QJsonArray::fromStringList(effortsOf(entry)));
        out.insert(QStringLiteral("defaultEffort"), str(entry, "defaultReasoningEffort"));
    }
    return out;
}

QJsonObject settingsOf(RpcClient& rpc, const QString& threadId, bool withCatalogue) {
    return settingsOf(rpc, readThread(rpc, threadId), threadId, withCatalogue);
}

} // namespace

// A running owner is always preferred. Without one, a private server answers, which is enough for
// reading; callers that need a turn to outlive this process ask for the owner only or check
// isLive() before sending.
std::unique_ptr<RpcClient> connectCodex(const Options& options, bool ownerOnly) {
    if (auto rpc = connectOwnerClient(ownerOnly))
        return rpc;
    if (ownerOnly)
        fail(QStringLiteral("initialize"), QStringLiteral("unavailable"),
             QStringLiteral("no Codex owner is running"));
    return startPrivateServer(options);
}

namespace {

// Whether the owner has the thread or can take it when a message goes to it (a send resumes it). A thread the
// owner has not loaded is not resumed here: a resume is a change (it moves the thread's time and starts a
// watch over again), and this is asked every 15 s while a page is open. It is refused when another process
// writes the thread or Codex does not know it; only when the writer lock cannot be read does the resume
// itself answer.
bool ownerCanTake(RpcClient& rpc, const QString& threadId) {
    if (isLoaded(rpc, threadId))
        return true;
    // The lock is looked up under the home the owner reports, as that may differ from the one this
    // process would work out for itself.
    const QString home = rpc.codexHomeReported().isEmpty() ? codexHomePath() : rpc.codexHomeReported();
    if (const std::optional<bool> held = threadWriterLockHeld(home, threadId)) {
        if (*held)
            return false;
        // With the lock free, a plain read is enough to learn whether Codex knows the thread, and
        // it changes nothing.
        return rpc.call(QStringLiteral("thread/read"), QJsonObject{{QStringLiteral("threadId"), threadId}})
            .ok;
    }
    return rpc
        .call(QStringLiteral("thread/resume"),
              QJsonObject{{QStringLiteral("threadId"), threadId}, {QStringLiteral("excludeTurns"), true}})
        .ok;
}

} // namespace

// Connects to the owner directly instead of through connectCodex, because a private server started
// in its place would hide that the owner is missing.
void runConnection(const Options& options, const QString& threadId) {
    Q_UNUSED(options);
    // The starting value covers the case without an owner; a handshake or check that fails ends
    // with it too. So a probe answers with a state in each of these cases and does not fail.
    QString state = QStringLiteral("desktop_unavailable");
    if (auto transport = connectOwner(codexOwnerSocketPath())) {
        RpcClient rpc(std::move(transport), true);
        try {
            rpc.initialize();
            state =
                ownerCanTake(rpc, threadId) ? QStringLiteral("ready") : QStringLiteral("owner_unavailable");
        } catch (const BridgeFailure&) {
            if (state != QLatin1String("ready"))
                state = QStringLiteral("desktop_unavailable");
        }
        rpc.close();
    }
    writeOutput(
        QJsonDocument(QJsonObject{{QStringLiteral("id"), threadId}, {QStringLiteral("state"), state}}));
}

void runRename(const Options& options) {
    const QJsonObject request = readInputObject();
    // Both are checked before connecting, so a malformed request costs no connection.
    requireString(request, "threadId");
    requireString(request, "name");
    const QString threadId = str(request, "threadId");
    const QString name = str(request, "name");
    if (!isStrictUuid(threadId))
        fail(QStringLiteral("request"), QStringLiteral("rejected"), QStringLiteral("not a thread id"));
    // Codex would store a trimmed or refuse an empty name: neither would echo what was asked, so neither is
    // sent.
    if (name.isEmpty() || isPadded(name))
        fail(QStringLiteral("request"), QStringLiteral("rejected"),
             QStringLiteral("a name Codex would change"));
    auto rpc = connectCodex(options);
    rpc->require(QStringLiteral("thread/name/set"),
                 QJsonObject{{QStringLiteral("threadId"), threadId}, {QStringLiteral("name"), name}});
    // The name in the answer is read back from Codex, so the caller can compare it with what was
    // asked.
    const QJsonObject thread = readThread(*rpc, threadId);
    rpc->close();
    writeOutput(QJsonDocument(
        QJsonObject{{QStringLiteral("threadId"), threadId}, {QStringLiteral("name"), str(thread, "name")}}));
}

// Looks for the message first, then checks what it needs, delivers, and waits until Codex lists
// it. The states are confirmed (it is in the thread), rejected (with a reason) and unknown (it
// cannot be told yet). With verifyOnly it stops after the search and sends nothing.
void runSend(const Options& options, bool verifyOnly) {
    const SendRequest request = parseSendRequest(readInputObject());
    const QString digest = digestOf(request.text, request.attachments);
    // Codex's turns are UUIDs: an answer to any other turn can only be to questions no longer asked.
    if (!verifyOnly && !request.questionTurnId.isEmpty() && !isStrictUuid(request.questionTurnId)) {
        writeOutput(QJsonDocument(receiptOf(request, digest, QStringLiteral("rejected"), {}, {},
                                            QStringLiteral("question_changed"))));
        return;
    }
    std::unique_ptr<RpcClient> rpc;
    try {
        rpc = connectCodex(options);
    } catch (const BridgeFailure& f) {
        // Refused at the handshake: nothing went out, and nothing will until Codex is one this bridge speaks.
        if (!f.incompatible || verifyOnly)
            throw;
        writeOutput(QJsonDocument(receiptOf(request, digest, QStringLiteral("rejected"), {}, {},
                                            QStringLiteral("desktop_incompatible"))));
        return;
    }
    // This search has to come before any sending: when an earlier answer was lost and the caller
    // repeats the request, the message is found by its id and confirmed instead of being sent
    // twice.
    const Delivered before = findDelivered(*rpc, request.threadId, request.requestId);
    if (before.found) {
        writeOutput(QJsonDocument(receiptOf(request, deliveredDigest(request, before.item),
                                            QStringLiteral("confirmed"), before.turnId, before.itemId)));
        return;
    }
    if (verifyOnly) {
        // "Not delivered" is said only after a complete search. Otherwise the answer is unknown,
        // because a caller told "rejected" might send a message again that lies further back.
        writeOutput(QJsonDocument(before.searchedAll
                                      ? receiptOf(request, digest, QStringLiteral("rejected"), {}, {},
                                                  QStringLiteral("not_delivered"))
                                      : receiptOf(request, digest, QStringLiteral("unknown"), {}, {},
                                                  QStringLiteral("not_found_in_recent_items"))));
        return;
    }
    // Only an owner hosts the turn; a private app-server would abort it on exit.
    if (!rpc->isLive()) {
        writeOutput(QJsonDocument(receiptOf(request, digest, QStringLiteral("rejected"), {}, {},
                                            QStringLiteral("desktop_unavailable"))));
        return;
    }
    // What is attached is what was hashed: a file that changed, went or grew past the cap since is not sent.
    for (const Attachment& a : request.attachments) {
        bool ok = false;
        // The left side runs first and sets ok. The test of ok is needed as well: a file that
        // cannot be read gives an empty digest, which would equal an empty sha256 in the request.
        if (fileSha256(a.path, &ok) != a.sha256.toLower() || !ok) {
            writeOutput(QJsonDocument(receiptOf(request, digest, QStringLiteral("rejected"), {}, {},
                                                QStringLiteral("attachment_unavailable"))));
            return;
        }
    }
    // No effort is passed, so a reply leaves the thread's own setting in force.
    const StartedTurn started =
        deliver(*rpc, request.threadId, request.requestId, inputOf(request), {}, request.questionTurnId);
    if (!started.ok) {
        // A refused call may still have reached Codex: look once more before saying it did not.
        const Delivered after = findDelivered(*rpc, request.threadId, request.requestId);
        writeOutput(QJsonDocument(
            after.found ? receiptOf(request, deliveredDigest(request, after.item),
                                    QStringLiteral("confirmed"), after.turnId, after.itemId)
                        : receiptOf(request, digest, QStringLiteral("rejected"), {}, {}, started.reason)));
        return;
    }
    QString itemId = waitForUserItem(*rpc, request.threadId, request.requestId);
    // The wait saw only the newest ten items, or the latest turn; this search goes up to 500 items
    // back, in case many others followed the message.
    if (itemId.isEmpty()) {
        const Delivered after = findDelivered(*rpc, request.threadId, request.requestId);
        itemId = after.itemId;
    }
    rpc->close();
    // Codex took the call but the message is not in the thread (a start that met a turn begun meanwhile
    // returns that turn and drops the input): not confirmed; a later verification tells.
    writeOutput(QJsonDocument(
        itemId.isEmpty() ? receiptOf(request, digest, QStringLiteral("unknown"), started.turnId, {},
                                     QStringLiteral("not_found_in_recent_items"))
                         : receiptOf(request, digest, QStringLiteral("confirmed"), started.turnId, itemId)));
}

void runProjects(const Options& options) {
    auto rpc = connectCodex(options);
    const QJsonArray projects = projectList(*rpc);
    rpc->close();
    writeOutput(QJsonDocument(projects));
}

// Gathers what a form for a new thread needs: projects, visible models with their efforts, the
// model and effort to preselect, and the branches of the chosen project.
void runNewOptions(const Options& options, const QString& project) {
    auto rpc = connectCodex(options);
    const QJsonArray projects = projectList(*rpc);
    QJsonArray visible;
    modelEntry(*rpc, {}, &visible);
    const QJsonObject config = readConfig(*rpc);
    rpc->close();
    QJsonArray models;
    for (const QJsonValue& v : visible) {
        const QJsonObject m = v.toObject();
        QJsonArray efforts;
        for (const QString& e : effortsOf(m))
            efforts.append(QJsonObject{{QStringLiteral("reasoningEffort"), e}});
        models.append(
            QJsonObject{{QStringLiteral("model"), str(m, "model")},
                        {QStringLiteral("displayName"), str(m, "displayName")},
                        {QStringLiteral("defaultReasoningEffort"), str(m, "defaultReasoningEffort")},
                        {QStringLiteral("supportedReasoningEfforts"), efforts}});
    }
    // The configured model is kept even when it is not among the visible ones. Its entry is then
    // empty, so unless the configuration names an effort, the effort comes out empty too.
    QString model = str(config, "model");
    QJsonObject entry;
    for (const QJsonValue& v : visible) {
        if (str(v.toObject(), "model") == model)
            entry = v.toObject();
    }
    if (model.isEmpty() || entry.isEmpty()) {
        if (model.isEmpty()) {
            entry = defaultModel(visible);
            model = str(entry, "model");
        }
    }
    QString effort = str(config, "model_reasoning_effort");
    if (effort.isEmpty())
        effort = str(entry, "defaultReasoningEffort");
    QStringList branches;
    QString branch;
    // This marker stands for "no project": the branches then stay empty and git is not run.
    if (project != QLatin1String("__none__")) {
        bool found = false;
        const QString root = projectRoot(projects, project, &found);
        // Checked before git runs, so that a folder moved or deleted since gives a clear failure
        // and not an empty list of branches.
        if (!found || root.isEmpty() || !QFileInfo(root).isDir())
            fail(QStringLiteral("project/path"), QStringLiteral("unavailable"),
                 QStringLiteral("the project's folder is not there"));
        branches = branchesOf(root, &branch);
    }
    writeOutput(QJsonDocument(QJsonObject{{QStringLiteral("projects"), projects},
                                          {QStringLiteral("models"), models},
                                          {QStringLiteral("model"), model},
                                          {QStringLiteral("effort"), effort},
                                          {QStringLiteral("branches"), QJsonArray::fromStringList(branches)},
                                          {QStringLiteral("branch"), branch},
                                          {QStringLiteral("environments"), QJsonArray()}}));
}

// Serves three verbs: create makes the thread, start sends its first message, verify only reports.
// They are told apart by the address of the verb, so the caller has to pass the very object from
// CodexVerbs and not a copy.
void runCreateNew(const Options& options, const CodexVerbs::Verb& verb) {
    const NewRequest request = parseNewRequest(readInputObject());
    // A session made or started in a private app-server dies with it: only an owner creates and sends. Without
    // one the call fails as "initialize unavailable" and nothing is made; only a verification reads without.
    auto rpc = connectCodex(options, &verb != &CodexVerbs::kVerifyNew);
    // Asked before anything is made: a repeated request for the same id finds its thread here and
    // takes the branch below, so no second one is created.
    const QJsonObject existing = createdThread(*rpc, request);

    if (!existing.isEmpty()) {
        const QString threadId = str(existing, "id");
        const QString cwd = str(existing, "cwd");
        // The first message uses the request id as its client id, so a repeated start finds it and
        // confirms without sending again.
        const Delivered d = findDelivered(*rpc, threadId, request.requestId);
        if (d.found) {
            writeOutput(
                QJsonDocument(newReceipt(request, threadId, cwd, QStringLiteral("confirmed"),
                                         firstMessageReceipt(request, threadId, d.turnId, d.itemId))));
            return;
        }
        // Create and verify end here for a thread without a message; only start goes on to deliver
        // one.
        if (&verb != &CodexVerbs::kStartNew) {
            writeOutput(QJsonDocument(newReceipt(request, threadId, cwd, QStringLiteral("created"))));
            return;
        }
        const StartedTurn started =
            deliver(*rpc, threadId, request.requestId, firstInput(request), request.effort);
        if (!started.ok) {
            // The thread itself still exists, so the state goes back to "created" and start can be
            // repeated with the same id.
            writeOutput(QJsonDocument(newReceipt(request, threadId, cwd, QStringLiteral("created"))));
            return;
        }
        QString itemId = waitForUserItem(*rpc, threadId, request.requestId);
        rpc->close();
        writeOutput(
            QJsonDocument(newReceipt(request, threadId, cwd, QStringLiteral("confirmed"),
                                     firstMessageReceipt(request, threadId, started.turnId, itemId))));
        return;
    }
    // Start and verify need a thread made earlier, and without one they must not create it.
    if (&verb != &CodexVerbs::kCreateNew) {
        // Nothing was created under this request id.
        writeOutput(QJsonDocument(newReceipt(request, {}, {}, QStringLiteral("rejected"))));
        return;
    }

    const auto rejected = [&] {
        writeOutput(QJsonDocument(newReceipt(request, {}, {}, QStringLiteral("rejected"))));
    };
    const QJsonObject model = modelEntry(*rpc, request.model);
    // The effort has to be one this model offers, and an environment is not accepted. All of this
    // is settled before git touches the project's folder.
    if (model.isEmpty() || !effortsOf(model).contains(request.effort) || !request.environment.isEmpty())
        return rejected();
    // Used when no project is chosen.
    QString cwd = QDir::homePath();
    if (!request.projectId.isEmpty()) {
        bool found = false;
        cwd = projectRoot(projectList(*rpc), request.projectId, &found);
        if (!found || cwd.isEmpty() || !QFileInfo(cwd).isDir())
            return rejected();
    }
    if (request.worktree) {
        // A new worktree per request id, detached at the starting branch, under CODEX_HOME like Codex's own.
        const QString path = codexHomePath() + QStringLiteral("/worktrees/") + request.requestId.left(8) +
                             u'/' + QFileInfo(cwd).fileName();
        // An existing folder is taken as it is and git is not run, so a repeated request whose
        // thread was not created the first time continues in the same worktree.
        if (!QFileInfo(path).isDir()) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            bool ok = false;
            git(cwd,
                {QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("--detach"),
                 QStringLiteral("--"), path,
                 request.branch.isEmpty() ? QStringLiteral("HEAD") : request.branch},
                &ok);
            if (!ok)
                return rejected();
        }
        cwd = path;
    } else if (!request.branch.isEmpty()) {
        QString current;
        branchesOf(cwd, &current);
        // Switching changes the project's own working folder, so it is left out when the branch is
        // already current. When git refuses, nothing has been created yet and the request is
        // rejected.
        if (current != request.branch) {
            bool ok = false;
            git(cwd, {QStringLiteral("switch"), QStringLiteral("--"), request.branch}, &ok);
            if (!ok)
                return rejected();
        }
    }
    // threadSource is what createdThread checks later; without it no repeated request could
    // recognise this thread.
    QJsonObject params{
        {QStringLiteral("cwd"), cwd},
        {QStringLiteral("model"), request.model},
        {QStringLiteral("config"), QJsonObject{{QStringLiteral("model_reasoning_effort"), request.effort}}},
        {QStringLiteral("threadSource"), threadSourceFor(request.requestId)}};
    if (!request.projectId.isEmpty())
        params.insert(QStringLiteral("projectId"), request.projectId);
    const RpcReply started = rpc->call(QStringLiteral("thread/start"), params);
    if (!started.ok) {
        // A rejection is certain: no thread was made. After any other failure that cannot be said,
        // so it is thrown and not reported as rejected.
        if (started.failure.reason == QLatin1String("rejected"))
            return rejected();
        throw started.failure;
    }
    const QJsonObject thread = started.result.value(QStringLiteral("thread")).toObject();
    const QString threadId = str(thread, "id");
    if (!isStrictUuid(threadId))
        fail(QStringLiteral("thread/start"), QStringLiteral("invalid_response"),
             QStringLiteral("no thread id"));
    // Comes before the receipt: once the caller reads "created" and asks to start, the entry has
    // to be there, or the start would be rejected.
    recordCreation(request.requestId, threadId, cwd);
    writeOutput(QJsonDocument(newReceipt(request, threadId, cwd, QStringLiteral("created"))));
}

// The catalogue fields are included only for the settings verb, which is recognised by its
// address, so verb has to refer to the original in CodexVerbs.
void runEffort(const Options& options, const CodexVerbs::Verb& verb, const QString& threadId) {
    refuseOddRollout(threadId);
    auto rpc = connectCodex(options);
    const QJsonObject settings = settingsOf(*rpc, threadId, &verb == &CodexVerbs::kEffortSettings);
    rpc->close();
    writeOutput(QJsonDocument(settings));
}

// Answers several read verbs over one connection, each under its own name. Thread and turn are
// read once and used for both thread answers, so the two describe the same moment.
void runThreadReads(const Options& options, const QString& threadId) {
    refuseOddRollout(threadId);
    auto rpc = connectCodex(options);
    const QJsonObject thread = readThread(*rpc, threadId);
    const QJsonObject turn = lastTurnFull(*rpc, threadId);
    // The effort's answers are left out when Codex refuses them or answers what the bridge cannot use (their
    // reads alone then fail as they would have); the thread's own answers still stand. A run out of time or a
    // link that closed fails the whole run.
    QJsonObject effort;
    try {
        // The thread already read is handed on, which saves a second read and keeps the model in
        // line with the other answers.
        effort = settingsOf(*rpc, thread, threadId, true);
    } catch (const BridgeFailure& f) {
        if (f.reason != QLatin1String("rejected") && f.reason != QLatin1String("invalid_response"))
            throw;
        const QByteArray line = QStringLiteral("marlune-codex: effort left out: %1 %2: %3\n")
                                    .arg(f.stage, f.reason, f.message)
                                    .toUtf8();
        ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
    }
    rpc->close();
    const bool live = rpc->isLive();
    QJsonObject out{{QString(CodexVerbs::kThread.name), threadAnswer(threadId, thread, turn, live, false)},
                    {QString(CodexVerbs::nameOf(CodexVerbs::Option::Progress)),
                     threadAnswer(threadId, thread, turn, live, true)}};
    // Left out entirely after a refusal, so a missing key tells the reader that these answers were
    // not obtained.
    if (!effort.isEmpty()) {
        out.insert(QString(CodexVerbs::kEffortSettings.name), effort);
        // The state is the settings without the model's catalogue entry.
        QJsonObject state = effort;
        state.remove(QStringLiteral("modelLabel"));
        state.remove(QStringLiteral("supportedEfforts"));
        state.remove(QStringLiteral("defaultEffort"));
        out.insert(QString(CodexVerbs::kEffortState.name), state);
    }
    writeOutput(QJsonDocument(out));
}

// Changes the effort only if the thread still has the model and effort the caller last saw.
// Otherwise nothing is sent and the run does not fail: the answer gives the present settings, and
// the caller learns from them whether the change took place.
void runSetEffort(const Options& options) {
    const QJsonObject request = readInputObject();
    requireString(request, "threadId");
    requireString(request, "expectedModel");
    requireString(request, "effort");
    if (request.contains(QStringLiteral("expectedEffort")) &&
        !request.value(QStringLiteral("expectedEffort")).isString())
        fail(QStringLiteral("request"), QStringLiteral("rejected"),
             QStringLiteral("expectedEffort must be text"));
    const QString threadId = str(request, "threadId");
    if (!isStrictUuid(threadId))
        fail(QStringLiteral("request"), QStringLiteral("rejected"), QStringLiteral("not a thread id"));
    auto rpc = connectCodex(options);
    const QJsonObject current = settingsOf(*rpc, threadId, true);
    const bool sameModel = str(current, "model") == str(request, "expectedModel");
    // Presence is compared as well as the text, since a missing value also reads as empty. A
    // thread with no recorded effort matches only a request without expectedEffort; an empty
    // expectedEffort does not match it.
    const bool sameEffort = str(current, "reasoningEffort") == str(request, "expectedEffort") &&
                            current.contains(QStringLiteral("reasoningEffort")) ==
                                request.contains(QStringLiteral("expectedEffort"));
    if (sameModel && sameEffort) {
        // Codex stores any text as an effort: only what the model offers is sent.
        const QStringList supported =
            current.value(QStringLiteral("supportedEfforts")).toVariant().toStringList();
        if (!supported.contains(str(request, "effort")))
            fail(QStringLiteral("request"), QStringLiteral("rejected"),
                 QStringLiteral("the model does not offer that effort"));
        // The thread has to be loaded in the server that gets the update. A private server has
        // just been started, so there it is resumed in any case.
        if (!rpc->isLive() || !isLoaded(*rpc, threadId))
            rpc->require(
                QStringLiteral("thread/resume"),
                QJsonObject{{QStringLiteral("threadId"), threadId}, {QStringLiteral("excludeTurns"), true}});
        rpc->require(QStringLiteral("thread/settings/update"),
                     QJsonObject{{QStringLiteral("threadId"), threadId},
                                 {QStringLiteral("effort"), str(request, "effort")}});
    }
    // Read again from Codex instead of being put together from the request, so the answer shows
    // what was really stored.
    const QJsonObject after = settingsOf(*rpc, threadId, true);
    rpc->close();
    writeOutput(QJsonDocument(after));
}
