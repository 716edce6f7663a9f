/*
 * Brings the form's widgets in line with the store and carries out the recovery row's actions. A
 * render pass takes the draft, the offered options and the pending state once and hands them to
 * the model row, the configuration and the recovery row, so these parts agree with each other. The
 * receipt check that shows the Codex button is made again when it is pressed. Taking a draft back
 * changes the store only after the user has confirmed it in a dialog that does not block.
 */
#include "newchat/CodexNewChatComposer.h"

#include "l10n/Localization.h"
#include "newchat/ChatBrowserState.h"
#include "newchat/NewChatViews.h"
#include "newchat/ReasoningSettings.h"
#include "platform/CodexLauncher.h"
#include "platform/Log.h"
#include "platform/Uuid.h"
#include "ui/SettingsViews.h"
#include "ui/TaskNavigationButton.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QUrl>

namespace {

// A text button's label; an icon button only takes the text as its accessible name.
void setButtonText(QAbstractButton* button, const QString& text) {
    button->setText(text);
    button->setAccessibleName(text);
    // A TaskNavigationButton carries its words in a content label, which must be set as well; an
    // IconLabel in that place is left alone, so the text does not replace the icon.
    auto* navigation = qobject_cast<TaskNavigationButton*>(button);
    auto* label = navigation ? qobject_cast<QLabel*>(navigation->content()) : nullptr;
    if (label && !qobject_cast<IconLabel*>(label))
        label->setText(text);
}

// Shows entries (text, value) and selects value (-1 when no entry stands for it). Unchanged entries are left
// alone, so a store change elsewhere does not close a picker the user has open.
void fillPicker(QComboBox* picker, const QList<std::pair<QString, QString>>& entries, const QString& value) {
    // Refilling and selecting would emit index changes that look like the user's choice; they stay
    // blocked until the function returns.
    const QSignalBlocker quiet(picker);
    bool same = picker->count() == entries.size();
    for (int i = 0; same && i < picker->count(); ++i)
        same = picker->itemText(i) == entries.at(i).first &&
               picker->itemData(i).toString() == entries.at(i).second;
    // Text, value and order all count, so a change of language alone also refills the picker.
    if (!same) {
        picker->clear();
        for (const auto& [text, data] : entries)
            picker->addItem(text, data);
    }
    // Adding to an empty picker selects its first entry by itself, so the index is corrected after
    // a refill too. A value without an entry gives -1, which leaves the picker blank instead of
    // showing a choice the draft does not hold.
    const int index = picker->findData(value);
    if (picker->currentIndex() != index)
        picker->setCurrentIndex(index);
}

// The session to check in Codex: the last receipt's thread, when it is one.
std::optional<NewChatReceipt> checkableReceipt(const ChatBrowserState& chats, const QString& projectID) {
    const auto it = chats.receipts().constFind(projectID);
    if (it == chats.receipts().constEnd() || !isStrictUuid(it->threadId))
        return std::nullopt;
    // The address is only tested for strict validity here; opening goes through the launcher with
    // the bare thread id.
    if (!QUrl(QStringLiteral("codex://threads/") + it->threadId, QUrl::StrictMode).isValid())
        return std::nullopt;
    return *it;
}

// The id and directory are taken by value because the coroutine can outlive the caller's receipt;
// the launcher is held by pointer and must live until the open has finished. A failure is only
// logged.
QCoro::Task<void> runOpen(CodexLauncher* launcher, QString threadID, std::optional<QString> cwd) {
    const bool opened = co_await launcher->openThread(threadID, cwd);
    if (!opened)
        qCWarning(lcCodex) << "The new session could not be opened in a terminal";
}

} // namespace

void CodexNewChatComposer::render() {
    if (!m_chats)
        return;
    // Setting the editor's text or the worktree box emits change signals without a blocker. The
    // flag is up for the whole pass so that handlers can tell these from the user's edits; an
    // early return added below must lower it again.
    m_rendering = true;
    const NewChatRequest request = draft();
    const std::optional<ChatOptions> offered = options();
    const bool isPending = pending();
    const bool loading = m_chats->loading().contains(m_projectID);
    const bool submitting = m_chats->submitting().contains(m_projectID);

    setButtonText(m_back, tx("返回项目会话").displayString());
    setButtonText(m_close, tx("收起").displayString());
    if (auto* title = findChild<QLabel*>(QStringLiteral("title")))
        title->setText(tx("新建会话").displayString());
    m_projectName->setText(m_chats->name(m_projectID));
    // Replacing the text drops the undo history and the caret position, so it is done only when
    // the store holds something else, such as another draft. Ordinary typing leaves both texts
    // equal.
    if (m_editor->toPlainText() != request.text) {
        m_editor->setPlainText(request.text);
        m_editor->moveCursor(QTextCursor::End);
    }
    m_editor->setAccessibleName(tx("新会话第一条消息").displayString());
    // While a request is pending its content is fixed: the editor, the model row and the
    // configuration are all disabled.
    m_editor->setEnabled(!isPending);

    renderModelRow(request, offered, isPending);
    m_unavailable->setText(tx("原模型当前不可用，请重新选择。").displayString());
    // Before the options are read model() is also empty, but that says nothing about the draft's
    // model, so the notice waits for them.
    m_unavailable->setVisible(offered && !model());
    renderConfiguration(request, offered, isPending);
    m_error->setText(m_chats->errorText(m_projectID));
    m_error->setVisible(m_chats->errors().contains(m_projectID));
    renderRecovery(isPending);

    m_loadingIndicator->setVisible(loading);
    setButtonText(m_reload, tx("重新读取").displayString());
    m_reload->setVisible(!loading && !offered);
    m_submittingIndicator->setVisible(submitting);
    m_primary->setText(isPending ? tx("继续并核对").displayString() : tx("创建并开始").displayString());
    m_primary->setEnabled(canStart());
    m_rendering = false;
}

void CodexNewChatComposer::renderModelRow(const NewChatRequest& request,
                                          const std::optional<ChatOptions>& offered, bool isPending) {
    const std::optional<ChatModel> chosen = model();
    // With A and B offered and a draft that names C, the picker lists C, A, B and selects C. Once
    // the draft names A, only A and B remain. An empty model name selects the placeholder, whose
    // value is empty too.
    QList<std::pair<QString, QString>> models;
    // A model that is not offered (or not read yet) still shows what the draft holds.
    if (!chosen)
        models.append(
            {request.model.isEmpty() ? tx("读取模型…").displayString() : request.model, request.model});
    if (offered) {
        for (const ChatModel& m : offered->models)
            models.append({m.displayName, m.model});
    }
    fillPicker(m_modelPicker, models, request.model);
    // The levels belong to the chosen model. Without one the effort picker is empty, though the
    // draft keeps its effort.
    QList<std::pair<QString, QString>> efforts;
    if (chosen) {
        for (const QString& level : chosen->levels())
            efforts.append({ReasoningSettings::title(level), level});
    }
    fillPicker(m_effortPicker, efforts, request.effort);
    m_modelPicker->setAccessibleName(tx("模型").displayString());
    m_effortPicker->setAccessibleName(tx("思考强度").displayString());
    m_modelRow->setEnabled(!isPending && !m_chats->loading().contains(m_projectID));
}

void CodexNewChatComposer::renderConfiguration(const NewChatRequest& request,
                                               const std::optional<ChatOptions>& offered, bool isPending) {
    m_configuration->headerButton()->setText(tx("此计算机").displayString());
    m_configuration->setEnabled(!isPending);
    // The field decides on each render, so opening the disclosure without changing the field would
    // be undone by the next pass.
    m_configuration->setExpanded(m_configurationExpanded);
    m_worktree->setText(tx("新建 worktree").displayString());
    m_worktree->setChecked(request.worktree);
    // A new worktree needs a project and at least one branch to start from. The box shows the
    // draft's choice even while it is disabled, and the branch row follows that choice.
    m_worktree->setEnabled(!m_projectID.isEmpty() && offered && !offered->branches.isEmpty());
    m_branchRow->setVisible(request.worktree);
    if (auto* label = m_branchRow->findChild<QLabel*>())
        label->setText(tx("起始分支").displayString());
    QList<std::pair<QString, QString>> branches;
    if (offered) {
        for (const QString& branch : offered->branches)
            branches.append({branch, branch});
    }
    fillPicker(m_branchPicker, branches, request.branch);
    m_branchPicker->setAccessibleName(tx("起始分支").displayString());
    if (auto* label = m_environmentPicker->parentWidget()->findChild<QLabel*>())
        label->setText(tx("环境").displayString());
    // The empty path stands for a draft without an environment. This entry exists before the
    // options arrive, so such a draft shows a selection from the start.
    QList<std::pair<QString, QString>> environments{{tx("无").displayString(), QString()}};
    if (offered) {
        for (const ChatEnvironment& environment : offered->environments)
            environments.append({environment.name, environment.path});
    }
    fillPicker(m_environmentPicker, environments, request.environment);
    m_environmentPicker->setAccessibleName(tx("环境").displayString());
}

void CodexNewChatComposer::renderRecovery(bool isPending) {
    // Recovery is offered only after a pending request has stopped with an error, not while it is
    // still being submitted.
    m_recoveryRow->setVisible(isPending && !m_chats->submitting().contains(m_projectID) &&
                              m_chats->errors().contains(m_projectID));
    // Checking also needs a receipt with a usable thread id; copying and taking back the draft do
    // not.
    m_checkInCodex->setVisible(checkableReceipt(*m_chats, m_projectID).has_value());
    setButtonText(m_checkInCodex, tx("在 Codex 核对").displayString());
    setButtonText(m_copyDraft, tx("复制草稿").displayString());
    setButtonText(m_recover, tx("取回草稿").displayString());
}

void CodexNewChatComposer::openInCodex() {
    if (!m_chats)
        return;
    // Read again at the click, since the store may have changed after the last render. The open is
    // not awaited, and an empty directory is passed on as none.
    const std::optional<NewChatReceipt> receipt = checkableReceipt(*m_chats, m_projectID);
    if (!receipt)
        return;
    // Like opening a task: the session comes up in the user's terminal, in front.
    (void)runOpen(&m_launcher, receipt->threadId,
                  receipt->cwd.isEmpty() ? std::nullopt : std::optional<QString>(receipt->cwd));
}

void CodexNewChatComposer::copyDraft() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(draft().text);
}

void CodexNewChatComposer::askRecovery() {
    // The pointer clears itself when the closed dialog is deleted, so one question is open at a
    // time and it can be asked again later.
    if (m_dialog)
        return;
    m_confirmRecovery = true;
    auto* dialog = new QMessageBox(this);
    dialog->setIcon(QMessageBox::Warning);
    dialog->setTextFormat(Qt::PlainText);
    dialog->setText(
        tx("请先在 Codex 确认这条消息没有发送成功。取回后再次创建会使用新的请求，已有会话会保留。")
            .displayString());
    QPushButton* takeBack =
        dialog->addButton(tx("已确认未发送，取回草稿").displayString(), QMessageBox::DestructiveRole);
    QPushButton* keep = dialog->addButton(tx("继续核对").displayString(), QMessageBox::RejectRole);
    // Enter and Escape both land on the button that leaves the pending request as it is.
    dialog->setDefaultButton(keep);
    dialog->setEscapeButton(keep);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // With the form as context the handler goes away with it; the store is checked separately
    // because it may be gone before the answer.
    connect(dialog, &QMessageBox::finished, this, [this, dialog, takeBack] {
        // However it was dismissed, the question is over; only the take-back button takes the draft back.
        m_confirmRecovery = false;
        if (dialog->clickedButton() == takeBack && m_chats)
            m_chats->recoverDraft(m_projectID);
    });
    m_dialog = dialog;
    dialog->open();
}
