/*
 * Keeps the project list and the sessions listed per project, both filled by bridge reads that run
 * as coroutines. A read cancels the older one it replaces, takes a fresh UUID as its ticket,
 * raises a busy marker, awaits the bridge and decodes the reply. After the await it publishes only
 * if its ticket is still current, so a late reply changes nothing. Project reads share one ticket,
 * session reads have one per project, and applyPage() merges each accepted page and moves the
 * cursor.
 */
#include "newchat/SessionBrowsing.h"

#include "newchat/LinkedCancellation.h"
#include "platform/Log.h"
#include "platform/codex/CodexRequest.h"

#include <QPointer>

namespace {

// The failure record's own text, else the read's fixed text.
LocalizedText readFailureText(const CodexError& error, const LocalizedText& fallback) {
    if (error.chatReadFailure)
        return LocalizedText::fromRaw(error.chatReadFailure->errorDescription());
    return fallback;
}

// Builds the request body, for example {"projectId":"p1","query":"fix","cursor":"c2"}. A first
// page leaves the cursor key out rather than sending it empty.
QByteArray pageQuery(const QString& projectID, const QString& query, const std::optional<QString>& cursor) {
    JsonWriter w;
    w.beginObject();
    w.key(QStringLiteral("projectId"));
    w.string(projectID);
    w.key(QStringLiteral("query"));
    w.string(query);
    if (cursor) {
        w.key(QStringLiteral("cursor"));
        w.string(*cursor);
    }
    w.endObject();
    return w.bytes();
}

} // namespace

SessionBrowsing::SessionBrowsing(CodexBridge bridge, QObject* parent)
    : QObject(parent), m_bridge(std::move(bridge)), m_lifetime(CodexCancelToken::create()),
      m_projectsReadID(QUuid::createUuid()) {
}

SessionBrowsing::~SessionBrowsing() {
    m_lifetime->cancel();
}

void SessionBrowsing::publish(void (SessionBrowsing::*signal)()) {
    emit(this->*signal)();
    emit changed();
}

QString SessionBrowsing::projectErrorText() const {
    return m_projectError ? m_projectError->displayString() : QString();
}

QString SessionBrowsing::browseErrorText(const QString& projectID) const {
    const auto it = m_browseErrors.constFind(projectID);
    return it == m_browseErrors.constEnd() ? QString() : it->displayString();
}

void SessionBrowsing::setQuery(const QString& projectID, const QString& query) {
    // An unset query reads as empty, so contains() is needed for a first empty text to be stored
    // and announced. No read starts here; the text is used by the next browse().
    if (m_queries.contains(projectID) && m_queries.value(projectID) == query)
        return;
    m_queries.insert(projectID, query);
    publish(&SessionBrowsing::queriesChanged);
}

QCoro::Task<void> SessionBrowsing::loadProjects(bool force, CodexCancellation caller) {
    if (!force && m_loadingProjects)
        co_return;
    if (m_projectsRead)
        m_projectsRead->cancel();
    // The ticket changes before the await, so an older read that resumes later finds another ID
    // and leaves results and markers alone.
    const QUuid readID = QUuid::createUuid();
    m_projectsReadID = readID;
    CodexResult<QList<ChatProject>> read = CodexError::cancelled();
    {
        const LinkedCancellation cancellation{caller, m_lifetime};
        m_projectsRead = cancellation.token();
        // A forced read that replaces a running one finds the marker set and does not announce it
        // again.
        if (!m_loadingProjects) {
            m_loadingProjects = true;
            publish(&SessionBrowsing::loadingProjectsChanged);
        }
        QPointer<SessionBrowsing> self(this);
        const CodexResult<QByteArray> out = co_await m_bridge.run(CodexRequest(CodexVerbs::kProjects),
                                                                  std::nullopt, true, cancellation.token());
        // The object may be destroyed during the await, so no member may be touched before this
        // check.
        if (!self)
            co_return;
        read = out ? ChatProject::listFromJsonBytes(*out) : CodexResult<QList<ChatProject>>(out.error());
    }
    const bool newest = m_projectsReadID == readID;
    // A caller that cancelled gets neither list nor error, but the markers are still cleared
    // below; otherwise the next unforced call would return at once.
    if (newest && !(caller && caller->isCancelled())) {
        if (read) {
            m_projects = *read;
            publish(&SessionBrowsing::projectsChanged);
            if (m_projectError) {
                m_projectError.reset();
                publish(&SessionBrowsing::projectErrorChanged);
            }
        } else {
            qCInfo(lcCodex).noquote()
                << "projects not read:" << codexErrorKindName(read.error().kind) << read.error().description;
            // The projects read earlier stay in place beside the error.
            m_projectError = readFailureText(read.error(), tx("项目暂时读取失败，请重试。"));
            publish(&SessionBrowsing::projectErrorChanged);
        }
    }
    // A superseded read leaves the markers to the newer one.
    if (newest) {
        m_projectsRead.reset();
        m_loadingProjects = false;
        publish(&SessionBrowsing::loadingProjectsChanged);
    }
}

QCoro::Task<void> SessionBrowsing::browse(QString projectID, bool more, CodexCancellation caller) {
    // A further page needs the cursor of the page before and must not overlap a running read of
    // the project; a first page replaces that read instead.
    if (more && (m_browsing.contains(projectID) || !m_cursors.contains(projectID)))
        co_return;
    if (const CodexCancellation older = m_browseReads.value(projectID))
        older->cancel();
    const QUuid version = QUuid::createUuid();
    m_browseVersions.insert(projectID, version);
    if (!m_browsing.contains(projectID)) {
        m_browsing.insert(projectID);
        publish(&SessionBrowsing::browsingChanged);
    }
    // Query text and cursor are taken before the await, so a setQuery() during the read does not
    // affect it.
    const QByteArray query =
        pageQuery(projectID, m_queries.value(projectID),
                  more ? std::optional<QString>(m_cursors.value(projectID)) : std::nullopt);
    CodexResult<ChatPage> read = CodexError::cancelled();
    {
        const LinkedCancellation cancellation{caller, m_lifetime};
        m_browseReads.insert(projectID, cancellation.token());
        QPointer<SessionBrowsing> self(this);
        const CodexResult<QByteArray> out =
            co_await m_bridge.run(CodexRequest(CodexVerbs::kBrowseChats), query, true, cancellation.token());
        if (!self)
            co_return;
        read = out ? ChatPage::fromJsonBytes(*out) : CodexResult<ChatPage>(out.error());
    }
    // Versions are kept per project, so browsing one project does not supersede a read of another.
    const bool newest = m_browseVersions.value(projectID) == version;
    if (newest && !(caller && caller->isCancelled())) {
        if (read) {
            applyPage(projectID, *read, more);
        } else {
            qCInfo(lcCodex).noquote()
                << "sessions not read:" << codexErrorKindName(read.error().kind) << read.error().description;
            // The listed sessions and the cursor survive a failure, so the same page can be asked
            // for again.
            m_browseErrors.insert(projectID,
                                  readFailureText(read.error(), tx("项目会话暂时读取失败，请重试。")));
            publish(&SessionBrowsing::browseErrorsChanged);
        }
    }
    if (newest) {
        m_browseReads.remove(projectID);
        m_browsing.remove(projectID);
        publish(&SessionBrowsing::browsingChanged);
    }
}

void SessionBrowsing::applyPage(const QString& projectID, const ChatPage& page, bool more) {
    QList<CodexTask> list = more ? m_projectTasks.value(projectID) : QList<CodexTask>();
    QSet<QString> listed;
    for (const CodexTask& task : list)
        listed.insert(task.id);
    // The first of a thread wins: a thread listed before keeps its place and its content.
    for (const CodexTask& task : page.threads) {
        // With a and b listed, a page of b and c gives a, b, c. Ids repeated within one page are
        // dropped too.
        if (listed.contains(task.id))
            continue;
        listed.insert(task.id);
        list.append(task);
    }
    m_projectTasks.insert(projectID, list);
    publish(&SessionBrowsing::projectTasksChanged);
    // A page without a cursor is the last: with the entry gone, browse() for more returns at once.
    if (page.cursor)
        m_cursors.insert(projectID, *page.cursor);
    else
        m_cursors.remove(projectID);
    publish(&SessionBrowsing::cursorsChanged);
    if (m_browseErrors.remove(projectID) > 0)
        publish(&SessionBrowsing::browseErrorsChanged);
}

QString SessionBrowsing::name(const QString& projectID) const {
    for (const ChatProject& project : m_projects) {
        if (project.id == projectID)
            return project.name;
    }
    return projectID.isEmpty() ? tx("无项目").displayString() : tx("项目暂不可用").displayString();
}
