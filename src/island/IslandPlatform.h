#pragma once

class Defaults;
class GlobalPointerMonitor;
class ScreenModel;
class UserPresence;
class WindowFocus;
class WindowList;
class WindowShape;
class WindowTraits;

// The desktop services the island's windows and controller use; tests hand in fakes.
struct IslandPlatform {
    WindowTraits& traits;
    WindowShape& shape;
    WindowFocus& focus;
    ScreenModel& screens;
    GlobalPointerMonitor& pointer;
    WindowList& windows;
    Defaults& defaults;
    // Whether the user is at the machine: the quota figures are read only then.
    UserPresence& presence;

    // The backends chosen for this desktop, and the user's settings.
    static IslandPlatform system();
};
