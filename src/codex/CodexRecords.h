#pragma once

// What the bridge reports about Codex and what is sent back through it, as plain values.
//
// Every record decodes strictly: fromJson(value) fails the whole record (and whatever contains it) on a
// missing or mistyped required field, with the field path in the error; optional fields may be missing or
// null and then stay absent. Integers must be integral JSON numbers. Unknown keys are ignored; nothing is
// defaulted, trimmed or range-checked here (callers do that). Records that are written back (toJson) keep
// their declared field order and leave absent optional fields out. Records compare with == only where the
// link needs it (CodexTask, CodexLocalUsage, CodexArtifactChange, CodexQuestion, ReplyAttachment,
// CodexSendRequest, CodexSendReceipt). Times are seconds since 1970-01-01 UTC.

#include "codex/CodexError.h"
#include "codex/CodexJson.h"
#include "codex/CodexStateWord.h"
#include "codex/OctopusMood.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

struct CodexLocalUsage {
    qint64 input_tokens = 0;
    qint64 output_tokens = 0;
    qint64 total_tokens = 0;

    static CodexResult<CodexLocalUsage> fromJson(const QJsonValue& value,
                                                 const QString& path = QStringLiteral("CodexLocalUsage"));
    void writeJson(JsonWriter& writer) const;
    bool operator==(const CodexLocalUsage&) const = default;
};

// One Codex thread as the bridge lists it; identified by id.
struct CodexTask {
    QString id;
    QString name;
    QString cwd;
    CodexStateWord state;
    std::optional<double> eventAt;
    std::optional<QString> parentId; // present for sub-agent threads
    std::optional<QString> model;
    std::optional<CodexLocalUsage> localLastTurnUsage;
    std::optional<QString> revision;
    std::optional<QString> turnId;
    std::optional<QString> progressText;
    std::optional<CodexStateWord> lastState;
    std::optional<QString> syncState;
    std::optional<double> activityAt;
    std::optional<double> startedAt;
    std::optional<double> createdAt;
    std::optional<QString> projectId;
    // Present when the last turn failed (its state then reads "interrupted"): Codex's message, empty when it
    // gave none.
    std::optional<QString> failureReason;

    static CodexResult<CodexTask> fromJson(const QJsonValue& value,
                                           const QString& path = QStringLiteral("CodexTask"));
    static CodexResult<CodexTask> fromJsonBytes(const QByteArray& bytes);
    void writeJson(JsonWriter& writer) const;
    QByteArray toJson() const;
    bool operator==(const CodexTask&) const = default;

    // The mascot's mood for this task, from its parsed state: working (also retrying), waiting, finished,
    // disconnected (interrupted), and idle for any other.
    OctopusMood mood() const;
};

// One quota window.
struct CodexWindow {
    double remainingPercent = 0;
    double durationMinutes = 0;
    double resetsAt = 0;

    static CodexResult<CodexWindow> fromJson(const QJsonValue& value,
                                             const QString& path = QStringLiteral("CodexWindow"));
    // "5 小时", "每周", or the whole minutes (truncated toward zero) and " 分钟"; localised.
    QString label() const;
};

struct CodexBucket {
    std::optional<CodexWindow> compactWindow;
    QList<CodexWindow> windows;

    static CodexResult<CodexBucket> fromJson(const QJsonValue& value,
                                             const QString& path = QStringLiteral("CodexBucket"));
};

// What the Codex desktop app itself shows as unread.
struct CodexDesktopReadState {
    QString scope;
    QSet<QString> unread;

    static CodexResult<CodexDesktopReadState>
    fromJson(const QJsonValue& value, const QString& path = QStringLiteral("CodexDesktopReadState"));
};

// The bridge's answer to a full read (no verb) or to "--tasks".
struct CodexSnapshot {
    double observedAt = 0;
    QList<CodexTask> threads;
    QMap<QString, CodexBucket> limits;
    bool hasMore = false;
    std::optional<double> limitsObservedAt;
    std::optional<CodexDesktopReadState> codexReadState;
    // Codex gives no figures for this login (it refuses to read them): those in limits are the ones it recorded
    // in the rollouts, which move only when a rollout, the login, the configuration or the CLI does.
    bool limitsFromRollouts = false;

    static CodexResult<CodexSnapshot> fromJson(const QJsonValue& value,
                                               const QString& path = QStringLiteral("CodexSnapshot"));
    static CodexResult<CodexSnapshot> fromJsonBytes(const QByteArray& bytes);
};

// One file changed by a turn.
struct CodexArtifactChange {
    QString path;
    QString kind;
    std::optional<qint64> added;
    std::optional<qint64> removed;
    QString diff;
    bool truncated = false;

    static CodexResult<CodexArtifactChange>
    fromJson(const QJsonValue& value, const QString& path = QStringLiteral("CodexArtifactChange"));
    bool operator==(const CodexArtifactChange&) const = default;
};

// One message Codex produced in a turn.
struct CodexAnswer {
    std::optional<QList<CodexArtifactChange>> changes;
    std::optional<QStringList> images;
    QString id;
    QString turnId;
    QString text;
    std::optional<double> completedAt;

    static CodexResult<CodexAnswer> fromJson(const QJsonValue& value,
                                             const QString& path = QStringLiteral("CodexAnswer"));
    bool operator==(const CodexAnswer&) const = default;
};

// A thread's detail (the "detail" of "--thread").
struct CodexDetail {
    std::optional<QString> prompt;
    std::optional<QString> promptKind;
    std::optional<QList<CodexArtifactChange>> changes;
    std::optional<QStringList> images;
    QString id;
    QString name;
    double updatedAt = 0;
    QString latestTurnId;
    QString latestTurnStatus;
    std::optional<CodexAnswer> answer;

    static CodexResult<CodexDetail> fromJson(const QJsonValue& value,
                                             const QString& path = QStringLiteral("CodexDetail"));
    bool operator==(const CodexDetail&) const = default;
};

// A question Codex asks in a running turn; identified by id.
struct CodexQuestion {
    QString id;
    QString text;
    QStringList options;

    static CodexResult<CodexQuestion> fromJson(const QJsonValue& value,
                                               const QString& path = QStringLiteral("CodexQuestion"));
    bool operator==(const CodexQuestion&) const = default;

    // True when id is the JSON text of a three-element array whose first element is the string
    // "request_user_input_async": only such questions can be answered from here.
    bool supportsReply() const;
};

// The live progress of a thread's current turn (the "progress" of "--thread <id> --progress").
struct CodexProgress {
    std::optional<QString> prompt;
    std::optional<QString> promptKind;
    std::optional<QString> failureReason;
    std::optional<CodexStateWord> lastState;
    std::optional<QString> syncState;
    std::optional<QList<CodexQuestion>> questions;
    QString id;
    QString turnId;
    CodexStateWord state;
    double updatedAt = 0;
    QList<CodexAnswer> messages;
    std::optional<CodexAnswer> answer;

    static CodexResult<CodexProgress> fromJson(const QJsonValue& value,
                                               const QString& path = QStringLiteral("CodexProgress"));
    bool operator==(const CodexProgress&) const = default;
};

// A file attached to a reply; identified by path.
struct ReplyAttachment {
    QString name;
    QString path;
    bool isImage = false;
    QString sha256; // lower-case hex of the file's SHA-256, set by whoever attached it

    static CodexResult<ReplyAttachment> fromJson(const QJsonValue& value,
                                                 const QString& path = QStringLiteral("ReplyAttachment"));
    void writeJson(JsonWriter& writer) const;
    bool operator==(const ReplyAttachment&) const = default;
};

// One reply to deliver into a thread: the standard input of "--send" and "--verify-send".
struct CodexSendRequest {
    QString threadId;
    QString requestId;
    QString text;
    std::optional<QString> questionTurnId;
    std::optional<QList<ReplyAttachment>> attachments;

    static CodexResult<CodexSendRequest> fromJson(const QJsonValue& value,
                                                  const QString& path = QStringLiteral("CodexSendRequest"));
    static CodexResult<CodexSendRequest> fromJsonBytes(const QByteArray& bytes);
    void writeJson(JsonWriter& writer) const;
    QByteArray toJson() const;
    bool operator==(const CodexSendRequest&) const = default;

    // SHA-256 (64 lower-case hex digits) of the UTF-8 of text followed, per attachment in order, by
    // NUL path NUL sha256 NUL ("image" or "file"). The bridge's receipt must carry the same digest.
    QString digest() const;
};

// The bridge's answer to "--send" or "--verify-send".
struct CodexSendReceipt {
    QString threadId;
    QString requestId;
    QString sha256;
    QString state; // "confirmed", "rejected" or "unknown" are the ones the task page accepts
    std::optional<QString> turnId;
    std::optional<QString> itemId;
    std::optional<QString> reason;

    static CodexResult<CodexSendReceipt> fromJson(const QJsonValue& value,
                                                  const QString& path = QStringLiteral("CodexSendReceipt"));
    static CodexResult<CodexSendReceipt> fromJsonBytes(const QByteArray& bytes);
    void writeJson(JsonWriter& writer) const;
    QByteArray toJson() const;
    bool operator==(const CodexSendReceipt&) const = default;
};

// CodexChatReadFailure (the bridge's failure record) is declared in CodexError.h, which carries it.
