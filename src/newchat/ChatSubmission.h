#pragma once

// New sessions, per project: the new-session draft, the options last read from Codex, a status text, the
// bridge's last creation receipt and the in-flight markers, and the creation itself.
//
// Drafts live in the user defaults under "projectNewChatDraftsV1" (one JSON object, project id → draft),
// read once at construction and written whole after every change. A stored value that does not decode makes
// the store read-only for the process: no draft is shown, edited or created from, and the stored bytes are
// never replaced.
//
// Creation is create-once: the request, with its request id, is stored as the draft's pending request and
// written to disk before anything is sent; every retry sends exactly that request, so the bridge recognises a
// repeat instead of creating a second session. A receipt counts only when it echoes the request id. The
// options read ("--new-options") is cancellable; the creation verbs are never cancelled.
//
// Main thread only; every change emits its own signal and then changed().

#include "codex/CodexBridge.h"
#include "codex/CodexRecords.h"
#include "l10n/Localization.h"
#include "newchat/NewChatRecords.h"
#include "platform/SettingValue.h"
#include "platform/codex/CodexVerbs.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class CodexLauncher;
class Defaults;

namespace Setting {
// The new-session drafts: UTF-8 JSON as byte data.
inline const SettingData projectNewChatDrafts{"projectNewChatDraftsV1"};
} // namespace Setting

class ChatSubmission : public QObject {
    Q_OBJECT
public:
    // Runs after a confirmed creation so the new session shows up (the app: the observer's full refresh).
    using SessionsChanged = std::function<void()>;

    // The connection wait after "created": at most this many checks, a pause after each failed one.
    static constexpr int kConnectionChecks = 12;
    static constexpr std::chrono::milliseconds kConnectionPause{400};
    // The name of a task made by a creation: this many user-perceived characters of the first message.
    static constexpr int kTaskNameGraphemes = 80;
    // Every project's draft together, as stored (before base64); an edit that grows them past it is refused.
    // A creation's pending copy may double it, which the defaults still take as one value.
    static constexpr qsizetype kMaxDraftsBytes = 1024 * 1024;

    // defaults holds the drafts; bridge runs every read and creation; launcher ensures the Codex server a
    // creation needs.
    ChatSubmission(Defaults& defaults, CodexBridge bridge, CodexLauncher& launcher,
                   SessionsChanged sessionsChanged = {}, QObject* parent = nullptr);
    ~ChatSubmission() override;

    const QMap<QString, ChatOptions>& options() const { return m_options; }
    const QMap<QString, NewChatDraft>& drafts() const { return m_drafts; }
    const QMap<QString, LocalizedText>& errors() const { return m_errors; }
    // The project's composer text, empty without one.
    QString errorText(const QString& projectID) const;
    const QMap<QString, NewChatReceipt>& receipts() const { return m_receipts; }
    // An options read of the project is running.
    const QSet<QString>& loading() const { return m_loading; }
    // A creation for the project is in flight.
    const QSet<QString>& submitting() const { return m_submitting; }
    // False when the stored drafts could not be read; stays false for the process.
    bool storageReadable() const { return m_storageReadable; }

    // The only way a view changes a draft: change is applied to the project's request in place. Refused while
    // the store is unreadable or the draft has a pending request, and (with the project's error saying so)
    // when it would grow the drafts past kMaxDraftsBytes; otherwise stored and written, also when change
    // changed nothing.
    void edit(const QString& projectID, const std::function<void(NewChatRequest&)>& change);
    // Whether a first message of textBytes UTF-8 bytes may be stored: false (the project's error saying so) when
    // edit would certainly refuse it for its size. The editor asks before it takes a paste.
    bool admitsTextBytes(const QString& projectID, qint64 textBytes);
    // An edit that sets the model and keeps the effort one the model supports.
    void selectModel(const ChatModel& model, const QString& projectID);
    // Reads the project's new-session options and fills the draft from them. One read per project at a time.
    QCoro::Task<void> load(QString projectID, CodexCancellation caller = {});

    // Creates the project's session from its draft, at most once: the new session's task on success, nothing
    // otherwise (errorText(projectID) then says why, except for the silent refusals: an unreadable store, a
    // creation already running, no draft, a blank first message).
    QCoro::Task<std::optional<CodexTask>> submit(QString projectID);
    // Takes an unconfirmed pending request back into the editable draft under a new request id; nothing while
    // a creation runs or without a pending request.
    void recoverDraft(const QString& projectID);

    // The fill rule: what a successful options read changes in a request.
    static void fill(NewChatRequest& request, const ChatOptions& options);
    // The first kTaskNameGraphemes user-perceived characters of text.
    static QString taskName(const QString& text);

signals:
    void optionsChanged();
    void draftsChanged();
    void errorsChanged();
    void receiptsChanged();
    void loadingChanged();
    void submittingChanged();
    // After any of the above.
    void changed();

private:
    void readDrafts();
    void persist();
    // Stores these encoded drafts (those of m_drafts).
    void persist(const QByteArray& encoded);
    void publish(void (ChatSubmission::*signal)());
    void setError(const QString& projectID, std::optional<LocalizedText> text);
    void setSubmitting(const QString& projectID, bool submitting);
    void setReceipt(const QString& projectID, const NewChatReceipt& receipt);
    void storeDraft(const QString& projectID, const NewChatDraft& draft);

    QCoro::Task<std::optional<CodexTask>> create(QString projectID, NewChatRequest request);
    // verb: one of the creation verbs of the table (a row of it lives as long as the program).
    QCoro::Task<CodexResult<NewChatReceipt>> action(const CodexVerbs::Verb& verb, QString projectID,
                                                    NewChatRequest request, QByteArray bytes);
    QCoro::Task<bool> openAndWait(QString projectID, NewChatReceipt receipt);
    QCoro::Task<bool> connectionReady(QString threadID);
    CodexTask succeed(const QString& projectID, const NewChatRequest& request, const NewChatReceipt& receipt);

    Defaults& m_defaults;
    CodexBridge m_bridge;
    CodexLauncher& m_launcher;
    SessionsChanged m_sessionsChanged;
    // Cancelled when the store goes: every read still running ends its bridge process.
    CodexCancellation m_lifetime;

    QMap<QString, ChatOptions> m_options;
    QMap<QString, NewChatDraft> m_drafts;
    QMap<QString, LocalizedText> m_errors;
    QMap<QString, NewChatReceipt> m_receipts;
    QSet<QString> m_loading;
    QSet<QString> m_submitting;
    bool m_storageReadable = true;
    qsizetype m_draftsBytes = 0; // the drafts as last stored
};
