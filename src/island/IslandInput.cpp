#include "island/IslandInput.h"

#include "content/ResultPreview.h"
#include "content/ResultPreviewPanel.h"
#include "island/IslandPlacement.h"
#include "island/IslandPlatform.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "platform/Defaults.h"
#include "platform/GlobalPointerMonitor.h"
#include "platform/WindowFocus.h"
#include "platform/WindowTraits.h"
#include "ui/IslandSettings.h"
#include "ui/PassiveNoticePanel.h"
#include "ui/ReadingOrder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

namespace {

// The window a widget or a native window belongs to (events reach a widget's native window first, then the
// widget). A native window may be a child's: a widget inside a window can have one of its own, and Qt gives one
// to the parents and siblings of such a widget too (the preview's pane and its header once a web page's
// fallback shows), so the top of its chain of parents is the window.
QWidget* widgetOf(QObject* object) {
    if (object->isWidgetType())
        return static_cast<QWidget*>(object)->window();
    if (object->isWindowType()) {
        const QWindow* top = static_cast<const QWindow*>(object);
        for (int depth = 0; top->parent() && depth < 64; ++depth)
            top = top->parent();
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->windowHandle() == top)
                return window;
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

IslandInput::IslandInput(const IslandPlatform& platform, MarlunePanelState& state,
                         const ResultPreview& preview, const IslandWindowSet& windows, QObject* parent)
    : QObject(parent), m_platform(platform), m_state(state), m_preview(preview), m_windows(windows) {
    qApp->installEventFilter(this);
    connect(&platform.pointer, &GlobalPointerMonitor::pressed, this, &IslandInput::outsidePress);
}

IslandInput::~IslandInput() {
    if (qApp)
        qApp->removeEventFilter(this);
}

bool IslandInput::pinned() const {
    return Setting::pinExpandedPanel.value(m_platform.defaults);
}

bool IslandInput::isIslandWindow(const QWidget* window) const {
    // Bounded: a chain of owners is short, and a cycle must not hang the event filter.
    for (int depth = 0; window && depth < 16; ++depth, window = ownerOf(window)) {
        if (window == m_windows.panel || window == m_windows.header || window == m_windows.rail ||
            window == m_windows.completionPanel || qobject_cast<const PassiveNoticePanel*>(window) ||
            (window && window == m_preview.panel()))
            return true;
    }
    return false;
}

QList<QWidget*> IslandInput::panes() const {
    QList<QWidget*> order;
    for (QWidget* window : {static_cast<QWidget*>(m_windows.rail), static_cast<QWidget*>(m_windows.panel),
                            static_cast<QWidget*>(m_preview.panel())}) {
        if (!window || !window->isVisible())
            continue;
        QList<QWidget*> panes = ReadingOrder::panes(window);
        if (panes.isEmpty())
            panes = {window};
        for (QWidget* pane : std::as_const(panes))
            if (ReadingOrder::firstTabStop(pane))
                order.append(pane);
    }
    return order;
}

bool IslandInput::cyclePanes(bool forward) {
    const QList<QWidget*> order = panes();
    if (order.isEmpty())
        return false;
    const qsizetype n = order.size();
    // Where the keyboard is: the innermost pane holding the focus, else the first pane of its window.
    QWidget* focus = QApplication::focusWidget();
    qsizetype at = -1;
    for (const QWidget* up = focus; up && at < 0; up = up->isWindow() ? nullptr : up->parentWidget())
        at = order.indexOf(const_cast<QWidget*>(up));
    for (qsizetype i = 0; i < n && at < 0 && focus; ++i)
        if (order[i]->window() == focus->window())
            at = i;
    const qsizetype next = at < 0 ? (forward ? 0 : n - 1) : ((at + (forward ? 1 : -1)) % n + n) % n;
    QWidget* target = ReadingOrder::firstTabStop(order[next]);
    QWidget* window = target->window();
    QWidget* active = QApplication::activeWindow();
    if (window == active) {
        m_pendingFocus = nullptr;
        ReadingOrder::focusByKeyboard(target);
        return true;
    }
    // Another window takes the keyboard: the control is focused once that window is active.
    m_pendingFocus = target;
    if (active)
        m_platform.focus.passFocus(active, window);
    else
        m_platform.focus.takeFocus(window);
    return true;
}

bool IslandInput::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::WindowActivate && m_pendingFocus && watched == m_pendingFocus->window()) {
        // Before Qt hands the window's focus on: the control takes it by the keyboard, and so is ringed.
        QWidget* target = m_pendingFocus;
        m_pendingFocus = nullptr;
        if (target->isVisible())
            ReadingOrder::focusByKeyboard(target);
        return QObject::eventFilter(watched, event);
    }
    if (type == QEvent::ShortcutOverride) {
        // Each key the user types is offered to its window as a shortcut, before anything sees its press:
        // Escape is decided there, once. An open list may close on the offer already (a combo box's does), and
        // a filter may take the press and send a copy of it later (Qt's accessibility bridge does while the
        // registry has listeners), so neither the press nor a copy could tell whose Escape it was.
        if (event->spontaneous() && watched->isWindowType()) {
            m_offered = escapeOffered(static_cast<QKeyEvent*>(event)->key(), widgetOf(watched));
            // The key's own press follows the offer at once, within the same delivery.
            if (m_offered != EscapeTaker::None)
                QMetaObject::invokeMethod(
                    this, [this] { m_offered = EscapeTaker::None; }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress)
        return QObject::eventFilter(watched, event);
    // A modal dialog, or a menu being tracked, owns the input.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return QObject::eventFilter(watched, event);
    // An event reaches the native window and then each widget on its way: each rule below does the same
    // thing again when it sees the event again.
    QWidget* window = widgetOf(watched);
    const bool island = window && isIslandWindow(window);
    if (type == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            // A copy of a key the user typed, sent again once an accessibility bridge's registry has seen it
            // (without the original's time), or one the application sends itself: the user's Escape was decided
            // when it was offered.
            if (!event->spontaneous())
                return QObject::eventFilter(watched, event);
            // The press of the Escape just offered: to the list or menu that took it, or nowhere on the island
            // it collapsed.
            if (m_offered != EscapeTaker::None)
                return m_offered == EscapeTaker::Island && island;
            // An Escape sent straight to a widget, offered to no window first.
            if (island && m_state.expanded()) {
                m_state.setExpanded(false);
                return true;
            }
            return QObject::eventFilter(watched, event);
        }
        // F6 moves on once: the key is taken where it is first seen.
        if (key->key() == Qt::Key_F6 && island && m_state.expanded() &&
            (key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::NoModifier) {
            cyclePanes(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
    const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return QObject::eventFilter(watched, event);
    // The user turned to the island: it comes back above a window it stepped aside for.
    if (island)
        m_platform.traits.returnAboveLaunched();
    if (window == m_windows.header && m_state.expanded()) {
        // Typing goes to the panel after a click on the header.
        IslandPlacement::orderFront(m_windows.panel);
        m_platform.focus.takeFocus(m_windows.panel);
    } else if (watched->isWindowType() && m_state.expanded() && !QApplication::activeWindow() &&
               (window == m_windows.panel || window == m_windows.rail ||
                (window && window == m_preview.panel()))) {
        // Another application took the keyboard meanwhile, and the island's windows are not activated by a
        // click (no window manager handles them): the click takes it back, for the window clicked. Through the
        // panel, so that the keyboard goes back to that application when the island collapses.
        m_platform.focus.takeFocus(m_windows.panel);
        if (window != m_windows.panel)
            m_platform.focus.passFocus(m_windows.panel, window);
    }
    if (!island && !pinned())
        m_state.setExpanded(false);
    return QObject::eventFilter(watched, event);
}

IslandInput::EscapeTaker IslandInput::escapeOffered(int key, const QWidget* window) {
    if (key != Qt::Key_Escape)
        return EscapeTaker::None;
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return EscapeTaker::Inner;
    if (!window || !isIslandWindow(window) || !m_state.expanded())
        return EscapeTaker::None;
    m_state.setExpanded(false);
    return EscapeTaker::Island;
}

void IslandInput::outsidePress(Qt::MouseButton, QPointF, bool ownApplication) {
    // A press on a window of this application is the in-application monitor's.
    if (ownApplication || QApplication::activeModalWidget() || pinned())
        return;
    m_state.setExpanded(false);
}
