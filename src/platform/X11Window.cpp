/*
 * Reads and sets window properties over the X connection Qt already holds. Each exported function
 * starts with display() and returns a neutral result (false, 0 or default hints) when Qt does not
 * run on X11. Data that Xlib allocates is read or copied, then released with XFree.
 */
#include "platform/X11Window.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace {

Display* display() {
    if (!qGuiApp)
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

std::vector<Atom> atomList(Display* d, Window w, Atom property) {
    std::vector<Atom> atoms;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads at most 64 atoms, the length being counted in 32-bit units. A missing property or one
    // of another type gives an empty list.
    if (XGetWindowProperty(d, w, property, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        // Xlib delivers format 32 items as C longs, the size of Atom, so the cast holds on 64-bit
        // systems too.
        if (type == XA_ATOM && format == 32) {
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

} // namespace

bool makeWindowPassive(quintptr window) {
    Display* d = display();
    if (!d || !window)
        return false;
    const Window w = Window(window);

    // XSetWMHints replaces the whole property, so existing hints are changed in place to keep the
    // others, such as the icon or window group.
    XWMHints* hints = XGetWMHints(d, w);
    XWMHints fresh{};
    XWMHints* target = hints ? hints : &fresh;
    // Without InputHint in flags the input field is ignored.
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
        std::vector<Atom> kept;
        for (int i = 0; i < count; ++i)
            if (protocols[i] != takeFocus)
                kept.push_back(protocols[i]);
        XSetWMProtocols(d, w, kept.data(), int(kept.size()));
        XFree(protocols);
    }

    // Qt merges its own states into what is already set when it maps the window.
    const Atom netState = XInternAtom(d, "_NET_WM_STATE", False);
    // The property is replaced as a whole below, so the states already set go back in with the two
    // new ones.
    std::vector<Atom> states = atomList(d, w, netState);
    for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        const Atom atom = XInternAtom(d, name, False);
        if (!contains(states, atom))
            states.push_back(atom);
    }
    XChangeProperty(d, w, netState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), int(states.size()));
    // Sends the requests without waiting for the server, so true means sent, not applied.
    XFlush(d);
    return true;
}

quintptr x11InputFocus() {
    Display* d = display();
    if (!d)
        return 0;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // PointerRoot is a special value, not a window; None is already 0, so a non-zero result names
    // a window.
    return (focus == PointerRoot) ? 0 : quintptr(focus);
}

X11FocusHints x11FocusHints(quintptr window) {
    X11FocusHints result;
    Display* d = display();
    if (!d || !window)
        return result;
    const Window w = Window(window);
    // Waits until the server has handled the requests sent so far, so the reads below see earlier
    // changes.
    XSync(d, False);
    if (XWMHints* hints = XGetWMHints(d, w)) {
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
    result.skipsTaskbar = contains(atomList(d, w, XInternAtom(d, "_NET_WM_STATE", False)),
                                   XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False));
    return result;
}
