/*
 * Builds and runs the form that composes the first message of a new Codex session in one project.
 * The store behind m_chats owns the draft, the options, the errors and the in-flight markers; the
 * widgets only mirror them. User input goes through edit() or selectModel() into the store, and
 * render() redraws the whole form from it on the store's changed signal, with m_rendering keeping
 * that redraw from being written back as input. The first show starts the options read, which ends
 * with the form. A creation runs in a free coroutine that outlives the form, and an unconfirmed
 * one is continued, checked in a terminal or taken back through the recovery row.
 */
#include "newchat/CodexNewChatComposer.h"

#include "l10n/Localization.h"
#include "newchat/ChatBrowserState.h"
#include "newchat/NewChatPromptEdit.h"
#include "newchat/ReasoningSettings.h"
#include "platform/Log.h"
#include "platform/Uuid.h"
#include "platform/codex/CodexLauncher.h"
#include "ui/BusyIndicator.h"
#include "ui/DialogPlacement.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/SecondaryLabel.h"
#include "ui/SettingsViews.h"
#include "ui/Surfaces.h"
#include "ui/SymbolButton.h"
#include "ui/Symbols.h"
#include "ui/TintedButton.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace {

// Makes a tinted button whose visible text is a QLabel set as its content. The label starts empty;
// setButtonText() finds it again through content(), so the content has to stay a QLabel for the
// text to appear.
TintedButton* textButton(bool padded, QWidget* parent) {
    auto* button = new TintedButton(TintedButtonStyle{padded, 32}, parent);
    auto* label = plainLabel(QString(), nullptr);
    label->setFont(marluneFont(12));
    button->setContent(label);
    return button;
}

// A layout without margins, so nested rows line up with the form's own edges and only the given
// spacing separates the items.
QHBoxLayout* row(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Awaits the creation outside the form: the form may go away meanwhile, the creation goes on.
QCoro::Task<void> runCreation(QPointer<ChatBrowserState> chats, QString projectID,
                              std::function<void(const CodexTask&)> completed) {
    // The store is held by a QPointer, so a store that is already gone makes this a no-op instead
    // of a call through a dangling pointer.
    if (!chats)
        co_return;
    // The project id and the callback are taken by value and live in the coroutine frame, so they
    // remain valid across this wait even when the form is destroyed. Nothing after the wait
    // touches the form or the store. An empty result skips the callback; the reason then shows
    // through the store's error text.
    const std::optional<CodexTask> task = co_await chats->submit(projectID);
    if (task && completed)
        completed(*task);
}

} // namespace

// Builds the rows from top to bottom with mostly empty texts, then connects the signals and calls
// render() once to fill everything in. That first render() reads nearly every widget member, so it
// has to come after all the build methods. Without a launcher argument the shared one is used.
CodexNewChatComposer::CodexNewChatComposer(ComposerPageArguments page, ChatBrowserState& chats,
                                           CodexLauncher* launcher, QWidget* parent)
    : QWidget(parent), m_chats(&chats), m_page(std::move(page)),
      m_launcher(launcher ? *launcher : CodexLauncher::shared()), m_blank(NewChatRequest::fresh()),
      m_reads(CodexCancelToken::create()) {
    // draft() hands out this blank request until the store has a draft for the project, so it
    // carries the project id from the start.
    m_blank.projectId = m_page.projectID;
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    stack->addWidget(buildHeader());
    stack->addWidget(buildEditor());
    stack->addWidget(buildModelRow());
    m_unavailable = new SecondaryLabel(QString(), this);
    m_unavailable->setFont(marluneFont(12));
    stack->addWidget(m_unavailable);
    stack->addWidget(buildConfiguration());
    m_error = new SecondaryLabel(QString(), this);
    m_error->setFont(marluneFont(12));
    m_error->setWordWrap(true);
    stack->addWidget(m_error);
    stack->addWidget(buildRecoveryRow());
    stack->addWidget(buildActionRow());
    stack->addStretch(1);
    // The table copies the pointers as they are now, so it must come after the build methods that
    // set them. Names are given here in one place; the header's title label gets its own because
    // it has no member.
    const std::pair<QWidget*, const char*> names[] = {
        {m_back, "composer-back"},
        {m_close, "composer-close"},
        {m_editor, "composer-editor"},
        {m_modelPicker, "composer-model"},
        {m_effortPicker, "composer-effort"},
        {m_unavailable, "composer-unavailable"},
        {m_configuration, "composer-configuration"},
        {m_worktree, "composer-worktree"},
        {m_branchPicker, "composer-branch"},
        {m_environmentPicker, "composer-environment"},
        {m_error, "composer-error"},
        {m_recoveryRow, "composer-recovery"},
        {m_checkInCodex, "composer-check-in-codex"},
        {m_copyDraft, "composer-copy-draft"},
        {m_recover, "composer-recover"},
        {m_reload, "composer-reload"},
        {m_primary, "composer-primary"},
    };
    for (const auto& [widget, name] : names)
        widget->setObjectName(QLatin1String(name));
    // One slot serves both signals: a language change needs the same full pass as a store change,
    // since render() sets the translated texts too.
    connect(&chats, &ChatBrowserState::changed, this, &CodexNewChatComposer::render);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &CodexNewChatComposer::render);
    render();
}

CodexNewChatComposer::~CodexNewChatComposer() {
    // The options read goes with the form; a creation does not.
    m_reads->cancel();
}

// The back and close buttons call the page's callbacks only when they are set. The title label is
// not kept in a member; render() looks it up by its object name "title", so renaming it there
// leaves the title empty.
QWidget* CodexNewChatComposer::buildHeader() {
    auto* header = new QWidget(this);
    auto* layout = row(header, 8);
    m_back = new SymbolButton(QStringLiteral("chevron-left"), {12, QSize(28, 28)}, header);
    connect(m_back, &QAbstractButton::clicked, this, [this] {
        if (m_page.back)
            m_page.back();
    });
    auto* title = plainLabel(QString(), header);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(marluneFont(14, QFont::DemiBold));
    auto* project = new QWidget(header);
    auto* projectLayout = row(project, 4);
    auto* folder = new SymbolView(QStringLiteral("folder"), 12, project);
    folder->setFixedSize(12, 12);
    projectLayout->addWidget(folder);
    m_projectName = new SecondaryLabel(QString(), project);
    m_projectName->setFont(marluneFont(12));
    projectLayout->addWidget(m_projectName);
    m_close = new SymbolButton(QStringLiteral("xmark"), {12, QSize(28, 28)}, header);
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_page.close)
            m_page.close();
    });
    layout->addWidget(m_back, 0, Qt::AlignVCenter);
    layout->addWidget(title, 0, Qt::AlignVCenter);
    layout->addWidget(project, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(m_close, 0, Qt::AlignVCenter);
    return header;
}

// The editor is the one input that reports programmatic changes too: textChanged also fires when
// render() sets the text. The guard in edit() is what separates that from typing.
QWidget* CodexNewChatComposer::buildEditor() {
    auto* surface = new MarluneReadingSurface(10, false, this);
    surface->setMinimumHeight(150);
    surface->setMaximumHeight(220);
    auto* layout = new QVBoxLayout(surface);
    layout->setContentsMargins(10, 10, 10, 10);
    // The editor asks this before it takes a paste. With the store gone the answer is yes, which
    // does no harm because edit() then stores nothing.
    m_editor = new NewChatPromptEdit(
        [this](qint64 bytes) { return !m_chats || m_chats->admitsTextBytes(m_page.projectID, bytes); },
        surface);
    m_editor->setFrameShape(QFrame::NoFrame);
    // The viewport fill and the style sheet background are both switched off so that the rounded
    // surface behind the editor shows through.
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    m_editor->setTabChangesFocus(true);
    // The reply field's text size (the larger setting, the default): the first message reads like a reply.
    m_editor->setFont(marluneFont(15));
    layout->addWidget(m_editor);
    // Every keystroke sends the full text to the store. When render() follows, it finds the same
    // text in the editor and leaves it alone, so the caret stays where the user is typing.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_editor->toPlainText();
        edit([&text](NewChatRequest& request) { request.text = text; });
    });
    return surface;
}

// Both pickers listen to activated, which Qt emits for a user's choice but not for
// setCurrentIndex(), so filling them in render() does not look like a choice.
QWidget* CodexNewChatComposer::buildModelRow() {
    m_modelRow = new QWidget(this);
    auto* layout = row(m_modelRow, 8);
    m_modelPicker = new QComboBox(m_modelRow);
    // The picker's width does not follow its longest entry, so a long model name cannot widen the
    // form; the stretch in the layout gives it the remaining space.
    m_modelPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_effortPicker = new QComboBox(m_modelRow);
    m_effortPicker->setFixedWidth(90);
    layout->addWidget(m_modelPicker, 1);
    layout->addWidget(m_effortPicker);
    // The entry's data, not its shown name, is looked up among the offered models. Choosing goes
    // through selectModel() rather than a plain edit because the effort has to be kept to one the
    // new model supports. When the lookup fails, render() puts the picker back to the draft's
    // value.
    connect(m_modelPicker, &QComboBox::activated, this, [this](int index) {
        const std::optional<ChatOptions> offered = options();
        const QString value = m_modelPicker->itemData(index).toString();
        // The draft's own entry for a model that is not offered changes nothing.
        if (const std::optional<ChatModel> chosen = offered ? offered->modelNamed(value) : std::nullopt)
            m_chats->selectModel(*chosen, m_page.projectID);
        else
            render();
    });
    connect(m_effortPicker, &QComboBox::activated, this, [this](int index) {
        const QString effort = m_effortPicker->itemData(index).toString();
        edit([&effort](NewChatRequest& request) { request.effort = effort; });
    });
    return m_modelRow;
}

// The content is made without a parent and handed to the disclosure. The branch and environment
// captions have no members: renderConfiguration() takes the first QLabel it finds in each row, so
// another label added before the caption would receive its text.
QWidget* CodexNewChatComposer::buildConfiguration() {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 8, 0, 0);
    stack->setSpacing(10);
    m_worktree = new QCheckBox(content);
    stack->addWidget(m_worktree);
    m_branchRow = new QWidget(content);
    auto* branch = row(m_branchRow, 8);
    branch->addWidget(plainLabel(QString(), m_branchRow));
    m_branchPicker = new QComboBox(m_branchRow);
    branch->addWidget(m_branchPicker, 1);
    stack->addWidget(m_branchRow);
    auto* environmentRow = new QWidget(content);
    auto* environment = row(environmentRow, 8);
    environment->addWidget(plainLabel(QString(), environmentRow));
    m_environmentPicker = new QComboBox(environmentRow);
    environment->addWidget(m_environmentPicker, 1);
    stack->addWidget(environmentRow);
    m_configuration = new SettingsDisclosure(tx("此计算机").displayString(), content, false, this);
    // The user's folding is remembered here because render() applies m_configurationExpanded on
    // each pass; without this the next store change would undo it.
    connect(m_configuration, &SettingsDisclosure::expandedChanged, this,
            [this](bool expanded) { m_configurationExpanded = expanded; });
    // clicked is used instead of toggled because setChecked() in renderConfiguration() emits
    // toggled but not clicked.
    connect(m_worktree, &QCheckBox::clicked, this,
            [this](bool on) { edit([on](NewChatRequest& request) { request.worktree = on; }); });
    connect(m_branchPicker, &QComboBox::activated, this, [this](int index) {
        const QString value = m_branchPicker->itemData(index).toString();
        edit([&value](NewChatRequest& request) { request.branch = value; });
    });
    // The digest is not part of the picker's entries, so it is looked up by path in the options as
    // they are now. A path that matches no offered environment, as with the "none" entry, leaves
    // the digest empty.
    connect(m_environmentPicker, &QComboBox::activated, this, [this](int index) {
        const QString path = m_environmentPicker->itemData(index).toString();
        QString digest;
        if (const std::optional<ChatOptions> offered = options()) {
            for (const ChatEnvironment& environment : offered->environments) {
                if (environment.path == path) {
                    digest = environment.digest;
                    break;
                }
            }
        }
        // Path and digest change in one edit, so the store does not hold the path of one
        // environment with the digest of another in between.
        edit([&path, &digest](NewChatRequest& request) {
            request.environment = path;
            request.environmentDigest = digest;
        });
    });
    return m_configuration;
}

// The row offers the three ways out of an unconfirmed creation: look at the session, save the
// text, or take the draft back. renderRecovery() decides when it is seen and gives the buttons
// their texts.
QWidget* CodexNewChatComposer::buildRecoveryRow() {
    m_recoveryRow = new QWidget(this);
    auto* layout = row(m_recoveryRow, 4);
    m_checkInCodex = textButton(true, m_recoveryRow);
    m_copyDraft = textButton(true, m_recoveryRow);
    m_recover = textButton(true, m_recoveryRow);
    layout->addWidget(m_checkInCodex);
    layout->addWidget(m_copyDraft);
    layout->addWidget(m_recover);
    layout->addStretch(1);
    connect(m_checkInCodex, &QAbstractButton::clicked, this, &CodexNewChatComposer::openInCodex);
    connect(m_copyDraft, &QAbstractButton::clicked, this, &CodexNewChatComposer::copyDraft);
    connect(m_recover, &QAbstractButton::clicked, this, &CodexNewChatComposer::askRecovery);
    return m_recoveryRow;
}

// Reading state sits on the left and creation state on the right of the stretch, so the indicators
// can come and go without moving the primary button from the right edge.
QWidget* CodexNewChatComposer::buildActionRow() {
    auto* actions = new QWidget(this);
    auto* layout = row(actions, 8);
    m_loadingIndicator = new BusyIndicator(14, tx("正在读取").displayString(), actions);
    m_reload = textButton(false, actions);
    m_submittingIndicator = new BusyIndicator(14, tx("正在处理").displayString(), actions);
    m_primary = new QPushButton(actions);
    // Return belongs to the editor: no button of the form is a default button.
    m_primary->setAutoDefault(false);
    m_primary->setDefault(false);
    m_primary->setMinimumHeight(28);
    stylePrimary();
    layout->addWidget(m_loadingIndicator, 0, Qt::AlignVCenter);
    layout->addWidget(m_reload, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(m_submittingIndicator, 0, Qt::AlignVCenter);
    layout->addWidget(m_primary, 0, Qt::AlignVCenter);
    connect(m_reload, &QAbstractButton::clicked, this, &CodexNewChatComposer::load);
    connect(m_primary, &QPushButton::clicked, this, &CodexNewChatComposer::start);
    return actions;
}

// The disabled colours are computed from the current palette and written into the style sheet as
// fixed numbers, so the method has to run again after a palette change. The enabled colours use
// palette() references.
void CodexNewChatComposer::stylePrimary() {
    // Disabled, the button is a faint fill of the text colour with the text faded on it: readable in either
    // appearance (the palette's mid and window greys are nearly one colour in dark mode).
    const QColor text = palette().color(QPalette::Active, QPalette::WindowText);
    // Turns a fraction into the 0 to 255 alpha written into the sheet: 0.1 gives 25.5, rounded to
    // 26 for the fill, and 0.45 gives 114.75, rounded to 115 for the text.
    const auto rgba = [&text](qreal alpha) {
        return QStringLiteral("rgba(%1, %2, %3, %4)")
            .arg(text.red())
            .arg(text.green())
            .arg(text.blue())
            .arg(int(std::lround(alpha * 255)));
    };
    m_primary->setStyleSheet(
        QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                       " border: none; border-radius: 6px; padding: 4px 14px; font-weight: 600; }"
                       "QPushButton:disabled { background: %1; color: %2; }")
            .arg(rgba(0.1), rgba(0.45)));
}

// The check on m_primary covers a palette change that arrives before buildActionRow() has made the
// button.
void CodexNewChatComposer::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_primary)
        stylePrimary();
}

// Returns a copy, so changing the result changes nothing in the store; changes go through edit().
// m_blank is made once per form, so repeated calls without a stored draft give the same request,
// not a fresh one each time.
NewChatRequest CodexNewChatComposer::draft() const {
    if (m_chats && m_chats->drafts().contains(m_page.projectID))
        return m_chats->drafts().value(m_page.projectID).request;
    return m_blank;
}

// Empty means that no options are held for the project or that the store is gone. Callers use this
// to tell "not read yet" from "read, but the model is not among them".
std::optional<ChatOptions> CodexNewChatComposer::options() const {
    if (!m_chats || !m_chats->options().contains(m_page.projectID))
        return std::nullopt;
    return m_chats->options().value(m_page.projectID);
}

// value() returns a default draft for an unknown project without inserting one, so asking has no
// effect on the store.
bool CodexNewChatComposer::pending() const {
    return m_chats && m_chats->drafts().value(m_page.projectID).pending.has_value();
}

// Empty both when no options are held and when the draft's model is not offered; a caller that
// needs the difference has to look at options() as well.
std::optional<ChatModel> CodexNewChatComposer::model() const {
    const std::optional<ChatOptions> offered = options();
    return offered ? offered->modelNamed(draft().model) : std::nullopt;
}

// Used both to enable the primary button and as the check in start(). A running creation rules
// everything out; after that a pending request may go on without the checks below, because it is
// resent as stored and the form's current options no longer matter to it.
bool CodexNewChatComposer::canStart() const {
    if (!m_chats || m_chats->submitting().contains(m_page.projectID))
        return false;
    // A pending request is only continued or checked, never sent twice.
    if (pending())
        return true;
    // A fresh request needs a message that is more than white space, an offered model and an
    // effort of that model. The branch counts only with a worktree: with worktree on, branch "dev"
    // and only "main" offered, the answer is no; with worktree off the same draft may start.
    const NewChatRequest request = draft();
    const std::optional<ChatModel> chosen = model();
    const std::optional<ChatOptions> offered = options();
    return !request.text.trimmed().isEmpty() && chosen && chosen->levels().contains(request.effort) &&
           (!request.worktree || (offered && offered->branches.contains(request.branch)));
}

// The flag is set along with the widget because render() expands or folds the section from the
// flag.
void CodexNewChatComposer::setConfigurationExpanded(bool expanded) {
    m_configurationExpanded = expanded;
    m_configuration->setExpanded(expanded);
}

// The options are read on the first show only, so a form that is built but not shown starts no
// bridge process, and hiding and showing it again does not repeat the read.
void CodexNewChatComposer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        load();
    }
}

// The gate for the form's own edits. While render() runs, setting the editor's text emits
// textChanged; letting that through would store the draft again and, through the changed signal,
// start a render inside a render.
void CodexNewChatComposer::edit(const std::function<void(NewChatRequest&)>& change) {
    if (m_rendering || !m_chats)
        return;
    m_chats->edit(m_page.projectID, change);
}

// Passes the form's cancel token, which the destructor cancels. The returned task may be dropped:
// a QCoro task starts at once and keeps running without its handle. A second call during a read is
// left to the store, which allows one read per project.
void CodexNewChatComposer::load() {
    if (m_chats)
        (void)m_chats->load(m_page.projectID, m_reads);
}

// Checks again because the button's state dates from the last render. m_continuing has to be set
// before runCreation(), which runs up to its first suspension before it returns: a render
// triggered in that stretch already needs the right title.
void CodexNewChatComposer::start() {
    if (!canStart())
        return;
    // The store marks the request pending before it sends it: a first creation keeps its own title while it
    // runs, and only a request already pending is continued.
    m_continuing = pending();
    (void)runCreation(m_chats, m_page.projectID, m_page.completed);
}

namespace {

// A text button's label; an icon button only takes the text as its accessible name.
void setButtonText(QAbstractButton* button, const QString& text) {
    button->setText(text);
    button->setAccessibleName(text);
    auto* navigation = qobject_cast<TintedButton*>(button);
    // A TintedButton with other content, or another kind of button, gives null here and keeps just
    // the text and accessible name set above.
    auto* label = navigation ? qobject_cast<QLabel*>(navigation->content()) : nullptr;
    if (label)
        label->setText(text);
}

// Shows entries (text, value) and selects value (-1 when no entry stands for it). Unchanged entries are left
// alone, so a store change elsewhere does not close a picker the user has open.
void fillPicker(QComboBox* picker, const QList<std::pair<QString, QString>>& entries, const QString& value) {
    // clear(), addItem() and setCurrentIndex() would otherwise announce selections on the way that
    // nobody made.
    const QSignalBlocker quiet(picker);
    // Both text and value are compared, so a language change that alters only the text still
    // rebuilds the list. The loop runs only when the counts match, which keeps at(i) in range.
    bool same = picker->count() == entries.size();
    for (int i = 0; same && i < picker->count(); ++i)
        same = picker->itemText(i) == entries.at(i).first &&
               picker->itemData(i).toString() == entries.at(i).second;
    if (!same) {
        picker->clear();
        for (const auto& [text, data] : entries)
            picker->addItem(text, data);
    }
    // Looked up even when the list was left alone, since the draft's value may have changed on its
    // own. After a rebuild Qt has selected the first entry by itself, so a value without an entry
    // needs the explicit -1 to show nothing selected.
    const int index = picker->findData(value);
    if (picker->currentIndex() != index)
        picker->setCurrentIndex(index);
}

// The session to check in Codex: the last receipt's thread, when it is one.
std::optional<NewChatReceipt> checkableReceipt(const ChatBrowserState& chats, const QString& projectID) {
    // The thread id comes from the bridge's answer and is passed on to a terminal launch, so a
    // receipt counts only when its id is a strict UUID and also forms a valid thread URL. No
    // receipt, or one with an empty id, gives nothing.
    const auto it = chats.receipts().constFind(projectID);
    if (it == chats.receipts().constEnd() || !isStrictUuid(it->threadId))
        return std::nullopt;
    if (!QUrl(QStringLiteral("codex://threads/") + it->threadId, QUrl::StrictMode).isValid())
        return std::nullopt;
    return *it;
}

// A free coroutine with its own copies of the id and directory, so the opening goes on when the
// form closes. The launcher is a plain pointer and must outlive the wait. A failure is only
// logged.
QCoro::Task<void> runOpen(CodexLauncher* launcher, QString threadID, std::optional<QString> cwd) {
    const bool opened = co_await launcher->openThread(threadID, cwd);
    if (!opened)
        qCWarning(lcCodex) << "The new session could not be opened in a terminal";
}

} // namespace

// The single place that brings the widgets in line with the store. It reads the draft, options and
// markers once at the top and passes them on, so one pass works from one state, and it may be
// called at any time without changing the store.
void CodexNewChatComposer::render() {
    if (!m_chats)
        return;
    // Set before the first widget is touched and cleared on the last line; the method has no
    // return in between, which would leave the form ignoring all input.
    m_rendering = true;
    const NewChatRequest request = draft();
    const std::optional<ChatOptions> offered = options();
    const bool isPending = pending();
    const bool loading = m_chats->loading().contains(m_page.projectID);
    const bool submitting = m_chats->submitting().contains(m_page.projectID);

    setButtonText(m_back, tx("返回项目会话").displayString());
    setButtonText(m_close, tx("收起").displayString());
    if (auto* title = findChild<QLabel*>(QStringLiteral("title")))
        title->setText(tx("新建会话").displayString());
    m_projectName->setText(m_chats->name(m_page.projectID));
    // setPlainText() drops the undo history and the caret position, so the text is replaced only
    // when the store holds something else, such as a draft stored before the form opened. The
    // caret then goes to the end.
    if (m_editor->toPlainText() != request.text) {
        m_editor->setPlainText(request.text);
        m_editor->moveCursor(QTextCursor::End);
    }
    m_editor->setAccessibleName(tx("新会话第一条消息").displayString());
    // An empty form says what the box is for, as the reply field does.
    m_editor->setPlaceholderText(tx("新会话第一条消息").displayString());
    // The store refuses edits while a request is pending, so typing would be lost; the text stays
    // visible but locked.
    m_editor->setEnabled(!isPending);

    renderModelRow(request, offered, isPending);
    m_unavailable->setText(tx("原模型当前不可用，请重新选择。").displayString());
    // model() is also empty before the options arrive, so the notice waits for them; otherwise it
    // would flash on each first read.
    m_unavailable->setVisible(offered && !model());
    renderConfiguration(request, offered, isPending);
    m_error->setText(m_chats->errorText(m_page.projectID));
    m_error->setVisible(m_chats->errors().contains(m_page.projectID));
    renderRecovery(isPending);

    m_loadingIndicator->setVisible(loading);
    setButtonText(m_reload, tx("重新读取").displayString());
    // Offered only when there are no options and no read is running, which is the state a failed
    // read leaves for a project that had none.
    m_reload->setVisible(!loading && !offered);
    m_submittingIndicator->setVisible(submitting);
    // During a first creation the request is already pending, but m_continuing is false, so the
    // title stays "create". If that creation ends unconfirmed, submitting is false and isPending
    // true, and the title turns to "continue".
    const bool continuing = submitting ? m_continuing : isPending;
    m_primary->setText(continuing ? tx("继续并核对").displayString() : tx("创建并开始").displayString());
    m_primary->setEnabled(canStart());
    m_rendering = false;
}

// When the draft's model is not offered, it is put in front as an entry of its own. With draft
// model "x" and "a" and "b" offered, the list is x, a, b with x selected, so the form does not
// silently show a model the draft does not hold.
void CodexNewChatComposer::renderModelRow(const NewChatRequest& request,
                                          const std::optional<ChatOptions>& offered, bool isPending) {
    const std::optional<ChatModel> chosen = model();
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
    QList<std::pair<QString, QString>> efforts;
    // Efforts belong to a model; without an offered one the list is empty and the picker shows
    // nothing, and canStart() refuses a fresh request as well.
    if (chosen) {
        for (const QString& level : chosen->levels())
            efforts.append({ReasoningSettings::title(level), level});
    }
    fillPicker(m_effortPicker, efforts, request.effort);
    m_modelPicker->setAccessibleName(tx("模型").displayString());
    m_effortPicker->setAccessibleName(tx("思考强度").displayString());
    // Locked during a read too, because a successful read fills the draft and could replace a
    // choice made meanwhile.
    m_modelRow->setEnabled(!isPending && !m_chats->loading().contains(m_page.projectID));
}

// The whole section is locked while a request is pending, since the stored request is resent
// unchanged.
void CodexNewChatComposer::renderConfiguration(const NewChatRequest& request,
                                               const std::optional<ChatOptions>& offered, bool isPending) {
    m_configuration->setTitle(tx("此计算机").displayString());
    m_configuration->setEnabled(!isPending);
    m_configuration->setExpanded(m_configurationExpanded);
    m_worktree->setText(tx("新建 worktree").displayString());
    m_worktree->setChecked(request.worktree);
    // A worktree needs a project and a branch to start from, so the box can be used only once the
    // options list at least one branch.
    m_worktree->setEnabled(!m_page.projectID.isEmpty() && offered && !offered->branches.isEmpty());
    m_branchRow->setVisible(request.worktree);
    if (auto* label = m_branchRow->findChild<QLabel*>())
        label->setText(tx("起始分支").displayString());
    QList<std::pair<QString, QString>> branches;
    if (offered) {
        for (const QString& branch : offered->branches)
            branches.append({branch, branch});
    }
    // A stored branch that is no longer offered selects nothing, and canStart() holds a fresh
    // request back while the worktree is on.
    fillPicker(m_branchPicker, branches, request.branch);
    m_branchPicker->setAccessibleName(tx("起始分支").displayString());
    // The environment row has no member of its own; it is reached as the picker's parent, and its
    // first label is the caption.
    if (auto* label = m_environmentPicker->parentWidget()->findChild<QLabel*>())
        label->setText(tx("环境").displayString());
    // The "none" entry comes first and carries no path, so the user can drop an environment again
    // even when options have not been read.
    QList<std::pair<QString, QString>> environments{{tx("无").displayString(), QString()}};
    if (offered) {
        for (const ChatEnvironment& environment : offered->environments)
            environments.append({environment.name, environment.path});
    }
    fillPicker(m_environmentPicker, environments, request.environment);
    m_environmentPicker->setAccessibleName(tx("环境").displayString());
}

// Shown only when a request is pending, no creation is running and the project has an error:
// during a run the outcome is still open, and taking the draft back is refused by the store.
void CodexNewChatComposer::renderRecovery(bool isPending) {
    m_recoveryRow->setVisible(isPending && !m_chats->submitting().contains(m_page.projectID) &&
                              m_chats->errors().contains(m_page.projectID));
    // Without a usable thread id there is nothing to open, so this button hides by itself while
    // copying and taking back stay available.
    m_checkInCodex->setVisible(checkableReceipt(*m_chats, m_page.projectID).has_value());
    setButtonText(m_checkInCodex, tx("在 Codex 核对").displayString());
    setButtonText(m_copyDraft, tx("复制草稿").displayString());
    setButtonText(m_recover, tx("取回草稿").displayString());
}

void CodexNewChatComposer::openInCodex() {
    if (!m_chats)
        return;
    // Fetched anew instead of remembered from render(), so the click opens the session of the
    // receipt the store holds now.
    const std::optional<NewChatReceipt> receipt = checkableReceipt(*m_chats, m_page.projectID);
    if (!receipt)
        return;
    // Like opening a task: the session comes up in the user's terminal, in front.
    (void)runOpen(&m_launcher, receipt->threadId,
                  receipt->cwd.isEmpty() ? std::nullopt : std::optional<QString>(receipt->cwd));
}

// Copies the message text only, not the model or the other settings, and leaves the draft and its
// pending request as they are.
void CodexNewChatComposer::copyDraft() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(draft().text);
}

// Taking the draft back allows a second creation under a new request id, and the bridge cannot
// recognise that as a repeat. If the first message did arrive, the result would be two sessions,
// so the user has to confirm first. A click while the question is open does nothing.
void CodexNewChatComposer::askRecovery() {
    if (m_dialog)
        return;
    auto* dialog = new QMessageBox(this);
    dialog->setObjectName(QStringLiteral("composer-recovery-dialog"));
    dialog->setIcon(QMessageBox::Warning);
    dialog->setTextFormat(Qt::PlainText);
    dialog->setText(
        tx("请先在 Codex 确认这条消息没有发送成功。取回后再次创建会使用新的请求，已有会话会保留。")
            .displayString());
    QPushButton* takeBack =
        dialog->addButton(tx("已确认未发送，取回草稿").displayString(), QMessageBox::DestructiveRole);
    QPushButton* keep = dialog->addButton(tx("继续核对").displayString(), QMessageBox::RejectRole);
    // Return and Escape both lead to the harmless answer, which keeps the pending request; taking
    // back needs a deliberate click.
    dialog->setDefaultButton(keep);
    dialog->setEscapeButton(keep);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The clicked button is compared instead of the result code, which for custom buttons does not
    // name the choice. The store is checked again because it may have gone while the dialog was
    // open.
    connect(dialog, &QMessageBox::finished, this, [this, dialog, takeBack] {
        // However it was dismissed, the question is over; only the take-back button takes the draft back.
        if (dialog->clickedButton() == takeBack && m_chats)
            m_chats->recoverDraft(m_page.projectID);
    });
    m_dialog = dialog;
    presentAbove(dialog);
    // open() returns at once and the answer arrives through finished, so no nested event loop runs
    // inside the form.
    dialog->open();
}
