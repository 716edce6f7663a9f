#pragma once

#include "platform/WindowList.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <vector>

// _NET_CLIENT_LIST_STACKING with each window's type, state, desktop, _NET_WM_PID and geometry, all asked at
// once; without a window manager, the root window's mapped children. Watched, it hears the root window's
// properties (which Qt already listens to) and the state, desktop and frame of the active window and of the
// windows that ask to be fullscreen (other applications' windows, listened to while they are either).
class X11WindowList final : public WindowList, public QAbstractNativeEventFilter {
public:
    X11WindowList();
    ~X11WindowList() override;

    static bool available();
    std::optional<QList<ListedWindow>> windows() override;
    void setWatched(bool watched) override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    // Listens to the window that is active now, and no longer to the one before.
    void followActiveWindow();
    // Listens to these fullscreen windows (as the last listing found them), and no longer to those before.
    void followFullscreen(std::vector<uint32_t> windows);
    bool heardFullscreen(uint32_t window) const;
    bool heard(uint32_t window) const;
    void listenTo(uint32_t window, uint32_t mask);

    bool m_watched = false;
    uint32_t m_active = 0;
    std::vector<uint32_t> m_fullscreen; // sorted
};
