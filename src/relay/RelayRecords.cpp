/*
 * Translates the relay's JSON into plain structs and, for the session and the task, back again.
 * Each decoder takes the same course: it opens a JsonFieldReader on the value, copies the fields
 * one by one into a local record and lets finish turn that into the result. Accounts carry lists
 * of entries and orders, and devices carry lists of tasks. Keys are spelled out separately in
 * readers and writers, so renaming a session or task key means changing both.
 */
#include "relay/RelayRecords.h"

#include "codex/CodexJson.h"

CodexResult<RelaySession> RelaySession::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    RelaySession s;
    s.token = r.string("token");
    s.email = r.string("email");
    s.expires = r.integer("expires");
    s.device = r.optString("device");
    s.endpoint = r.string("endpoint");
    // None of the reads above is checked on its own, so a failed one can surface only through
    // finish. Returning s directly would pass off a half-filled session as a good one.
    return r.finish(std::move(s));
}

CodexResult<RelaySession> RelaySession::fromJsonBytes(const QByteArray& bytes) {
    return decodeJsonBytes<RelaySession>(bytes, QStringLiteral("RelaySession"));
}

// Writes the keys that fromJson reads, so a stored session decodes to an equal one.
QByteArray RelaySession::toJson() const {
    JsonWriter w;
    w.beginObject();
    w.key(QStringLiteral("token"));
    w.string(token);
    w.key(QStringLiteral("email"));
    w.string(email);
    w.key(QStringLiteral("expires"));
    w.integer(expires);
    // Tests presence, not content: an empty device name is still written as "" and stays distinct
    // from no device.
    if (device) {
        w.key(QStringLiteral("device"));
        w.string(*device);
    }
    w.key(QStringLiteral("endpoint"));
    w.string(endpoint);
    w.endObject();
    return w.bytes();
}

CodexResult<RelayEntry> RelayEntry::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    RelayEntry e;
    e.id = r.string("id");
    e.kind = r.string("kind");
    e.at = r.integer("at");
    e.amountMicroCNY = r.integer("amountMicroCNY");
    // Optional, so an entry without token counts still decodes and absent stays distinguishable
    // from 0.
    e.inputTokens = r.optInteger("inputTokens");
    e.outputTokens = r.optInteger("outputTokens");
    e.freeTokens = r.optInteger("freeTokens");
    e.priceVersion = r.optString("priceVersion");
    return r.finish(std::move(e));
}

CodexResult<RelayOrder> RelayOrder::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    RelayOrder o;
    o.id = r.string("id");
    o.state = r.string("state");
    o.created = r.integer("created");
    o.amountMicroCNY = r.integer("amountMicroCNY");
    o.unusedMicroCNY = r.integer("unusedMicroCNY");
    return r.finish(std::move(o));
}

CodexResult<RelayAccount> RelayAccount::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    RelayAccount a;
    a.email = r.string("email");
    a.freeTokens = r.integer("freeTokens");
    a.balanceMicroCNY = r.integer("balanceMicroCNY");
    a.localTest = r.boolean("localTest");
    a.resetsAt = r.optInteger("resetsAt");
    a.ledger = r.optList<RelayEntry>("ledger");
    a.orders = r.optList<RelayOrder>("orders");
    return r.finish(std::move(a));
}

CodexResult<RelayTask> RelayTask::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    RelayTask t;
    t.id = r.string("id");
    t.name = r.string("name");
    t.project = r.string("project");
    t.state = r.string("state");
    t.updated = r.integer("updated");
    return r.finish(std::move(t));
}

QJsonObject RelayTask::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("project"), project);
    o.insert(QStringLiteral("state"), state);
    // Goes in as a 64-bit integer: 9007199254740993 stays exact, where a double would round it to
    // 9007199254740992.
    o.insert(QStringLiteral("updated"), QJsonValue(updated));
    return o;
}

CodexResult<RelayDevice> RelayDevice::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    RelayDevice d;
    d.id = r.string("id");
    d.name = r.string("name");
    d.platform = r.string("platform");
    d.role = r.string("role");
    d.seen = r.integer("seen");
    d.version = r.integer("version");
    d.tasks = r.optList<RelayTask>("tasks");
    // An optional holding false still converts to true in a condition, so callers must test the
    // value as well.
    d.controlReady = r.optBoolean("controlReady");
    return r.finish(std::move(d));
}

CodexResult<RelayOK> RelayOK::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    RelayOK ok;
    // With all four fields optional even {} decodes, so a successful decode alone confirms
    // nothing.
    ok.ok = r.optBoolean("ok");
    ok.sent = r.optBoolean("sent");
    ok.localTest = r.optBoolean("localTest");
    ok.configured = r.optBoolean("configured");
    return r.finish(std::move(ok));
}

CodexResult<RelayPublished> RelayPublished::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    RelayPublished p;
    p.version = r.integer("version");
    return r.finish(std::move(p));
}
