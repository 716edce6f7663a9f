/*
 * Carries a new session from an edited draft to a confirmed Codex task. Drafts live in m_drafts
 * and are written to the settings as one encoded value; load() reads a project's options and fills
 * gaps in its draft. submit() freezes the request as pending, saves it, then runs create(), which
 * follows the bridge's receipts and ends in succeed() once one is confirmed. The request id ties
 * retries to one attempt, so pending is dropped only on rejection, success or recoverDraft().
 * Coroutines that use members after an await first check a QPointer, since the store may be gone.
 */
#include "newchat/ChatSubmission.h"

#include "l10n/Graphemes.h"
#include "newchat/LinkedCancellation.h"
#include "platform/Clock.h"
#include "platform/CodexLauncher.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/Uuid.h"
#include "platform/codex/CodexRequest.h"

#include <QPointer>
#include <QUrl>

#include <QCoroTimer>

namespace {

// The receipt states create() branches on; a receipt in another state is reported as still to be
// confirmed.
const QString kRejected = QStringLiteral("rejected");
const QString kCreated = QStringLiteral("created");
const QString kSending = QStringLiteral("sending");
const QString kConfirmed = QStringLiteral("confirmed");

// Whatever failed, the request and its last receipt stay: the next press checks the same creation.
LocalizedText unsettledText() {
    return tx("操作结果暂未确认，草稿和请求已保留。再次点击会先核对同一次创建。");
}

// edit() compares the shown error with this text to know its own message again, so both must come
// from here.
LocalizedText tooLongText() {
    return tx("草稿过长，这次修改未保存。");
}

} // namespace

// Drafts are read without emitting signals, as nothing can be connected yet; views take the first
// state from drafts().
ChatSubmission::ChatSubmission(Defaults& defaults, CodexBridge bridge, CodexLauncher& launcher,
                               SessionsChanged sessionsChanged, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_bridge(std::move(bridge)), m_launcher(launcher),
      m_sessionsChanged(std::move(sessionsChanged)), m_lifetime(CodexCancelToken::create()) {
    readDrafts();
}

ChatSubmission::~ChatSubmission() {
    // Ends the reads linked to this token, those of load() and connectionReady(). Creation steps
    // are run without a token and are not stopped here.
    m_lifetime->cancel();
}

void ChatSubmission::readDrafts() {
    // Absent, or stored as another kind of value: nothing to keep; the next accepted edit writes the key.
    const std::optional<QByteArray> stored = Setting::projectNewChatDrafts.value(m_defaults);
    if (!stored)
        return;
    CodexResult<QMap<QString, NewChatDraft>> decoded = NewChatDrafts::decode(*stored);
    // From here on edit() and submit() return early, so m_drafts stays empty and persist() is not
    // reached.
    if (!decoded) {
        // Never written over: the next launch reads the same bytes again.
        m_storageReadable = false;
        qCWarning(lcCodex).noquote() << "new-session drafts unreadable, kept as they are:"
                                     << decoded.error().description;
        return;
    }
    m_drafts = std::move(decoded).value();
    // The stored size is the baseline edit() compares with when the drafts are already over the
    // limit.
    m_draftsBytes = stored->size();
}

void ChatSubmission::persist() {
    persist(NewChatDrafts::encode(m_drafts));
}

// The size recorded is that of the drafts in memory, whether or not the settings file accepts
// them. The caller must have put the same drafts into m_drafts.
void ChatSubmission::persist(const QByteArray& encoded) {
    m_draftsBytes = encoded.size();
    if (!Setting::projectNewChatDrafts.set(encoded, m_defaults))
        qCWarning(lcCodex) << "new-session drafts refused by the settings file";
}

// Directly connected slots run inside these emits and may read the store, so the member has to be
// updated before this is called.
void ChatSubmission::publish(void (ChatSubmission::*signal)()) {
    emit(this->*signal)();
    emit changed();
}

QString ChatSubmission::errorText(const QString& projectID) const {
    const auto it = m_errors.constFind(projectID);
    return it == m_errors.constEnd() ? QString() : it->displayString();
}

// No text clears the error. Setting the same text again, or clearing an absent one, emits nothing,
// so views are not redrawn for no change.
void ChatSubmission::setError(const QString& projectID, std::optional<LocalizedText> text) {
    if (text) {
        if (m_errors.contains(projectID) && m_errors.value(projectID) == *text)
            return;
        m_errors.insert(projectID, *text);
    } else if (m_errors.remove(projectID) == 0) {
        return;
    }
    publish(&ChatSubmission::errorsChanged);
}

void ChatSubmission::setSubmitting(const QString& projectID, bool submitting) {
    if (submitting == m_submitting.contains(projectID))
        return;
    if (submitting)
        m_submitting.insert(projectID);
    else
        m_submitting.remove(projectID);
    publish(&ChatSubmission::submittingChanged);
}

void ChatSubmission::setReceipt(const QString& projectID, const NewChatReceipt& receipt) {
    m_receipts.insert(projectID, receipt);
    publish(&ChatSubmission::receiptsChanged);
}

// Changes memory only; callers follow it with persist() to reach the settings.
void ChatSubmission::storeDraft(const QString& projectID, const NewChatDraft& draft) {
    m_drafts.insert(projectID, draft);
    publish(&ChatSubmission::draftsChanged);
}

// Works on a copy, so a refused edit leaves m_drafts and the settings as they were. A project
// without a draft starts from a fresh one.
void ChatSubmission::edit(const QString& projectID, const std::function<void(NewChatRequest&)>& change) {
    if (!m_storageReadable)
        return;
    NewChatDraft draft = m_drafts.contains(projectID) ? m_drafts.value(projectID) : NewChatDraft::fresh();
    // Frozen while its creation attempt is unsettled; only submit and recoverDraft release it.
    if (draft.pending)
        return;
    // Set before the callback runs, so a fresh draft already carries its project when the callback
    // sees it.
    draft.request.projectId = projectID;
    change(draft.request);
    QMap<QString, NewChatDraft> next = m_drafts;
    next.insert(projectID, draft);
    const QByteArray encoded = NewChatDrafts::encode(next);
    // The limit covers the drafts of all projects together. An edit is refused only if the result
    // is over the limit and also larger than what is stored: with 50 bytes too many stored, an
    // edit leaving 30 too many passes and one leaving 60 too many is refused. Without the second
    // test an oversized draft could not be shortened step by step.
    if (encoded.size() > kMaxDraftsBytes && encoded.size() > m_draftsBytes) {
        // The stored draft stays; the composer shows it again with the reason.
        setError(projectID, tooLongText());
        publish(&ChatSubmission::draftsChanged);
        return;
    }
    // Removes only the length message; an error from load() or from a creation is not answered by
    // an edit and stays.
    if (m_errors.contains(projectID) && m_errors.value(projectID) == tooLongText())
        setError(projectID, std::nullopt);
    storeDraft(projectID, draft);
    persist(encoded);
}

// An early check of a text's size alone, with the limit itself still admitted. It stores nothing,
// and edit() still measures the full encoding, which also holds the other drafts.
bool ChatSubmission::admitsTextBytes(const QString& projectID, qint64 textBytes) {
    if (textBytes <= kMaxDraftsBytes)
        return true;
    setError(projectID, tooLongText());
    return false;
}

// Keeps the chosen effort if the new model offers it and otherwise takes that model's default.
// Going through edit() means a pending request is not altered.
void ChatSubmission::selectModel(const ChatModel& model, const QString& projectID) {
    edit(projectID, [&model](NewChatRequest& request) {
        request.model = model.model;
        if (!model.levels().contains(request.effort))
            request.effort = model.defaultReasoningEffort;
    });
}

// Fills gaps only, so running it again after a reload keeps the user's model and branch. Model and
// effort are taken as a pair when the model is empty; the effort is then checked against the
// model's levels, which also replaces an effort that has since been withdrawn.
void ChatSubmission::fill(NewChatRequest& request, const ChatOptions& options) {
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

// A second call for a project already loading returns at once and does not wait for the first. The
// arguments are taken by value because the coroutine outlives the caller's expression.
QCoro::Task<void> ChatSubmission::load(QString projectID, CodexCancellation caller) {
    if (m_loading.contains(projectID))
        co_return;
    m_loading.insert(projectID);
    publish(&ChatSubmission::loadingChanged);

    const CodexRequest options(CodexVerbs::kNewOptions,
                               projectID.isEmpty() ? QStringLiteral("__none__") : projectID);
    // A placeholder that the block below replaces before it is read.
    CodexResult<ChatOptions> read = CodexError::cancelled();
    {
        // Either the caller's token or the store's own ends the read. The block keeps the link
        // alive for just as long as the bridge runs.
        const LinkedCancellation cancellation{caller, m_lifetime};
        QPointer<ChatSubmission> self(this);
        const CodexResult<QByteArray> out =
            co_await m_bridge.run(options, std::nullopt, true, cancellation.token());
        if (!self)
            co_return;
        read = out ? ChatOptions::fromJsonBytes(*out) : CodexResult<ChatOptions>(out.error());
    }
    // A read its caller cancelled changes neither options nor errors; only the loading mark is
    // taken back at the end.
    const bool cancelled = caller && caller->isCancelled();
    // While a request is pending, the shown error may describe that unsettled attempt, so
    // reloading the options must not replace or clear it.
    const bool pending = m_drafts.contains(projectID) && m_drafts.value(projectID).pending;
    if (!cancelled && read) {
        m_options.insert(projectID, *read);
        publish(&ChatSubmission::optionsChanged);
        const ChatOptions options = *read;
        // Creates the draft if the project has none. With a pending request or unreadable storage,
        // edit() returns without touching anything.
        edit(projectID, [&options](NewChatRequest& request) { fill(request, options); });
        if (!m_storageReadable)
            setError(projectID, tx("草稿记录无法读取，原记录已保留。暂不能创建会话。"));
        else if (!pending)
            setError(projectID, std::nullopt);
    } else if (!cancelled) {
        qCInfo(lcCodex).noquote() << "new-session options not read:" << codexErrorKindName(read.error().kind)
                                  << read.error().description;
        // Old options are dropped after a failed read, so the composer does not go on offering
        // settings that could not be confirmed.
        if (m_options.remove(projectID) > 0)
            publish(&ChatSubmission::optionsChanged);
        if (!pending) {
            const CodexError& error = read.error();
            // A specific reason from the bridge wins over the general sentence. Both parts are
            // rendered here and joined as finished text, in the language of this moment.
            const QString base = error.chatReadFailure
                                     ? error.chatReadFailure->errorDescription()
                                     : tx("暂时无法读取 Codex 的项目或模型设置。").displayString();
            setError(projectID, LocalizedText::fromRaw(base + tx("草稿已保留。").displayString()));
        }
    }
    m_loading.remove(projectID);
    publish(&ChatSubmission::loadingChanged);
}

QString ChatSubmission::taskName(const QString& text) {
    return firstGraphemes(text, kTaskNameGraphemes);
}

// Returns a task only for a confirmed creation. The entry checks refuse silently; later failures
// leave their reason in errors().
QCoro::Task<std::optional<CodexTask>> ChatSubmission::submit(QString projectID) {
    if (!m_storageReadable || m_submitting.contains(projectID) || !m_drafts.contains(projectID))
        co_return std::nullopt;
    NewChatDraft draft = m_drafts.value(projectID);
    // A retry sends the stored pending request again, unchanged, so the bridge knows it by its request id.
    const NewChatRequest request = draft.pending.value_or(draft.request);
    if (request.text.trimmed().isEmpty())
        co_return std::nullopt;
    // From here edit() refuses changes, so the draft cannot drift from what was sent. The request
    // is stored with its id before the bridge sees it: if the first press used id A and its answer
    // was lost, the next press sends A again and not a second creation.
    draft.pending = request;
    storeDraft(projectID, draft);
    persist();
    // Marked before the write: a second press while the request is being written must not start another
    // attempt.
    setSubmitting(projectID, true);
    // The store can be destroyed during an await; members may be touched afterwards only if this
    // pointer is still set.
    QPointer<ChatSubmission> self(this);
    const bool written = co_await m_defaults.saveNow();
    if (!self)
        co_return std::nullopt;
    if (!written) {
        // Nothing goes to the bridge that is not on disk first.
        setError(projectID, tx("草稿尚未保存，未开始创建。请稍后重试。"));
        // The request stays pending, so the next press tries the same id again.
        setSubmitting(projectID, false);
        co_return std::nullopt;
    }
    setError(projectID, std::nullopt);
    const std::optional<CodexTask> task = co_await create(projectID, request);
    if (!self)
        co_return std::nullopt;
    // Cleared only when create() has returned, so the mark covers the wait for the connection and
    // the second bridge call as well.
    setSubmitting(projectID, false);
    co_return task;
}

// Follows one attempt through its receipts. The usual path is created, wait for the connection,
// kStartNew, confirmed. A receipt of sending goes to kVerifyNew, and one already confirmed, as on
// a retry, goes straight to succeed().
QCoro::Task<std::optional<CodexTask>> ChatSubmission::create(QString projectID, NewChatRequest request) {
    // Serialised once, so the creation and the step after it hand the bridge the same bytes.
    const QByteArray bytes = request.toJson();
    QPointer<ChatSubmission> self(this);
    // On Linux the Codex CLI's shared server stands in for the Codex app: sessions are created in it. When it
    // cannot be started the bridge refuses the creation and that outcome is shown.
    const bool served = co_await m_launcher.ensureServer();
    if (!served)
        qCWarning(lcCodex) << "The Codex server is not running; the creation goes to the bridge anyway";
    if (!self)
        co_return std::nullopt;
    const CodexResult<NewChatReceipt> created =
        co_await action(CodexVerbs::kCreateNew, projectID, request, bytes);
    if (!self)
        co_return std::nullopt;
    if (!created) {
        qCInfo(lcCodex).noquote() << "creation unsettled:" << codexErrorKindName(created.error().kind)
                                  << created.error().description;
        setError(projectID, unsettledText());
        co_return std::nullopt;
    }
    NewChatReceipt last = *created;
    // A rejection settles the attempt with nothing created. The draft is released for editing with
    // its text kept, and gets a new id so that the next press counts as a new creation.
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
        // The first message is sent only once the session answers as ready. If it does not,
        // openAndWait() has set the error already and the request stays pending for the next
        // press.
        if (last.state == kCreated) {
            const bool ready = co_await openAndWait(projectID, last);
            if (!self || !ready)
                co_return std::nullopt;
        }
        // In the sending state the message may already be out, so it is only verified; starting
        // again could send it twice.
        const CodexVerbs::Verb& verb =
            last.state == kCreated ? CodexVerbs::kStartNew : CodexVerbs::kVerifyNew;
        const CodexResult<NewChatReceipt> next = co_await action(verb, projectID, request, bytes);
        if (!self)
            co_return std::nullopt;
        if (!next) {
            qCInfo(lcCodex).noquote() << verb.name << "unsettled:" << codexErrorKindName(next.error().kind)
                                      << next.error().description;
            setError(projectID, unsettledText());
            co_return std::nullopt;
        }
        last = *next;
    }
    if (last.state == kConfirmed)
        co_return succeed(projectID, request, last);
    // Both outcomes keep the request pending. Still created after the second step means the
    // message has not gone out; another state leaves the result open.
    setError(projectID, last.state == kCreated
                            ? tx("会话已创建，首条消息尚未发送。可继续尝试。")
                            : tx("创建或发送结果待确认。草稿已保留，再次点击只会核对，不会重复发送。"));
    co_return std::nullopt;
}

// Runs one creation step and records its receipt, whatever its state. The request serves only to
// check the id; bytes is what the bridge receives, so the two must belong together.
QCoro::Task<CodexResult<NewChatReceipt>> ChatSubmission::action(const CodexVerbs::Verb& verb,
                                                                QString projectID, NewChatRequest request,
                                                                QByteArray bytes) {
    QPointer<ChatSubmission> self(this);
    // Not cancellable: a creation handed to the bridge runs to its end and its receipt is kept.
    const CodexResult<QByteArray> out = co_await m_bridge.run(CodexRequest(verb), bytes, false);
    if (!out)
        co_return out.error();
    CodexResult<NewChatReceipt> receipt = NewChatReceipt::fromJsonBytes(*out);
    if (!receipt)
        co_return receipt.error();
    // Checked before the receipt is stored, so an answer to another request is neither shown nor
    // acted on.
    if (receipt->requestId != request.requestId)
        co_return CodexError::make(CodexError::Kind::FileReadCorruptFile,
                                   QStringLiteral("the receipt of %1 names another request").arg(verb.name));
    if (self)
        setReceipt(projectID, *receipt);
    co_return receipt;
}

QCoro::Task<bool> ChatSubmission::openAndWait(QString projectID, NewChatReceipt receipt) {
    const QUrl link(QStringLiteral("codex://threads/") + receipt.threadId, QUrl::StrictMode);
    // The id must be a strict UUID that also forms a valid link before it is used to ask for the
    // connection.
    if (!isStrictUuid(receipt.threadId) || !link.isValid()) {
        setError(projectID, unsettledText());
        co_return false;
    }
    QPointer<ChatSubmission> self(this);
    // Opening the session in the background: on Linux the session lives in the shared Codex server, so only
    // the server is ensured; no terminal comes up.
    const bool opened = co_await m_launcher.ensureServer();
    if (!self)
        co_return false;
    if (!opened) {
        setError(projectID, unsettledText());
        co_return false;
    }
    // Each round checks, pauses, then counts the failure. With a limit of 3 that makes three
    // checks and three pauses before the error is set.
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

// A failed run, an unreadable answer, another thread's id and a state other than ready all count
// as not ready yet; the caller's loop decides when to give up.
QCoro::Task<bool> ChatSubmission::connectionReady(QString threadID) {
    const LinkedCancellation cancellation{m_lifetime};
    const CodexResult<QByteArray> out = co_await m_bridge.run(CodexRequest(CodexVerbs::kConnection, threadID),
                                                              std::nullopt, true, cancellation.token());
    if (!out)
        co_return false;
    const CodexResult<ChatConnection> connection = ChatConnection::fromJsonBytes(*out);
    co_return connection && connection->id == threadID && connection->state == QLatin1String("ready");
}

CodexTask ChatSubmission::succeed(const QString& projectID, const NewChatRequest& request,
                                  const NewChatReceipt& receipt) {
    // The draft keeps its settings for the next session; only the message and the identity are new.
    NewChatRequest next = m_drafts.value(projectID).request;
    next.text.clear();
    next.requestId = newChatRequestID();
    // Storing no pending request opens the draft for editing again. This and the write come before
    // the callback, so a listener already finds the new draft.
    storeDraft(projectID, NewChatDraft{next, std::nullopt});
    persist();
    if (m_sessionsChanged)
        m_sessionsChanged();
    // Built from the receipt and the sent request, so the caller has a task without waiting for a
    // refresh. The name comes from the sent request because the draft's text is empty by now.
    CodexTask task;
    task.id = receipt.threadId;
    task.name = taskName(request.text);
    task.cwd = receipt.cwd;
    task.state = CodexTaskState::Working;
    task.eventAt = Clock::shared().now();
    task.createdAt = Clock::shared().now();
    task.model = request.model;
    // An empty key means no project, so the field is left unset.
    if (!projectID.isEmpty())
        task.projectId = projectID;
    return task;
}

// Gives up the unsettled attempt but keeps its content. With a new id the next press starts a
// separate creation and no longer checks the earlier one, so this is refused while a submission is
// running.
void ChatSubmission::recoverDraft(const QString& projectID) {
    if (m_submitting.contains(projectID))
        return;
    const auto it = m_drafts.constFind(projectID);
    if (it == m_drafts.constEnd() || !it->pending)
        return;
    // Copied before storeDraft(), whose insert into m_drafts may invalidate the iterator.
    NewChatRequest request = *it->pending;
    request.requestId = newChatRequestID();
    storeDraft(projectID, NewChatDraft{request, std::nullopt});
    // The old receipt belongs to the abandoned id and would describe the wrong attempt.
    if (m_receipts.remove(projectID) > 0)
        publish(&ChatSubmission::receiptsChanged);
    setError(projectID, std::nullopt);
    persist();
}
