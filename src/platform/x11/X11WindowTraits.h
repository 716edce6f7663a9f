#pragma once

#include "platform/LaunchedWindows.h"
#include "platform/WindowTraits.h"

#include <QHash>
#include <QList>
#include <QPointer>

#include <memory>
#include <utility>

class CompositorWatch;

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
    void setInputRegion(QWidget* window, const std::optional<QRegion>& region) override;
    void keepPictureOnResize(QWidget* window, Qt::Edge edge) override;
    void setGeometryKeepingPicture(QWidget* window, const QRect& geometry) override;
    void clipToDrawing(QWidget* window) override;
    void takeFocus(QWidget* window) override;
    void returnFocus(QWidget* window) override;
    void passFocus(QWidget* from, QWidget* to) override;
    void keepFloatingBelow(QWidget* dialog) override;
    void returnAboveLaunched() override;
    void launched(std::optional<qint64> pid) override;

    // When the application runs on X11: the shared traits take LaunchedWindows::shared()'s launches.
    static void installLaunchedWindows();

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

    // Whether a compositing manager runs (followed from the first window clipped to its drawing on).
    CompositorWatch& compositor();

private:
    // The window of ours that took the focus a window of ours holds: the one it was passed on for, else itself.
    QWidget* firstHolder(QWidget* window) const;

    std::unique_ptr<CompositorWatch> m_compositor;
    // The window that had focus before a window of ours took it, per window of ours.
    QHash<QWidget*, quintptr> m_previousFocus;
    // Windows of ours focus was passed on to, each with the window of ours that took it first.
    QList<std::pair<QPointer<QWidget>, QPointer<QWidget>>> m_passed;
};
