#pragma once

#include "platform/UserPresence.h"

#include <QPointer>
#include <QSocketNotifier>

struct xcb_connection_t;

// The MIT screen-saver extension's idle time (XScreenSaverQueryInfo) on Qt's own X connection: one round trip
// to the server, asked only when the answer is needed. A server without the extension cannot tell. The next
// input is heard as XInput2 raw events on the root window, on a connection of its own opened at the first
// listen: nothing is asked of the server while the listener waits.
class X11ScreenSaverPresence final : public UserPresence {
public:
    X11ScreenSaverPresence();
    ~X11ScreenSaverPresence() override;

    static bool available();
    std::optional<qint64> idleMs() override;
    bool listenForInput(InputListener* listener) override;

private:
    bool connectForInput();
    bool selectRawInput(bool on);
    void readEvents();

    std::optional<bool> m_extension;
    xcb_connection_t* m_connection = nullptr;
    quint32 m_root = 0;
    quint8 m_xinputOpcode = 0;
    QPointer<QSocketNotifier> m_notifier; // the application's child: gone with it, whichever ends first
    InputListener* m_listener = nullptr;
};
