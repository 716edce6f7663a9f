#pragma once

// The form in which the user writes the first message of a new Codex session for one project, chooses its
// model, reasoning effort, worktree, starting branch and environment, and starts it. The form owns no data: the
// draft, the offered options and every status of the creation live in ChatBrowserState; it shows them, routes
// each edit into the store at once, and starts, continues or takes back a creation.
//
// The host builds one form per project (a change of project builds a fresh form) and gives it its actions.
// The options read starts when the form is first shown and is cancelled when the form goes; a creation is not
// cancelled with the form, so completed may run after the form has gone (the host checks it still applies).
//
// Its controls are named "composer-…": back, close, editor, model, effort, unavailable, configuration,
// worktree, branch, environment, error, recovery (the row), check-in-codex, copy-draft, recover, reload,
// primary, and recovery-dialog (the take-back confirmation while it is shown).

#include "codex/CodexBridge.h"
#include "codex/CodexRecords.h"
#include "newchat/ComposerPageArguments.h"
#include "newchat/NewChatRecords.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ChatBrowserState;
class CodexLauncher;
class BusyIndicator;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class SettingsDisclosure;

class CodexNewChatComposer : public QWidget {
    Q_OBJECT
public:
    // launcher opens "在 Codex 核对" (null: CodexLauncher::shared()).
    CodexNewChatComposer(ComposerPageArguments page, ChatBrowserState& chats,
                         CodexLauncher* launcher = nullptr, QWidget* parent = nullptr);
    ~CodexNewChatComposer() override;

    const QString& projectID() const { return m_page.projectID; }

    // What the form shows, derived from the store on every render.
    NewChatRequest draft() const;
    std::optional<ChatOptions> options() const;
    bool pending() const;
    // The offered model the draft names; none without options or when the draft's model is not offered.
    std::optional<ChatModel> model() const;
    // The primary button's rule.
    bool canStart() const;

    void setConfigurationExpanded(bool expanded);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildEditor();
    QWidget* buildModelRow();
    QWidget* buildConfiguration();
    QWidget* buildRecoveryRow();
    QWidget* buildActionRow();
    void stylePrimary();
    void render();
    void renderModelRow(const NewChatRequest& draft, const std::optional<ChatOptions>& options, bool pending);
    void renderConfiguration(const NewChatRequest& draft, const std::optional<ChatOptions>& options,
                             bool pending);
    void renderRecovery(bool pending);
    void edit(const std::function<void(NewChatRequest&)>& change);
    void load();
    void start();
    void openInCodex();
    void copyDraft();
    void askRecovery();

    QPointer<ChatBrowserState> m_chats;
    ComposerPageArguments m_page;
    CodexLauncher& m_launcher;
    // Stands in for the draft until the first edit stores one.
    NewChatRequest m_blank;
    CodexCancellation m_reads;
    bool m_loadedOnce = false;
    bool m_configurationExpanded = false;
    bool m_rendering = false;
    // The running creation was started on a pending request (it continues and checks that one).
    bool m_continuing = false;

    QAbstractButton* m_back = nullptr;
    QAbstractButton* m_close = nullptr;
    QLabel* m_projectName = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    QWidget* m_modelRow = nullptr;
    QComboBox* m_modelPicker = nullptr;
    QComboBox* m_effortPicker = nullptr;
    QLabel* m_unavailable = nullptr;
    SettingsDisclosure* m_configuration = nullptr;
    QCheckBox* m_worktree = nullptr;
    QWidget* m_branchRow = nullptr;
    QComboBox* m_branchPicker = nullptr;
    QComboBox* m_environmentPicker = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_recoveryRow = nullptr;
    QAbstractButton* m_checkInCodex = nullptr;
    QAbstractButton* m_copyDraft = nullptr;
    QAbstractButton* m_recover = nullptr;
    BusyIndicator* m_loadingIndicator = nullptr;
    QAbstractButton* m_reload = nullptr;
    BusyIndicator* m_submittingIndicator = nullptr;
    QPushButton* m_primary = nullptr;
    QPointer<QMessageBox> m_dialog;
};
