/*
 * Shows the quota page in two widgets: a title row with refresh and close, and the detail with one
 * line for each of two quota windows and the time the figures were read. Both take their data from
 * the observer held by the context and render again when the context changes. The refresh button
 * asks the observer's freshness object for a read, whose progress drives the busy indicator and
 * whose answer reaches the detail by signal. While the detail is visible a timer also renders it,
 * as its countdowns move even when no data does.
 */
#include "island/QuotaDetailView.h"

#include "codex/CodexObserver.h"
#include "island/IslandFigures.h"
#include "island/IslandViewContext.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "platform/Clock.h"
#include "ui/BusyIndicator.h"
#include "ui/MarluneTypography.h"
#include "ui/SymbolButton.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// A gap of fixed width that can still be dragged. The title row sets its layout spacing to 0 and
// places these strips of 8 before each button, so the space between the buttons moves the panel
// too.
IslandDragHandle* handle(IslandViewContext& context, QWidget* parent, int width) {
    auto* strip = new IslandDragHandle(context.defaults(), parent);
    strip->setFixedSize(width, 32);
    return strip;
}

} // namespace

// The handle is a child of the widget but not an item of the layout: it has to lie over the label,
// whereas a layout would place it beside the label. resizeEvent() gives it its size.
DraggableTitle::DraggableTitle(IslandViewContext& context, QWidget* parent)
    : QWidget(parent), m_label(plainLabel({}, this)),
      m_handle(new IslandDragHandle(context.defaults(), this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_label);
    row->addStretch(1);
}

// Stretches the handle over the whole widget and lifts it above the label, so a press on the words
// starts a drag just as one on the empty space does. As no layout manages the handle, it would
// otherwise keep its old size.
void DraggableTitle::resizeEvent(QResizeEvent* event) {
    m_handle->setGeometry(rect());
    m_handle->raise();
    QWidget::resizeEvent(event);
}

QuotaTitleRow::QuotaTitleRow(IslandViewContext& context, QWidget* parent)
    : QWidget(parent), m_context(context), m_title(new DraggableTitle(context, this)) {
    setObjectName(QStringLiteral("quota-title"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_title, 1);
    row->addWidget(handle(context, this, 8));
    // While the figures asked for are read: beside the refresh, which reads them again.
    m_reading = new BusyIndicator(16, tx("正在读取").displayString(), this);
    m_reading->setObjectName(QStringLiteral("quota-reading"));
    // readingChanged tells of later changes only, so a row built in the middle of a read takes the
    // present state here.
    m_reading->setVisible(context.codex().quotaFreshness().reading());
    row->addWidget(m_reading);
    m_refresh = new SymbolButton(QStringLiteral("arrow-clockwise"), {13, QSize(28, 28), true}, this);
    m_refresh->setObjectName(QStringLiteral("quota-refresh"));
    row->addWidget(m_refresh);
    row->addWidget(handle(context, this, 8));
    m_collapse = new SymbolButton(QStringLiteral("xmark"), {13, QSize(28, 28), true}, this);
    m_collapse->setObjectName(QStringLiteral("quota-collapse"));
    row->addWidget(m_collapse);
    // A click reads whatever the age of the figures, unlike the IfOld read made when the detail is
    // shown.
    connect(m_refresh, &QAbstractButton::clicked, this,
            [this] { m_context.codex().quotaFreshness().read(CodexQuotaFreshness::Read::Always); });
    connect(&context.codex().quotaFreshness(), &CodexQuotaFreshness::readingChanged, this,
            [this] { m_reading->setVisible(m_context.codex().quotaFreshness().reading()); });
    connect(m_collapse, &QAbstractButton::clicked, this, [this] { m_context.panel().setExpanded(false); });
    connect(&context, &IslandViewContext::changed, this, &QuotaTitleRow::render);
    render();
}

void QuotaTitleRow::render() {
    m_title->label()->setText(tx("Codex 额度").displayString());
    m_title->label()->setFont(MarluneTypography{m_context.largeFont()}.font(15, 16, QFont::DemiBold));
    m_refresh->setToolTip(tx("刷新额度").displayString());
    m_refresh->setAccessibleName(tx("刷新任务与额度").displayString());
    m_collapse->setToolTip(tx("收起面板").displayString());
    m_collapse->setAccessibleName(tx("收起").displayString());
}

QuotaDetailView::QuotaDetailView(IslandViewContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("quota-detail"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(13);
    for (int i = 0; i < 2; ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        // Index i ties these three labels to the duration at the same index of kQuotaDurations in
        // render(), so both loops must run over the same count.
        m_duration[i] = plainLabel({}, this);
        m_percent[i] = plainLabel({}, this);
        m_reset[i] = plainLabel({}, this);
        row->addWidget(m_duration[i]);
        row->addStretch(1);
        row->addWidget(m_percent[i]);
        row->addWidget(m_reset[i]);
        stack->addLayout(row);
    }
    m_source = plainLabel({}, this);
    m_source->setWordWrap(true);
    stack->addWidget(m_source);
    // Every 30 seconds is enough to keep the countdowns moving. The timer is given just its
    // interval here; showEvent() starts it and hideEvent() stops it.
    m_tick.setInterval(30'000);
    connect(&m_tick, &QTimer::timeout, this, &QuotaDetailView::render);
    connect(&context, &IslandViewContext::changed, this, &QuotaDetailView::render);
    // The same figures read again: the time they were read, as the answer comes.
    connect(&context.codex(), &CodexObserver::quotaReadAgain, this, &QuotaDetailView::render);
    render();
}

void QuotaDetailView::render() {
    const MarluneTypography type{m_context.largeFont()};
    const QFont base = type.font(14, 15);
    // Taken once, so both countdowns are measured from the same moment. It is in the same unit as
    // resetsAt, from which it is subtracted.
    const double now = Clock::shared().now();
    const CodexObserver& codex = m_context.codex();
    for (int i = 0; i < 2; ++i) {
        const double minutes = IslandFigures::kQuotaDurations[i];
        m_duration[i]->setText(IslandFigures::durationLabel(minutes));
        const std::optional<CodexWindow> window = codex.window(minutes);
        for (QLabel* label : {m_duration[i], m_percent[i], m_reset[i]})
            label->setFont(base);
        m_reset[i]->setVisible(window.has_value());
        // A duration without a window keeps its line and says it is unavailable. The hidden reset
        // label may hold an older text, and continue keeps the lines below from dereferencing an
        // empty optional.
        if (!window) {
            m_percent[i]->setText(tx("不可用").displayString());
            setSecondary(m_percent[i]);
            continue;
        }
        m_percent[i]->setText(
            tx("{0}% 剩余", IslandFigures::roundedPercent(window->remainingPercent)).displayString());
        setTextColor(m_percent[i], IslandViewContext::quotaColor(window, this));
        m_reset[i]->setText(tx("重置：").displayString() +
                            IslandFigures::countdown(window->resetsAt - now).displayString());
        setSecondary(m_reset[i]);
    }
    // When the figures were read: a full read given again from a kept answer keeps that time, and a task poll
    // reads none.
    const std::optional<CodexSnapshot>& snapshot = codex.snapshot();
    // The limits' own time comes first, and the snapshot's time stands in where that is missing.
    // Without a snapshot the result is 0, which selects the "not yet updated" text below instead
    // of a date in 1970. Times are in seconds and Qt wants milliseconds: 1700000000.5 becomes
    // 1700000000500.
    const double limitsAt = snapshot ? snapshot->limitsObservedAt.value_or(snapshot->observedAt) : 0;
    const QString read = limitsAt > 0 ? L10n::date(QDateTime::fromMSecsSinceEpoch(qint64(limitsAt * 1000)),
                                                   L10n::DateStyle::None, L10n::DateStyle::Short)
                                      : tx("尚未更新").displayString();
    m_source->setText(tx("来源：Codex · {0}", read).displayString());
    m_source->setFont(type.font(11, 12));
    setSecondary(m_source);
}

void QuotaDetailView::showEvent(QShowEvent* event) {
    // No tick came while the page was hidden, so the countdowns are brought up to date before the
    // timer takes over.
    render();
    m_tick.start();
    // Opened on figures too old to show for long: they are read at once, and the title row says so.
    m_context.codex().quotaFreshness().read(CodexQuotaFreshness::Read::IfOld);
    QWidget::showEvent(event);
}

void QuotaDetailView::hideEvent(QHideEvent* event) {
    // Stops just the periodic rendering. Signals from the context and the observer still update
    // the labels while the page is hidden.
    m_tick.stop();
    QWidget::hideEvent(event);
}
