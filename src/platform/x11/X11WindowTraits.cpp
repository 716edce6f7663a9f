/*
 * Writes the X properties that let a window float on every desktop and, if it is passive, decline
 * the keyboard focus, and reads them back for inspection. Writing starts from what the window
 * already carries, so hints, protocols and states set by Qt survive. The class keeps no state of
 * its own: the properties live on the X server, and calls about dialogs and launched programs are
 * passed on to X11FloatingBelow.
 */
#include "platform/x11/X11WindowTraits.h"

#include "platform/x11/X11FloatingBelow.h"
#include "platform/x11/X11Support.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace {

// Reads at most 64 atoms. A missing property, or one of another type or format, gives an empty
// list.
std::vector<Atom> atomList(Display* d, Window w, Atom property) {
    std::vector<Atom> atoms;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (type == XA_ATOM && format == 32) {
            // Xlib returns 32-bit items as an array of longs, whatever the size of a long, which
            // is why the data can be read as Atom.
            const auto* values = reinterpret_cast<const Atom*>(data);
            atoms.assign(values, values + count);
        }
        XFree(data);
    }
    return atoms;
}

bool contains(const std::vector<Atom>& atoms, Atom atom) {
    for (Atom a : atoms)
        if (a == atom)
            return true;
    return false;
}

// Tells the window manager not to give this window the focus, through both ways ICCCM offers: the
// input hint and the WM_TAKE_FOCUS protocol.
void makePassive(Display* d, Window w) {
    XWMHints* hints = XGetWMHints(d, w);
    XWMHints fresh{};
    // Existing hints are changed in place, so the icon, group and other fields are kept; a zeroed
    // structure serves when there are none.
    XWMHints* target = hints ? hints : &fresh;
    // The input field counts only when this flag is set.
    target->flags |= InputHint;
    target->input = False;
    XSetWMHints(d, w, target);
    if (hints)
        XFree(hints);

    // With WM_TAKE_FOCUS listed the window manager may still hand focus over ("globally active").
    Atom* protocols = nullptr;
    int count = 0;
    const Atom takeFocus = XInternAtom(d, "WM_TAKE_FOCUS", False);
    if (XGetWMProtocols(d, w, &protocols, &count) && protocols) {
        // The property is replaced as a whole, so the other protocols, such as WM_DELETE_WINDOW,
        // are copied over.
        std::vector<Atom> kept;
        for (int i = 0; i < count; ++i)
            if (protocols[i] != takeFocus)
                kept.push_back(protocols[i]);
        XSetWMProtocols(d, w, kept.data(), int(kept.size()));
        XFree(protocols);
    }
}

// Window managers differ in which of the two "on every desktop" hints they honour: set both.
void floatOnEveryDesktop(Display* d, Window w) {
    const Atom netState = XInternAtom(d, "_NET_WM_STATE", False);
    // Existing states come first and only missing ones are added: a window with just ABOVE ends
    // with ABOVE, SKIP_TASKBAR, SKIP_PAGER and STICKY.
    std::vector<Atom> states = atomList(d, w, netState);
    for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY",
                             "_NET_WM_STATE_ABOVE"}) {
        const Atom atom = XInternAtom(d, name, False);
        if (!contains(states, atom))
            states.push_back(atom);
    }
    // Qt merges its own states into what is already set when it maps the window.
    XChangeProperty(d, w, netState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), int(states.size()));
    // Has to be a long, not a 32-bit integer: Xlib reads format 32 data as longs, also where they
    // are 64 bits wide.
    const long allDesktops = 0xFFFFFFFF;
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&allDesktops), 1);
}

bool bypasses(const QWidget* window) {
    return window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint);
}

} // namespace

X11WindowTraits::X11WindowTraits() = default;
X11WindowTraits::~X11WindowTraits() = default;

bool X11WindowTraits::available() {
    return QGuiApplication::platformName() == QLatin1String("xcb") && x11::display() && x11::connection();
}

Qt::WindowFlags X11WindowTraits::floatingFlags() const {
    // The bypass flag is the one bypasses() tests, so startSystemMove() declines windows made with
    // these flags.
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;
}

// Belongs before the window is shown: a window manager reads these states when the window is
// mapped, and expects later changes as client messages.
void X11WindowTraits::prepare(QWidget* window, bool passive) {
    Display* d = x11::display();
    if (!d || !window)
        return;
    // winId() creates the native window if there is none yet, which gives the properties a window
    // to be set on.
    const Window w = Window(window->winId());
    if (passive)
        makePassive(d, w);
    floatOnEveryDesktop(d, w);
    XFlush(d);
}

// False means that no system move began and the caller has to move the window itself.
bool X11WindowTraits::startSystemMove(QWidget* window) {
    // Nobody moves a window that bypasses the window manager but the application itself.
    if (!window || bypasses(window) || !window->windowHandle())
        return false;
    return window->windowHandle()->startSystemMove();
}

void X11WindowTraits::keepFloatingBelow(QWidget* dialog) {
    X11FloatingBelow::watch(dialog);
}

void X11WindowTraits::returnAboveLaunched() {
    X11FloatingBelow::raiseAfterLaunch();
}

void X11WindowTraits::launched(std::optional<qint64> pid) {
    X11FloatingBelow::watchLaunch(pid);
}

// Reads from the server, not from Qt, what the window carries. For no display or a zero id the
// defaults come back. Hints as makePassive() and floatOnEveryDesktop() write them read as
// acceptsInput and takeFocusProtocol false, skipsTaskbar and sticky true.
X11WindowTraits::FocusHints X11WindowTraits::focusHints(quintptr window) {
    FocusHints result;
    Display* d = x11::display();
    if (!d || !window)
        return result;
    const Window w = Window(window);
    XSync(d, False);
    if (XWMHints* hints = XGetWMHints(d, w)) {
        // Without the flag the input field means nothing, so the default of accepting input
        // stands.
        if (hints->flags & InputHint)
            result.acceptsInput = hints->input;
        XFree(hints);
    }
    Atom* protocols = nullptr;
    int count = 0;
    const Atom takeFocus = XInternAtom(d, "WM_TAKE_FOCUS", False);
    if (XGetWMProtocols(d, w, &protocols, &count) && protocols) {
        for (int i = 0; i < count; ++i)
            result.takeFocusProtocol = result.takeFocusProtocol || protocols[i] == takeFocus;
        XFree(protocols);
    }
    const std::vector<Atom> states = atomList(d, w, XInternAtom(d, "_NET_WM_STATE", False));
    result.skipsTaskbar = contains(states, XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False));
    result.sticky = contains(states, XInternAtom(d, "_NET_WM_STATE_STICKY", False));
    return result;
}
