#pragma once

// The one store of new sessions, as the views see it: the browsing of projects and their sessions
// (SessionBrowsing) and the drafts and creations of new sessions (ChatSubmission), under one set of
// signals. Keys: every per-project map and set is keyed by the project id as the bridge reports it; the empty
// text stands for no project.
//
// Main thread only; every change emits its own signal and then changed().

#include "codex/CodexBridge.h"
#include "codex/CodexRecords.h"
#include "l10n/Localization.h"
#include "newchat/ChatSubmission.h"
#include "newchat/NewChatRecords.h"
#include "newchat/SessionBrowsing.h"

#include <QList>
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

class ChatBrowserState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ChatProject> projects READ projects NOTIFY projectsChanged)
    Q_PROPERTY(QString projectError READ projectErrorText NOTIFY projectErrorChanged)
    Q_PROPERTY(bool loadingProjects READ loadingProjects NOTIFY loadingProjectsChanged)
    Q_PROPERTY(bool creating READ creating NOTIFY submittingChanged)
public:
    using SessionsChanged = ChatSubmission::SessionsChanged;

    static constexpr int kConnectionChecks = ChatSubmission::kConnectionChecks;
    static constexpr std::chrono::milliseconds kConnectionPause = ChatSubmission::kConnectionPause;
    static constexpr int kTaskNameGraphemes = ChatSubmission::kTaskNameGraphemes;
    static constexpr qsizetype kMaxDraftsBytes = ChatSubmission::kMaxDraftsBytes;

    // defaults holds the drafts; bridge runs every read and creation; launcher ensures the Codex server a
    // creation needs.
    ChatBrowserState(Defaults& defaults, CodexBridge bridge, CodexLauncher& launcher,
                     SessionsChanged sessionsChanged = {}, QObject* parent = nullptr);

    // The app's store: the standard defaults, the app's bridge and launcher, the observer's refresh.
    static ChatBrowserState& shared();

    SessionBrowsing& sessions() { return *m_sessions; }
    ChatSubmission& submission() { return *m_submission; }

    // Projects (the island's project rail).
    const QList<ChatProject>& projects() const { return m_sessions->projects(); }
    const std::optional<LocalizedText>& projectError() const { return m_sessions->projectError(); }
    QString projectErrorText() const { return m_sessions->projectErrorText(); }
    bool loadingProjects() const { return m_sessions->loadingProjects(); }

    // Session pages, per project (the island's session browser).
    const QMap<QString, QList<CodexTask>>& projectTasks() const { return m_sessions->projectTasks(); }
    const QMap<QString, QString>& cursors() const { return m_sessions->cursors(); }
    const QSet<QString>& browsing() const { return m_sessions->browsing(); }
    const QMap<QString, LocalizedText>& browseErrors() const { return m_sessions->browseErrors(); }
    QString browseErrorText(const QString& projectID) const { return m_sessions->browseErrorText(projectID); }
    // The search text of each project's browser; the island's search field writes it.
    const QMap<QString, QString>& queries() const { return m_sessions->queries(); }
    void setQuery(const QString& projectID, const QString& query) { m_sessions->setQuery(projectID, query); }

    // New sessions, per project (the composer).
    const QMap<QString, ChatOptions>& options() const { return m_submission->options(); }
    const QMap<QString, NewChatDraft>& drafts() const { return m_submission->drafts(); }
    const QMap<QString, LocalizedText>& errors() const { return m_submission->errors(); }
    QString errorText(const QString& projectID) const { return m_submission->errorText(projectID); }
    const QMap<QString, NewChatReceipt>& receipts() const { return m_submission->receipts(); }
    const QSet<QString>& loading() const { return m_submission->loading(); }
    // A creation for the project is in flight (the quit guard and the updater wait while any is).
    const QSet<QString>& submitting() const { return m_submission->submitting(); }
    bool creating() const { return !submitting().isEmpty(); }
    bool storageReadable() const { return m_submission->storageReadable(); }

    void edit(const QString& projectID, const std::function<void(NewChatRequest&)>& change) {
        m_submission->edit(projectID, change);
    }
    bool admitsTextBytes(const QString& projectID, qint64 textBytes) {
        return m_submission->admitsTextBytes(projectID, textBytes);
    }
    void selectModel(const ChatModel& model, const QString& projectID) {
        m_submission->selectModel(model, projectID);
    }
    QCoro::Task<void> load(QString projectID, CodexCancellation caller = {}) {
        return m_submission->load(std::move(projectID), std::move(caller));
    }

    QCoro::Task<void> loadProjects(bool force, CodexCancellation caller = {}) {
        return m_sessions->loadProjects(force, std::move(caller));
    }
    QCoro::Task<void> browse(QString projectID, bool more, CodexCancellation caller = {}) {
        return m_sessions->browse(std::move(projectID), more, std::move(caller));
    }
    QString name(const QString& projectID) const { return m_sessions->name(projectID); }

    QCoro::Task<std::optional<CodexTask>> submit(QString projectID) {
        return m_submission->submit(std::move(projectID));
    }
    void recoverDraft(const QString& projectID) { m_submission->recoverDraft(projectID); }

    static void fill(NewChatRequest& request, const ChatOptions& options) {
        ChatSubmission::fill(request, options);
    }
    static QString taskName(const QString& text) { return ChatSubmission::taskName(text); }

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
    SessionBrowsing* m_sessions;
    ChatSubmission* m_submission;
};
