#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

typedef struct _XDisplay Display;

// Qt's own X connection and the small helpers the X11 backends share. Main thread only.
namespace x11 {

// Null when the application does not run on the xcb platform.
xcb_connection_t* connection();
Display* display();
xcb_window_t rootWindow();
// Interned once and kept.
xcb_atom_t atom(const char* name);

struct FreeDeleter {
    void operator()(void* p) const;
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// A reply whose error (a window that went away meanwhile) is dropped here, not left for Qt's event queue.
template <typename T, typename Fn, typename Cookie>
Reply<T> take(Fn replyFn, xcb_connection_t* c, Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    Reply<T> reply(replyFn(c, cookie, &error));
    std::free(error);
    return reply;
}

// The 32-bit items of a property reply; empty when the property is absent or has another format.
std::vector<uint32_t> values32(const xcb_get_property_reply_t* reply);
// The first 32-bit item, or fallback.
uint32_t value32(const xcb_get_property_reply_t* reply, uint32_t fallback);
// One property, read at once (at most maxItems 32-bit items).
Reply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t property, uint32_t maxItems);

// Whether the running window manager says it handles an EWMH atom (_NET_SUPPORTED).
bool wmSupports(xcb_atom_t feature);
// Whether the window is mapped and all its ancestors are (the window manager has shown it).
bool viewable(xcb_window_t window);
// Asks the window manager to activate the window, as a pager does (source 2: a window manager holds back
// activations an application asks for, not a pager's).
void requestActivation(xcb_window_t window);

// Between the X server's pixels and Qt's logical global coordinates (they differ when Qt scales).
QRectF toLogical(const QRect& native);
QPointF toLogical(QPoint native);
QRect toNative(const QRectF& logical);

// Cuts a window to rectangles of its own pixels (its bounding region, X Shape extension); none makes it whole.
void setBoundingRegion(xcb_window_t window, const std::optional<std::vector<QRect>>& rects);

// On a connection of a backend's own (any thread that owns it): XInput2's major opcode once the server was told
// the version spoken (2.2; from 2.1 on, raw events come during another client's grab too), or 0 where the server
// has no XInput2.
uint8_t xinputOpcode(xcb_connection_t* c);
// Selects the raw events of bits (XCB_INPUT_XI_EVENT_MASK_RAW_*) of all master devices on root; 0 deselects them.
bool selectRawEvents(xcb_connection_t* c, xcb_window_t root, uint32_t bits);

} // namespace x11
