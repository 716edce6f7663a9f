#include "app/MarluneApp.h"

#include "app/CapabilityService.h"
#include "app/CodexObserverService.h"
#include "app/DefaultsStore.h"
#include "app/IslandService.h"
#include "app/KeepAwakeService.h"
#include "app/MarluneDelegate.h"
#include "app/MessageBoxAlerts.h"
#include "app/MusicService.h"
#include "app/NewSessionsService.h"
#include "app/NoDictation.h"
#include "app/PlatformBackends.h"
#include "app/RelayClientService.h"
#include "app/RelayDesktopService.h"
#include "app/ReopenChannel.h"
#include "app/StandardOutput.h"
#include "app/StatusIconMonitorService.h"
#include "app/UpdaterService.h"
#include "app/VoiceModelsService.h"
#include "app/VoiceOverlayService.h"
#include "app/VoiceService.h"
#include "content/ResultPreview.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "platform/FontFaces.h"
#include "platform/Log.h"
#include "platform/TerminationSignals.h"
#include "platform/x11/X11DisplayCheck.h"
#include "platform/x11/X11DisplayLoss.h"
#include "speech/VoiceLocal.h"
#include "speech/VoiceModels.h"
#include "ui/CaretRest.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

// What every run has: message boxes, the standard defaults, standard output.
struct ProcessServices {
    MessageBoxAlerts alerts;
    DefaultsStore settings{Defaults::standard()};
    StandardOutput out;
};

// The desktop's services: the normal start and the capability check have them all, and no model preparation.
struct AppServices {
    ProcessServices process;
    StatusIconMonitorService statusIconMonitor;
    CodexObserverService codexObserver;
    RelayClientService relayClient;
    RelayDesktopService relayDesktop;
    NewSessionsService newSessions;
    VoiceService voice;
    CapabilityService capability;
    KeepAwakeService keepAwake;
    UpdaterService updater{voice, newSessions};
    VoiceOverlayService voiceOverlay;
    MusicService music;
};

shell::Services appServices(AppServices& all, IslandService& island) {
    return {.alerts = all.process.alerts,
            .settings = all.process.settings,
            .out = all.process.out,
            .statusIconMonitor = all.statusIconMonitor,
            .island = island,
            .voiceOverlay = all.voiceOverlay,
            .codexObserver = all.codexObserver,
            .relayClient = all.relayClient,
            .relayDesktop = all.relayDesktop,
            .voice = all.voice,
            .music = all.music,
            .updater = all.updater,
            .newSessions = all.newSessions,
            .keepAwake = all.keepAwake,
            .voiceModels = noService,
            .capabilityReport = all.capability};
}

// Whether a "--" argument is one of Qt's own options, which Qt also takes with two dashes.
bool qtOption(const QString& argument) {
    static const QStringList names{QStringLiteral("platform"),
                                   QStringLiteral("platformpluginpath"),
                                   QStringLiteral("platformtheme"),
                                   QStringLiteral("plugin"),
                                   QStringLiteral("qwindowgeometry"),
                                   QStringLiteral("qwindowicon"),
                                   QStringLiteral("qwindowtitle"),
                                   QStringLiteral("reverse"),
                                   QStringLiteral("session"),
                                   QStringLiteral("display"),
                                   QStringLiteral("geometry"),
                                   QStringLiteral("title"),
                                   QStringLiteral("name"),
                                   QStringLiteral("style"),
                                   QStringLiteral("stylesheet"),
                                   QStringLiteral("widgetcount"),
                                   QStringLiteral("qmljsdebugger"),
                                   QStringLiteral("testability"),
                                   QStringLiteral("nograb"),
                                   QStringLiteral("dograb"),
                                   QStringLiteral("visual"),
                                   QStringLiteral("ncols"),
                                   QStringLiteral("cmap"),
                                   QStringLiteral("im"),
                                   QStringLiteral("inputstyle"),
                                   QStringLiteral("sync")};
    const QString name = argument.mid(2).section(QLatin1Char('='), 0, 0);
    return names.contains(name);
}

// An argument that is no option is said so on standard error (true); nothing starts then.
bool refuseUnknown(const QStringList& arguments) {
    const std::optional<QString> unknown = MarluneDelegate::unknownArgument(arguments);
    if (!unknown)
        return false;
    std::fprintf(
        stderr, "marlune: %s\n",
        qPrintable(tx("未知选项“{0}”。运行 marlune --help 查看可用选项。", *unknown).displayString()));
    return true;
}

// "--help" prints the options in the interface language (read from the settings, so on a core application)
// and starts nothing; it needs no display.
int printUsage(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Marlune"));
    std::fputs(qPrintable(MarluneDelegate::usage()), stdout);
    return 0;
}

// "--prepare-voice-models" needs no display: it runs on a core application, and nothing but a model store starts.
// It may run beside the app, so it reads the voice store without removing the recordings the app may be writing.
int runPrepareVoiceModels(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Marlune"));
    // The outcome is the one line this mode prints, in the interface language: the developer's log lines stay
    // off the terminal (QT_LOGGING_RULES still brings them back).
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    if (refuseUnknown(QCoreApplication::arguments()))
        return 2;
    installTerminationHandler([] { QCoreApplication::quit(); });
    VoiceLocal local(std::nullopt, nullptr, VoiceLocal::Leftovers::Keep);
    VoiceModelsEnvironment environment;
    environment.hotwords = [&local] { return local.hotwords(); };
    NoDictation dictation;
    VoiceModels store(local.directory(), dictation, std::move(environment));
    VoiceModelsService models(store);
    ProcessServices process;
    // Nothing of the desktop starts: only the models are prepared.
    MarluneDelegate delegate({.alerts = process.alerts,
                              .settings = process.settings,
                              .out = process.out,
                              .statusIconMonitor = noService,
                              .island = noService,
                              .voiceOverlay = noService,
                              .codexObserver = noService,
                              .relayClient = noService,
                              .relayDesktop = noService,
                              .voice = noService,
                              .music = noService,
                              .updater = noService,
                              .newSessions = noService,
                              .keepAwake = noService,
                              .voiceModels = models,
                              .capabilityReport = noService});
    QObject::connect(&delegate, &MarluneDelegate::terminated, &app,
                     [](int code) { QCoreApplication::exit(code); });
    const QStringList arguments = QCoreApplication::arguments();
    QTimer::singleShot(0, &delegate, [&delegate, arguments] { delegate.launch(arguments); });
    return app.exec();
}

} // namespace

int runMarlune(int argc, char** argv) {
    // Before anything asks a service of the platform, in every launch mode.
    PlatformBackends::choose();
    std::signal(SIGPIPE, SIG_IGN); // a dead child must not end the app
    QStringList given;
    for (int i = 0; i < argc; ++i)
        given.append(QString::fromLocal8Bit(argv[i]));
    if (MarluneDelegate::helpAsked(given))
        return printUsage(argc, argv);
    if (MarluneDelegate::launchMode(given) == MarluneDelegate::LaunchMode::PrepareVoiceModels)
        return runPrepareVoiceModels(argc, argv);
    const X11DisplayCheck display = checkDisplay();
    if (!display.ok) {
        // A mistyped option is named before the missing display: options are read first. Qt's own options
        // (-platform xcb, -display :1 …) are only known once the application object has taken them, so only
        // the long "--" options, which Qt's are not, are judged here.
        QStringList longOptions{given.value(0)};
        for (const QString& argument : given.mid(1))
            if (argument.startsWith(QLatin1String("--")) && !qtOption(argument))
                longOptions.append(argument);
        QCoreApplication core(argc, argv);
        if (refuseUnknown(longOptions))
            return 2;
        std::fprintf(stderr, "marlune: %s\n", qPrintable(display.message));
        return 2;
    }
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    useOneChineseFace();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Marlune"));
    QApplication::setQuitOnLastWindowClosed(false);
    const CaretRest caretRest;
    // Before the reopen socket appears: from then on a session ending goes through the normal shutdown.
    installTerminationHandler([] { QCoreApplication::quit(); });

    // Qt has taken its own options (-platform, -display…) out of these.
    const QStringList arguments = QApplication::arguments();
    if (refuseUnknown(arguments))
        return 2;
    std::optional<ReopenChannel> reopen(std::in_place);
    if (MarluneDelegate::launchMode(arguments) == MarluneDelegate::LaunchMode::Normal) {
        switch (reopen->claim()) {
        case ReopenChannel::Role::HandedOver:
            return 0;
        case ReopenChannel::Role::Unreachable:
            std::fprintf(stderr, "marlune: %s\n", qPrintable(reopen->errorString()));
            return 1;
        case ReopenChannel::Role::Primary:
            break;
        case ReopenChannel::Role::Unavailable:
            qCWarning(lcApp) << "Starting without the reopen channel:" << reopen->errorString();
            break;
        }
    }

    AppServices all; // after the application object: its windows go first
    IslandService island(all.updater);
    MarluneDelegate delegate(appServices(all, island));
    all.updater.attach(delegate);
    island.setQuit([&delegate] { delegate.requestQuit(); });
    QObject::connect(&*reopen, &ReopenChannel::reopenRequested, &delegate, &MarluneDelegate::handleReopen);
    QObject::connect(&delegate, &MarluneDelegate::terminated, &app,
                     [](int code) { QCoreApplication::exit(code); });
    // Any other way out (the session ending) still stops the services in order.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &MarluneDelegate::shutdown);
    // The X server going away ends the app as SIGTERM does: what it holds is written and it exits 0.
    const DisplayLossWatch displayLoss([&delegate] {
        qCWarning(lcApp) << "The X server went away; saving and ending";
        delegate.saveBeforeExit();
        std::fflush(nullptr);
        ::_exit(0);
    });
    QTimer::singleShot(0, &delegate, [&delegate, arguments] { delegate.launch(arguments); });
    const int status = app.exec();
    // The preview's panel, its list and the folder of a downloaded preview go with the app.
    ResultPreview::shared().close(true);
    ResultPreview::shared().waitForRemovals();
    // The new copy claims the reopen channel as it starts: this one lets go of it first.
    reopen.reset();
    all.updater.relaunchAfterExit();
    return status;
}
