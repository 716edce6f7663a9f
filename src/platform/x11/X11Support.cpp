/*
 * Wraps the X queries and requests that go over Qt's own connection, converts between server
 * pixels and Qt's logical coordinates, and sets up XInput2 raw events on a connection the caller
 * passes in. Window queries go through property() or take(), so a window that has gone shows up as
 * a null reply, which values32() and value32() turn into an empty list or the fallback. Off the
 * xcb platform connection() is null, and atom(), property() and wmSupports() then answer XCB_NONE,
 * a null reply and false. Both directions of the conversion scale around the origin of one chosen
 * screen.
 */
#include "platform/x11/X11Support.h"

#include <QGuiApplication>
#include <QHash>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <xcb/xinput.h>

namespace x11 {

namespace {
// Null before the QGuiApplication exists, and also on another platform plugin, since
// nativeInterface gives null for an interface the platform lacks.
QNativeInterface::QX11Application* native() {
    return qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

// The screen whose area (in pixels) holds the point, else the primary one. Qt keeps a screen's origin
// and scales only its size.
QScreen* screenAtNative(QPointF native) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* s : screens) {
        const QRect g = s->geometry();
        const double r = s->devicePixelRatio();
        // Only the size is multiplied: a screen at x 1920, 1280 wide with ratio 1.5, covers pixels
        // 1920 to 3839. The far edge is excluded, so a point on a shared border belongs to the
        // next screen.
        if (native.x() >= g.x() && native.y() >= g.y() && native.x() < g.x() + g.width() * r &&
            native.y() < g.y() + g.height() * r)
            return s;
    }
    return QGuiApplication::primaryScreen();
}

// A point in a gap between screens falls back to the primary screen; the result is null only when
// there is no screen at all.
QScreen* screenAtLogical(QPointF logical) {
    QScreen* s = QGuiApplication::screenAt(logical.toPoint());
    return s ? s : QGuiApplication::primaryScreen();
}
} // namespace

// xcb allocates replies with malloc, so they must go back through free, not delete.
void FreeDeleter::operator()(void* p) const {
    std::free(p);
}

xcb_connection_t* connection() {
    QNativeInterface::QX11Application* x = native();
    return x ? x->connection() : nullptr;
}

Display* display() {
    QNativeInterface::QX11Application* x = native();
    return x ? x->display() : nullptr;
}

xcb_window_t rootWindow() {
    xcb_connection_t* c = connection();
    if (!c)
        return XCB_NONE;
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

xcb_atom_t atom(const char* name) {
    // The cache has no lock, so calls must stay on one thread.
    static QHash<QByteArray, xcb_atom_t> cache;
    const QByteArray key(name);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    xcb_connection_t* c = connection();
    if (!c)
        return XCB_NONE;
    // The 0 is only_if_exists: the server creates an unknown atom, so XCB_NONE here means the
    // request failed, not that the name is new.
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
    // A failure is not cached, so the next call asks the server again.
    if (value != XCB_NONE)
        cache.insert(key, value);
    return value;
}

std::vector<uint32_t> values32(const xcb_get_property_reply_t* reply) {
    // An absent property comes back with format 0, so this test covers it too.
    if (!reply || reply->format != 32)
        return {};
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    // The length is in bytes: 12 bytes make 3 items.
    const int count = xcb_get_property_value_length(reply) / 4;
    return std::vector<uint32_t>(data, data + std::max(count, 0));
}

uint32_t value32(const xcb_get_property_reply_t* reply, uint32_t fallback) {
    const std::vector<uint32_t> values = values32(reply);
    return values.empty() ? fallback : values.front();
}

Reply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t property, uint32_t maxItems) {
    xcb_connection_t* c = connection();
    if (!c || window == XCB_NONE || property == XCB_NONE)
        return {};
    // The length argument counts 32-bit units, so maxItems 1 reads at most 4 bytes. The type is
    // left open; a caller that cares about it must check reply->type.
    return take<xcb_get_property_reply_t>(
        xcb_get_property_reply, c,
        xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, maxItems));
}

bool viewable(xcb_window_t window) {
    xcb_connection_t* c = connection();
    const auto attributes = take<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes_reply, c,
                                                                    xcb_get_window_attributes(c, window));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

void requestActivation(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // The message goes to the root while event.window names the window to activate. The
    // substructure masks are what deliver it to the window manager, which selects them on the
    // root.
    xcb_send_event(connection(), 0, rootWindow(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // No reply is awaited, so without the flush the message could stay in xcb's output buffer.
    xcb_flush(connection());
}

bool wmSupports(xcb_atom_t feature) {
    const xcb_window_t root = rootWindow();
    // A window manager that went away leaves its _NET_SUPPORTED behind: check that its window still exists.
    const uint32_t check = value32(property(root, atom("_NET_SUPPORTING_WM_CHECK"), 1).get(), XCB_NONE);
    // A destroyed check window answers with an error, which gives a null reply and so an empty
    // list.
    if (check == XCB_NONE || values32(property(check, atom("_NET_SUPPORTING_WM_CHECK"), 1).get()).empty())
        return false;
    const std::vector<uint32_t> supported = values32(property(root, atom("_NET_SUPPORTED"), 1024).get());
    return std::find(supported.begin(), supported.end(), feature) != supported.end();
}

// The centre picks the screen, so a rectangle across two screens is scaled wholly by one ratio.
// With a screen at x 1920, y 0 and ratio 2, the rectangle at (2120, 100) of 400x300 pixels becomes
// (2020, 50) of 200x150.
QRectF toLogical(const QRect& native) {
    QScreen* s = screenAtNative(QRectF(native).center());
    if (!s)
        return native;
    const QPointF origin = s->geometry().topLeft();
    const double r = s->devicePixelRatio();
    return {origin + (QPointF(native.topLeft()) - origin) / r, QSizeF(native.size()) / r};
}

QPointF toLogical(QPoint native) {
    QScreen* s = screenAtNative(native);
    if (!s)
        return native;
    const QPointF origin = s->geometry().topLeft();
    return origin + (QPointF(native) - origin) / s->devicePixelRatio();
}

// The inverse of toLogical: with the screen at x 1920 and ratio 2, (2020, 50) of 200x150 gives
// (2120, 100) of 400x300. Position and size are rounded separately, so at fractional ratios the
// right edge may differ by a pixel from the rounded logical edge. Without a screen the values are
// just rounded.
QRect toNative(const QRectF& logical) {
    QScreen* s = screenAtLogical(logical.center());
    const double r = s ? s->devicePixelRatio() : 1.0;
    const QPointF origin = s ? QPointF(s->geometry().topLeft()) : QPointF();
    const QPointF topLeft = origin + (logical.topLeft() - origin) * r;
    return QRect(QPoint(int(std::lround(topLeft.x())), int(std::lround(topLeft.y()))),
                 QSize(int(std::lround(logical.width() * r)), int(std::lround(logical.height() * r))));
}

void setBoundingRegion(xcb_window_t window, const std::optional<std::vector<QRect>>& rects) {
    Display* d = display();
    if (!d || window == XCB_NONE)
        return;
    // No value and an empty list differ: the first removes the shape, the second sets an empty
    // region, so nothing of the window shows.
    if (!rects) {
        XShapeCombineMask(d, Window(window), ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        std::vector<XRectangle> shape;
        shape.reserve(rects->size());
        for (const QRect& r : *rects)
            shape.push_back(XRectangle{short(r.x()), short(r.y()), ushort(r.width()), ushort(r.height())});
        // Unsorted promises the server nothing about the order of the rectangles, so callers may
        // pass them in any order.
        XShapeCombineRectangles(d, Window(window), ShapeBounding, 0, 0, shape.data(), int(shape.size()),
                                ShapeSet, Unsorted);
    }
    XFlush(d);
}

uint8_t xinputOpcode(xcb_connection_t* c) {
    // The extension data belongs to the connection's cache and must not be freed.
    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(c, &xcb_input_id);
    if (!xinput || !xinput->present)
        return 0;
    // The server answers XI2 requests of a client only after it said which version it speaks.
    const Reply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    // Only the major version is compared, so a server that answers 2.0 is accepted as well.
    return version && version->major_version >= 2 ? xinput->major_opcode : 0;
}

bool selectRawEvents(xcb_connection_t* c, xcb_window_t root, uint32_t bits) {
    // The request expects the mask words directly behind the header, so the two fields must stay
    // adjacent and in this order. mask_len counts 4-byte words: 1 stands for the single bits
    // field.
    struct {
        xcb_input_event_mask_t head;
        uint32_t bits;
    } mask{};
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.bits = bits;
    // The checked form waits for the server's verdict, so the result is known on return and an
    // error does not turn up later among the connection's events.
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_input_xi_select_events_checked(c, root, 1, &mask.head));
    const bool ok = !error;
    std::free(error);
    return ok;
}

} // namespace x11
