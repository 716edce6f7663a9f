#pragma once

#include "platform/DesktopIcons.h"

#include <memory>

// The composition root of the platform: chooses the backend of every service (SharedBackend), the first that
// is available on this desktop, each made at its service's first use. The app chooses at its start, before
// anything asks a service; tests run on the same choice and put fakes over it with the services' setShared().
class PlatformBackends {
public:
    static void choose();

    // The desktop-icon setting's backend for a desktop: Xfconf for Xfce, GSettings for MATE and Cinnamon, none
    // anywhere else (GNOME's icons come from an extension that would have to be switched off whole).
    static std::unique_ptr<DesktopIcons> desktopIcons(DesktopIcons::Desktop desktop);
};
