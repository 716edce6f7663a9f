/*
 * Converts the new-session records between JSON and structs. Each fromJson reads its fields
 * through a JsonFieldReader and leaves the error check to finish, so a record gets out only when
 * its reader has not failed. The entry points that take bytes parse the document first and supply
 * the root path from which error locations are built. Writing goes through JsonWriter and covers
 * only requests and drafts, whose keys must stay the same as those their fromJson reads.
 */
#include "newchat/NewChatRecords.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>

namespace {

// Checks the reader once, after all fields were read, which lets the fromJson functions assign
// fields without testing each one. On failure the partly filled value is dropped and only the
// error is returned.
template <typename T> CodexResult<T> finish(const JsonFieldReader& r, T value) {
    if (r.failed())
        return r.error();
    return value;
}

// The key must come directly before its value. It is taken as Latin-1, which suits the plain ASCII
// names used here.
void writeString(JsonWriter& w, const char* key, const QString& value) {
    w.key(QLatin1String(key));
    w.string(value);
}

} // namespace

CodexResult<ChatProject::Root> ChatProject::Root::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    Root root;
    root.path = r.string("path");
    return finish(r, std::move(root));
}

CodexResult<ChatProject> ChatProject::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    ChatProject p;
    p.id = r.string("id");
    p.name = r.string("name");
    p.roots = r.list<Root>("roots");
    return finish(r, std::move(p));
}

// All or nothing: the first project that fails to decode ends the loop with its error, and the
// projects already read are discarded. An empty array is valid and gives an empty list.
CodexResult<QList<ChatProject>> ChatProject::listFromJsonBytes(const QByteArray& bytes) {
    const QString root = QStringLiteral("projects");
    CodexResult<QJsonValue> doc = parseJsonDocument(bytes, root);
    if (!doc)
        return doc.error();
    if (!doc->isArray())
        return CodexError::decoding(root + QStringLiteral(": expected an array"));
    const QJsonArray array = doc->toArray();
    QList<ChatProject> out;
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        // The index goes into the path, so an error in the third element is reported under
        // "projects[2]".
        CodexResult<ChatProject> p = ChatProject::fromJson(
            array.at(i), root + QLatin1Char('[') + QString::number(i) + QLatin1Char(']'));
        if (!p)
            return p.error();
        out.append(std::move(p).value());
    }
    return out;
}

CodexResult<ChatModel::Effort> ChatModel::Effort::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    Effort e;
    e.reasoningEffort = r.string("reasoningEffort");
    return finish(r, std::move(e));
}

CodexResult<ChatModel> ChatModel::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    ChatModel m;
    m.model = r.string("model");
    m.displayName = r.string("displayName");
    m.defaultReasoningEffort = r.string("defaultReasoningEffort");
    m.supportedReasoningEfforts = r.list<Effort>("supportedReasoningEfforts");
    return finish(r, std::move(m));
}

// Flattens the effort records into the list type that EffortTrack::setLevels takes. Duplicates are
// kept.
QStringList ChatModel::levels() const {
    QStringList out;
    out.reserve(supportedReasoningEfforts.size());
    for (const Effort& e : supportedReasoningEfforts)
        out << e.reasoningEffort;
    return out;
}

CodexResult<ChatEnvironment> ChatEnvironment::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    ChatEnvironment e;
    e.path = r.string("path");
    e.name = r.string("name");
    e.digest = r.string("digest");
    return finish(r, std::move(e));
}

CodexResult<ChatOptions> ChatOptions::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    ChatOptions o;
    o.projects = r.list<ChatProject>("projects");
    o.models = r.list<ChatModel>("models");
    o.model = r.string("model");
    o.effort = r.string("effort");
    o.branches = r.stringList("branches");
    o.branch = r.string("branch");
    o.environments = r.list<ChatEnvironment>("environments");
    return finish(r, std::move(o));
}

CodexResult<ChatOptions> ChatOptions::fromJsonBytes(const QByteArray& bytes) {
    return decodeJsonBytes<ChatOptions>(bytes, QStringLiteral("ChatOptions"));
}

// Compares the identifier, not displayName, and is case-sensitive. The result is a copy that stays
// valid after the options are gone. Decoding does not check that the options' own model is in the
// list, so callers must handle an empty result.
std::optional<ChatModel> ChatOptions::modelNamed(const QString& name) const {
    for (const ChatModel& m : models) {
        if (m.model == name)
            return m;
    }
    return std::nullopt;
}

// Without braces the text has 36 characters, in groups of 8-4-4-4-12; toLower keeps the lower-case
// promise explicit.
QString newChatRequestID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

NewChatRequest NewChatRequest::fresh() {
    NewChatRequest r;
    r.requestId = newChatRequestID();
    return r;
}

// All nine keys are required, so a stored request that lacks one fails to decode instead of
// getting a default.
CodexResult<NewChatRequest> NewChatRequest::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    NewChatRequest q;
    q.requestId = r.string("requestId");
    q.projectId = r.string("projectId");
    q.text = r.string("text");
    q.model = r.string("model");
    q.effort = r.string("effort");
    q.worktree = r.boolean("worktree");
    q.branch = r.string("branch");
    q.environment = r.string("environment");
    q.environmentDigest = r.string("environmentDigest");
    return finish(r, std::move(q));
}

// Writes empty texts too, since fromJson treats every one of these keys as required. A field added
// here has to be added there as well, and drafts stored before that would then lack it.
void NewChatRequest::writeJson(JsonWriter& w) const {
    w.beginObject();
    writeString(w, "requestId", requestId);
    writeString(w, "projectId", projectId);
    writeString(w, "text", text);
    writeString(w, "model", model);
    writeString(w, "effort", effort);
    w.key(QStringLiteral("worktree"));
    w.boolean(worktree);
    writeString(w, "branch", branch);
    writeString(w, "environment", environment);
    writeString(w, "environmentDigest", environmentDigest);
    w.endObject();
}

QByteArray NewChatRequest::toJson() const {
    JsonWriter w;
    writeJson(w);
    return w.bytes();
}

// Only the editable request gets an identity; pending stays absent because no attempt has been
// started.
NewChatDraft NewChatDraft::fresh() {
    return NewChatDraft{NewChatRequest::fresh(), std::nullopt};
}

CodexResult<NewChatDraft> NewChatDraft::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    NewChatDraft d;
    d.request = r.record<NewChatRequest>("request");
    // A missing or null pending means no unsettled attempt. One that is present is decoded as
    // strictly as request, and its failure fails the draft.
    d.pending = r.optRecord<NewChatRequest>("pending");
    return finish(r, std::move(d));
}

void NewChatDraft::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.key(QStringLiteral("request"));
    request.writeJson(w);
    // The key is left out rather than written as null, and optRecord reads its absence back as no
    // value.
    if (pending) {
        w.key(QStringLiteral("pending"));
        pending->writeJson(w);
    }
    w.endObject();
}

// One bad draft fails the whole map, so a caller gets either every stored draft or an error, never
// a partial set. An empty object gives an empty map.
CodexResult<QMap<QString, NewChatDraft>> NewChatDrafts::decode(const QByteArray& bytes) {
    const QString root = QStringLiteral("drafts");
    CodexResult<QJsonValue> doc = parseJsonDocument(bytes, root);
    if (!doc)
        return doc.error();
    if (!doc->isObject())
        return CodexError::decoding(root + QStringLiteral(": expected an object"));
    const QJsonObject object = doc->toObject();
    QMap<QString, NewChatDraft> out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The project id goes into the path: an error in the draft of project "p1" is reported
        // under "drafts.p1".
        CodexResult<NewChatDraft> d = NewChatDraft::fromJson(it.value(), root + QLatin1Char('.') + it.key());
        if (!d)
            return d.error();
        out.insert(it.key(), std::move(d).value());
    }
    return out;
}

QByteArray NewChatDrafts::encode(const QMap<QString, NewChatDraft>& drafts) {
    JsonWriter w;
    w.beginObject();
    // QMap iterates in ascending key order, so equal maps encode to the same bytes whatever the
    // order of insertion.
    for (auto it = drafts.begin(); it != drafts.end(); ++it) {
        w.key(it.key());
        it->writeJson(w);
    }
    w.endObject();
    return w.bytes();
}

CodexResult<NewChatReceipt> NewChatReceipt::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    NewChatReceipt c;
    c.requestId = r.string("requestId");
    c.threadId = r.string("threadId");
    c.cwd = r.string("cwd");
    // Any text is accepted here, so code that acts on the state needs a branch for unknown values.
    c.state = r.string("state");
    c.delivery = r.optRecord<CodexSendReceipt>("delivery");
    return finish(r, std::move(c));
}

CodexResult<NewChatReceipt> NewChatReceipt::fromJsonBytes(const QByteArray& bytes) {
    return decodeJsonBytes<NewChatReceipt>(bytes, QStringLiteral("NewChatReceipt"));
}

CodexResult<ChatPage> ChatPage::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    ChatPage p;
    p.threads = r.list<CodexTask>("threads");
    // Unlike threads, the cursor may be missing or null, which leaves it empty and marks the last
    // page.
    p.cursor = r.optString("cursor");
    return finish(r, std::move(p));
}

CodexResult<ChatPage> ChatPage::fromJsonBytes(const QByteArray& bytes) {
    return decodeJsonBytes<ChatPage>(bytes, QStringLiteral("ChatPage"));
}

CodexResult<ChatConnection> ChatConnection::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    ChatConnection c;
    c.id = r.string("id");
    // Kept as plain text; an unfamiliar state still decodes.
    c.state = r.string("state");
    return finish(r, std::move(c));
}

CodexResult<ChatConnection> ChatConnection::fromJsonBytes(const QByteArray& bytes) {
    return decodeJsonBytes<ChatConnection>(bytes, QStringLiteral("ChatConnection"));
}
