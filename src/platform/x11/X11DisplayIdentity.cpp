/*
 * Derives a display's ID from its monitor's EDID, which is looked up by matching the output's name
 * among the RandR outputs. When no ID comes out of the EDID, the output name itself serves as the
 * ID.
 */
#include "platform/x11/X11DisplayIdentity.h"

#include "platform/x11/X11Support.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {
// An EDID with all its extension blocks stays well below this.
constexpr long kMaxEdidLongs = 256;
} // namespace

bool X11DisplayIdentity::available() {
    Display* d = x11::display();
    int event = 0;
    int error = 0;
    // The null check on d comes before the extension query, which needs an open display.
    return QGuiApplication::platformName() == QLatin1String("xcb") && d &&
           XRRQueryExtension(d, &event, &error);
}

QByteArray X11DisplayIdentity::edid(const QString& outputName) {
    Display* d = x11::display();
    if (!d)
        return {};
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    if (!resources)
        return {};
    // True asks for an existing atom only: if no client has made it yet, the result is None and
    // the loop below is skipped.
    const Atom edidAtom = XInternAtom(d, RR_PROPERTY_RANDR_EDID, True);
    QByteArray bytes;
    for (int i = 0; i < resources->noutput && edidAtom != None; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(d, resources, resources->outputs[i]);
        const bool match = info && QString::fromLocal8Bit(info->name, info->nameLen) == outputName;
        if (info)
            XRRFreeOutputInfo(info);
        if (!match)
            continue;
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so 256 of them cap the read at 1024 bytes.
        if (XRRGetOutputProperty(d, resources->outputs[i], edidAtom, 0, kMaxEdidLongs, False, False,
                                 AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
            data) {
            // Only with format 8 is one item one byte; another format leaves the result empty.
            if (format == 8)
                bytes = QByteArray(reinterpret_cast<const char*>(data), int(items));
            XFree(data);
        }
        break;
    }
    XRRFreeScreenResources(resources);
    return bytes;
}

QString X11DisplayIdentity::displayID(const QString& outputName) {
    const QString fromEdid = idFromEdid(edid(outputName));
    return fromEdid.isEmpty() ? outputName : fromEdid;
}
