#include "newchat/ChatBrowserState.h"

#include "codex/CodexObserver.h"
#include "newchat/LinkedCancellation.h"
#include "platform/CodexLauncher.h"
#include "platform/Defaults.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

LocalizedText tooLongText() {
    return tx("草稿过长，这次修改未保存。");
}

} // namespace

ChatBrowserState::ChatBrowserState(Defaults& defaults, CodexBridge bridge, CodexLauncher& launcher,
                                   SessionsChanged sessionsChanged, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_bridge(std::move(bridge)), m_launcher(launcher),
      m_sessionsChanged(std::move(sessionsChanged)), m_lifetime(CodexCancelToken::create()),
      m_projectsReadID(QUuid::createUuid()) {
    readDrafts();
}

ChatBrowserState::~ChatBrowserState() {
    m_lifetime->cancel();
}

ChatBrowserState& ChatBrowserState::shared() {
    static ChatBrowserState* instance = new ChatBrowserState(
        Defaults::standard(), CodexBridge{}, CodexLauncher::shared(),
        [] { CodexObserver::shared().refresh(); }, QCoreApplication::instance());
    return *instance;
}

void ChatBrowserState::readDrafts() {
    // Absent, or stored as another kind of value: nothing to keep; the next accepted edit writes the key.
    const std::optional<QByteArray> stored = Setting::projectNewChatDrafts.value(m_defaults);
    if (!stored)
        return;
    CodexResult<QMap<QString, NewChatDraft>> decoded = NewChatDrafts::decode(*stored);
    if (!decoded) {
        // Never written over: the next launch reads the same bytes again.
        m_storageReadable = false;
        qCWarning(lcCodex).noquote() << "new-session drafts unreadable, kept as they are:"
                                     << decoded.error().description;
        return;
    }
    m_drafts = std::move(decoded).value();
    m_draftsBytes = stored->size();
}

void ChatBrowserState::persist() {
    persist(NewChatDrafts::encode(m_drafts));
}

void ChatBrowserState::persist(const QByteArray& encoded) {
    m_draftsBytes = encoded.size();
    if (!Setting::projectNewChatDrafts.set(encoded, m_defaults))
        qCWarning(lcCodex) << "new-session drafts refused by the settings file";
}

void ChatBrowserState::publish(void (ChatBrowserState::*signal)()) {
    emit(this->*signal)();
    emit changed();
}

QString ChatBrowserState::projectErrorText() const {
    return m_projectError ? m_projectError->displayString() : QString();
}

QString ChatBrowserState::browseErrorText(const QString& projectID) const {
    const auto it = m_browseErrors.constFind(projectID);
    return it == m_browseErrors.constEnd() ? QString() : it->displayString();
}

QString ChatBrowserState::errorText(const QString& projectID) const {
    const auto it = m_errors.constFind(projectID);
    return it == m_errors.constEnd() ? QString() : it->displayString();
}

void ChatBrowserState::setQuery(const QString& projectID, const QString& query) {
    if (m_queries.contains(projectID) && m_queries.value(projectID) == query)
        return;
    m_queries.insert(projectID, query);
    publish(&ChatBrowserState::queriesChanged);
}

void ChatBrowserState::setError(const QString& projectID, std::optional<LocalizedText> text) {
    if (text) {
        if (m_errors.contains(projectID) && m_errors.value(projectID) == *text)
            return;
        m_errors.insert(projectID, *text);
    } else if (m_errors.remove(projectID) == 0) {
        return;
    }
    publish(&ChatBrowserState::errorsChanged);
}

void ChatBrowserState::setSubmitting(const QString& projectID, bool submitting) {
    if (submitting == m_submitting.contains(projectID))
        return;
    if (submitting)
        m_submitting.insert(projectID);
    else
        m_submitting.remove(projectID);
    publish(&ChatBrowserState::submittingChanged);
}

void ChatBrowserState::setReceipt(const QString& projectID, const NewChatReceipt& receipt) {
    m_receipts.insert(projectID, receipt);
    publish(&ChatBrowserState::receiptsChanged);
}

void ChatBrowserState::storeDraft(const QString& projectID, const NewChatDraft& draft) {
    m_drafts.insert(projectID, draft);
    publish(&ChatBrowserState::draftsChanged);
}

void ChatBrowserState::edit(const QString& projectID, const std::function<void(NewChatRequest&)>& change) {
    if (!m_storageReadable)
        return;
    NewChatDraft draft = m_drafts.contains(projectID) ? m_drafts.value(projectID) : NewChatDraft::fresh();
    // Frozen while its creation attempt is unsettled; only submit and recoverDraft release it.
    if (draft.pending)
        return;
    draft.request.projectId = projectID;
    change(draft.request);
    QMap<QString, NewChatDraft> next = m_drafts;
    next.insert(projectID, draft);
    const QByteArray encoded = NewChatDrafts::encode(next);
    if (encoded.size() > kMaxDraftsBytes && encoded.size() > m_draftsBytes) {
        // The stored draft stays; the composer shows it again with the reason.
        setError(projectID, tooLongText());
        publish(&ChatBrowserState::draftsChanged);
        return;
    }
    if (m_errors.contains(projectID) && m_errors.value(projectID) == tooLongText())
        setError(projectID, std::nullopt);
    storeDraft(projectID, draft);
    persist(encoded);
}

void ChatBrowserState::selectModel(const ChatModel& model, const QString& projectID) {
    edit(projectID, [&model](NewChatRequest& request) {
        request.model = model.model;
        if (!model.levels().contains(request.effort))
            request.effort = model.defaultReasoningEffort;
    });
}

void ChatBrowserState::fill(NewChatRequest& request, const ChatOptions& options) {
    if (request.model.isEmpty()) {
        request.model = options.model;
        request.effort = options.effort;
    }
    // A model the options do not offer keeps its effort: the composer asks for another model instead.
    if (const std::optional<ChatModel> model = options.modelNamed(request.model)) {
        if (!model->levels().contains(request.effort))
            request.effort = model->defaultReasoningEffort;
    }
    if (request.branch.isEmpty())
        request.branch = options.branch;
}

QCoro::Task<void> ChatBrowserState::load(QString projectID, CodexCancellation caller) {
    if (m_loading.contains(projectID))
        co_return;
    m_loading.insert(projectID);
    publish(&ChatBrowserState::loadingChanged);

    QStringList arguments;
    arguments << QStringLiteral("--new-options")
              << (projectID.isEmpty() ? QStringLiteral("__none__") : projectID);
    CodexResult<ChatOptions> read = CodexError::cancelled();
    {
        const LinkedCancellation cancellation{caller, m_lifetime};
        QPointer<ChatBrowserState> self(this);
        const CodexResult<QByteArray> out =
            co_await m_bridge.run(arguments, std::nullopt, true, cancellation.token());
        if (!self)
            co_return;
        read = out ? ChatOptions::fromJsonBytes(*out) : CodexResult<ChatOptions>(out.error());
    }
    const bool cancelled = caller && caller->isCancelled();
    const bool pending = m_drafts.contains(projectID) && m_drafts.value(projectID).pending;
    if (!cancelled && read) {
        m_options.insert(projectID, *read);
        publish(&ChatBrowserState::optionsChanged);
        const ChatOptions options = *read;
        edit(projectID, [&options](NewChatRequest& request) { fill(request, options); });
        if (!m_storageReadable)
            setError(projectID, tx("草稿记录无法读取，原记录已保留。暂不能创建会话。"));
        else if (!pending)
            setError(projectID, std::nullopt);
    } else if (!cancelled) {
        qCInfo(lcCodex).noquote() << "new-session options not read:" << codexErrorKindName(read.error().kind)
                                  << read.error().description;
        if (m_options.remove(projectID) > 0)
            publish(&ChatBrowserState::optionsChanged);
        if (!pending) {
            const CodexError& error = read.error();
            const QString base = error.chatReadFailure
                                     ? error.chatReadFailure->errorDescription()
                                     : tx("暂时无法读取 Codex 的项目或模型设置。").displayString();
            setError(projectID, LocalizedText::fromRaw(base + tx("草稿已保留。").displayString()));
        }
    }
    m_loading.remove(projectID);
    publish(&ChatBrowserState::loadingChanged);
}
