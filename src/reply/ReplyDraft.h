#pragma once

// The records of the reply store: one draft per Codex thread, the delivery of its last send, and the
// capture a dictation takes of a draft. They are written to the store's file as compact JSON (see
// ReplyDrafts.h for the file); decoding is strict, as for every Codex record.

#include "codex/CodexJson.h"
#include "codex/CodexRecords.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// The last send of a draft: exactly what was handed to the bridge, the draft revision it was built from,
// and the outcome once one is settled.
struct ReplyDelivery {
    CodexSendRequest request;
    QUuid revision;
    std::optional<CodexSendReceipt> receipt;

    // No settled outcome yet: no receipt, or one that is neither "confirmed" nor "rejected". A pending
    // delivery blocks every further send of its draft.
    bool pending() const;

    static CodexResult<ReplyDelivery> fromJson(const QJsonValue& value,
                                               const QString& path = QStringLiteral("ReplyDelivery"));
    void writeJson(JsonWriter& writer) const;
    bool operator==(const ReplyDelivery&) const = default;
};

struct ReplyDraft {
    QString id; // the Codex thread id, equal to the draft's key in the store
    QString text;
    QUuid revision;         // renewed on every change of text or attachments and when the draft is cleared
    bool organized = false; // the text was last set by a polished dictation
    std::optional<ReplyDelivery> delivery;
    std::optional<QList<ReplyAttachment>> attachments; // absent and empty both mean none

    int attachmentCount() const { return attachments ? int(attachments->size()) : 0; }

    static CodexResult<ReplyDraft> fromJson(const QJsonValue& value,
                                            const QString& path = QStringLiteral("ReplyDraft"));
    void writeJson(JsonWriter& writer) const;
    bool operator==(const ReplyDraft&) const = default;
};

// A copy of a draft taken when a dictation starts, and the selection then, in UTF-16 code units of
// draft.text. ReplyDrafts::apply puts the dictated text there only while the stored draft is still this one.
struct ReplyCapture {
    ReplyDraft draft;
    qsizetype location = 0;
    qsizetype length = 0;
};

// A revision or request id as the store writes it: hyphenated, upper case, no braces.
QString replyUuidText(const QUuid& uuid);
