#pragma once

// The records of new sessions as they cross the bridge ("--projects", "--new-options", "--browse-chats",
// "--create-new", "--verify-new", "--start-new", "--connection") and as the drafts are stored.
//
// Decoding is strict, as for every Codex record (codex/CodexRecords.h): a missing key, a null or a value of
// another type in a required field fails the whole document; optional fields may be missing or null. Nothing
// else is checked here (no UUID test, no non-empty test). Written records keep the declared field order and
// leave absent optional fields out.

#include "codex/CodexJson.h"
#include "codex/CodexRecords.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// A Codex project; identified by id in lists.
struct ChatProject {
    struct Root {
        QString path;

        static CodexResult<Root> fromJson(const QJsonValue& value, const QString& path);
        bool operator==(const Root&) const = default;
    };

    QString id;
    QString name;
    QList<Root> roots;

    static CodexResult<ChatProject> fromJson(const QJsonValue& value,
                                             const QString& path = QStringLiteral("ChatProject"));
    // The reply of "--projects": an array of projects.
    static CodexResult<QList<ChatProject>> listFromJsonBytes(const QByteArray& bytes);
    bool operator==(const ChatProject&) const = default;
};

// A model offered for a new session; identified by model in lists.
struct ChatModel {
    struct Effort {
        QString reasoningEffort;

        static CodexResult<Effort> fromJson(const QJsonValue& value, const QString& path);
        bool operator==(const Effort&) const = default;
    };

    QString model;
    QString displayName;
    QString defaultReasoningEffort;
    QList<Effort> supportedReasoningEfforts;

    static CodexResult<ChatModel> fromJson(const QJsonValue& value,
                                           const QString& path = QStringLiteral("ChatModel"));
    // The supported efforts' texts, in the order given.
    QStringList levels() const;
    bool operator==(const ChatModel&) const = default;
};

// An environment offered for a new session; identified by path in lists.
struct ChatEnvironment {
    QString path;
    QString name;
    QString digest;

    static CodexResult<ChatEnvironment> fromJson(const QJsonValue& value,
                                                 const QString& path = QStringLiteral("ChatEnvironment"));
    bool operator==(const ChatEnvironment&) const = default;
};

// The new-session options of one project (the reply of "--new-options").
struct ChatOptions {
    QList<ChatProject> projects;
    QList<ChatModel> models;
    QString model;
    QString effort;
    QStringList branches;
    QString branch;
    QList<ChatEnvironment> environments;

    static CodexResult<ChatOptions> fromJson(const QJsonValue& value,
                                             const QString& path = QStringLiteral("ChatOptions"));
    static CodexResult<ChatOptions> fromJsonBytes(const QByteArray& bytes);
    // The first offered model with this identifier.
    std::optional<ChatModel> modelNamed(const QString& model) const;
    bool operator==(const ChatOptions&) const = default;
};

// One attempt to create a session with its first message. requestId is its identity: a lower-case UUID text
// kept across every retry of the attempt.
struct NewChatRequest {
    QString requestId;
    QString projectId;
    QString text;
    QString model;
    QString effort;
    bool worktree = false;
    QString branch;
    QString environment;
    QString environmentDigest;

    // A new requestId, every text empty, worktree false.
    static NewChatRequest fresh();
    static CodexResult<NewChatRequest> fromJson(const QJsonValue& value,
                                                const QString& path = QStringLiteral("NewChatRequest"));
    void writeJson(JsonWriter& writer) const;
    // The standard input of the three creation verbs.
    QByteArray toJson() const;
    bool operator==(const NewChatRequest&) const = default;
};

// A fresh random UUID in lower-case canonical text.
QString newChatRequestID();

// The new-session draft of one project: the editable request, and the request frozen for a creation attempt
// whose outcome is not settled.
struct NewChatDraft {
    NewChatRequest request;
    std::optional<NewChatRequest> pending;

    static NewChatDraft fresh();
    static CodexResult<NewChatDraft> fromJson(const QJsonValue& value,
                                              const QString& path = QStringLiteral("NewChatDraft"));
    void writeJson(JsonWriter& writer) const;
    bool operator==(const NewChatDraft&) const = default;
};

// The stored drafts: one JSON object, project id → draft.
namespace NewChatDrafts {
CodexResult<QMap<QString, NewChatDraft>> decode(const QByteArray& bytes);
QByteArray encode(const QMap<QString, NewChatDraft>& drafts);
} // namespace NewChatDrafts

// The bridge's answer to the three creation verbs.
struct NewChatReceipt {
    QString requestId;
    QString threadId;
    QString cwd;
    QString state; // "rejected", "created", "sending", "confirmed", or anything else (unknown)
    std::optional<CodexSendReceipt> delivery;

    static CodexResult<NewChatReceipt> fromJson(const QJsonValue& value,
                                                const QString& path = QStringLiteral("NewChatReceipt"));
    static CodexResult<NewChatReceipt> fromJsonBytes(const QByteArray& bytes);
    bool operator==(const NewChatReceipt&) const = default;
};

// One page of a project's sessions (the reply of "--browse-chats"); no cursor: the last page.
struct ChatPage {
    QList<CodexTask> threads;
    std::optional<QString> cursor;

    static CodexResult<ChatPage> fromJson(const QJsonValue& value,
                                          const QString& path = QStringLiteral("ChatPage"));
    static CodexResult<ChatPage> fromJsonBytes(const QByteArray& bytes);
};

// The reply of "--connection <thread id>".
struct ChatConnection {
    QString id;
    QString state;

    static CodexResult<ChatConnection> fromJson(const QJsonValue& value,
                                                const QString& path = QStringLiteral("ChatConnection"));
    static CodexResult<ChatConnection> fromJsonBytes(const QByteArray& bytes);
};
