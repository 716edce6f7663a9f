/*
 * Turns the JSON that describes Codex tasks, quota windows, answers and sends into typed records,
 * and some of those records back into JSON. Decoding runs one way: each fromJson pulls its fields
 * by key through a JsonFieldReader of its own, nested records are asked for by type from that same
 * reader, and its finish() gives the result. Encoding mirrors it: writeJson adds one object to a
 * JsonWriter it is given, so nested records land in the same output, and toJson supplies the
 * writer. The rest derives what a user sees or a send is known by: a mood, a window label, a
 * digest, a failure sentence.
 */
#include "codex/CodexRecords.h"

#include "codex/CodexTaskState.h"
#include "l10n/Localization.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace {

// Declared without a body on purpose of use: only the specializations below can be called, so an
// optional of another type does not build until it gets its own way of writing.
template <typename T> void writeOptional(JsonWriter& w, const char* key, const std::optional<T>& value);

template <> void writeOptional(JsonWriter& w, const char* key, const std::optional<QString>& value) {
    // An empty optional writes neither key nor null. The key must be skipped together with its
    // value, or the writer would hold a key with nothing after it.
    if (value) {
        w.key(QLatin1String(key));
        w.string(*value);
    }
}

template <> void writeOptional(JsonWriter& w, const char* key, const std::optional<double>& value) {
    if (value) {
        w.key(QLatin1String(key));
        w.number(*value);
    }
}

// The state goes out as its word, not as the parsed enum that CodexTask::mood() switches on.
template <> void writeOptional(JsonWriter& w, const char* key, const std::optional<CodexStateWord>& value) {
    if (value) {
        w.key(QLatin1String(key));
        w.string(value->word());
    }
}

// Keeps a missing word apart from an empty one: no string gives no state, while "" still gives a
// CodexStateWord.
std::optional<CodexStateWord> optState(const std::optional<QString>& word) {
    return word ? std::optional<CodexStateWord>(CodexStateWord(*word)) : std::nullopt;
}

// For fields that are always present: an empty string is written with its key too, unlike an empty
// optional. The key is read as Latin-1, which the ASCII literals passed here satisfy.
void writeString(JsonWriter& w, const char* key, const QString& value) {
    w.key(QLatin1String(key));
    w.string(value);
}

} // namespace

CodexResult<CodexLocalUsage> CodexLocalUsage::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    CodexLocalUsage u;
    u.input_tokens = r.integer("input_tokens");
    u.output_tokens = r.integer("output_tokens");
    // The total is taken as given and not worked out from the other two, so it need not equal
    // their sum.
    u.total_tokens = r.integer("total_tokens");
    return r.finish(u);
}

void CodexLocalUsage::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.key(QStringLiteral("input_tokens"));
    w.integer(input_tokens);
    w.key(QStringLiteral("output_tokens"));
    w.integer(output_tokens);
    w.key(QStringLiteral("total_tokens"));
    w.integer(total_tokens);
    w.endObject();
}

// The plain reader calls fill the four fields every task has (id, name, cwd, state); the opt calls
// leave a field empty when there is nothing to read. A field added here must also go into
// writeJson under the same key, or it is lost when a task is written and read again.
CodexResult<CodexTask> CodexTask::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    CodexTask t;
    t.id = r.string("id");
    t.name = r.string("name");
    t.cwd = r.string("cwd");
    t.state = CodexStateWord(r.string("state"));
    t.eventAt = r.optNumber("eventAt");
    t.parentId = r.optString("parentId");
    t.model = r.optString("model");
    t.localLastTurnUsage = r.optRecord<CodexLocalUsage>("localLastTurnUsage");
    t.revision = r.optString("revision");
    t.turnId = r.optString("turnId");
    t.progressText = r.optString("progressText");
    t.lastState = optState(r.optString("lastState"));
    t.syncState = r.optString("syncState");
    t.activityAt = r.optNumber("activityAt");
    t.startedAt = r.optNumber("startedAt");
    t.createdAt = r.optNumber("createdAt");
    t.projectId = r.optString("projectId");
    t.failureReason = r.optString("failureReason");
    return r.finish(std::move(t));
}

CodexResult<CodexTask> CodexTask::fromJsonBytes(const QByteArray& bytes) {
    return decodeJsonBytes<CodexTask>(bytes, QStringLiteral("CodexTask"));
}

void CodexTask::writeJson(JsonWriter& w) const {
    w.beginObject();
    writeString(w, "id", id);
    writeString(w, "name", name);
    writeString(w, "cwd", cwd);
    writeString(w, "state", state.word());
    writeOptional(w, "eventAt", eventAt);
    writeOptional(w, "parentId", parentId);
    writeOptional(w, "model", model);
    // A nested record has no writeOptional specialization: its key is written here, then its own
    // writeJson opens and closes the object that becomes the value.
    if (localLastTurnUsage) {
        w.key(QStringLiteral("localLastTurnUsage"));
        localLastTurnUsage->writeJson(w);
    }
    writeOptional(w, "revision", revision);
    writeOptional(w, "turnId", turnId);
    writeOptional(w, "progressText", progressText);
    writeOptional(w, "lastState", lastState);
    writeOptional(w, "syncState", syncState);
    writeOptional(w, "activityAt", activityAt);
    writeOptional(w, "startedAt", startedAt);
    writeOptional(w, "createdAt", createdAt);
    writeOptional(w, "projectId", projectId);
    writeOptional(w, "failureReason", failureReason);
    w.endObject();
}

QByteArray CodexTask::toJson() const {
    JsonWriter w;
    writeJson(w);
    return w.bytes();
}

OctopusMood CodexTask::mood() const {
    const CodexTaskState taskState = state.parsed();
    // Asked before the switch, so a state that counts as running is shown as Working whatever
    // cases stand below.
    if (CodexTaskStates::running(taskState))
        return OctopusMood::Working;
    switch (taskState) {
    // A task held on the user's answer or approval waits for them, whatever its turn did before.
    case CodexTaskState::Waiting:
        return OctopusMood::Waiting;
    case CodexTaskState::Finished:
        return OctopusMood::Finished;
    case CodexTaskState::Interrupted:
        return OctopusMood::Disconnected;
    // Takes every state not named above, including one added to the enum later: it shows as Idle
    // with no compiler warning about a missing case.
    default:
        return OctopusMood::Idle;
    }
}

CodexResult<CodexWindow> CodexWindow::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    CodexWindow w;
    w.remainingPercent = r.number("remainingPercent");
    w.durationMinutes = r.number("durationMinutes");
    w.resetsAt = r.number("resetsAt");
    return r.finish(w);
}

// Two lengths get names of their own: 300 minutes is 5 × 60, and 10080 is 7 × 24 × 60. The match
// is exact, so 300.5 is not the five-hour window and comes out as 300 minutes.
QString CodexWindow::label() const {
    if (durationMinutes == 300)
        return tx("5 小时").displayString();
    if (durationMinutes == 10080)
        return tx("每周").displayString();
    // Cuts toward zero and does not round: 90.9 gives 90.
    const double whole = std::trunc(durationMinutes);
    // Filled by one of three branches. An ordinary 90 goes through qint64; 1e19 is too large for
    // that and is written in full with no exponent; infinity and NaN fail both finite tests and
    // are written as words.
    QString minutes;
    // Only values inside qint64 are converted; beyond it every double is already whole and is written
    // digit for digit, so no conversion can overflow.
    if (std::isfinite(whole) && whole > -9223372036854775808.0 && whole < 9223372036854775808.0)
        minutes = QString::number(static_cast<qint64>(whole));
    else if (std::isfinite(whole))
        minutes = QString::number(whole, 'f', 0);
    else
        minutes = QString::number(whole);
    return tx("{0} 分钟", minutes).displayString();
}

CodexResult<CodexBucket> CodexBucket::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    CodexBucket b;
    b.compactWindow = r.optRecord<CodexWindow>("compactWindow");
    b.windows = r.list<CodexWindow>("windows");
    return r.finish(std::move(b));
}

CodexResult<CodexDesktopReadState> CodexDesktopReadState::fromJson(const QJsonValue& value,
                                                                   const QString& path) {
    JsonFieldReader r(value, path);
    CodexDesktopReadState s;
    s.scope = r.string("scope");
    // Read as a set: an id listed twice counts once, and the order in the JSON is not kept.
    s.unread = r.stringSet("unread");
    return r.finish(std::move(s));
}

CodexResult<CodexSnapshot> CodexSnapshot::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    CodexSnapshot s;
    s.observedAt = r.number("observedAt");
    s.threads = r.list<CodexTask>("threads");
    s.limits = r.map<CodexBucket>("limits");
    s.hasMore = r.boolean("hasMore");
    s.limitsObservedAt = r.optNumber("limitsObservedAt");
    s.codexReadState = r.optRecord<CodexDesktopReadState>("codexReadState");
    // An absent flag reads as false, so the limits count as coming from rollouts only when the
    // JSON says so.
    s.limitsFromRollouts = r.optBoolean("limitsFromRollouts").value_or(false);
    return r.finish(std::move(s));
}

CodexResult<CodexSnapshot> CodexSnapshot::fromJsonBytes(const QByteArray& bytes) {
    return decodeJsonBytes<CodexSnapshot>(bytes, QStringLiteral("CodexSnapshot"));
}

CodexResult<CodexArtifactChange> CodexArtifactChange::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    CodexArtifactChange c;
    c.path = r.string("path");
    c.kind = r.string("kind");
    // Optional, so that a change with no line counts stays distinct from one that added or removed
    // 0 lines.
    c.added = r.optInteger("added");
    c.removed = r.optInteger("removed");
    c.diff = r.string("diff");
    c.truncated = r.boolean("truncated");
    return r.finish(std::move(c));
}

CodexResult<CodexAnswer> CodexAnswer::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    CodexAnswer a;
    // Absent and empty differ here: no "changes" key leaves the optional empty, while [] gives a
    // list with nothing in it. The same goes for "images".
    a.changes = r.optList<CodexArtifactChange>("changes");
    a.images = r.optStringList("images");
    a.id = r.string("id");
    a.turnId = r.string("turnId");
    a.text = r.string("text");
    a.completedAt = r.optNumber("completedAt");
    return r.finish(std::move(a));
}

CodexResult<CodexDetail> CodexDetail::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    CodexDetail d;
    d.prompt = r.optString("prompt");
    d.promptKind = r.optString("promptKind");
    d.changes = r.optList<CodexArtifactChange>("changes");
    d.images = r.optStringList("images");
    d.id = r.string("id");
    d.name = r.string("name");
    d.updatedAt = r.number("updatedAt");
    d.latestTurnId = r.string("latestTurnId");
    d.latestTurnStatus = r.string("latestTurnStatus");
    d.answer = r.optRecord<CodexAnswer>("answer");
    return r.finish(std::move(d));
}

CodexResult<CodexQuestion> CodexQuestion::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    CodexQuestion q;
    q.id = r.string("id");
    q.text = r.string("text");
    q.options = r.stringList("options");
    return r.finish(std::move(q));
}

// Decides from the shape of the id alone, which may itself be JSON text. An id such as
// ["request_user_input_async","a","b"] passes; q1 does not parse, and an object or an array of two
// or four elements is turned down. The second and third elements are not looked at.
bool CodexQuestion::supportsReply() const {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(id.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return false;
    const QJsonArray array = doc.array();
    if (array.size() != 3)
        return false;
    // The type is checked first because toString() on a value that is no string gives an empty
    // string, not an error.
    const QJsonValue first = array.at(0);
    return first.isString() && first.toString() == QLatin1String("request_user_input_async");
}

CodexResult<CodexProgress> CodexProgress::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    CodexProgress p;
    p.prompt = r.optString("prompt");
    p.promptKind = r.optString("promptKind");
    p.failureReason = r.optString("failureReason");
    p.lastState = optState(r.optString("lastState"));
    p.syncState = r.optString("syncState");
    p.questions = r.optList<CodexQuestion>("questions");
    p.id = r.string("id");
    p.turnId = r.string("turnId");
    p.state = CodexStateWord(r.string("state"));
    p.updatedAt = r.number("updatedAt");
    p.messages = r.list<CodexAnswer>("messages");
    p.answer = r.optRecord<CodexAnswer>("answer");
    // A finished turn's answer is also its last message: its text is held once.
    if (p.answer) {
        for (const CodexAnswer& message : std::as_const(p.messages)) {
            // All three must match before the text is shared. Since the texts are already equal,
            // the assignment below changes nothing a caller can read.
            if (message.id == p.answer->id && message.turnId == p.answer->turnId &&
                message.text == p.answer->text) {
                // QString shares its buffer on assignment, so the answer lets go of its own copy
                // and points at the message's. A text of 100,000 UTF-16 units then takes about 200
                // kB instead of 400. Changing either string later detaches it, and the other keeps
                // its text.
                p.answer->text = message.text;
                break;
            }
        }
    }
    return r.finish(std::move(p));
}

CodexResult<ReplyAttachment> ReplyAttachment::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    ReplyAttachment a;
    a.name = r.string("name");
    a.path = r.string("path");
    a.isImage = r.boolean("isImage");
    // The hash is taken over as written; the file at path is not opened here.
    // CodexSendRequest::digest() builds on this value.
    a.sha256 = r.string("sha256");
    return r.finish(std::move(a));
}

void ReplyAttachment::writeJson(JsonWriter& w) const {
    w.beginObject();
    writeString(w, "name", name);
    writeString(w, "path", path);
    w.key(QStringLiteral("isImage"));
    w.boolean(isImage);
    writeString(w, "sha256", sha256);
    w.endObject();
}

CodexResult<CodexSendRequest> CodexSendRequest::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    CodexSendRequest q;
    q.threadId = r.string("threadId");
    q.requestId = r.string("requestId");
    q.text = r.string("text");
    q.questionTurnId = r.optString("questionTurnId");
    q.attachments = r.optList<ReplyAttachment>("attachments");
    return r.finish(std::move(q));
}

CodexResult<CodexSendRequest> CodexSendRequest::fromJsonBytes(const QByteArray& bytes) {
    return decodeJsonBytes<CodexSendRequest>(bytes, QStringLiteral("CodexSendRequest"));
}

void CodexSendRequest::writeJson(JsonWriter& w) const {
    w.beginObject();
    writeString(w, "threadId", threadId);
    writeString(w, "requestId", requestId);
    writeString(w, "text", text);
    writeOptional(w, "questionTurnId", questionTurnId);
    // An empty list is written as [] and an absent one leaves out the key, so fromJson can tell
    // the two apart again.
    if (attachments) {
        w.key(QStringLiteral("attachments"));
        w.beginArray();
        for (const ReplyAttachment& a : *attachments)
            a.writeJson(w);
        w.endArray();
    }
    w.endObject();
}

QByteArray CodexSendRequest::toJson() const {
    JsonWriter w;
    writeJson(w);
    return w.bytes();
}

// SHA-256 over the text and, for each attachment in order, its path, hash and kind. Thread id,
// request id, question turn and attachment name are left out, so the same content sent to two
// threads has the same digest. With no attachments, or an empty list, it is the plain hash of the
// UTF-8 text. Reordering attachments or changing this layout changes the result.
QString CodexSendRequest::digest() const {
    QString canonical = text;
    if (attachments) {
        for (const ReplyAttachment& a : *attachments) {
            // The NUL marks where one part ends and the next begins: without it, text "ab" with
            // path "c" and text "a" with path "bc" would run together into the same "abc".
            canonical += QChar(u'\0');
            canonical += a.path;
            canonical += QChar(u'\0');
            canonical += a.sha256;
            canonical += QChar(u'\0');
            canonical += a.isImage ? QStringLiteral("image") : QStringLiteral("file");
        }
    }
    // The hex form is 64 lowercase ASCII characters, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex());
}

CodexResult<CodexSendReceipt> CodexSendReceipt::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    CodexSendReceipt c;
    c.threadId = r.string("threadId");
    c.requestId = r.string("requestId");
    c.sha256 = r.string("sha256");
    // Kept as a plain string, unlike the state of a task or a progress record, which is wrapped in
    // CodexStateWord.
    c.state = r.string("state");
    c.turnId = r.optString("turnId");
    c.itemId = r.optString("itemId");
    c.reason = r.optString("reason");
    return r.finish(std::move(c));
}

CodexResult<CodexSendReceipt> CodexSendReceipt::fromJsonBytes(const QByteArray& bytes) {
    return decodeJsonBytes<CodexSendReceipt>(bytes, QStringLiteral("CodexSendReceipt"));
}

void CodexSendReceipt::writeJson(JsonWriter& w) const {
    w.beginObject();
    writeString(w, "threadId", threadId);
    writeString(w, "requestId", requestId);
    writeString(w, "sha256", sha256);
    writeString(w, "state", state);
    writeOptional(w, "turnId", turnId);
    writeOptional(w, "itemId", itemId);
    writeOptional(w, "reason", reason);
    w.endObject();
}

QByteArray CodexSendReceipt::toJson() const {
    JsonWriter w;
    writeJson(w);
    return w.bytes();
}

CodexResult<CodexChatReadFailure> CodexChatReadFailure::fromJson(const QJsonValue& value,
                                                                 const QString& path) {
    JsonFieldReader r(value, path);
    CodexChatReadFailure f;
    f.stage = r.string("stage");
    f.reason = r.string("reason");
    f.rpcCode = r.optInteger("rpcCode");
    return r.finish(std::move(f));
}

namespace {
// Matches the whole stage name, case included. The text is returned as LocalizedText, and
// errorDescription() turns it into the display string.
LocalizedText stageText(const QString& stage) {
    if (stage == QLatin1String("initialize"))
        return tx("连接 Codex");
    if (stage == QLatin1String("project/list"))
        return tx("读取项目列表");
    if (stage == QLatin1String("model/list"))
        return tx("读取模型列表");
    if (stage == QLatin1String("config/read"))
        return tx("读取模型配置");
    if (stage == QLatin1String("project/path"))
        return tx("检查项目目录");
    if (stage == QLatin1String("project/membership"))
        return tx("读取会话项目归属");
    if (stage == QLatin1String("thread/list"))
        return tx("读取会话列表");
    if (stage == QLatin1String("request"))
        return tx("读取请求");
    // A stage not listed above still gives a usable sentence, with a general "reading Codex" in
    // its place.
    return tx("读取 Codex");
}

LocalizedText reasonText(const QString& reason) {
    if (reason == QLatin1String("rejected"))
        return tx("接口拒绝请求");
    if (reason == QLatin1String("timeout"))
        return tx("超时");
    if (reason == QLatin1String("closed"))
        return tx("连接中断");
    if (reason == QLatin1String("invalid_response"))
        return tx("返回格式不兼容");
    // Also the answer for an empty or unknown reason, so the raw word never reaches the user.
    return tx("暂不可用");
}

} // namespace

// Builds one sentence from stage, reason and code. In the source wording, stage "thread/list" with
// reason "timeout" and code -32000 gives 读取会话列表失败：超时（RPC -32000）。请重试。
QString CodexChatReadFailure::errorDescription() const {
    QString codePart;
    // Tests whether a code is there, not its value, so a code of 0 is shown too. Without one the
    // part stays empty, and the sentence closes up because the brackets belong to the part.
    if (rpcCode)
        codePart = QStringLiteral("（RPC ") + QString::number(*rpcCode) + QStringLiteral("）");
    return tx("{0}失败：{1}{2}。请重试。", stageText(stage).displayString(),
              reasonText(reason).displayString(), codePart)
        .displayString();
}
