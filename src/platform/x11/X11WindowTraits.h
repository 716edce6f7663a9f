#pragma once

#include "platform/WindowTraits.h"

#include <QHash>
#include <QList>
#include <QPointer>

#include <utility>

// The island's windows on X11. They bypass the window manager (override-redirect): only such windows stay
// above fullscreen windows under openbox, marco, icewm and fluxbox, no window manager moves or constrains
// them, and they are on every desktop. The EWMH hints are set as well, for a window that is managed.
class X11WindowTraits final : public WindowTraits {
public:
    static bool available();

    Qt::WindowFlags floatingFlags() const override;
    void prepare(QWidget* window, bool passive) override;
    bool startSystemMove(QWidget* window) override;
    void setInputRegion(QWidget* window, const std::optional<QRegion>& region) override;
    void takeFocus(QWidget* window) override;
    void returnFocus(QWidget* window) override;
    void passFocus(QWidget* from, QWidget* to) override;

    // The window with the X server's keyboard focus (0 when none).
    static quintptr inputFocus();
    // The focus hints a window carries (WM_HINTS input, WM_TAKE_FOCUS) and its taskbar state.
    struct FocusHints {
        bool acceptsInput = true;
        bool takeFocusProtocol = false;
        bool skipsTaskbar = false;
        bool sticky = false;
    };
    static FocusHints focusHints(quintptr window);

private:
    // The window of ours that took the focus a window of ours holds: the one it was passed on for, else itself.
    QWidget* firstHolder(QWidget* window) const;

    // The window that had focus before a window of ours took it, per window of ours.
    QHash<QWidget*, quintptr> m_previousFocus;
    // Windows of ours focus was passed on to, each with the window of ours that took it first.
    QList<std::pair<QPointer<QWidget>, QPointer<QWidget>>> m_passed;
};
