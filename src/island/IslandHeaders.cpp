/*
 * Builds the two forms of the island's header: a black capsule hanging from the screen's top, and
 * a floating bar that can be dragged and can give way to a voice panel. Each constructor creates
 * its widgets once and wires the clicks to the panel state or the view context. What they show is
 * set in render(), which rereads the context whenever its changed signal fires, so a click handler
 * does not update the widgets itself. Both forms share the quick settings button and the drawing
 * of the pin.
 */
#include "island/IslandHeaders.h"

#include "codex/CodexObserver.h"
#include "island/IslandFigures.h"
#include "island/IslandGeometry.h"
#include "island/IslandViewContext.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "platform/Defaults.h"
#include "ui/MarluneTypography.h"
#include "ui/OctopusView.h"
#include "ui/Surfaces.h"
#include "ui/Symbols.h"

#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The panel window's copy of the capsule is only seen: assistive technology reads the header's.
class HiddenCapsuleAccessible final : public QAccessibleWidget {
public:
    explicit HiddenCapsuleAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Grouping) {}
    // The three overrides have to agree: with no children, no child interface and no index, a walk
    // down the accessibility tree cannot reach the buttons inside the copy.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
};

// Returning null makes Qt go on looking, so a visible capsule gets the ordinary widget interface.
// The name is compared with the class name from the meta-object, and it has to match before the
// cast is valid; renaming the class without this string would expose the copy.
QAccessibleInterface* capsuleFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("IslandCapsule") || !object || !object->isWidgetType())
        return nullptr;
    auto* capsule = static_cast<IslandCapsule*>(object);
    return capsule->accessibilityHidden() ? new HiddenCapsuleAccessible(capsule) : nullptr;
}

// Returns the widget it was given, so that creating it and giving it a layout fit in one
// expression. Callers cast layout() back to QHBoxLayout to add a stretch, which is valid only
// because this function installs that type.
QWidget* hbox(QWidget* content, int spacing, QMargins margins = {}) {
    auto* row = new QHBoxLayout(content);
    row->setSpacing(spacing);
    row->setContentsMargins(margins);
    return content;
}

// The pin: orange and filled while pinned.
void renderPin(SymbolView* symbol, AccessibleButton* button, bool pinned, const QColor& idle,
               const QWidget* scheme) {
    symbol->setSymbol(pinned ? QStringLiteral("pin-fill") : QStringLiteral("pin"));
    symbol->setColor(pinned ? systemColor(SystemColor::Orange, colorSchemeOf(scheme)) : idle);
    // The tooltip names what a click will do and so changes with the state. The accessible name
    // stays the same and the accessible value carries on or off, so a screen reader meets one
    // control with a state rather than two different ones.
    button->setToolTip(pinned ? tx("取消固定，点击外部收起").displayString()
                              : tx("固定展开面板").displayString());
    button->setAccessibleName(tx("固定展开面板").displayString());
    button->setAccessibleValue(pinned ? tx("开启").displayString() : tx("关闭").displayString());
}

} // namespace

QuickSettingsEntry::QuickSettingsEntry(IslandViewContext& context, qreal minimumHeight, QWidget* parent)
    : AccessibleButton({false, minimumHeight}, parent), m_context(context),
      m_symbol(new SymbolView(QStringLiteral("gearshape"), 15)) {
    setObjectName(QStringLiteral("quick-settings-entry"));
    setContent(m_symbol);
    connect(this, &QAbstractButton::clicked, this, &QuickSettingsEntry::activate);
    connect(&context, &IslandViewContext::changed, this, &QuickSettingsEntry::render);
    render();
}

// A known update turns the gear into an orange arrow and rewords the tooltip and the accessible
// name to match; without one, the symbol gets no colour of its own.
void QuickSettingsEntry::render() {
    const bool update = m_context.updates().latest().has_value();
    m_symbol->setSymbol(update ? QStringLiteral("arrow-down-circle-fill") : QStringLiteral("gearshape"));
    m_symbol->setColor(update ? std::optional<QColor>(systemColor(SystemColor::Orange, colorSchemeOf(this)))
                              : std::nullopt);
    setToolTip(update ? tx("查看更新；右键打开快捷设置").displayString() : tx("快捷设置").displayString());
    setAccessibleName(update ? tx("查看更新").displayString() : tx("快捷设置").displayString());
}

void QuickSettingsEntry::activate() {
    // The action is worked out from the update state at the time of the click, not from what
    // render() last drew.
    switch (QuickSettingsLogic::entryAction(m_context.updates())) {
    case QuickSettingsLogic::EntryAction::Check:
        m_context.updates().check();
        break;
    case QuickSettingsLogic::EntryAction::Show:
        m_context.panel().showQuickSettings();
        break;
    case QuickSettingsLogic::EntryAction::Toggle:
        m_context.panel().toggleQuickSettings();
        break;
    }
}

void QuickSettingsEntry::contextMenuEvent(QContextMenuEvent* event) {
    // The menu keeps quick settings within reach while a plain click may be serving an update.
    // exec() blocks until the menu closes, so it can live on the stack.
    QMenu menu(this);
    menu.addAction(tx("快捷设置").displayString(), this, [this] { m_context.panel().showQuickSettings(); });
    menu.exec(event->globalPos());
}

// The header takes clicks on exactly the capsule.
static_assert(IslandCapsule::kLeftWidth + IslandCapsule::kTasksWidth + IslandCapsule::kPinWidth ==
              IslandScreenGeometry::kCapsuleWidth);

int IslandCapsule::mascotSide(double height) {
    // Leaves 4 of the height free and stops at 24: a band of 24 gives 20, one of 30 gives 24, and
    // one of 4 or less gives 0, for which render() hides the mascot.
    return int(std::min(std::max(height - 4, 0.0), 24.0));
}

IslandCapsule::IslandCapsule(IslandViewContext& context, bool accessibilityHidden, QWidget* parent)
    : QWidget(parent), m_context(context), m_hidden(accessibilityHidden) {
    // The static initialiser runs once per process, with the first capsule, so the factory is in
    // place before the accessible interface of any finished capsule is asked for.
    static const bool installed = [] {
        QAccessible::installFactory(capsuleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("island-capsule"));
    // The capsule is always dark, whatever the appearance.
    setPalette(MarluneAppearance::darkPalette());
    setTextColor(this, Qt::white);
    setFont(marluneFont(13, QFont::Medium));
    // Only a starting height: render() reads the band height again and resizes the capsule and its
    // buttons, so a later change of the band is followed.
    const int h = int(context.panel().topBandHeight());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* left = hbox(new QWidget(this), 0);
    left->setFixedWidth(kLeftWidth);
    m_entry = new QuickSettingsEntry(context, h, left);
    // The quota button gets what is left of the left part's fixed width.
    m_entry->setFixedWidth(32);
    left->layout()->addWidget(m_entry);
    m_quota = new AccessibleButton({false, qreal(h)}, left);
    m_quotaText = plainLabel();
    m_quotaText->setObjectName(QLatin1StringView(kQuotaTextName));
    m_quotaText->setFont(marluneFont(13, QFont::DemiBold));
    auto* quotaLabel = hbox(new QWidget, 5, {6, 0, 6, 0});
    quotaLabel->layout()->addWidget(m_quotaText);
    static_cast<QHBoxLayout*>(quotaLabel->layout())->addStretch(1);
    m_quota->setContent(quotaLabel);
    m_quota->setObjectName(QLatin1StringView(kQuotaName));
    left->layout()->addWidget(m_quota);
    row->addWidget(left);

    m_tasks = new AccessibleButton({false, qreal(h)}, this);
    m_tasks->setObjectName(QLatin1StringView(kTasksName));
    m_tasks->setFixedWidth(kTasksWidth);
    auto* tasksLabel = hbox(new QWidget, 6, {10, 0, 10, 0});
    m_mascot = new OctopusView(OctopusMood::Idle, true, tasksLabel, &context.services().motion);
    m_mascot->setObjectName(QLatin1StringView(kMascotName));
    // As a child of the mascot, the dot is positioned in the mascot's coordinates and disappears
    // along with it. It uses the dark scheme's orange outright because the capsule stays black in
    // either appearance.
    m_dot = new DotView(systemColor(SystemColor::Orange, ColorScheme::Dark), 5, m_mascot);
    m_dot->setObjectName(QLatin1StringView(kUnreadDotName));
    // Never cut (a long English count gets a smaller font instead).
    m_count = new FittedLabel(marluneFont(13, QFont::Medium), tasksLabel);
    m_count->setObjectName(QLatin1StringView(kCountName));
    tasksLabel->layout()->addWidget(m_mascot);
    tasksLabel->layout()->addWidget(m_count);
    static_cast<QHBoxLayout*>(tasksLabel->layout())->addStretch(1);
    m_tasks->setContent(tasksLabel);
    row->addWidget(m_tasks);

    m_pin = new AccessibleButton({false, qreal(h)}, this);
    m_pin->setObjectName(QLatin1StringView(kPinName));
    m_pin->setFixedWidth(kPinWidth);
    m_pinSymbol = new SymbolView(QStringLiteral("pin"), 14);
    m_pin->setContent(m_pinSymbol);
    row->addWidget(m_pin);

    MarlunePanelState& panel = context.panel();
    // The capture refers to the panel state object behind the local reference, not to the local
    // name, so it stays valid after the constructor returns, as long as the panel state outlives
    // this widget.
    connect(m_quota, &QAbstractButton::clicked, this, [&panel] { panel.toggle(true); });
    connect(m_tasks, &QAbstractButton::clicked, this, [&panel] { panel.toggle(false); });
    // Reads the pin state at click time and flips it; the symbol follows through render().
    connect(m_pin, &QAbstractButton::clicked, this, [this] { m_context.setPinned(!m_context.pinned()); });
    connect(&context, &IslandViewContext::changed, this, &IslandCapsule::render);
    // The copy behind the panel is never seen: Tab passes it by (the header window's capsule is the one
    // used).
    if (accessibilityHidden)
        for (QAbstractButton* button : findChildren<QAbstractButton*>())
            button->setFocusPolicy(Qt::NoFocus);
    // Has to come after all the children exist, because render() uses every button and label
    // without checking for null.
    render();
}

QSize IslandCapsule::sizeHint() const {
    return {kLeftWidth + kTasksWidth + kPinWidth, int(m_context.panel().topBandHeight())};
}

void IslandCapsule::render() {
    const MarlunePanelState& panel = m_context.panel();
    const int h = int(panel.topBandHeight());
    // sizeHint() reads the current band height, so fixing the size to it again on each render
    // keeps the capsule as high as the band.
    setFixedSize(sizeHint());
    for (QWidget* button : {static_cast<QWidget*>(m_entry), static_cast<QWidget*>(m_quota),
                            static_cast<QWidget*>(m_tasks), static_cast<QWidget*>(m_pin)})
        button->setFixedHeight(h);

    const IslandFigures::HeaderQuota quota = IslandFigures::headerQuota(m_context.codex());
    m_quotaText->setText(quota.text);
    // The colour depends on the quota window the figure comes from, unlike in the floating header,
    // where the text is mint.
    setTextColor(m_quotaText, IslandViewContext::quotaColor(quota.window, this));
    m_quota->setToolTip(tx("查看额度").displayString());
    m_quota->setAccessibleName(tx("展开 Codex 额度").displayString());
    m_quota->setAccessibleValue(quota.accessibilityValue());

    const int side = mascotSide(panel.topBandHeight());
    m_mascot->setFixedSize(side, side);
    m_mascot->setVisible(side > 0);
    const std::optional<CodexTask> focused = m_context.focused();
    // A running greeting takes precedence over the focused task's mood; with neither, the mascot
    // idles.
    m_mascot->setMood(panel.greeting() ? OctopusMood::Greeting
                      : focused        ? focused->mood()
                                       : OctopusMood::Idle);
    // The dot is 5 wide, so this puts it flush in the mascot's upper right corner: with a side of
    // 20 it spans 15 to 20.
    m_dot->move(side - 5, 0);
    // Shown for as long as at least one completion is ready.
    m_dot->setVisible(!m_context.codex().completions().readyCompletions().isEmpty());
    const QString count = m_context.codex().workingCountText();
    m_count->setFullText(count);
    m_tasks->setAccessibleName(tx("展开 Codex 任务").displayString());
    m_tasks->setAccessibleValue(count);
    m_tasks->setToolTip(tx("优先显示待回应、进行中和完成提醒；状态未知的会话不计入数量").displayString());

    // The unpinned symbol is white at 65 percent opacity, so that it recedes on the black until
    // the pin turns orange.
    QColor faded(Qt::white);
    faded.setAlphaF(0.65f);
    renderPin(m_pinSymbol, m_pin, m_context.pinned(), faded, this);
}

// Square corners at the top, where the capsule meets the screen's edge, and rounded ones at the
// bottom. The radius is half the height but at most 12, so the curves never start above the
// middle: 306 x 24 gives 12, and a height of 10 gives 5. Each curve uses the rectangle's corner as
// its control point.
QPainterPath hangingCapsulePath(const QRectF& area) {
    const double r = std::min(area.height() / 2, 12.0);
    QPainterPath path;
    path.moveTo(area.topLeft());
    path.lineTo(area.topRight());
    path.lineTo(area.right(), area.bottom() - r);
    path.quadTo(area.bottomRight(), QPointF(area.right() - r, area.bottom()));
    path.lineTo(area.left() + r, area.bottom());
    path.quadTo(area.bottomLeft(), QPointF(area.left(), area.bottom() - r));
    path.closeSubpath();
    return path;
}

void IslandCapsule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(hangingCapsulePath(QRectF(rect())), Qt::black);
}

FloatingHeaderView::FloatingHeaderView(IslandViewContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("floating-header"));
    setFont(marluneFont(12));
    // Sibling widgets stack in the order they are created, so the surface, made first, lies behind
    // the bar.
    m_surface = new PassiveGlassSurface(14, this);
    m_bar = new QWidget(this);
    m_bar->setObjectName(QLatin1StringView(kBarName));
    // The layout belongs to m_bar, so adding a widget to it moves the widget under m_bar, even one
    // created with this as its parent. That is why showVoice() can hide the whole row by hiding
    // m_bar.
    auto* row = new QHBoxLayout(m_bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);

    auto* grip = new QWidget(this);
    grip->setFixedSize(22, 32);
    auto* gripSymbol = new SymbolView(QStringLiteral("line-3-horizontal"), 14, grip);
    gripSymbol->setGeometry(0, 0, 22, 32);
    // Created after the symbol and equally large, the handle lies on top of it and covers the
    // whole grip.
    auto* gripHandle = new IslandDragHandle(context.defaults(), grip);
    gripHandle->setGeometry(0, 0, 22, 32);
    row->addWidget(grip);

    m_entry = new QuickSettingsEntry(context, 32, this);
    m_entry->setFixedSize(32, 32);
    row->addWidget(m_entry);

    m_quota = new AccessibleButton({false, 32}, this);
    m_quota->setObjectName(QLatin1StringView(kQuotaName));
    auto* quotaLabel = new QWidget;
    auto* quotaStack = new QVBoxLayout(quotaLabel);
    quotaStack->setContentsMargins(0, 0, 0, 0);
    quotaStack->setSpacing(0);
    m_quotaText = plainLabel({}, quotaLabel);
    m_quotaText->setObjectName(QLatin1StringView(kQuotaTextName));
    m_quotaText->setAlignment(Qt::AlignCenter);
    m_quotaLabel = plainLabel({}, quotaLabel);
    m_quotaLabel->setObjectName(QLatin1StringView(kQuotaLabelName));
    m_quotaLabel->setAlignment(Qt::AlignCenter);
    m_quotaLabel->setFont(marluneFont(10));
    quotaStack->addWidget(m_quotaText);
    quotaStack->addWidget(m_quotaLabel);
    m_quota->setContent(quotaLabel);
    row->addWidget(m_quota);

    m_tasks = new AccessibleButton({false, 32}, this);
    m_tasks->setObjectName(QLatin1StringView(kTasksName));
    auto* tasksLabel = hbox(new QWidget, 6);
    m_mascot = new OctopusView(OctopusMood::Idle, false, tasksLabel, &context.services().motion);
    m_mascot->setObjectName(QLatin1StringView(kMascotName));
    m_mascot->setFixedSize(22, 22);
    m_count = new FittedLabel(marluneFont(12), tasksLabel);
    m_count->setObjectName(QLatin1StringView(kCountName));
    tasksLabel->layout()->addWidget(m_mascot);
    tasksLabel->layout()->addWidget(m_count);
    static_cast<QHBoxLayout*>(tasksLabel->layout())->addStretch(1);
    m_tasks->setContent(tasksLabel);
    // The only item with a stretch factor, so the task button takes up whatever width the others
    // leave.
    row->addWidget(m_tasks, 1);

    m_pin = new AccessibleButton({false, 32}, this);
    m_pin->setObjectName(QLatin1StringView(kPinName));
    m_pinSymbol = new SymbolView(QStringLiteral("pin"), 14);
    m_pin->setContent(m_pinSymbol);
    row->addWidget(m_pin);

    m_margins = new IslandDragMargins(4, 4, 4, this);

    MarlunePanelState& panel = context.panel();
    connect(m_quota, &QAbstractButton::clicked, this, [&panel] { panel.toggle(true); });
    connect(m_tasks, &QAbstractButton::clicked, this, [&panel] { panel.toggle(false); });
    connect(m_pin, &QAbstractButton::clicked, this, [this] { m_context.setPinned(!m_context.pinned()); });
    connect(&context, &IslandViewContext::changed, this, &FloatingHeaderView::render);
    render();
}

// Swaps the normal header for the voice panel and back. The panel and its drag margins are created
// together on first use and then only hidden, so checking m_voicePanel covers both. render() calls
// this every time, so repeating the same state has to be harmless.
void FloatingHeaderView::showVoice(bool shown) {
    if (shown && !m_voicePanel) {
        m_voicePanel = m_context.voice().makePanel(this);
        // No resize event follows the creation, so the present size has to be applied by hand;
        // later sizes arrive through resizeEvent().
        m_voicePanel->setGeometry(rect());
        m_voiceMargins = new IslandDragMargins(8, 8, 8, this);
        m_voiceMargins->setGeometry(rect());
    }
    m_surface->setVisible(!shown);
    m_bar->setVisible(!shown);
    m_margins->setVisible(!shown);
    if (m_voicePanel) {
        m_voicePanel->setVisible(shown);
        m_voiceMargins->setVisible(shown);
        // Puts the drag margins back above the panel, which would otherwise cover them if it had
        // been raised in the meantime.
        m_voiceMargins->raise();
    }
}

void FloatingHeaderView::render() {
    // Comes first but does not cut the rest short: the hidden bar is kept up to date and shows
    // current figures as soon as the voice panel goes.
    showVoice(m_context.voice().visible());
    const IslandFigures::HeaderQuota quota = IslandFigures::headerQuota(m_context.codex());
    m_quotaText->setText(quota.text);
    setTextColor(m_quotaText, systemColor(SystemColor::Mint, colorSchemeOf(this)));
    m_quotaLabel->setText(quota.label);
    setSecondary(m_quotaLabel);
    m_quota->setToolTip(tx("查看额度").displayString());
    m_quota->setAccessibleName(tx("展开 Codex 额度").displayString());
    // The floating header follows the appearance, so the mascot is told the scheme on each render;
    // the capsule's is set once, in its constructor.
    m_mascot->setDark(colorSchemeOf(this) == ColorScheme::Dark);
    m_count->setFullText(m_context.codex().workingCountText());
    m_tasks->setAccessibleName(tx("展开 Codex 任务").displayString());
    renderPin(m_pinSymbol, m_pin, m_context.pinned(), secondaryColor(this), this);
}

void FloatingHeaderView::resizeEvent(QResizeEvent* event) {
    // These children overlap and are in no layout, so each must be given the full size here. A
    // voice panel exists only after its first use, hence the check.
    m_surface->setGeometry(rect());
    m_bar->setGeometry(rect());
    m_margins->setGeometry(rect());
    if (m_voicePanel) {
        m_voicePanel->setGeometry(rect());
        m_voiceMargins->setGeometry(rect());
    }
    // The margins have to lie above the bar, or the bar would take the mouse along the edges.
    m_margins->raise();
    QWidget::resizeEvent(event);
}

void FloatingHeaderView::changeEvent(QEvent* event) {
    // render() stores colours worked out from the current scheme, so a change of palette has to
    // run it again. It sets them on child widgets, not on this one, and so does not trigger
    // itself.
    if (event->type() == QEvent::PaletteChange)
        render();
    QWidget::changeEvent(event);
}
