#include "platform/WindowFocus.h"

#include <QWidget>
#include <QWindow>

void WindowFocus::takeFocus(QWidget* window) {
    if (!window)
        return;
    // From a window it passed the focus on to, the focus comes back: the window noted before stays noted.
    bool back = false;
    for (const auto& [to, first] : std::as_const(m_passed)) {
        if (first != window || !to)
            continue;
        back = back || holdsFocus(to);
        refuseFocus(to);
    }
    m_passed.removeIf(
        [window](const auto& pass) { return !pass.first || !pass.second || pass.second == window; });
    const quintptr previous = focusedWindow();
    if (!back && previous && !holdsFocus(window))
        m_previousFocus.insert(window, previous);
    acceptFocus(window);
}

void WindowFocus::returnFocus(QWidget* window) {
    if (!window)
        return;
    bool holds = holdsFocus(window);
    refuseFocus(window);
    // The windows focus was passed on to for this one stop taking it; one of them may hold it now.
    for (const auto& [to, first] : std::as_const(m_passed)) {
        if (first != window || !to)
            continue;
        holds = holds || holdsFocus(to);
        refuseFocus(to);
    }
    QWidget* first = firstHolder(window);
    m_passed.removeIf([window](const auto& pass) {
        return !pass.first || !pass.second || pass.first == window || pass.second == window;
    });
    const quintptr previous = m_previousFocus.take(window);
    if (!holds)
        return;
    // A window the focus was passed on to gives it back to the one that took it first, while that one shows.
    if (first != window) {
        if (first->isVisible())
            acceptFocus(first);
        return;
    }
    if (previous)
        focusBack(previous, window);
}

void WindowFocus::passFocus(QWidget* from, QWidget* to) {
    if (!from || !to || from == to)
        return;
    QWidget* first = firstHolder(from);
    m_passed.removeIf([to](const auto& pass) { return !pass.first || !pass.second || pass.first == to; });
    // Back to the window that took it first: that one holds it for itself again.
    if (to != first)
        m_passed.append(std::pair<QPointer<QWidget>, QPointer<QWidget>>(to, first));
    refuseFocus(from);
    acceptFocus(to);
}

QWidget* WindowFocus::firstHolder(QWidget* window) const {
    for (const auto& [to, first] : m_passed)
        if (to == window && first)
            return first;
    return window;
}

void WindowFocus::acceptFocus(QWidget* window) {
    if (!window || !window->windowHandle())
        return;
    // A mapped window's WM_HINTS switch without a remap.
    window->windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    window->activateWindow();
}

void WindowFocus::refuseFocus(QWidget* window) {
    if (window && window->windowHandle())
        window->windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, true);
}
