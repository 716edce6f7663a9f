#include "reply/TaskHeaderRow.h"

#include "codex/CodexObserver.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "reply/TaskHeaderWidgets.h"
#include "ui/AccessibleButton.h"
#include "ui/ClampedText.h"
#include "ui/IslandDrag.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

namespace {

IslandDragHandle* dragStrip(Defaults& defaults, int width, int height, QWidget* parent) {
    auto* strip = new IslandDragHandle(defaults, parent);
    strip->setFixedSize(width, height);
    return strip;
}

QString rgba(QColor color, qreal opacity) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(opacity);
}

} // namespace

TaskHeaderRow::TaskHeaderRow(QWidget* parent)
    : QWidget(parent), m_defaults(Defaults::standard()), m_codex(nullptr) {
    build();
}

TaskHeaderRow::TaskHeaderRow(Defaults& defaults, CodexObserver& codex, QWidget* parent)
    : QWidget(parent), m_defaults(defaults), m_codex(&codex) {
    build();
}

TaskHeaderRow::~TaskHeaderRow() {
    closePopover();
}

void TaskHeaderRow::build() {
    setObjectName(QStringLiteral("task-header-row"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    buildLeading(row);

    // Every empty stretch drags the island; this one takes what the row leaves, never less than 24. In a short
    // row it shares the shortage with the name, which is cut; the buttons keep their width.
    auto* flexible = new IslandDragHandle(m_defaults, this);
    flexible->setMinimumWidth(24);
    flexible->setFixedHeight(29);
    flexible->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(flexible);

    buildMenu();
    row->addWidget(m_more);
    row->addWidget(dragStrip(m_defaults, 6, 32, this));

    m_open = new AccessibleButton({false, 32}, this);
    m_openText = plainLabel();
    m_openText->setObjectName(QStringLiteral("open-in-codex"));
    m_openText->setAttribute(Qt::WA_StyledBackground);
    m_openText->setFixedHeight(32);
    m_open->setContent(m_openText);
    // Its text is never cut: it keeps its ideal width.
    m_open->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_open, &QAbstractButton::clicked, this, &TaskHeaderRow::openInCodex);
    row->addWidget(m_open);
    row->addWidget(dragStrip(m_defaults, 6, 32, this));

    m_close = new AccessibleButton({false, 32}, this);
    m_closeSymbol = new SymbolView(QStringLiteral("xmark"), 12);
    m_closeSymbol->setPrimary(true);
    m_closeSymbol->setFixedSize(32, 32);
    m_close->setContent(m_closeSymbol);
    connect(m_close, &QAbstractButton::clicked, this, &TaskHeaderRow::closeRequested);
    row->addWidget(m_close);

    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &TaskHeaderRow::renderTexts);
    render(m_inputs);
}

void TaskHeaderRow::buildLeading(QBoxLayout* row) {
    // Back button form: the chevron, then the name over the state as in the title block, in one button; then a
    // drag strip.
    m_back = new AccessibleButton({false, 32}, this);
    auto* label = new QWidget;
    label->setMinimumHeight(29);
    auto* labelRow = new QHBoxLayout(label);
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->setSpacing(8);
    auto* chevron = new SymbolView(QStringLiteral("chevron-left"), 13, label);
    chevron->setPrimary(true);
    labelRow->addWidget(chevron);
    auto* backBlock = new QVBoxLayout;
    backBlock->setContentsMargins(0, 0, 0, 0);
    backBlock->setSpacing(3);
    // One line, cut at the end: a long name gives way before the buttons do.
    m_backTitle = new ClampedText(1, label);
    backBlock->addWidget(m_backTitle);
    m_backStatus = new TaskStatusIcon(m_defaults, label);
    backBlock->addWidget(m_backStatus, 0, Qt::AlignLeft);
    m_backFinished = plainLabel({}, label);
    backBlock->addWidget(m_backFinished);
    labelRow->addLayout(backBlock, 1);
    m_back->setContent(label);
    m_back->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(m_back, &QAbstractButton::clicked, this, &TaskHeaderRow::back);
    row->addWidget(m_back);
    m_backStrip = dragStrip(m_defaults, 6, 32, this);
    row->addWidget(m_backStrip);

    // Title block form: the name over the state.
    m_titleBlock = new QWidget(this);
    m_titleBlock->setObjectName(QStringLiteral("task-title-block"));
    m_titleBlock->setMinimumHeight(36);
    auto* block = new QVBoxLayout(m_titleBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(3);
    // Centred in its height by the stretches; an aligned layout would keep its whole width and push the
    // buttons out of a narrow row instead of cutting the name.
    block->addStretch(1);
    m_title = new ClampedText(1, m_titleBlock);
    block->addWidget(m_title);
    m_titleStatus = new TaskStatusIcon(m_defaults, m_titleBlock);
    block->addWidget(m_titleStatus, 0, Qt::AlignLeft);
    m_finishedText = plainLabel({}, m_titleBlock);
    block->addWidget(m_finishedText);
    block->addStretch(1);
    row->addWidget(m_titleBlock);
}

void TaskHeaderRow::buildMenu() {
    m_more = new AccessibleButton({false, 32}, this);
    auto* symbol = new SymbolView(QStringLiteral("ellipsis"), 14);
    symbol->setPrimary(true);
    symbol->setFixedSize(32, 32);
    m_more->setContent(symbol);
    m_more->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("task-more-menu"));
    m_renameAction = m_menu->addAction(QString(), this, &TaskHeaderRow::editName);
    m_widthAction = m_menu->addAction(QString(), this, &TaskHeaderRow::toggleWidth);
    m_refreshAction = m_menu->addAction(QString(), this, &TaskHeaderRow::refresh);
    connect(m_more, &QAbstractButton::clicked, this,
            [this] { m_menu->popup(m_more->mapToGlobal(QPoint(0, m_more->height()))); });
}

ClampedText* TaskHeaderRow::title() const {
    return m_inputs.showsTopicHeader ? m_backTitle : m_title;
}

QLabel* TaskHeaderRow::statusText() const {
    return m_inputs.showsTopicHeader ? m_backFinished : m_finishedText;
}

void TaskHeaderRow::render(const Inputs& inputs) {
    m_inputs = inputs;
    renderLeading();
    m_widthAction->setVisible(inputs.hasToggleWidth);
    m_widthAction->setEnabled(inputs.hasToggleWidth); // a hidden action still triggers otherwise
    m_refreshAction->setEnabled(!inputs.loading);
    renderTexts();
}

void TaskHeaderRow::renderLeading() {
    const Inputs& in = m_inputs;
    const MarluneTypography type{in.largeFont};
    const bool backForm = in.showsTopicHeader;
    m_back->setVisible(backForm);
    m_backStrip->setVisible(backForm);
    m_titleBlock->setVisible(!backForm);

    const QFont title = type.font(15, 16, QFont::DemiBold);
    m_backTitle->setFont(title);
    m_backTitle->setText(in.topicName);
    m_title->setFont(title);
    m_title->setText(in.topicName);
    renderState(m_backStatus, m_backFinished);
    renderState(m_titleStatus, m_finishedText);

    QFont open = type.font(11, 12);
    m_openText->setFont(open);
}

void TaskHeaderRow::renderState(TaskStatusIcon* icon, QLabel* finished) {
    const Inputs& in = m_inputs;
    const bool done = in.displayState == TaskStatus::State::Finished;
    // The line under the title says what happens in words, the running turn too.
    const bool worded = in.namesUnknown || in.displayState != TaskStatus::State::Unknown;
    icon->setStatus(in.displayState, in.unread,
                    worded ? TaskStatusIcon::Word::Status : TaskStatusIcon::Word::None);
    icon->setVisible(!done);
    finished->setVisible(done);
    finished->setFont(MarluneTypography{in.largeFont}.font(11, 12));
    setTextColor(finished, secondaryColor(this));
}

void TaskHeaderRow::renderTexts() {
    const Inputs& in = m_inputs;
    m_back->setAccessibleName(tx("返回任务列表").displayString());
    // The state's sentence when its symbol shows, else only that the result was seen.
    m_back->setAccessibleValue(m_backStatus->symbol().isEmpty() ? tx("已查看").displayString()
                                                                : m_backStatus->label());
    const QString finished = in.unread ? tx("有新结果").displayString() : tx("已完成").displayString();
    m_finishedText->setText(finished);
    m_backFinished->setText(finished);

    const QString more = tx("更多操作").displayString();
    m_more->setAccessibleName(more);
    m_more->setToolTip(more);
    m_renameAction->setText(tx("重命名会话").displayString());
    m_widthAction->setText(in.wideDetail ? tx("收窄详情").displayString() : tx("加宽详情").displayString());
    m_refreshAction->setText(tx("刷新会话").displayString());

    const QString open = tx("在 Codex 中打开").displayString();
    m_openText->setText(open);
    m_open->setAccessibleName(open);
    const QColor primary = palette().color(QPalette::WindowText);
    const QString sheet =
        QStringLiteral("#open-in-codex { background: %1; border-radius: 8px; padding: 0 8px; }")
            .arg(rgba(primary, 0.04));
    // Setting a style sheet polishes the label again: only when the colour changed.
    if (m_openText->styleSheet() != sheet)
        m_openText->setStyleSheet(sheet);
    // Never cut: the button's own least width (32, as every island button's) would otherwise let a long name
    // take its room.
    m_open->setMinimumWidth(m_open->sizeHint().width());
    m_close->setAccessibleName(tx("收起面板").displayString());
}

void TaskHeaderRow::editName() {
    if (m_popover)
        return;
    const QPointer<TaskHeaderRow> self(this);
    // Under the menu button, as the menu it came from.
    m_popover = TaskNameEditor::openPopover(
        this, m_codex ? *m_codex : CodexObserver::shared(), m_inputs.task, m_inputs.topicName,
        [self](const QString& name) {
            if (self)
                self->saved(name);
        },
        m_more->mapToGlobal(QPoint(m_more->width() / 2, m_more->height())));
}

void TaskHeaderRow::saved(const QString& name) {
    closePopover();
    emit renamed(name);
}

void TaskHeaderRow::closePopover() {
    if (m_popover)
        m_popover->close();
}
