/*
 * Draws one followed topic as a row whose look is derived from the inputs its owner hands in, plus
 * a hover flag and a name saved locally. New inputs, context changes, hovering and a saved name
 * all end in render, which refreshes the child widgets and asks for a repaint; paintEvent then
 * fills the background. Clicks, menu entries and accessible actions run the owner's callbacks,
 * while renaming goes through a popover that reports back to the row.
 */
#include "island/FollowedTopicRow.h"

#include "codex/CodexObserver.h"
#include "island/IslandRows.h"
#include "island/IslandViewContext.h"
#include "reply/TaskHeaderWidgets.h"
#include "ui/MarluneTypography.h"
#include "ui/Symbols.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// Runs an owner's action from a copy: what it changes re-renders the owner, which hands the row new inputs
// and so destroys the stored action (and what it captured) while it runs.
void runCopy(std::function<void()> action) {
    // An owner may leave an action empty; running it then does nothing.
    if (action)
        action();
}

} // namespace

// Builds the widgets once; what depends on the inputs, the font size or the colour scheme is left
// to render, which runs last.
FollowedTopicRow::FollowedTopicRow(IslandViewContext& context, Inputs inputs, QWidget* parent)
    : QWidget(parent), m_context(context), m_inputs(std::move(inputs)) {
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    m_main = new AccessibleButton({false, 32}, this);
    m_main->setObjectName(QLatin1StringView(kMainName));
    auto* label = new QWidget;
    auto* line = new QHBoxLayout(label);
    line->setContentsMargins(8, 0, 0, 0);
    line->setSpacing(8);
    m_icon = new SymbolView(QString(), 15, label);
    m_icon->setObjectName(QLatin1StringView(kIconName));
    m_icon->setFixedWidth(18);
    line->addWidget(m_icon);
    // The name and the status stacked 4 apart in the row's middle: the row's extra height goes above and
    // below them, never between.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addStretch(1);
    auto* first = new QHBoxLayout;
    first->setSpacing(5);
    m_name = new ClampedText(2, label);
    m_name->setObjectName(QLatin1StringView(kNameName));
    first->addWidget(m_name, 1);
    m_dot = new DotView(systemColor(SystemColor::Blue, ColorScheme::Light), 6, label);
    m_dot->setObjectName(QLatin1StringView(kUnreadDotName));
    first->addWidget(m_dot);
    texts->addLayout(first);
    auto* second = new QHBoxLayout;
    second->setSpacing(6);
    m_status = new ElidedLabel(label);
    m_status->setObjectName(QLatin1StringView(kStatusName));
    m_status->setFont(marluneFont(11));
    second->addWidget(m_status);
    m_draft = new SymbolView(QStringLiteral("square-and-pencil"), 14, label);
    m_draft->setObjectName(QLatin1StringView(kDraftName));
    second->addWidget(m_draft);
    second->addStretch(1);
    texts->addLayout(second);
    texts->addStretch(1);
    line->addLayout(texts, 1);
    m_main->setContent(label);
    m_main->setMinimumHeight(60);
    row->addWidget(m_main, 1);

    m_close = new AccessibleButton({false, 32}, this);
    m_close->setObjectName(QLatin1StringView(kCloseName));
    m_close->setFixedSize(32, 32);
    m_closeSymbol = new SymbolView(QStringLiteral("xmark"), 10);
    m_close->setContent(m_closeSymbol);
    // Tab can focus the button but a click does not, so the cross, which also shows on focus, does
    // not linger after a click once the pointer has left.
    m_close->setFocusPolicy(Qt::TabFocus);
    // The row has to hear of the button's focus changes, which do not reach the row's own event
    // handlers.
    m_close->installEventFilter(this);
    row->addWidget(m_close);

    connect(m_main, &QAbstractButton::clicked, this, [this] { runCopy(m_inputs.select); });
    connect(m_close, &QAbstractButton::clicked, this, [this] { runCopy(m_inputs.close); });
    connect(&context, &IslandViewContext::changed, this, &FollowedTopicRow::render);
    render();
}

// The names must be compared before the move replaces the old inputs. Say Codex's name is A and B
// was saved here: inputs that still say A keep B on show, while inputs with B or C drop the saved
// name and show their own.
void FollowedTopicRow::setInputs(Inputs inputs) {
    // Codex's new name wins over the one saved here from then on.
    if (inputs.task.name != m_inputs.task.name)
        m_renamedName.reset();
    m_inputs = std::move(inputs);
    render();
}

QString FollowedTopicRow::displayName() const {
    return m_renamedName.value_or(m_inputs.task.name);
}

QString FollowedTopicRow::statusText() const {
    return FollowedTopic::statusText(m_inputs.state, m_inputs.unread).displayString();
}

QString FollowedTopicRow::accessibilityStatus() const {
    return FollowedTopic::accessibilityStatus(m_inputs.state, m_inputs.unread, m_inputs.selected,
                                              m_inputs.hasDraft);
}

// Selection wins over hover, so a selected row does not change under the pointer. The blue is
// twice as opaque in the dark scheme, 0.22 against 0.11. Otherwise the transparent colour has
// alpha 0, which paintEvent takes as nothing to draw.
QColor FollowedTopicRow::background() const {
    const bool dark = colorSchemeOf(this) == ColorScheme::Dark;
    QColor color(Qt::transparent);
    if (m_inputs.selected) {
        color = systemColor(SystemColor::Blue, dark ? ColorScheme::Dark : ColorScheme::Light);
        color.setAlphaF(dark ? 0.22f : 0.11f);
    } else if (m_hovered) {
        color = palette().color(QPalette::WindowText);
        color.setAlphaF(0.05f);
    }
    return color;
}

// Repeats the entries and order of contextMenuEvent without opening a menu, so a change to one has
// to be made in the other.
QStringList FollowedTopicRow::menuTexts() const {
    QStringList texts{tx("修改话题名称").displayString()};
    if (m_inputs.showsClose)
        texts.append(tx("本轮不再跟进").displayString());
    return texts;
}

// Sets each part from the current state instead of from what changed, so it can be called
// repeatedly and in any order with the other setters.
void FollowedTopicRow::render() {
    const ColorScheme scheme = colorSchemeOf(this);
    const FollowedTopic::Icon icon = FollowedTopic::icon(m_inputs.state, m_inputs.unread);
    m_icon->setSymbol(icon.symbol);
    switch (icon.tone) {
    case FollowedTopic::Tone::Blue:
        m_icon->setColor(systemColor(SystemColor::Blue, scheme));
        break;
    case FollowedTopic::Tone::Teal:
        m_icon->setColor(systemColor(SystemColor::Teal, scheme));
        break;
    case FollowedTopic::Tone::Orange:
        m_icon->setColor(systemColor(SystemColor::Orange, scheme));
        break;
    case FollowedTopic::Tone::Secondary:
        // No value removes a colour left by an earlier state, since the same icon is reused when
        // the tone changes.
        m_icon->setColor(std::nullopt);
        break;
    }
    const QString name = displayName();
    const MarluneTypography type{m_context.largeFont()};
    m_name->setFont(type.font(14, 15, m_inputs.selected ? QFont::DemiBold : QFont::Normal));
    m_name->setText(name);
    m_dot->setColor(systemColor(SystemColor::Blue, scheme));
    m_dot->setVisible(m_inputs.unread);
    m_status->setFullText(statusText());
    setSecondary(m_status);
    m_draft->setColor(systemColor(SystemColor::Blue, scheme));
    m_draft->setVisible(m_inputs.hasDraft);

    QString tip = name;
    if (m_inputs.hasDraft)
        tip += tx("\n有未发送的草稿").displayString();
    tip += tx("\n右键修改话题名称").displayString();
    m_main->setToolTip(tip);
    m_main->setAccessibleName(tx("切换话题：{0}", name).displayString());
    m_main->setAccessibleValue(accessibilityStatus());
    // Offers the context menu's actions to assistive technology. The list is rebuilt here because
    // stopping to follow is present just when the owner allows it; the closures read the inputs
    // when run, not now.
    QList<QPair<QString, std::function<void()>>> actions;
    if (m_inputs.showsClose)
        actions.append({tx("本轮不再跟进").displayString(), [this] { runCopy(m_inputs.close); }});
    actions.append({tx("修改话题名称").displayString(), [this] { editName(); }});
    m_main->setAccessibleActions(actions);

    m_close->setVisible(m_inputs.showsClose);
    m_close->setToolTip(tx("本轮不再跟进；新一轮自动恢复，保留原会话和草稿").displayString());
    m_close->setAccessibleName(tx("本轮不再跟进：{0}", name).displayString());
    // Just the cross is hidden, not its button, so the button keeps its 32-point place and the
    // name does not shift on hover.
    m_closeSymbol->setVisible(m_hovered || m_close->hasFocus());
    update();
}

// The child widgets paint themselves over this background, which is why the row fills just its
// rounded shape.
void FollowedTopicRow::paintEvent(QPaintEvent*) {
    const QColor color = background();
    if (color.alpha() == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(shape, color);
}

// The flag is set before render, which uses it for the cross and requests the repaint that uses it
// for the background.
void FollowedTopicRow::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    render();
    QWidget::enterEvent(event);
}

void FollowedTopicRow::leaveEvent(QEvent* event) {
    m_hovered = false;
    render();
    QWidget::leaveEvent(event);
}

// The event type gives the new focus state, as the filter runs before the button handles the
// event. Losing focus leaves the cross visible while the row is hovered. The event is passed on,
// not consumed.
bool FollowedTopicRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_close && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_closeSymbol->setVisible(m_hovered || event->type() == QEvent::FocusIn);
    return QWidget::eventFilter(watched, event);
}

void FollowedTopicRow::contextMenuEvent(QContextMenuEvent* event) {
    // The menu can live on the stack because exec does not return until it has closed.
    QMenu menu(this);
    menu.addAction(tx("修改话题名称").displayString(), this, &FollowedTopicRow::editName);
    if (m_inputs.showsClose)
        menu.addAction(tx("本轮不再跟进").displayString(), this, [this] { runCopy(m_inputs.close); });
    menu.exec(event->globalPos());
}

// Allows one popover at a time. The QPointer becomes null when the popover is destroyed, which
// lets the next call open a new one.
void FollowedTopicRow::editName() {
    if (m_popover)
        return;
    // The editor may report a saved name after the row is gone, so its callback checks a QPointer
    // instead of holding this.
    const QPointer<FollowedTopicRow> self(this);
    m_popover = TaskNameEditor::openPopover(
        this, m_context.codex(), m_inputs.task, displayName(),
        [self](const QString& name) {
            if (self)
                self->saved(name);
        },
        mapToGlobal(QPoint(width() / 2, height())));
}

// Shows the new name at once, without waiting for the owner's next inputs. The name is stored
// before render, which reads it through displayName for the label, the tooltip and the accessible
// names.
void FollowedTopicRow::saved(const QString& name) {
    m_renamedName = name;
    if (m_popover)
        m_popover->close();
    render();
}
