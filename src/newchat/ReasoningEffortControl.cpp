/*
 * Keeps a thread's reasoning settings current and lets the user change the effort from a popup.
 * Showing the widget starts a loop in which each tick awaits a refresh and then aim sets the timer
 * or leaves the next turn to readsMoved. Picker signals feed the other path: a preview holds
 * refreshes off, and a commit goes through applyChange to the bridge. Both paths meet in
 * m_settings, m_preview, m_failure and the busy flags, which render pushes to the button, summary
 * and picker. Since the control may be destroyed or given another thread during an await, each
 * coroutine checks for that before it touches members.
 */
#include "newchat/ReasoningEffortControl.h"

#include "codex/CodexThreadReads.h"
#include "l10n/Localization.h"
#include "newchat/EffortViews.h"
#include "newchat/LinkedCancellation.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/LoopTimer.h"
#include "platform/WindowShape.h"
#include "ui/MarluneAppearance.h"
#include "ui/TintedButton.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>
#include <utility>

namespace {

// Both the depth of the arrow below the body and half the width of its base, so the arrow is 16 px
// wide.
constexpr int kArrow = 8;
constexpr int kPadding = 14;

// The picker's popup: a rounded bubble with an arrow at its bottom edge pointing at the control. Clicking
// outside closes it, as a popup does.
class EffortPopover final : public QWidget {
public:
    // Takes the parentless picker content over as a child, and is itself a child of the control,
    // so both are deleted with the control.
    EffortPopover(EffortPickerContent* content, QWidget* owner)
        : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
        setAttribute(Qt::WA_TranslucentBackground);
        // Without a compositor the corners and the sides of the arrow would be black.
        WindowShape::shared().clipToDrawing(this);
        auto* layout = new QVBoxLayout(this);
        // The bottom margin also holds the arrow: 14 + 8 = 22 px. Across, a width of 274 leaves
        // the content 274 - 28 = 246 px.
        layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding + kArrow);
        content->setParent(this);
        layout->addWidget(content);
        setFixedWidth(ReasoningEffortControl::kPickerWidth);
    }
    std::function<void()> closed;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1 px outline on pixel centres, so it is drawn sharp and
        // not cut off at the edge. At a height of 200 the body ends at 191.5 and the arrow's tip
        // at 199.5.
        const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - kArrow);
        QPainterPath bubble;
        bubble.addRoundedRect(body, 12, 12);
        QPainterPath arrow;
        const qreal middle = width() / 2.0;
        // The base starts 1 px inside the body, so that the two shapes overlap and unite into one
        // outline with no line between bubble and arrow.
        arrow.moveTo(middle - kArrow, body.bottom() - 1);
        arrow.lineTo(middle, body.bottom() + kArrow);
        arrow.lineTo(middle + kArrow, body.bottom() - 1);
        arrow.closeSubpath();
        const QPainterPath shape = bubble.united(arrow);
        painter.fillPath(shape, palette().color(QPalette::Window));
        QColor edge = palette().color(QPalette::WindowText);
        edge.setAlphaF(0.14f);
        painter.setPen(QPen(edge, 1));
        painter.drawPath(shape);
    }
    // Runs for a click outside as well as for the control's own hide(). In the second case
    // m_expanded is already false, so the setExpanded(false) behind closed returns at once.
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        if (closed)
            closed();
    }
};

} // namespace

ReasoningEffortControl::ReasoningEffortControl(QString threadID, CodexThreadReads& reads, CodexBridge bridge,
                                               std::unique_ptr<LoopTimer> timer, QWidget* parent)
    : QWidget(parent), m_threadID(std::move(threadID)), m_bridge(std::move(bridge)), m_reads(&reads),
      m_timer(timer ? std::move(timer) : LoopTimer::create()),
      m_catalogExpires(-std::numeric_limits<double>::infinity()), m_lifetime(CodexCancelToken::create()),
      m_threadReads(CodexCancelToken::create()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new TintedButton(TintedButtonStyle{false, 32}, this);
    m_summary = new EffortSummary;
    m_summary->setContentsMargins(0, 4, 0, 4);
    button->setContent(m_summary);
    m_button = button;
    layout->addWidget(m_button);
    // Long presses are watched on the button itself: its filters see presses even while it is disabled.
    m_button->installEventFilter(this);
    m_longPress = new QTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPress);
    connect(m_longPress, &QTimer::timeout, this, [this] { setExpanded(true); });
    // When a long press has already opened the picker, the click on release finds it expanded and
    // changes nothing.
    connect(m_button, &QAbstractButton::clicked, this, [this] { setExpanded(true); });

    m_picker = new EffortPickerContent;
    auto* popover = new EffortPopover(m_picker, this);
    popover->closed = [this] { setExpanded(false); };
    m_popover = popover;
    connect(m_picker, &EffortPickerContent::preview, this, &ReasoningEffortControl::setPreview);
    connect(m_picker, &EffortPickerContent::commit, this, &ReasoningEffortControl::commit);

    connect(m_timer.get(), &LoopTimer::timeout, this, [this] { (void)tick(); });
    connect(&reads, &CodexThreadReads::moved, this, &ReasoningEffortControl::readsMoved);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            (void)refresh();
    });
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &ReasoningEffortControl::render);
    render();
}

ReasoningEffortControl::~ReasoningEffortControl() {
    // Reads end with the control; a change already sent runs to its end in the bridge.
    m_lifetime->cancel();
    // The popover is a child, deleted by the QWidget destructor after this class's members are
    // gone. A hide event at that point must not call setExpanded on them.
    static_cast<EffortPopover*>(m_popover)->closed = nullptr;
}

void ReasoningEffortControl::setThreadID(const QString& threadID) {
    if (threadID == m_threadID)
        return;
    m_threadID = threadID;
    // Nothing read for the thread the user left may reach the new one, and nothing may be sent to the old one.
    m_threadReads->cancel();
    // A cancelled token would end the new thread's reads as well, so they get a fresh one.
    m_threadReads = CodexCancelToken::create();
    // With m_generation moved, the old read returns without touching the flags cleared below, so a
    // read of the new thread can start before the old one has ended.
    ++m_generation;
    ++m_revision;
    m_settings.reset();
    m_preview.reset();
    m_failure.reset();
    m_catalogExpires = -std::numeric_limits<double>::infinity();
    m_reading = false;
    m_loading = false;
    // The loop exists only while the control is shown; a hidden control reads the new thread at
    // its next showEvent.
    if (m_loop)
        startLoop();
    render();
}

void ReasoningEffortControl::setChangesDisabled(bool disabled) {
    if (disabled == m_changesDisabled)
        return;
    m_changesDisabled = disabled;
    render();
}

std::optional<QString> ReasoningEffortControl::failureText() const {
    // The failure is kept as localized text and turned into a string on each call, and a language
    // change calls render again.
    return m_failure ? std::optional<QString>(m_failure->displayString()) : std::nullopt;
}

QString ReasoningEffortControl::accessibilityValue() const {
    const QString model = m_settings ? m_settings->displayLabel() : tx("模型未读取").displayString();
    return model + QLatin1Char(' ') +
           ReasoningSettings::title(m_settings ? m_settings->effectiveReasoningEffort : std::nullopt);
}

bool ReasoningEffortControl::longPressPending() const {
    return m_longPress->isActive();
}

void ReasoningEffortControl::setExpanded(bool expanded) {
    if (expanded == m_expanded)
        return;
    // Set before show and hide, because hiding the popover calls back into setExpanded, which must
    // then see the new value and return.
    m_expanded = expanded;
    if (expanded) {
        placePopover();
        m_popover->show();
        (void)refresh();
    } else {
        m_popover->hide();
        // A preview left behind by an unfinished drag would make every later refresh return at
        // once.
        m_preview.reset();
    }
    render();
}

// Centres the popup over the control with its lower edge, the arrow's tip, on the control's top
// edge. The size is settled first because the position is worked out from it.
void ReasoningEffortControl::placePopover() {
    m_popover->adjustSize();
    const QPoint top = mapToGlobal(QPoint(width() / 2, 0));
    QPoint at(top.x() - m_popover->width() / 2, top.y() - m_popover->height());
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // The inner max keeps the upper bound from falling below the lower one on a screen
        // narrower than the popup, which std::clamp does not allow. On an area from 0 to 1919, a
        // popup 274 wide gets an x of at most 1645.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - m_popover->width())));
        at.setY(std::max(at.y(), area.top()));
    }
    m_popover->move(at);
}

void ReasoningEffortControl::setSaving(bool saving) {
    if (saving == m_saving)
        return;
    m_saving = saving;
    emit savingChanged(saving);
}

void ReasoningEffortControl::setPreview(const QString& effort) {
    // From here until the preview is cleared no refresh starts and a read that succeeds is
    // dropped, so the levels do not shift under the pointer.
    m_preview = effort;
    render();
}

void ReasoningEffortControl::render() {
    m_summary->setState(m_settings, m_saving, m_failure.has_value());
    m_button->setEnabled(!m_changesDisabled && !m_saving);
    m_button->setToolTip(tx("长按调整思考强度").displayString());
    m_button->setAccessibleName(tx("调整思考强度").displayString());
    m_button->setAccessibleDescription(accessibilityValue());
    m_picker->setState({m_settings, m_preview, m_changesDisabled, m_loading, m_saving, failureText()});
    if (m_expanded)
        m_popover->adjustSize();
    emit stateChanged();
}

// Watches the button's presses for the long press without consuming them: the base filter's result
// is returned, so the button still handles its own clicks.
bool ReasoningEffortControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_button)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton) {
            m_pressAt = press->globalPosition().toPoint();
            m_longPress->start();
        }
        break;
    }
    case QEvent::MouseMove: {
        const QPoint moved = static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_pressAt;
        // Distance is measured in a straight line from the press. A move of 6 and 8 px gives
        // exactly 10 and keeps the press pending; 8 and 7 px gives about 10.6 and ends it.
        if (m_longPress->isActive() && std::hypot(moved.x(), moved.y()) > kLongPressSlop)
            m_longPress->stop();
        break;
    }
    case QEvent::MouseButtonRelease:
        m_longPress->stop();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ReasoningEffortControl::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startLoop();
}

void ReasoningEffortControl::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopLoop();
    setExpanded(false);
}

// Also restarts a running loop. The new token tells the old loop's tick that it has been replaced,
// and a noted move can be forgotten because the tick below reads anyway.
void ReasoningEffortControl::startLoop() {
    stopLoop();
    m_movedWhileReading = false;
    m_loop = CodexCancelToken::create();
    (void)tick();
}

void ReasoningEffortControl::stopLoop() {
    if (m_loop)
        m_loop->cancel();
    m_loop.reset();
    m_timer->stop();
}

// One turn of the loop: a refresh, then the wait for the next one, unless the loop was stopped meanwhile.
QCoro::Task<void> ReasoningEffortControl::tick() {
    // A copy, compared with m_loop after the wait: if the loop was stopped or restarted meanwhile,
    // this turn must not set the timer that now belongs to another loop.
    const CodexCancellation loop = m_loop;
    if (!loop)
        co_return;
    QPointer<ReasoningEffortControl> self(this);
    // Stopped first, so that an early turn called by readsMoved is not followed by the wait set
    // before it.
    m_timer->stop();
    co_await refresh(loop);
    if (self && m_loop == loop)
        aim();
}

void ReasoningEffortControl::aim() {
    // The flag is cleared as it is read, so one or several moves during a read lead to one more
    // turn. The zero wait starts that turn from the timer and not from inside this call.
    if (std::exchange(m_movedWhileReading, false)) {
        m_timer->start(std::chrono::milliseconds(0));
        return;
    }
    if (!m_reads || !m_reads->changesTold() || m_failure)
        m_timer->start(kRefreshInterval);
    else
        m_timer->stop();
}

// While hidden, a move needs no note, since showing the control starts with a read. During a read
// it is noted for aim, because that read may have been made from the older state.
void ReasoningEffortControl::readsMoved() {
    if (!m_loop)
        return;
    if (m_reading) {
        m_movedWhileReading = true;
        return;
    }
    (void)tick();
}

QCoro::Task<void> ReasoningEffortControl::refresh(CodexCancellation caller) {
    if (m_reading || m_saving || m_preview)
        co_return;
    // Taken before the wait to be compared after it: a new generation means another thread is
    // shown, a new revision also that a change was started.
    const quint64 generation = m_generation;
    const quint64 revision = m_revision;
    const QString thread = m_threadID;
    m_reading = true;
    // Loading is shown only when there are no settings yet, so routine refreshes leave the known
    // values in place and commit available.
    m_loading = !m_settings;
    render();
    // While the catalogue is fresh the thread's state is enough; once it expires the full settings are read.
    const bool expired = Clock::shared().monotonic() >= m_catalogExpires;
    const std::optional<ReasoningSettings> previous = expired ? std::nullopt : m_settings;
    // Stays as it is if the kept reads are gone. The refresh then counts as cancelled and leaves
    // both settings and failure alone.
    CodexResult<ReasoningSettings> read = CodexError::cancelled();
    {
        // The caller, the control's end and a change of thread can each end this read.
        const LinkedCancellation cancellation{caller, m_lifetime, m_threadReads};
        QPointer<ReasoningEffortControl> self(this);
        // The reads go with their observer; once it has gone a read ends as a cancelled one.
        if (m_reads)
            read = co_await ReasoningSettings::read(*m_reads, thread, previous, cancellation.token());
        if (!self)
            co_return;
    }
    // A read of a thread the user has left: the markers belong to the new thread's reads.
    if (generation != m_generation)
        co_return;
    // A caller that cancelled gets its result dropped even if the read still succeeded.
    const bool cancelled = (caller && caller->isCancelled()) || (!read && read.error().isCancelled());
    if (read) {
        // Dropped when a change started meanwhile or the user is pointing at a level.
        if (!cancelled && revision == m_revision && !m_preview) {
            // A read of the state alone does not extend the catalogue's time. After a full read
            // that ends at 100 s, those at 103 or 106 s leave the expiry at 160 s, and the first
            // refresh from then on reads in full.
            if (expired)
                m_catalogExpires = Clock::shared().monotonic() + kCatalogueSeconds;
            m_settings = *read;
            m_failure.reset();
        }
    } else if (!cancelled && revision == m_revision && !m_saving) {
        qCInfo(lcCodex).noquote() << "reasoning effort not read:" << codexErrorKindName(read.error().kind)
                                  << read.error().description;
        // Without settings the next refresh has nothing to build on and reads in full, and commit
        // refuses until it succeeds.
        m_settings.reset();
        m_failure = tx("暂时无法同步，正在自动重连…");
    }
    // Cleared for dropped results too, or no further refresh could start.
    m_reading = false;
    m_loading = false;
    render();
    // A read of the picker's or the activation's: a move meanwhile is read by the loop now.
    if (m_movedWhileReading && m_loop && caller != m_loop)
        aim();
}

void ReasoningEffortControl::commit(const QString& effort) {
    // Only the shown thread's own settings may be changed.
    const bool refused = m_saving || m_loading || m_changesDisabled || !m_settings ||
                         m_settings->threadId != m_threadID ||
                         !m_settings->supportedEfforts.contains(effort) ||
                         m_settings->effectiveReasoningEffort == std::optional<QString>(effort);
    if (refused) {
        m_preview.reset();
        render();
        return;
    }
    // A refresh may be under way, since commit is refused only during a first load. Moving the
    // revision makes its result, read before the change, be dropped.
    ++m_revision;
    setSaving(true);
    // Keeps the picker on the requested level until the outcome arrives, as m_settings still holds
    // the old effort.
    m_preview = effort;
    m_failure.reset();
    render();
    (void)applyChange(*m_settings, effort);
}

// Takes its arguments by value, because m_settings may be reset or replaced while the bridge
// works.
QCoro::Task<void> ReasoningEffortControl::applyChange(ReasoningSettings settings, QString effort) {
    QPointer<ReasoningEffortControl> self(this);
    const CodexResult<ReasoningSettings> changed =
        co_await ReasoningSettings::update(m_bridge, settings, effort);
    if (!self)
        co_return;
    // The outcome of a change to a thread the user has left says nothing about the thread shown now.
    if (settings.threadId == m_threadID) {
        if (changed) {
            m_settings = *changed;
        } else {
            qCInfo(lcCodex).noquote()
                << "reasoning effort change unsettled:" << codexErrorKindName(changed.error().kind)
                << changed.error().description;
            // Forgotten, so the next refresh reads in full what the thread really runs with.
            m_settings.reset();
            m_failure = tx("修改结果待确认，正在自动同步…");
        }
        // For another thread this is left alone: setThreadID has already cleared the old preview,
        // and one set since belongs to the new thread.
        m_preview.reset();
    }
    // Outside the thread check, because saving was set for this change whichever thread is shown
    // now; otherwise the button would stay disabled.
    setSaving(false);
    render();
}
