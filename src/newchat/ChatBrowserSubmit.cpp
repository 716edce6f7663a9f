#include "newchat/ChatBrowserState.h"

#include "l10n/Graphemes.h"
#include "newchat/LinkedCancellation.h"
#include "platform/Clock.h"
#include "platform/CodexLauncher.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <QPointer>
#include <QUrl>

#include <QCoroTimer>

namespace {

const QString kRejected = QStringLiteral("rejected");
const QString kCreated = QStringLiteral("created");
const QString kSending = QStringLiteral("sending");
const QString kConfirmed = QStringLiteral("confirmed");

// Whatever failed, the request and its last receipt stay: the next press checks the same creation.
LocalizedText unsettledText() {
    return tx("操作结果暂未确认，草稿和请求已保留。再次点击会先核对同一次创建。");
}

// A pause on a timer that is not coalesced with others.
} // namespace

QString ChatBrowserState::taskName(const QString& text) {
    return firstGraphemes(text, kTaskNameGraphemes);
}

QCoro::Task<std::optional<CodexTask>> ChatBrowserState::submit(QString projectID) {
    if (!m_storageReadable || m_submitting.contains(projectID) || !m_drafts.contains(projectID))
        co_return std::nullopt;
    NewChatDraft draft = m_drafts.value(projectID);
    // A retry sends the stored pending request again, unchanged, so the bridge knows it by its request id.
    const NewChatRequest request = draft.pending.value_or(draft.request);
    if (request.text.trimmed().isEmpty())
        co_return std::nullopt;
    draft.pending = request;
    storeDraft(projectID, draft);
    persist();
    // Marked before the write: a second press while the request is being written must not start another
    // attempt.
    setSubmitting(projectID, true);
    QPointer<ChatBrowserState> self(this);
    const bool written = co_await m_defaults.saveNow();
    if (!self)
        co_return std::nullopt;
    if (!written) {
        // Nothing goes to the bridge that is not on disk first.
        setError(projectID, tx("草稿尚未保存，未开始创建。请稍后重试。"));
        setSubmitting(projectID, false);
        co_return std::nullopt;
    }
    setError(projectID, std::nullopt);
    const std::optional<CodexTask> task = co_await create(projectID, request);
    if (!self)
        co_return std::nullopt;
    setSubmitting(projectID, false);
    co_return task;
}

QCoro::Task<std::optional<CodexTask>> ChatBrowserState::create(QString projectID, NewChatRequest request) {
    const QByteArray bytes = request.toJson();
    QPointer<ChatBrowserState> self(this);
    // On Linux the Codex CLI's shared server stands in for the Codex app: sessions are created in it. When it
    // cannot be started the bridge refuses the creation and that outcome is shown.
    const bool served = co_await m_launcher.ensureServer();
    if (!served)
        qCWarning(lcCodex) << "The Codex server is not running; the creation goes to the bridge anyway";
    if (!self)
        co_return std::nullopt;
    const CodexResult<NewChatReceipt> created =
        co_await action(QStringLiteral("--create-new"), projectID, request, bytes);
    if (!self)
        co_return std::nullopt;
    if (!created) {
        qCInfo(lcCodex).noquote() << "creation unsettled:" << codexErrorKindName(created.error().kind)
                                  << created.error().description;
        setError(projectID, unsettledText());
        co_return std::nullopt;
    }
    NewChatReceipt last = *created;
    if (last.state == kRejected) {
        NewChatDraft draft = m_drafts.value(projectID);
        draft.pending.reset();
        draft.request.requestId = newChatRequestID();
        storeDraft(projectID, draft);
        persist();
        setError(projectID, tx("尚未创建会话。项目、模型或环境配置已变化，请检查设置后再试。"));
        co_return std::nullopt;
    }
    if (last.state == kCreated || last.state == kSending) {
        if (last.state == kCreated) {
            const bool ready = co_await openAndWait(projectID, last);
            if (!self || !ready)
                co_return std::nullopt;
        }
        const QString verb =
            last.state == kCreated ? QStringLiteral("--start-new") : QStringLiteral("--verify-new");
        const CodexResult<NewChatReceipt> next = co_await action(verb, projectID, request, bytes);
        if (!self)
            co_return std::nullopt;
        if (!next) {
            qCInfo(lcCodex).noquote()
                << verb << "unsettled:" << codexErrorKindName(next.error().kind) << next.error().description;
            setError(projectID, unsettledText());
            co_return std::nullopt;
        }
        last = *next;
    }
    if (last.state == kConfirmed)
        co_return succeed(projectID, request, last);
    setError(projectID, last.state == kCreated
                            ? tx("会话已创建，首条消息尚未发送。可继续尝试。")
                            : tx("创建或发送结果待确认。草稿已保留，再次点击只会核对，不会重复发送。"));
    co_return std::nullopt;
}

QCoro::Task<CodexResult<NewChatReceipt>> ChatBrowserState::action(QString verb, QString projectID,
                                                                  NewChatRequest request, QByteArray bytes) {
    const QStringList arguments(verb);
    QPointer<ChatBrowserState> self(this);
    // Not cancellable: a creation handed to the bridge runs to its end and its receipt is kept.
    const CodexResult<QByteArray> out = co_await m_bridge.run(arguments, bytes, false);
    if (!out)
        co_return out.error();
    CodexResult<NewChatReceipt> receipt = NewChatReceipt::fromJsonBytes(*out);
    if (!receipt)
        co_return receipt.error();
    if (receipt->requestId != request.requestId)
        co_return CodexError::make(CodexError::Kind::FileReadCorruptFile,
                                   QStringLiteral("the receipt of %1 names another request").arg(verb));
    if (self)
        setReceipt(projectID, *receipt);
    co_return receipt;
}

QCoro::Task<bool> ChatBrowserState::openAndWait(QString projectID, NewChatReceipt receipt) {
    const QUrl link(QStringLiteral("codex://threads/") + receipt.threadId, QUrl::StrictMode);
    if (!isStrictUuid(receipt.threadId) || !link.isValid()) {
        setError(projectID, unsettledText());
        co_return false;
    }
    QPointer<ChatBrowserState> self(this);
    // Opening the session in the background: on Linux the session lives in the shared Codex server, so only
    // the server is ensured; no terminal comes up.
    const bool opened = co_await m_launcher.ensureServer();
    if (!self)
        co_return false;
    if (!opened) {
        setError(projectID, unsettledText());
        co_return false;
    }
    for (int failed = 0;;) {
        const bool ready = co_await connectionReady(receipt.threadId);
        if (!self)
            co_return false;
        if (ready)
            co_return true;
        co_await QCoro::sleepFor(kConnectionPause);
        if (!self)
            co_return false;
        if (++failed == kConnectionChecks) {
            setError(projectID, tx("会话已创建，正在等待 Codex 打开。草稿保留，稍后可继续。"));
            co_return false;
        }
    }
}

QCoro::Task<bool> ChatBrowserState::connectionReady(QString threadID) {
    QStringList arguments;
    arguments << QStringLiteral("--connection") << threadID;
    const LinkedCancellation cancellation{m_lifetime};
    const CodexResult<QByteArray> out =
        co_await m_bridge.run(arguments, std::nullopt, true, cancellation.token());
    if (!out)
        co_return false;
    const CodexResult<ChatConnection> connection = ChatConnection::fromJsonBytes(*out);
    co_return connection && connection->id == threadID && connection->state == QLatin1String("ready");
}

CodexTask ChatBrowserState::succeed(const QString& projectID, const NewChatRequest& request,
                                    const NewChatReceipt& receipt) {
    // The draft keeps its settings for the next session; only the message and the identity are new.
    NewChatRequest next = m_drafts.value(projectID).request;
    next.text.clear();
    next.requestId = newChatRequestID();
    storeDraft(projectID, NewChatDraft{next, std::nullopt});
    persist();
    if (m_sessionsChanged)
        m_sessionsChanged();
    CodexTask task;
    task.id = receipt.threadId;
    task.name = taskName(request.text);
    task.cwd = receipt.cwd;
    task.state = QStringLiteral("working");
    task.eventAt = Clock::shared().now();
    task.createdAt = Clock::shared().now();
    task.model = request.model;
    if (!projectID.isEmpty())
        task.projectId = projectID;
    return task;
}

void ChatBrowserState::recoverDraft(const QString& projectID) {
    if (m_submitting.contains(projectID))
        return;
    const auto it = m_drafts.constFind(projectID);
    if (it == m_drafts.constEnd() || !it->pending)
        return;
    NewChatRequest request = *it->pending;
    request.requestId = newChatRequestID();
    storeDraft(projectID, NewChatDraft{request, std::nullopt});
    if (m_receipts.remove(projectID) > 0)
        publish(&ChatBrowserState::receiptsChanged);
    setError(projectID, std::nullopt);
    persist();
}
