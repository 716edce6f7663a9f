/*
 * Registers, for each platform service, a function that hands out its one backend. A backend is
 * built inside its function, in a function-local static, so it comes into being at that function's
 * first call and the same object answers from then on. Where X11 may be absent, the function picks
 * between an X11 class and a fallback, either a Qt one or one of the neutral classes defined here.
 * Some functions ask for other services, including ones registered further down, so none should
 * run before choose() has returned.
 */
#include "app/PlatformBackends.h"

#include "platform/Accessibility.h"
#include "platform/AudioInput.h"
#include "platform/Clock.h"
#include "platform/CodexAppProcess.h"
#include "platform/CodexLauncher.h"
#include "platform/DesktopColorScheme.h"
#include "platform/DesktopFocus.h"
#include "platform/DisplayIdentity.h"
#include "platform/DisplaySleep.h"
#include "platform/FileReveal.h"
#include "platform/FileThumbnails.h"
#include "platform/GlobalPointerMonitor.h"
#include "platform/ImageCodec.h"
#include "platform/KeySender.h"
#include "platform/LaunchedWindows.h"
#include "platform/MediaPlayers.h"
#include "platform/MotionPreference.h"
#include "platform/NameTagger.h"
#include "platform/OpenSslSignatureVerifier.h"
#include "platform/OutputMute.h"
#include "platform/PasteBoard.h"
#include "platform/PhysicalKeyboardState.h"
#include "platform/ScreenModel.h"
#include "platform/SecretStore.h"
#include "platform/SettingsPanes.h"
#include "platform/SharedBackend.h"
#include "platform/ShortcutKeys.h"
#include "platform/SignatureVerifier.h"
#include "platform/Storage.h"
#include "platform/TrayColorsNotifier.h"
#include "platform/TrayProbe.h"
#include "platform/UrlOpener.h"
#include "platform/UserPresence.h"
#include "platform/WindowFocus.h"
#include "platform/WindowList.h"
#include "platform/WindowShape.h"
#include "platform/WindowTraits.h"
#include "platform/codex/CodexCliLocator.h"
#include "platform/codex/SocketCodexAppProcess.h"
#include "platform/codex/TerminalCodexLauncher.h"
#include "platform/dbus/AtspiAccessibility.h"
#include "platform/dbus/DBusDisplaySleep.h"
#include "platform/dbus/FileManagerReveal.h"
#include "platform/dbus/FreedesktopThumbnails.h"
#include "platform/dbus/MprisPlayers.h"
#include "platform/dbus/PortalColorScheme.h"
#include "platform/dbus/PortalMotionPreference.h"
#include "platform/dbus/SecretServiceStore.h"
#include "platform/dbus/SettingsPortal.h"
#include "platform/dbus/XfconfDesktopIcons.h"
#include "platform/gio/GSettingsDesktopIcons.h"
#include "platform/pulse/PulseAudioInput.h"
#include "platform/pulse/PulseOutputMute.h"
#include "platform/qt/DesktopUrlOpener.h"
#include "platform/qt/QtImageCodec.h"
#include "platform/qt/QtPasteBoard.h"
#include "platform/qt/QtPointerMonitor.h"
#include "platform/qt/QtScreenModel.h"
#include "platform/qt/QtWindowFocus.h"
#include "platform/qt/QtWindowShape.h"
#include "platform/qt/QtWindowTraits.h"
#include "platform/x11/X11DesktopFocus.h"
#include "platform/x11/X11DisplayIdentity.h"
#include "platform/x11/X11KeySender.h"
#include "platform/x11/X11KeyboardState.h"
#include "platform/x11/X11PointerMonitor.h"
#include "platform/x11/X11ScreenSaverPresence.h"
#include "platform/x11/X11ShortcutKeys.h"
#include "platform/x11/X11TrayColorsNotifier.h"
#include "platform/x11/X11TrayProbe.h"
#include "platform/x11/X11WindowFocus.h"
#include "platform/x11/X11WindowList.h"
#include "platform/x11/X11WindowShape.h"
#include "platform/x11/X11WindowTraits.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QStandardPaths>

namespace {

// What a desktop without X11 answers.

class NoDesktopFocus final : public DesktopFocus {
public:
    // No value means the active window is unknown, so a caller has to handle that case apart from
    // a real window.
    std::optional<ActiveWindow> activeWindow() override { return std::nullopt; }
    QString processName(qint64) override { return {}; }
};

// The output's own name serves as the identity: "DP-1" stays "DP-1". Two monitors plugged into the
// same output one after the other therefore count as the same display.
class OutputNameIdentity final : public DisplayIdentity {
public:
    QString displayID(const QString& outputName) override { return outputName; }
};

// Answers no idle time rather than zero, because zero would say that the user has just been
// active.
class UnknownPresence final : public UserPresence {
public:
    std::optional<qint64> idleMs() override { return std::nullopt; }
    // The listener is neither kept nor called; false tells the caller so.
    bool listenForInput(InputListener*) override { return false; }
};

// No value is different from an empty list, which would claim that no window is open.
class NoWindowList final : public WindowList {
public:
    std::optional<QList<ListedWindow>> windows() override { return std::nullopt; }
    void setWatched(bool) override {}
};

// Takes the place of the X11 window traits when those aren't in use; a launch reported here has no
// effect.
class UnseenLaunches final : public LaunchedWindows {
public:
    void launched(std::optional<qint64>) override {}
};

// The first backend that is available, else the fallback; made once, at the first call.
template <class Service, class Preferred, class Fallback> Service& firstAvailable() {
    // The static belongs to one combination of template arguments, and available() is asked only
    // while it is initialised, so the choice holds for the rest of the process. Both branches are
    // converted to a pointer to Service because the conditional operator needs one common type,
    // and pointers to Preferred and Fallback have none.
    static const std::unique_ptr<Service> one = Preferred::available()
                                                    ? std::unique_ptr<Service>(std::make_unique<Preferred>())
                                                    : std::unique_ptr<Service>(std::make_unique<Fallback>());
    return *one;
}

// For a backend without an alternative that can be built without arguments; those that need
// arguments get a lambda in choose(). The object is destroyed when the process exits normally.
template <class Service, class Backend> Service& only() {
    static Backend one;
    return one;
}

// Empty when the variable is unset. The value can be a colon-separated list, such as
// "ubuntu:GNOME", and is passed on whole, so whoever receives it has to deal with the parts.
QString currentDesktop() {
    return QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP"));
}

} // namespace

// Only registers functions. The launcher, for example, asks for LaunchedWindows, which is
// registered much later; that works because its lambda runs after all the registrations are done.
void PlatformBackends::choose() {
    SharedBackend<Clock>::choose(&only<Clock, SystemClock>);
    SharedBackend<Storage>::choose(&only<Storage, StatvfsStorage>);
    SharedBackend<NameTagger>::choose(&only<NameTagger, RuleNameTagger>);
    SharedBackend<SignatureVerifier>::choose(&only<SignatureVerifier, OpenSslSignatureVerifier>);
    SharedBackend<SettingsPanes>::choose([]() -> SettingsPanes& {
        // A name never holds a '/': only PATH is searched.
        static DesktopSettingsPanes panes(
            currentDesktop(), [](const QString& program) { return QStandardPaths::findExecutable(program); });
        return panes;
    });

    SharedBackend<CodexAppProcess>::choose(&only<CodexAppProcess, SocketCodexAppProcess>);
    // The configured path is handed over as a function, not as a string read here, so the launcher
    // can ask for it when it needs it.
    SharedBackend<CodexLauncher>::choose([]() -> CodexLauncher& {
        // Never destroyed: a `daemon start` still running when the app quits finishes on its own rather than
        // holding up the exit.
        static auto* const launcher = new TerminalCodexLauncher(
            CodexAppProcess::shared(), LaunchedWindows::shared(), &CodexCliLocator::configuredPath);
        return *launcher;
    });

    SharedBackend<AudioInput>::choose(&only<AudioInput, PulseAudioInput>);
    SharedBackend<OutputMute>::choose(&only<OutputMute, PulseOutputMute>);

    // The session bus's services. Those parented to the application object go with it.
    SharedBackend<DisplaySleep>::choose([]() -> DisplaySleep& {
        static DBusDisplaySleep sleep(QDBusConnection::sessionBus());
        return sleep;
    });
    SharedBackend<MediaPlayers>::choose([]() -> MediaPlayers& {
        // The application object must exist at the first call, or the players would get no parent.
        // Since that parent deletes them while the static pointer keeps its old value, nothing may
        // ask for them after the application object is gone.
        static auto* const players =
            new MprisPlayers(QDBusConnection::sessionBus(), QCoreApplication::instance());
        return *players;
    });
    SharedBackend<FileThumbnails>::choose([]() -> FileThumbnails& {
        // Has no parent and is never deleted, so it lasts until the process ends.
        static auto* const thumbnails = new FreedesktopThumbnails(QDBusConnection::sessionBus());
        return *thumbnails;
    });
    SharedBackend<FileReveal>::choose([]() -> FileReveal& {
        // Falls back on the link opener when no file manager answers.
        static auto* const reveal =
            new FileManagerReveal(UrlOpener::shared(), LaunchedWindows::shared(),
                                  QDBusConnection::sessionBus(), QCoreApplication::instance());
        return *reveal;
    });
    SharedBackend<SecretStore>::choose(&only<SecretStore, SecretServiceStore>);
    // The motion preference and the colour scheme below are both built on the same shared settings
    // portal.
    SharedBackend<MotionPreference>::choose([]() -> MotionPreference& {
        static auto* const preference =
            new PortalMotionPreference(SettingsPortal::shared(), QCoreApplication::instance());
        return *preference;
    });
    SharedBackend<DesktopColorScheme>::choose([]() -> DesktopColorScheme& {
        static auto* const scheme =
            new PortalColorScheme(SettingsPortal::shared(), QCoreApplication::instance());
        return *scheme;
    });
    SharedBackend<DesktopIcons>::choose([]() -> DesktopIcons& {
        // The desktop is worked out once, at the first call; the static owns the result. The
        // dereference below needs no null check because desktopIcons() returns an object for every
        // desktop.
        static const std::unique_ptr<DesktopIcons> icons =
            desktopIcons(DesktopIcons::desktopOf(currentDesktop()));
        return *icons;
    });
    // AT-SPI is the only backend: without the accessibility bus it finds no element.
    SharedBackend<Accessibility>::choose(&only<Accessibility, AtspiAccessibility>);

    // The desktop through Qt, and through X11 where the application runs on it.
    SharedBackend<UrlOpener>::choose(&only<UrlOpener, DesktopUrlOpener>);
    SharedBackend<ImageCodec>::choose(&only<ImageCodec, QtImageCodec>);
    SharedBackend<PasteBoard>::choose(&only<PasteBoard, QtPasteBoard>);
    SharedBackend<ScreenModel>::choose([]() -> ScreenModel& {
        // Asking for the display identity as an argument finishes building it before the model.
        // Statics are destroyed in reverse order, so the identity outlives the model that refers
        // to it.
        static QtScreenModel model(DisplayIdentity::shared());
        return model;
    });
    // The order of the arguments matters: the service, the class tried first, then the fallback.
    // Only the class tried first needs a static available(), and each service asks its own.
    SharedBackend<WindowTraits>::choose(&firstAvailable<WindowTraits, X11WindowTraits, QtWindowTraits>);
    SharedBackend<WindowShape>::choose(&firstAvailable<WindowShape, X11WindowShape, QtWindowShape>);
    SharedBackend<WindowFocus>::choose(&firstAvailable<WindowFocus, X11WindowFocus, QtWindowFocus>);
    SharedBackend<GlobalPointerMonitor>::choose(
        &firstAvailable<GlobalPointerMonitor, X11PointerMonitor, QtPointerMonitor>);
    // From here on the fallbacks are mostly the neutral classes above, since these answers have no
    // Qt counterpart here.
    SharedBackend<WindowList>::choose(&firstAvailable<WindowList, X11WindowList, NoWindowList>);
    SharedBackend<DesktopFocus>::choose(&firstAvailable<DesktopFocus, X11DesktopFocus, NoDesktopFocus>);
    SharedBackend<UserPresence>::choose(
        &firstAvailable<UserPresence, X11ScreenSaverPresence, UnknownPresence>);
    SharedBackend<DisplayIdentity>::choose(
        &firstAvailable<DisplayIdentity, X11DisplayIdentity, OutputNameIdentity>);
    SharedBackend<LaunchedWindows>::choose([]() -> LaunchedWindows& {
        // The X11 window traits let a launched program's window in front of the floating ones.
        static LaunchedWindows* const windows = []() -> LaunchedWindows* {
            // Casts the window traits already in use instead of building a second X11 object, so
            // launches reach the same instance that handles the windows. The pointer doesn't own
            // it; the WindowTraits registration does. The cast gives null when the Qt traits were
            // chosen.
            if (auto* traits = dynamic_cast<X11WindowTraits*>(&WindowTraits::shared()))
                return traits;
            return new UnseenLaunches;
        }();
        return *windows;
    });
    // X11 is the only backend of these: without a display, a grab answers Unavailable, the keyboard cannot be
    // read and nothing is pasted.
    SharedBackend<ShortcutKeys>::choose(&only<ShortcutKeys, X11ShortcutKeys>);
    SharedBackend<PhysicalKeyboardState>::choose(&only<PhysicalKeyboardState, X11KeyboardState>);
    SharedBackend<KeySender>::choose(&only<KeySender, X11KeySender>);
    // The status-icon check asks the session bus and X11; off X11 the tray's colours never change.
    SharedBackend<TrayProbe>::choose(&only<TrayProbe, X11TrayProbe>);
    SharedBackend<TrayColorsNotifier>::choose([]() -> TrayColorsNotifier& {
        // Its socket notifier goes with the application object.
        static auto* const notifier = new X11TrayColorsNotifier(QCoreApplication::instance());
        return *notifier;
    });
}

// The caller owns the result, which is never null.
std::unique_ptr<DesktopIcons> PlatformBackends::desktopIcons(DesktopIcons::Desktop desktop) {
    switch (desktop) {
    case DesktopIcons::Desktop::Xfce:
        return std::make_unique<XfconfDesktopIcons>(QDBusConnection::sessionBus());
    case DesktopIcons::Desktop::Mate:
        // Mate and Cinnamon share one class; the schema, the key and the desktop passed along tell
        // them apart.
        return std::make_unique<GSettingsDesktopIcons>(QStringLiteral("org.mate.background"),
                                                       QStringLiteral("show-desktop-icons"),
                                                       DesktopIcons::Desktop::Mate);
    case DesktopIcons::Desktop::Cinnamon:
        return std::make_unique<GSettingsDesktopIcons>(QStringLiteral("org.nemo.desktop"),
                                                       QStringLiteral("desktop-layout"),
                                                       DesktopIcons::Desktop::Cinnamon);
    // Named instead of using a default label, so a compiler that checks switches over enums can
    // point out a desktop added later and not handled here.
    case DesktopIcons::Desktop::Other:
        break;
    }
    return std::make_unique<NoDesktopIcons>();
}
