/*
 * Turns two stored records, the followed topics and the completion reminders, into JSON bytes and
 * back. Encoding leaves absent optional members out and writes sets as sorted arrays. Decoding is
 * all or nothing: a malformed member yields none rather than a partial record, so a caller can
 * tell a damaged record from an empty one. The member names are spelled out separately in each
 * encode and decode pair and must stay the same in both.
 */
#include "codex/CodexStores.h"

#include "codex/CodexJson.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// A QSet has no defined order, so sorting keeps the written array the same for the same set.
QStringList sorted(const QSet<QString>& set) {
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list;
}

void writeStringMap(JsonWriter& out, const QMap<QString, QString>& map) {
    out.beginObject();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        out.key(it.key());
        out.string(it.value());
    }
    out.endObject();
}

// An object whose values must all be strings; none when anything else is found.
std::optional<QMap<QString, QString>> readStringMap(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    QMap<QString, QString> map;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

// Valid JSON whose top level is not an object fails just like a syntax error.
std::optional<QJsonObject> parseObject(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

// Lets reminders be kept in a QSet. Both fields take part, since two turns of one thread are
// different reminders.
size_t qHash(const CodexCompletionReminder& reminder, size_t seed) {
    return qHashMulti(seed, reminder.id, reminder.turnID);
}

QByteArray FollowedTopics::encode() const {
    JsonWriter out;
    out.beginObject();
    out.key(QStringLiteral("baselineAt"));
    out.number(baselineAt);
    out.key(QStringLiteral("tasks"));
    out.beginArray();
    // Tasks keep their list order, unlike the closed ids below, which come from a set and are
    // sorted.
    for (const CodexTask& task : tasks)
        task.writeJson(out);
    out.endArray();
    out.key(QStringLiteral("closed"));
    out.beginArray();
    for (const QString& id : sorted(closed))
        out.string(id);
    out.endArray();
    // Absent and empty stay distinct: an absent map leaves the key out, while an empty one is
    // written as {} and reads back as an empty map.
    if (closedTurns) {
        out.key(QStringLiteral("closedTurns"));
        writeStringMap(out, *closedTurns);
    }
    if (selectedID) {
        out.key(QStringLiteral("selectedID"));
        out.string(*selectedID);
    }
    out.endObject();
    return out.bytes();
}

std::optional<FollowedTopics> FollowedTopics::decode(const QByteArray& bytes) {
    const std::optional<QJsonObject> object = parseObject(bytes);
    if (!object)
        return std::nullopt;
    JsonFieldReader reader(*object, QStringLiteral("codexFollowedTopicsV1"));
    FollowedTopics topics;
    topics.baselineAt = reader.number("baselineAt");
    topics.tasks = reader.list<CodexTask>("tasks");
    topics.closed = reader.stringSet("closed");
    // One check covers the three reads above; their values must not be used before it.
    if (reader.failed())
        return std::nullopt;
    const QJsonValue closedTurns = object->value(QStringLiteral("closedTurns"));
    // A missing or null member leaves the optional absent, but one of the wrong type fails the
    // whole record, so damage is not mistaken for absence.
    if (!closedTurns.isUndefined() && !closedTurns.isNull()) {
        topics.closedTurns = readStringMap(closedTurns);
        if (!topics.closedTurns)
            return std::nullopt;
    }
    const QJsonValue selected = object->value(QStringLiteral("selectedID"));
    if (!selected.isUndefined() && !selected.isNull()) {
        // toString() gives an empty string for a value that is no string, so the type has to be
        // tested first.
        if (!selected.isString())
            return std::nullopt;
        topics.selectedID = selected.toString();
    }
    return topics;
}

QByteArray CompletionReminders::encode() const {
    JsonWriter out;
    out.beginObject();
    out.key(QStringLiteral("baselineAt"));
    out.number(baselineAt);
    out.key(QStringLiteral("handled"));
    out.beginObject();
    // Each thread id maps to its sorted turns: thread a with turns t2 and t1 is written as
    // "a":["t1","t2"].
    for (auto it = handled.cbegin(); it != handled.cend(); ++it) {
        out.key(it.key());
        out.beginArray();
        for (const QString& turn : sorted(it.value()))
            out.string(turn);
        out.endArray();
    }
    out.endObject();
    if (codexReadScope) {
        out.key(QStringLiteral("codexReadScope"));
        out.string(*codexReadScope);
    }
    if (codexReadTurns) {
        out.key(QStringLiteral("codexReadTurns"));
        writeStringMap(out, *codexReadTurns);
    }
    out.endObject();
    return out.bytes();
}

std::optional<CompletionReminders> CompletionReminders::decode(const QByteArray& bytes) {
    const std::optional<QJsonObject> object = parseObject(bytes);
    if (!object)
        return std::nullopt;
    JsonFieldReader reader(*object, QStringLiteral("codexCompletionRemindersV1"));
    CompletionReminders record;
    record.baselineAt = reader.number("baselineAt");
    record.codexReadScope = reader.optString("codexReadScope");
    if (reader.failed())
        return std::nullopt;
    const QJsonValue handled = object->value(QStringLiteral("handled"));
    // Unlike the read turns below, this member is required: {} is valid and means nothing was
    // handled, but a missing one fails the record, which CodexReminders::load then keeps as
    // stored.
    if (!handled.isObject())
        return std::nullopt;
    const QJsonObject handledObject = handled.toObject();
    for (auto it = handledObject.begin(); it != handledObject.end(); ++it) {
        if (!it.value().isArray())
            return std::nullopt;
        // Repeated turns in the array collapse into one, and an empty array keeps the thread with
        // no turns.
        QSet<QString> turns;
        for (const QJsonValue& turn : it.value().toArray()) {
            if (!turn.isString())
                return std::nullopt;
            turns.insert(turn.toString());
        }
        record.handled.insert(it.key(), turns);
    }
    const QJsonValue readTurns = object->value(QStringLiteral("codexReadTurns"));
    if (!readTurns.isUndefined() && !readTurns.isNull()) {
        record.codexReadTurns = readStringMap(readTurns);
        if (!record.codexReadTurns)
            return std::nullopt;
    }
    return record;
}
