#include "codex/CodexObserver.h"
#include "island/IslandGeometry.h"
#include "island/MarluneIslandController.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/WindowList.h"
#include "platform/WindowTraits.h"
#include "ui/IslandSettings.h"
#include "ui/PassiveNoticePanel.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

namespace {

// The widget a window belongs to (events reach a widget's native window first, then the widget).
QWidget* widgetOf(QObject* object) {
    if (object->isWidgetType())
        return static_cast<QWidget*>(object)->window();
    if (object->isWindowType()) {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->windowHandle() == object)
                return top;
    }
    return nullptr;
}

// The window a window belongs to: its parent widget's window, else the window it is transient for.
QWidget* ownerOf(const QWidget* window) {
    if (window->parentWidget())
        return window->parentWidget()->window();
    const QWindow* handle = window->windowHandle();
    return handle && handle->transientParent() ? widgetOf(handle->transientParent()) : nullptr;
}

} // namespace

bool MarluneIslandController::pinned() const {
    return Setting::pinExpandedPanel.value(m_platform.defaults);
}

bool MarluneIslandController::isIslandWindow(const QWidget* window) const {
    // Bounded: a chain of owners is short, and a cycle must not hang the event filter.
    for (int depth = 0; window && depth < 16; ++depth, window = ownerOf(window)) {
        if (window == m_panel || window == m_header || window == m_rail || window == m_completionPanel ||
            qobject_cast<const PassiveNoticePanel*>(window))
            return true;
    }
    return false;
}

bool MarluneIslandController::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress)
        return QObject::eventFilter(watched, event);
    // A modal dialog, or a menu being tracked, owns the input.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return QObject::eventFilter(watched, event);
    // An event reaches the native window and then each widget on its way: each rule below does the same
    // thing again when it sees the event again.
    const QWidget* window = widgetOf(watched);
    const bool island = window && isIslandWindow(window);
    if (type == QEvent::KeyPress) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && island && m_state->expanded()) {
            m_state->setExpanded(false);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
    const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return QObject::eventFilter(watched, event);
    if (window == m_header && m_state->expanded()) {
        // Typing goes to the panel after a click on the header.
        orderFront(m_panel);
        m_platform.traits.takeFocus(m_panel);
    }
    if (!island && !pinned())
        m_state->setExpanded(false);
    return QObject::eventFilter(watched, event);
}

void MarluneIslandController::outsidePress(Qt::MouseButton, QPointF, bool ownApplication) {
    // A press on a window of this application is the in-application monitor's.
    if (ownApplication || QApplication::activeModalWidget() || pinned())
        return;
    m_state->setExpanded(false);
}

void MarluneIslandController::updateHitRegion() {
    if (m_noticeExpiry && Clock::shared().monotonic() >= *m_noticeExpiry)
        hideNotice();
    if (m_panel->dragStart()) {
        tickDuringDrag();
        return;
    }
    resizePanel();
    if (m_state->floating())
        positionCompletionNotice();
    const double now = Clock::shared().now();
    m_state->setGreeting(now < m_greetingUntil);
    if (Setting::hideInFullscreen.value(m_platform.defaults)) {
        const double clock = Clock::shared().monotonic();
        if (clock - m_fullscreenChecked > 1) {
            m_fullscreen = fullscreenOnSelectedScreen();
            m_fullscreenChecked = clock;
        }
        setVisible(!m_fullscreen);
        if (m_fullscreen)
            return;
    } else {
        setVisible(true);
    }
    updateMouseHit();
}

void MarluneIslandController::tickDuringDrag() {
    m_panel->finishDragIfReleased();
    if (!m_panel->dragStart())
        return; // the drag ended: its snap placed everything
    IslandWindows::setOrigin(m_platform.screens, m_header,
                             frameOf(m_panel).topLeft() + m_floatingHeaderOffset);
    positionRail();
}

bool MarluneIslandController::fullscreenOnSelectedScreen() {
    if (!m_selectedScreen)
        return false;
    const std::optional<QList<ListedWindow>> windows = m_platform.windows.windows();
    if (!windows)
        return false;
    // Linux screens have no top inset: the whole screen is tested.
    const QRectF screen = m_selectedScreen->frame;
    const qint64 self = QCoreApplication::applicationPid();
    QHash<qint64, QList<QRectF>> byOwner;
    for (const ListedWindow& window : *windows) {
        if (window.pid == self)
            continue;
        // A window that names no process stands for itself.
        const qint64 owner = window.pid > 0 ? window.pid : -qint64(window.id);
        byOwner[owner].append(m_platform.screens.toDesign(window.frame));
    }
    // One application's windows must cover the screen by themselves.
    for (auto it = byOwner.cbegin(); it != byOwner.cend(); ++it)
        if (IslandScreenGeometry::fullscreenCovered(it.value(), screen))
            return true;
    return false;
}

void MarluneIslandController::setVisible(bool visible) {
    if (visible == m_shown)
        return;
    m_shown = visible;
    if (visible) {
        if (m_state->expanded())
            orderFront(m_panel);
        orderFront(m_header);
        positionRail();
        updateCompletionNotice();
        return;
    }
    if (m_state->expanded())
        m_platform.traits.returnFocus(m_panel);
    m_panel->hide();
    m_header->hide();
    m_rail->hide();
    m_completionPanel->hide();
}

void MarluneIslandController::shortPress() {
    // The dictation's phase gates this once the dictation controller exists.
    if (m_state->expanded())
        m_state->setExpanded(false);
    else if (!m_codex.completions().readyCompletions().isEmpty())
        openCompletion();
    else
        show(false);
}

void MarluneIslandController::updateCompletionNotice() {
    const QList<CodexCompletionReminder> pending = m_codex.pendingCompletions();
    m_notifiedCompletions.intersect(QSet<CodexCompletionReminder>(pending.cbegin(), pending.cend()));
    const QList<CodexCompletionReminder> readyList = m_codex.completions().readyCompletions();
    const QSet<CodexCompletionReminder> ready(readyList.cbegin(), readyList.cend());
    if (!m_shown || ready.isEmpty()) {
        hideNotice();
        return;
    }
    // Announced ones keep the notice as it is: shown until its time ends, or hidden.
    if (m_notifiedCompletions.contains(ready))
        return;
    m_notifiedCompletions.unite(ready);
    positionCompletionNotice();
    orderFront(m_completionPanel);
    // Each new reminder shows the notice for a fresh 6 s; the tick hides it then.
    m_noticeExpiry = Clock::shared().monotonic() + kNoticeSeconds;
}

void MarluneIslandController::updateUIWillShow() {
    m_state->setExpanded(false);
    hideNotice();
}

void MarluneIslandController::hideNotice() {
    m_noticeExpiry.reset();
    m_completionPanel->hide();
}

void MarluneIslandController::openCompletion() {
    // The dictation's phase gates this once the dictation controller exists.
    const QList<CodexCompletionReminder> ready = m_codex.completions().readyCompletions();
    if (ready.isEmpty())
        return;
    const CodexCompletionReminder first = ready.first();
    const QList<CodexTask> tasks = m_codex.tasks();
    const auto task =
        std::find_if(tasks.cbegin(), tasks.cend(), [&](const CodexTask& t) { return t.id == first.id; });
    if (task == tasks.cend())
        return; // the reminder stays pending
    m_state->openTopic(*task);
    m_codex.completions().dismissCompletion(first);
    hideNotice();
}
