#pragma once

#include "platform/SharedBackend.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QtGlobal>

#include <utility>

class QWidget;

// The keyboard focus of the application's windows. A window brought to the front takes it (the settings
// window, a dialog); a floating window (the island's) takes it only when asked and gives it back to the window
// that had it, and may pass it on to another of the application's floating windows and have it back. That
// chain is kept here, the same whatever the backend; a backend only says which window has the focus, moves it
// and sets whether a window takes it. The backend is chosen at start: X11 when the application runs on it,
// plain Qt otherwise.
class WindowFocus : public SharedBackend<WindowFocus> {
public:
    virtual ~WindowFocus() = default;

    // Brings the window to the front with the keyboard focus. Window managers may hold back an application's
    // own request (xfwm4's focus-stealing rule does when the request's time is older than the user's last input
    // elsewhere), so on X11 the window manager is asked as a pager asks, which it does not second-guess. A
    // window not mapped yet is brought forward once it is.
    virtual void activate(QWidget* window) = 0;

    // Gives the window keyboard focus, noting the window that had it.
    void takeFocus(QWidget* window);
    // Stops the window taking focus and, when it or a window it passed focus to still has it, gives focus
    // back to the window noted (a window focus was passed to gives it back to the one that passed it).
    void returnFocus(QWidget* window);
    // Moves the keyboard focus from one of the application's windows to another (which takes it only then),
    // the window noted before the first took it kept: giving focus back for the window that took it first
    // also takes it from the ones it was passed on to.
    void passFocus(QWidget* from, QWidget* to);

protected:
    // The desktop's window with the keyboard focus now, as the backend names windows; 0 when it cannot say.
    virtual quintptr focusedWindow() const = 0;
    // The window has the keyboard focus now.
    virtual bool holdsFocus(const QWidget* window) const = 0;
    // Gives the focus back to a window focusedWindow() named, for the window from, which gives it up.
    virtual void focusBack(quintptr window, const QWidget* from) = 0;
    // Lets the window take the focus and asks for it for it; Qt's own request unless a backend knows better.
    virtual void acceptFocus(QWidget* window);
    // Stops the window taking the focus (what it has it keeps until the focus moves).
    virtual void refuseFocus(QWidget* window);

private:
    // The window of ours that took the focus a window of ours holds: the one it was passed on for, else itself.
    QWidget* firstHolder(QWidget* window) const;

    // The window that had focus before a window of ours took it, per window of ours.
    QHash<QWidget*, quintptr> m_previousFocus;
    // Windows of ours focus was passed on to, each with the window of ours that took it first.
    QList<std::pair<QPointer<QWidget>, QPointer<QWidget>>> m_passed;
};
