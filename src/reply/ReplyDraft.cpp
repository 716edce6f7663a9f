/*
 * Turns drafts and their deliveries into JSON and back. Both fromJson methods read all the fields
 * first and look for errors afterwards: the reader keeps its own failure, and a malformed UUID
 * goes into a separate fault, so callers get a whole record or one error. The keys written by
 * writeJson have to match those read by fromJson.
 */
#include "reply/ReplyDraft.h"

#include "platform/Uuid.h"

namespace {

// A required UUID text; a text that is not one fails the record.
QUuid uuidField(JsonFieldReader& reader, const char* key, std::optional<CodexError>* fault,
                const QString& path) {
    const QString text = reader.string(key);
    // The reader has already noted a missing or mistyped field; its text must not be reported as a
    // bad UUID on top.
    if (reader.failed())
        return {};
    const std::optional<QUuid> uuid = parseStrictUuid(text);
    // The first fault is kept. The null UUID returned below does not reach a caller, since
    // fromJson returns the fault instead of the record.
    if (!uuid && !*fault)
        *fault = CodexError::decoding(QStringLiteral("%1.%2: not a UUID").arg(path, QLatin1String(key)));
    return uuid.value_or(QUuid());
}

} // namespace

QString replyUuidText(const QUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

bool ReplyDelivery::pending() const {
    return !receipt ||
           (receipt->state != QLatin1String("confirmed") && receipt->state != QLatin1String("rejected"));
}

CodexResult<ReplyDelivery> ReplyDelivery::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader reader(value, path);
    std::optional<CodexError> fault;
    ReplyDelivery delivery;
    delivery.request = reader.record<CodexSendRequest>("request");
    delivery.revision = uuidField(reader, "revision", &fault, path);
    delivery.receipt = reader.optRecord<CodexSendReceipt>("receipt");
    // Checked before fault, so a failure of the reader is the one reported when there are both.
    if (reader.failed())
        return reader.error();
    if (fault)
        return *fault;
    return delivery;
}

void ReplyDelivery::writeJson(JsonWriter& writer) const {
    writer.beginObject();
    writer.key(QStringLiteral("request"));
    request.writeJson(writer);
    writer.key(QStringLiteral("revision"));
    writer.string(replyUuidText(revision));
    if (receipt) {
        writer.key(QStringLiteral("receipt"));
        receipt->writeJson(writer);
    }
    writer.endObject();
}

CodexResult<ReplyDraft> ReplyDraft::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader reader(value, path);
    std::optional<CodexError> fault;
    ReplyDraft draft;
    draft.id = reader.string("id");
    draft.text = reader.string("text");
    draft.revision = uuidField(reader, "revision", &fault, path);
    draft.organized = reader.boolean("organized");
    draft.delivery = reader.optRecord<ReplyDelivery>("delivery");
    draft.attachments = reader.optList<ReplyAttachment>("attachments");
    if (reader.failed())
        return reader.error();
    if (fault)
        return *fault;
    return draft;
}

void ReplyDraft::writeJson(JsonWriter& writer) const {
    writer.beginObject();
    writer.key(QStringLiteral("id"));
    writer.string(id);
    writer.key(QStringLiteral("text"));
    writer.string(text);
    writer.key(QStringLiteral("revision"));
    writer.string(replyUuidText(revision));
    writer.key(QStringLiteral("organized"));
    writer.boolean(organized);
    if (delivery) {
        writer.key(QStringLiteral("delivery"));
        delivery->writeJson(writer);
    }
    // Absent attachments leave out the key, while an empty list is written as an empty array.
    // Reading keeps the two apart, which matters because operator== does not treat them as equal.
    if (attachments) {
        writer.key(QStringLiteral("attachments"));
        writer.beginArray();
        for (const ReplyAttachment& attachment : *attachments)
            attachment.writeJson(writer);
        writer.endArray();
    }
    writer.endObject();
}
