#pragma once

#include "platform/ShortcutKeys.h"

#include <QMutex>
#include <QSet>

#include <xcb/xcb.h>

#include <atomic>
#include <thread>

// A connection of its own, read by a thread of its own: the grabs' key events come there with detectable
// auto-repeat (an XKB per-client flag, so a held key gives one press, repeats and one release; set on Qt's
// connection it would break auto-repeat in the application's own widgets), and so do the XInput2 raw key
// events, which tell the watched key and the keys held with it. Requests go out from the main thread (xcb is thread-safe); the thread only reads.
class X11ShortcutKeys final : public ShortcutKeys {
    Q_OBJECT
public:
    explicit X11ShortcutKeys(QObject* parent = nullptr);
    ~X11ShortcutKeys() override;

    Grab grab(quint32 keysym, KeyModifiers modifiers) override;
    void ungrab() override;
    bool watch(quint32 keysym) override;
    void unwatch() override;
    // The display server's key codes that carry the keysym on this keyboard.
    QList<quint32> keycodes(quint32 keysym);

private:
    bool open();
    void closeConnection();
    void run();
    void readKey(const xcb_generic_event_t* event, bool press);
    void readRawKey(const xcb_generic_event_t* event);
    bool selectRawKeys(bool on);

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_window_t m_wakeWindow = XCB_NONE;
    uint8_t m_xinputOpcode = 0;
    bool m_detectableRepeat = false;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    // Main thread: the grabs in force, to take back.
    QList<QPair<quint8, quint16>> m_grabs;

    // Shared with the reading thread.
    QMutex m_mutex;
    QSet<quint32> m_grabbedCodes;
    QSet<quint32> m_downCodes;
    QSet<quint32> m_watchedCodes;
    bool m_watchedDown = false;
    // The other keys down, as the raw events tell them (XI 2.2 sends them during grabs too, so none is missed).
    QSet<quint32> m_othersDown;
    // Another key was down with the watched one since it went down.
    bool m_others = false;
};
