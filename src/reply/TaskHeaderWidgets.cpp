/*
 * Provides three widgets for a task page: the state symbol with its word, the form that renames a
 * thread, and the bar that shows the running turn's prompt. Each keeps its state in members and
 * writes it to its child widgets in one render(), which the setters, the signal handlers and a
 * language or font change call after altering something. A rename runs from save() through an
 * awaited call and ends in the caller's callback, which is also what closes the popup after
 * success. The prompt bar owns a popup of its own, whose visibility and m_expanded flag must stay
 * in step.
 */
#include "reply/TaskHeaderWidgets.h"

#include "codex/CodexObserver.h"
#include "codex/CodexThreadCalls.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "platform/PasteBoard.h"
#include "reply/QuestionReply.h"
#include "reply/ReplyTextView.h"
#include "reply/TaskStatus.h"
#include "ui/AccessibleButton.h"
#include "ui/BusyIndicator.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneTypography.h"
#include "ui/RoundedTint.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

// Ends with render(), so the widget agrees with its initial state before the first setStatus(). It
// follows the font setting and the language by itself; its owner need not pass either in.
TaskStatusIcon::TaskStatusIcon(Defaults& defaults, QWidget* parent)
    : QWidget(parent), m_defaults(defaults), m_symbol(new SymbolView(QString(), 16, this)),
      m_word(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_symbol->setFixedSize(18, 18);
    row->addWidget(m_symbol);
    m_word->setTextFormat(Qt::PlainText);
    row->addWidget(m_word);
    connect(&defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == Setting::largeIslandFont.key())
            render();
    });
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &TaskStatusIcon::render);
    render();
}

// Renders on each call without comparing to the old values, so it may be repeated freely.
void TaskStatusIcon::setStatus(TaskStatus::State state, bool unread, Word word) {
    m_state = state;
    m_unread = unread;
    m_wordShown = word;
    render();
}

QString TaskStatusIcon::label() const {
    return TaskStatus::label(m_state).displayString();
}

// A state without a symbol comes back as an empty string. word(), render() and the header row's
// accessible value all test for that emptiness, so it means "nothing to show" beyond this class.
QString TaskStatusIcon::symbol() const {
    return TaskStatus::symbol(m_state, m_unread).value_or(QString());
}

// The word never stands without its symbol: an empty symbol gives an empty word even when
// Word::Status was asked for.
QString TaskStatusIcon::word() const {
    if (m_wordShown == Word::None || symbol().isEmpty())
        return {};
    using State = TaskStatus::State;
    switch (m_state) {
    case State::Working:
    case State::Waiting:
    case State::Unknown:
        return label();
    case State::Failed:
        // A failure is named as one wherever the state shows, not left to the symbol it shares with an
        // interruption.
        return tx("本轮失败").displayString();
    case State::Error:
        // The same for a read of the thread that failed: its symbol alone would say nothing.
        return tx("读取失败").displayString();
    default:
        // The page's notices under the header say these.
        return {};
    }
}

// The label goes into the tooltip and accessible name whenever there is a symbol, so a state drawn
// with Word::None can still be read out. Without a symbol both are cleared, or the previous
// state's label would linger.
void TaskStatusIcon::render() {
    const QString name = symbol();
    m_symbol->setSymbol(name);
    m_symbol->setVisible(!name.isEmpty());
    const QString shown = word();
    m_word->setVisible(!shown.isEmpty());
    m_word->setText(shown);
    const MarluneTypography type{Setting::largeIslandFont.value(m_defaults)};
    m_word->setFont(type.font(11, 12));
    setTextColor(m_word, secondaryColor(this));
    setToolTip(name.isEmpty() ? QString() : label());
    setAccessibleName(name.isEmpty() ? QString() : label());
}

// Either callback may be empty; both are tested before they are called. The task's id is what the
// rename is sent for, while the name given here merely fills the field.
TaskNameEditor::TaskNameEditor(CodexObserver& codex, CodexTask task, const QString& name,
                               std::function<void(const QString&)> saved, std::function<void()> cancel,
                               QWidget* parent)
    : QWidget(parent), m_codex(codex), m_task(std::move(task)), m_saved(std::move(saved)),
      m_cancelled(std::move(cancel)), m_field(new QLineEdit(name, this)), m_errorLabel(new QLabel(this)),
      m_cancel(new QPushButton(this)), m_save(new QPushButton(this)) {
    setFixedWidth(300);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);
    auto* title = new QLabel(tx("重命名会话").displayString(), this);
    title->setFont(marluneFont(13, QFont::DemiBold));
    stack->addWidget(title);
    m_field->setPlaceholderText(tx("会话名称").displayString());
    m_field->setAccessibleName(tx("会话名称").displayString());
    stack->addWidget(m_field);
    auto* note = new QLabel(tx("最多 120 个字符").displayString(), this);
    note->setFont(marluneFont(10));
    setTextColor(note, secondaryColor(this));
    stack->addWidget(note);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setFont(marluneFont(10));
    setTextColor(m_errorLabel, systemColor(SystemColor::Orange, colorSchemeOf(this)));
    stack->addWidget(m_errorLabel);
    auto* buttons = new QHBoxLayout;
    m_cancel->setText(tx("取消").displayString());
    m_save->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    stack->addLayout(buttons);

    // Typing re-evaluates the Save button through render(). It leaves an error message standing;
    // that is cleared when the next save() starts.
    connect(m_field, &QLineEdit::textChanged, this, &TaskNameEditor::render);
    // Return reaches save() even while the Save button is disabled, which is why save() checks the
    // name and the running state again.
    connect(m_field, &QLineEdit::returnPressed, this, &TaskNameEditor::save);
    connect(m_save, &QPushButton::clicked, this, &TaskNameEditor::save);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (!m_saving && m_cancelled)
            m_cancelled();
    });
    render();
}

// The returned popup deletes itself once closed, so a caller must hold it in a guarded pointer, as
// TaskHeaderRow does to tell whether renaming is open. Cancelling closes it here, but a successful
// save does not: the saved callback has to do that.
QWidget* TaskNameEditor::openPopover(QWidget* owner, CodexObserver& codex, const CodexTask& task,
                                     const QString& name, std::function<void(const QString&)> saved,
                                     QPoint topCentre) {
    auto* popover = new QWidget(owner, Qt::Popup);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setObjectName(QStringLiteral("rename-popover"));
    popover->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(0, 0, 0, 0);
    const QPointer<QWidget> popup(popover);
    auto* editor = new TaskNameEditor(
        codex, task, name, std::move(saved),
        [popup] {
            if (popup)
                popup->close();
        },
        popover);
    layout->addWidget(editor);
    // Sized before it is moved, because the centring needs the final width. The editor is 300 wide
    // and the layout has no margins, so a topCentre x of 500 puts the left edge at 350.
    popover->adjustSize();
    popover->move(topCentre - QPoint(popover->width() / 2, 0));
    popover->show();
    editor->nameField()->setFocus();
    return popover;
}

bool TaskNameEditor::valid(const QString& name) {
    // The rename call refuses exactly these; trimming first lets a name padded with spaces through.
    const QString trimmed = name.trimmed();
    return !trimmed.isEmpty() && CodexThreadCalls::isValidThreadName(trimmed);
}

bool TaskNameEditor::valid() const {
    return valid(m_field->text());
}

// Sends the trimmed name, the same form valid() has tested. m_saving is set before the call
// starts, so a second Return or click is turned away until the answer arrives.
void TaskNameEditor::save() {
    if (!valid() || m_saving)
        return;
    const QString name = m_field->text().trimmed();
    m_saving = true;
    m_error.reset();
    render();
    // The lambda captures nothing on purpose: the closure is a temporary that is gone after this
    // statement, while parameters are copied into the coroutine and survive the co_await. The
    // editor travels as a QPointer because the popup can be closed during the wait.
    [](QPointer<TaskNameEditor> self, CodexBridge bridge, QString id, QString name) -> QCoro::Task<void> {
        const CodexResult<bool> result = co_await CodexThreadCalls::renameThread(bridge, id, name);
        // The editor was deleted while the call ran, so none of its members or callbacks may be
        // touched any more.
        if (!self)
            co_return;
        self->m_saving = false;
        // On failure the field keeps its text and is enabled again by render(), so the user can
        // retry without typing the name anew.
        if (!result.ok()) {
            self->m_error = tx("改名尚未确认，请刷新核对后重试。输入的名称已保留。").displayString();
            self->render();
            co_return;
        }
        self->m_codex.refresh();
        self->render();
        // Called last, since the callback may close the popup that holds this editor; nothing of
        // the editor is used after it.
        if (self->m_saved)
            self->m_saved(name);
    }(QPointer<TaskNameEditor>(this), m_codex.bridge(), m_task.id, name);
}

// Escape does the same as the Cancel button and is consumed here. During a save, or without a
// cancel callback, it takes the default path like other keys.
void TaskNameEditor::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && !m_saving && m_cancelled) {
        m_cancelled();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The field is locked during a save so that its text stays the name being sent.
void TaskNameEditor::render() {
    m_field->setEnabled(!m_saving);
    m_cancel->setEnabled(!m_saving);
    m_save->setText(m_saving ? tx("保存中…").displayString() : tx("保存").displayString());
    m_save->setEnabled(valid() && !m_saving);
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
}

// --- Progress header ---------------------------------------------------------------------------------------

TaskProgressHeader::TaskProgressHeader(PasteBoard& pasteBoard, QWidget* parent)
    : QWidget(parent), m_pasteBoard(pasteBoard), m_title(new QLabel(this)),
      m_promptButton(new AccessibleButton(TintedButtonStyle{false, 0}, this)), m_summary(new QLabel),
      m_chevron(new SymbolView(QStringLiteral("chevron-down"), 9)), m_missing(new QLabel(this)),
      m_popover(new QWidget(this, Qt::Popup)), m_popoverTitle(new QLabel), m_copy(new QPushButton),
      m_promptView(new PromptTextView) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    m_busy = new BusyIndicator(16, QString(), this);
    row->addWidget(m_busy);
    m_title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(m_title);

    auto* label = new QWidget(m_promptButton);
    auto* line = new QHBoxLayout(label);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    // Plain text, so that markup in a prompt is shown as typed rather than interpreted.
    m_summary->setTextFormat(Qt::PlainText);
    // The ignored width keeps a long prompt from widening the whole header; the label takes the
    // room that is left.
    m_summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(m_summary, 1);
    line->addWidget(m_chevron);
    m_promptButton->setContent(label);
    m_promptButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(m_promptButton, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    row->addWidget(m_promptButton, 1);

    m_missing->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_missing, 1);

    // The popup: the whole prompt, read-only, and its copy.
    m_popover->setFixedWidth(400);
    auto* stack = new QVBoxLayout(m_popover);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);
    auto* top = new QHBoxLayout;
    top->addWidget(m_popoverTitle);
    top->addStretch(1);
    connect(m_copy, &QPushButton::clicked, this, &TaskProgressHeader::copy);
    top->addWidget(m_copy);
    stack->addLayout(top);
    m_promptView->setFixedHeight(280);
    stack->addWidget(m_promptView);
    // Closed by a click outside or Escape: the popup hides itself.
    m_popover->installEventFilter(this);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &TaskProgressHeader::render);
    render();
}

TaskProgressHeader::~TaskProgressHeader() = default;

// Joins the non-empty lines with single spaces, so "a", a blank line and "b" become "a b". Other
// white space is kept: a line holding one space is not empty and stays in the result.
QString TaskProgressHeader::oneLine(const QString& prompt) {
    QStringList lines;
    QString current;
    const auto flush = [&] {
        if (!current.isEmpty())
            lines.append(current);
        current.clear();
    };
    for (qsizetype i = 0; i < prompt.size(); ++i) {
        const char16_t c = prompt.at(i).unicode();
        const bool breaks = (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!breaks) {
            current.append(prompt.at(i));
            continue;
        }
        flush();
        // CR LF is one character of the text, so one break.
        if (c == 0x0D && i + 1 < prompt.size() && prompt.at(i + 1) == QLatin1Char('\n'))
            ++i;
    }
    flush();
    return lines.join(QLatin1Char(' '));
}

// Gives the words QuestionReply finds in the prompt, else the prompt itself. The summary, the
// popup, the copy and the accessible value all take their text from here and so agree.
QString TaskProgressHeader::shownPrompt() const {
    if (!m_prompt)
        return {};
    return QuestionReply::words(*m_prompt).value_or(*m_prompt);
}

// An unchanged prompt returns early, which keeps an open popup and the "copied" label through
// repeated updates. A new one closes the popup, whose text is filled only on opening. The final
// render() is needed because setExpanded() returns without one when the popup was already closed.
void TaskProgressHeader::setPrompt(const std::optional<QString>& prompt) {
    if (prompt == m_prompt)
        return;
    m_prompt = prompt;
    m_copied = false;
    setExpanded(false);
    render();
}

void TaskProgressHeader::setTypography(MarluneTypography typography) {
    m_typography = typography;
    render();
}

// A request to expand is dropped when the prompt is missing or empty.
void TaskProgressHeader::setExpanded(bool expanded) {
    const bool has = m_prompt && !m_prompt->isEmpty();
    expanded = expanded && has;
    // Compares the popup's real visibility as well as the flag, because the popup can hide without
    // this method.
    if (expanded == m_expanded && m_popover->isVisible() == expanded)
        return;
    // Set before hide(), so the event filter finds the flag already false and does not handle the
    // hiding a second time.
    m_expanded = expanded;
    if (expanded) {
        m_promptView->setText(shownPrompt());
        m_popover->adjustSize();
        const QPoint below = m_promptButton->mapToGlobal(QPoint(0, m_promptButton->height()));
        // Centres the popup under the button with a gap of 4. With a popup 400 wide, a button 600
        // wide at x 100 puts it at 200; a button 300 wide would shift it 50 to the left of the
        // button.
        m_popover->move(below.x() + (m_promptButton->width() - m_popover->width()) / 2, below.y() + 4);
        m_popover->show();
    } else {
        m_popover->hide();
    }
    render();
}

// The label changes to "copied" only if the pasteboard reports success, and stays so until another
// prompt is set or a later copy fails.
void TaskProgressHeader::copy() {
    if (!m_prompt)
        return;
    m_copied = m_pasteBoard.setText(shownPrompt());
    render();
}

// Brings the flag back in step when the popup hides itself. Otherwise the next click on the button
// would merely collapse what is already hidden. The event is still passed on.
bool TaskProgressHeader::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_popover && event->type() == QEvent::Hide && m_expanded) {
        m_expanded = false;
        render();
    }
    return QWidget::eventFilter(watched, event);
}

void TaskProgressHeader::render() {
    const QString title = tx("任务进行中").displayString();
    m_busy->setAccessibleName(title);
    m_title->setText(title);
    const QString view = tx("查看本轮提示词").displayString();
    m_promptButton->setToolTip(view);
    m_promptButton->setAccessibleName(view);
    m_missing->setText(tx("本轮提示词未读取").displayString());
    m_popoverTitle->setText(tx("本轮提示词").displayString());
    m_copy->setAccessibleName(tx("复制本轮提示词全文").displayString());

    // A missing prompt and an empty one are treated alike: the "not read" text takes the button's
    // place.
    const bool has = m_prompt && !m_prompt->isEmpty();
    m_title->setFont(m_typography.font(14, 15, QFont::Medium));
    m_promptButton->setVisible(has);
    m_missing->setVisible(!has);
    const QFont small = m_typography.font(11, 12);
    m_summary->setFont(small);
    const QString shown = shownPrompt();
    m_summary->setText(has ? oneLine(shown) : QString());
    setTextColor(m_summary, secondaryColor(this));
    // Assistive tools get the full text with its line breaks, not the flattened line shown in the
    // summary.
    m_promptButton->setAccessibleValue(has ? shown : QString());
    m_missing->setFont(small);
    setTextColor(m_missing, secondaryColor(this));
    m_popoverTitle->setFont(m_typography.font(14, 15, QFont::Medium));
    m_copy->setText(m_copied ? tx("已复制").displayString() : tx("复制全文").displayString());
}

// The tint is read from the palette at each paint, so no colour has to be stored or refreshed.
void TaskProgressHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRoundedTint(painter, QRectF(rect()), 9, palette().color(QPalette::Highlight), 0.08);
}
