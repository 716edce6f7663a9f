#pragma once

#include "platform/LaunchedWindows.h"
#include "platform/WindowTraits.h"

// The island's windows on X11. They bypass the window manager (override-redirect): only such windows stay
// above fullscreen windows under openbox, marco, icewm and fluxbox, no window manager moves or constrains
// them, and they are on every desktop. The EWMH hints are set as well, for a window that is managed. A window
// the application launched has them step aside when it maps (its LaunchedWindows side).
class X11WindowTraits final : public WindowTraits, public LaunchedWindows {
public:
    X11WindowTraits();
    ~X11WindowTraits() override;

    static bool available();

    Qt::WindowFlags floatingFlags() const override;
    void prepare(QWidget* window, bool passive) override;
    bool startSystemMove(QWidget* window) override;
    void keepFloatingBelow(QWidget* dialog) override;
    void returnAboveLaunched() override;
    void launched(std::optional<qint64> pid) override;

    // The focus hints a window carries (WM_HINTS input, WM_TAKE_FOCUS) and its taskbar state.
    struct FocusHints {
        bool acceptsInput = true;
        bool takeFocusProtocol = false;
        bool skipsTaskbar = false;
        bool sticky = false;
    };
    static FocusHints focusHints(quintptr window);
};
