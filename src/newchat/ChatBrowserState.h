#pragma once

// The one store of new sessions: the Codex projects, the sessions listed per project in the island's session
// browser, and per project the new-session draft, the options last read from Codex, a status text, the
// bridge's last creation receipt and the in-flight markers.
//
// Keys: every per-project map and set is keyed by the project id as the bridge reports it; the empty text
// stands for no project.
//
// Drafts live in the user defaults under "projectNewChatDraftsV1" (one JSON object, project id → draft),
// read once at construction and written whole after every change. A stored value that does not decode makes
// the store read-only for the process: no draft is shown, edited or created from, and the stored bytes are
// never replaced.
//
// Creation is create-once: the request, with its request id, is stored as the draft's pending request and
// written to disk before anything is sent; every retry sends exactly that request, so the bridge recognises a
// repeat instead of creating a second session. A receipt counts only when it echoes the request id.
//
// Reads ("--projects", "--browse-chats", "--new-options") are cancellable: a newer read of the same thing
// cancels the older one's bridge process, and only the newest read publishes. A caller that passes its own
// cancellation and cancels it gets nothing published. The creation verbs are never cancelled.
//
// Main thread only; every change emits its own signal and then changed().

#include "codex/CodexBridge.h"
#include "codex/CodexRecords.h"
#include "l10n/Localization.h"
#include "newchat/NewChatRecords.h"
#include "platform/SettingValue.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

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

class ChatBrowserState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ChatProject> projects READ projects NOTIFY projectsChanged)
    Q_PROPERTY(QString projectError READ projectErrorText NOTIFY projectErrorChanged)
    Q_PROPERTY(bool loadingProjects READ loadingProjects NOTIFY loadingProjectsChanged)
    Q_PROPERTY(bool creating READ creating NOTIFY submittingChanged)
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
    ChatBrowserState(Defaults& defaults, CodexBridge bridge, CodexLauncher& launcher,
                     SessionsChanged sessionsChanged = {}, QObject* parent = nullptr);
    ~ChatBrowserState() override;

    // The app's store: the standard defaults, the app's bridge and launcher, the observer's refresh.
    static ChatBrowserState& shared();

    // Projects (the island's project rail).
    const QList<ChatProject>& projects() const { return m_projects; }
    const std::optional<LocalizedText>& projectError() const { return m_projectError; }
    QString projectErrorText() const;
    bool loadingProjects() const { return m_loadingProjects; }

    // Session pages, per project (the island's session browser).
    const QMap<QString, QList<CodexTask>>& projectTasks() const { return m_projectTasks; }
    // An entry means a further page can be asked for.
    const QMap<QString, QString>& cursors() const { return m_cursors; }
    const QSet<QString>& browsing() const { return m_browsing; }
    const QMap<QString, LocalizedText>& browseErrors() const { return m_browseErrors; }
    // The project's page-read failure text, empty without one.
    QString browseErrorText(const QString& projectID) const;
    // The search text of each project's browser; the island's search field writes it.
    const QMap<QString, QString>& queries() const { return m_queries; }
    void setQuery(const QString& projectID, const QString& query);

    // New sessions, per project (the composer).
    const QMap<QString, ChatOptions>& options() const { return m_options; }
    const QMap<QString, NewChatDraft>& drafts() const { return m_drafts; }
    const QMap<QString, LocalizedText>& errors() const { return m_errors; }
    // The project's composer text, empty without one.
    QString errorText(const QString& projectID) const;
    const QMap<QString, NewChatReceipt>& receipts() const { return m_receipts; }
    // An options read of the project is running.
    const QSet<QString>& loading() const { return m_loading; }
    // A creation for the project is in flight (the quit guard and the updater wait while any is).
    const QSet<QString>& submitting() const { return m_submitting; }
    bool creating() const { return !m_submitting.isEmpty(); }
    // False when the stored drafts could not be read; stays false for the process.
    bool storageReadable() const { return m_storageReadable; }

    // The only way a view changes a draft: change is applied to the project's request in place. Refused while
    // the store is unreadable or the draft has a pending request, and (with the project's error saying so)
    // when it would grow the drafts past kMaxDraftsBytes; otherwise stored and written, also when change
    // changed nothing.
    void edit(const QString& projectID, const std::function<void(NewChatRequest&)>& change);
    // An edit that sets the model and keeps the effort one the model supports.
    void selectModel(const ChatModel& model, const QString& projectID);
    // Reads the project's new-session options and fills the draft from them. One read per project at a time.
    QCoro::Task<void> load(QString projectID, CodexCancellation caller = {});

    // Reads the project list; without force nothing starts while a read runs, with force it replaces it.
    QCoro::Task<void> loadProjects(bool force, CodexCancellation caller = {});
    // Reads the first page of the project's sessions for its query (more false), or the page after the last
    // one read (more true).
    QCoro::Task<void> browse(QString projectID, bool more, CodexCancellation caller = {});
    // The project's display name: its listed name, "无项目" for the empty id, else "项目暂不可用".
    QString name(const QString& projectID) const;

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
    void projectsChanged();
    void projectErrorChanged();
    void loadingProjectsChanged();
    void projectTasksChanged();
    void cursorsChanged();
    void browsingChanged();
    void browseErrorsChanged();
    void queriesChanged();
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
    void publish(void (ChatBrowserState::*signal)());
    void setError(const QString& projectID, std::optional<LocalizedText> text);
    void setSubmitting(const QString& projectID, bool submitting);
    void setReceipt(const QString& projectID, const NewChatReceipt& receipt);
    void storeDraft(const QString& projectID, const NewChatDraft& draft);
    void applyPage(const QString& projectID, const ChatPage& page, bool more);

    QCoro::Task<std::optional<CodexTask>> create(QString projectID, NewChatRequest request);
    QCoro::Task<CodexResult<NewChatReceipt>> action(QString verb, QString projectID, NewChatRequest request,
                                                    QByteArray bytes);
    QCoro::Task<bool> openAndWait(QString projectID, NewChatReceipt receipt);
    QCoro::Task<bool> connectionReady(QString threadID);
    CodexTask succeed(const QString& projectID, const NewChatRequest& request, const NewChatReceipt& receipt);

    Defaults& m_defaults;
    CodexBridge m_bridge;
    CodexLauncher& m_launcher;
    SessionsChanged m_sessionsChanged;
    // Cancelled when the store goes: every read still running ends its bridge process.
    CodexCancellation m_lifetime;

    QList<ChatProject> m_projects;
    std::optional<LocalizedText> m_projectError;
    bool m_loadingProjects = false;
    CodexCancellation m_projectsRead;
    QUuid m_projectsReadID;
    QMap<QString, CodexCancellation> m_browseReads;
    QMap<QString, LocalizedText> m_browseErrors;
    QMap<QString, ChatOptions> m_options;
    QMap<QString, QString> m_queries;
    QMap<QString, QList<CodexTask>> m_projectTasks;
    QMap<QString, QString> m_cursors;
    QSet<QString> m_browsing;
    QMap<QString, QUuid> m_browseVersions;
    QMap<QString, NewChatDraft> m_drafts;
    QMap<QString, LocalizedText> m_errors;
    QMap<QString, NewChatReceipt> m_receipts;
    QSet<QString> m_loading;
    QSet<QString> m_submitting;
    bool m_storageReadable = true;
    qsizetype m_draftsBytes = 0; // the drafts as last stored
};
