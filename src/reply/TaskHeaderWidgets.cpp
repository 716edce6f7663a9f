#include "reply/TaskHeaderWidgets.h"

#include "codex/CodexObserver.h"
#include "codex/CodexThreadCalls.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "reply/TaskStatus.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneTypography.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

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
    render();
}

void TaskStatusIcon::setStatus(const QString& state, bool unread, bool showsLabel) {
    m_state = state;
    m_unread = unread;
    m_showsLabel = showsLabel;
    render();
}

QString TaskStatusIcon::label() const {
    return TaskStatus::label(m_state).displayString();
}

QString TaskStatusIcon::symbol() const {
    return TaskStatus::symbol(m_state, m_unread).value_or(QString());
}

void TaskStatusIcon::render() {
    const QString name = symbol();
    m_symbol->setSymbol(name);
    m_symbol->setVisible(!name.isEmpty());
    const bool word = !name.isEmpty() && m_showsLabel && m_state == QLatin1String("waiting");
    m_word->setVisible(word);
    m_word->setText(tx("待回应").displayString());
    const MarluneTypography type{Setting::largeIslandFont.value(m_defaults)};
    m_word->setFont(type.font(11, 12));
    setTextColor(m_word, secondaryColor(this));
    setToolTip(name.isEmpty() ? QString() : label());
    setAccessibleName(name.isEmpty() ? QString() : label());
}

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

    connect(m_field, &QLineEdit::textChanged, this, &TaskNameEditor::render);
    connect(m_field, &QLineEdit::returnPressed, this, &TaskNameEditor::save);
    connect(m_save, &QPushButton::clicked, this, &TaskNameEditor::save);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (!m_saving && m_cancelled)
            m_cancelled();
    });
    render();
}

bool TaskNameEditor::valid(const QString& name) {
    // The rename call refuses exactly these; trimming first lets a name padded with spaces through.
    const QString trimmed = name.trimmed();
    return !trimmed.isEmpty() && CodexThreadCalls::isValidThreadName(trimmed);
}

bool TaskNameEditor::valid() const {
    return valid(m_field->text());
}

void TaskNameEditor::save() {
    if (!valid() || m_saving)
        return;
    const QString name = m_field->text().trimmed();
    m_saving = true;
    m_error.reset();
    render();
    [](QPointer<TaskNameEditor> self, CodexBridge bridge, QString id, QString name) -> QCoro::Task<void> {
        const CodexResult<bool> result = co_await CodexThreadCalls::renameThread(bridge, id, name);
        if (!self)
            co_return;
        self->m_saving = false;
        if (!result.ok()) {
            self->m_error = tx("改名尚未确认，请刷新核对后重试。输入的名称已保留。").displayString();
            self->render();
            co_return;
        }
        self->m_codex.refresh();
        self->render();
        if (self->m_saved)
            self->m_saved(name);
    }(QPointer<TaskNameEditor>(this), m_codex.bridge(), m_task.id, name);
}

void TaskNameEditor::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && !m_saving && m_cancelled) {
        m_cancelled();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TaskNameEditor::render() {
    m_field->setEnabled(!m_saving);
    m_cancel->setEnabled(!m_saving);
    m_save->setText(m_saving ? tx("保存中…").displayString() : tx("保存").displayString());
    m_save->setEnabled(valid() && !m_saving);
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
}
