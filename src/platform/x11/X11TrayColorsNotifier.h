#pragma once

#include "platform/TrayColorsNotifier.h"

#include <xcb/xcb.h>

class QSocketNotifier;

// Tells when the XEmbed tray's colours for its icons (_NET_SYSTEM_TRAY_COLORS on the selection owner) may have
// changed: the tray set or removed them, another tray took the selection, or the tray went. It listens on an X
// connection of its own, read on the main thread as events arrive: the event masks it sets on the tray's window
// are its own (Qt's tray code replaces the mask on its connection). Off X11 it never fires.
class X11TrayColorsNotifier final : public TrayColorsNotifier {
    Q_OBJECT
public:
    explicit X11TrayColorsNotifier(QObject* parent = nullptr);
    ~X11TrayColorsNotifier() override;

private:
    // Listens to the current selection owner's properties.
    void followOwner();
    // Handles every event that has arrived.
    void readEvents();

    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_window_t m_owner = XCB_NONE;
    xcb_atom_t m_selection = XCB_NONE;
    xcb_atom_t m_colors = XCB_NONE;
    xcb_atom_t m_manager = XCB_NONE;
};
