#pragma once

// The Codex projects and the sessions listed per project in the island's session browser, with each project's
// search text. Reads ("--projects", "--browse-chats") are cancellable: a newer read of the same thing cancels
// the older one's bridge process, and only the newest read publishes. A caller that passes its own cancellation
// and cancels it gets nothing published. Keys: the project id as the bridge reports it; the empty text stands
// for no project.
//
// Main thread only; every change emits its own signal and then changed().

#include "codex/CodexBridge.h"
#include "codex/CodexRecords.h"
#include "l10n/Localization.h"
#include "newchat/NewChatRecords.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <optional>

class SessionBrowsing : public QObject {
    Q_OBJECT
public:
    explicit SessionBrowsing(CodexBridge bridge, QObject* parent = nullptr);
    ~SessionBrowsing() override;

    const QList<ChatProject>& projects() const { return m_projects; }
    const std::optional<LocalizedText>& projectError() const { return m_projectError; }
    QString projectErrorText() const;
    bool loadingProjects() const { return m_loadingProjects; }

    const QMap<QString, QList<CodexTask>>& projectTasks() const { return m_projectTasks; }
    // An entry means a further page can be asked for.
    const QMap<QString, QString>& cursors() const { return m_cursors; }
    const QSet<QString>& browsing() const { return m_browsing; }
    const QMap<QString, LocalizedText>& browseErrors() const { return m_browseErrors; }
    // The project's page-read failure text, empty without one.
    QString browseErrorText(const QString& projectID) const;
    const QMap<QString, QString>& queries() const { return m_queries; }
    void setQuery(const QString& projectID, const QString& query);

    // Reads the project list; without force nothing starts while a read runs, with force it replaces it.
    QCoro::Task<void> loadProjects(bool force, CodexCancellation caller = {});
    // Reads the first page of the project's sessions for its query (more false), or the page after the last
    // one read (more true).
    QCoro::Task<void> browse(QString projectID, bool more, CodexCancellation caller = {});
    // The project's display name: its listed name, "无项目" for the empty id, else "项目暂不可用".
    QString name(const QString& projectID) const;

signals:
    void projectsChanged();
    void projectErrorChanged();
    void loadingProjectsChanged();
    void projectTasksChanged();
    void cursorsChanged();
    void browsingChanged();
    void browseErrorsChanged();
    void queriesChanged();
    // After any of the above.
    void changed();

private:
    void publish(void (SessionBrowsing::*signal)());
    void applyPage(const QString& projectID, const ChatPage& page, bool more);

    CodexBridge m_bridge;
    // Cancelled when the store goes: every read still running ends its bridge process.
    CodexCancellation m_lifetime;

    QList<ChatProject> m_projects;
    std::optional<LocalizedText> m_projectError;
    bool m_loadingProjects = false;
    CodexCancellation m_projectsRead;
    QUuid m_projectsReadID;
    QMap<QString, CodexCancellation> m_browseReads;
    QMap<QString, LocalizedText> m_browseErrors;
    QMap<QString, QString> m_queries;
    QMap<QString, QList<CodexTask>> m_projectTasks;
    QMap<QString, QString> m_cursors;
    QSet<QString> m_browsing;
    QMap<QString, QUuid> m_browseVersions;
};
