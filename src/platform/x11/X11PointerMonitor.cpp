#include "platform/x11/X11PointerMonitor.h"

#include "platform/Log.h"
#include "platform/x11/X11Support.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Bounds the walk from the root down to the window under the pointer.
constexpr int kMaxDepth = 16;

bool belongsToThisProcess(Display* d, Window w, Atom pidAtom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool own = false;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        own = format == 32 && count == 1 &&
              *reinterpret_cast<const unsigned long*>(data) == (unsigned long)getpid();
        XFree(data);
    }
    return own;
}

} // namespace

X11PointerMonitor::X11PointerMonitor(QObject* parent) : GlobalPointerMonitor(parent) {
    Display* d = x11::display();
    int wake[2];
    if (!d || pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_wakeRead.reset(wake[0]);
    m_wakeWrite.reset(wake[1]);
    m_displayName = DisplayString(d);
    m_thread = std::thread([this] { run(); });
}

X11PointerMonitor::~X11PointerMonitor() {
    if (m_thread.joinable()) {
        const char byte = 1;
        while (write(m_wakeWrite.get(), &byte, 1) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
}

bool X11PointerMonitor::available() {
    Display* d = x11::display();
    int opcode = 0;
    int event = 0;
    int error = 0;
    return QGuiApplication::platformName() == QLatin1String("xcb") && d &&
           XQueryExtension(d, "XInputExtension", &opcode, &event, &error);
}

PointerState X11PointerMonitor::pointer() const {
    PointerState state;
    xcb_connection_t* c = x11::connection();
    if (!c)
        return state;
    x11::Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, x11::rootWindow()), nullptr));
    if (!reply)
        return state;
    state.position = x11::toLogical(QPoint(reply->root_x, reply->root_y));
    if (reply->mask & XCB_KEY_BUT_MASK_BUTTON_1)
        state.buttons |= Qt::LeftButton;
    if (reply->mask & XCB_KEY_BUT_MASK_BUTTON_2)
        state.buttons |= Qt::MiddleButton;
    if (reply->mask & XCB_KEY_BUT_MASK_BUTTON_3)
        state.buttons |= Qt::RightButton;
    return state;
}

void X11PointerMonitor::run() {
    m_threadID.store(qint64(syscall(SYS_gettid)));
    Display* d = XOpenDisplay(m_displayName.constData());
    int opcode = 0;
    int event = 0;
    int error = 0;
    // The server answers XI2 requests of a client only after it said which version it speaks. Raw events
    // that come while another client holds the pointer (a window manager moving a window, xfwm4 focusing
    // one) reach only clients that speak 2.1 or later; Xorg speaks 2.2 since 1.12.
    int major = 2;
    int minor = 2;
    // A server that goes away ends this thread's loop, not the process (Xlib's own exit would run the static
    // destructors on this thread, this monitor's among them).
    if (d)
        XSetIOErrorExitHandler(
            d, [](Display*, void*) {}, nullptr);
    if (!d || !XQueryExtension(d, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(d, &major, &minor) != Success) {
        if (d)
            XCloseDisplay(d);
        m_threadID.store(0);
        return;
    }
    // The answer is the version both sides speak.
    if (major == 2 && minor < 1)
        qCWarning(lcApp) << "XInput" << major << "." << minor
                         << "only: clicks another client grabs are not seen, the island may stay open";
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, int(sizeof(bits)), bits};
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    XSync(d, False);
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    m_listening.store(true);
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {m_wakeRead.get(), POLLIN, 0}};
    for (;;) {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            XGenericEventCookie* cookie = &ev.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(d, cookie))
                continue;
            if (cookie->evtype == XI_RawButtonPress) {
                const int button = static_cast<XIRawEvent*>(cookie->data)->detail;
                if (button == 1 || button == 3)
                    report(d, pidAtom, button);
            }
            XFreeEventData(d, cookie);
        }
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP)))
            break;
    }
    m_listening.store(false);
    XCloseDisplay(d);
    m_threadID.store(0);
}

// Runs on the reading thread: where the pointer is and whether the window under it is one of ours.
void X11PointerMonitor::report(void* display, unsigned long pidAtom, int button) {
    auto* d = static_cast<Display*>(display);
    Window root = None;
    Window child = None;
    int x = 0;
    int y = 0;
    int wx = 0;
    int wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask))
        return;
    const QPoint native(x, y);
    // The window that takes the click, found through the input shapes as the server finds it.
    bool own = false;
    for (int depth = 0; child != None && depth < kMaxDepth && !own; ++depth) {
        own = belongsToThisProcess(d, child, pidAtom);
        Window next = None;
        if (!own && !XQueryPointer(d, child, &root, &next, &x, &y, &wx, &wy, &mask))
            break;
        child = next;
    }
    const Qt::MouseButton which = button == 1 ? Qt::LeftButton : Qt::RightButton;
    QMetaObject::invokeMethod(
        this, [this, which, native, own] { emit pressed(which, x11::toLogical(native), own); },
        Qt::QueuedConnection);
}
