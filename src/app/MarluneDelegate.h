#pragma once

#include "app/ShellServices.h"

#include <QColor>
#include <QJsonObject>
#include <QObject>

#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QtTranslations;

// Owns the status item and its menu, starts the services in order, guards quitting and stops the services
// at exit. Lives for the whole process; everything runs on the main thread.
class MarluneDelegate : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY reconnectingChanged)
public:
    enum class LaunchMode { Normal, PrepareVoiceModels, CapabilityCheck };
    enum class TerminateReply { Now, Cancel };

    explicit MarluneDelegate(shell::Services services, QObject* parent = nullptr);
    ~MarluneDelegate() override;

    // "--prepare-voice-models" wins over "--capability-check".
    static LaunchMode launchMode(const QStringList& arguments);
    // "--help" or "-h" among the arguments (after the program's name).
    static bool helpAsked(const QStringList& arguments);
    // The first argument (after the program's name) that is none of the options; none when all are known.
    static std::optional<QString> unknownArgument(const QStringList& arguments);
    // The options, for "--help", in the interface language.
    static QString usage();

    // The capability report as written to standard output: the capability with the keyboard state added,
    // compact JSON with sorted keys, one newline.
    static QByteArray capabilityReportBytes(QJsonObject capability, std::optional<bool> keyDown);

    // The command-line modes or the normal start.
    void launch(const QStringList& arguments);
    void startNormally();

    // Another start of marlune asked this one to show itself.
    void handleReopen();
    void showIsland();
    void restartVoice();
    void reconnectCodex();
    // The status menu is opening: titles in the current language, the reconnect item's state, a check.
    void refreshMenu();

    TerminateReply shouldTerminate();
    // Shows a message box (through the services' alerts); answers the index of the button chosen.
    int alert(const shell::Alert& alert);
    // The quit guard, then (when it allows) the shutdown and the end of the event loop.
    void requestQuit();
    // Stops the services in order; runs once.
    void shutdown();
    // The shutdown, then what the app holds written now (drafts and results, settings), asking nothing: for an
    // end that cannot wait for the event loop (the display gone).
    void saveBeforeExit();

    bool reconnecting() const { return m_reconnecting; }
    QSystemTrayIcon* statusItem() const { return m_item; }
    QMenu* statusMenu() const { return m_menu; }
    QAction* reconnectAction() const { return m_reconnectAction; }
    int exitCode() const { return m_exitCode; }

signals:
    void reconnectingChanged(bool reconnecting);
    // The shutdown ran; the event loop should end with this status.
    void terminated(int exitCode);

private:
    void buildStatusItem();
    void drawStatusIcon();
    void setTrayForeground(std::optional<QColor> color);
    void applyAppearance();
    bool syncDefaults();
    QCoro::Task<void> runReconnect();
    QCoro::Task<void> runPrepareVoiceModels();
    void runCapabilityCheck();
    void refuseMissingMode(const char* what);
    void showReconnectResult(bool arrived);
    // Once, when the settings file found at start was moved aside: which file, why, and where it went.
    void tellSettingsSetAside();
    void setReconnecting(bool reconnecting);

    shell::Services m_services;
    QSystemTrayIcon* m_item = nullptr;
    std::optional<QColor> m_trayForeground; // as the tray publishes it
    QColor m_statusIconColor;               // the icon's colour as last drawn
    QMenu* m_menu = nullptr;
    QAction* m_showAction = nullptr;
    QAction* m_restartVoiceAction = nullptr;
    QAction* m_reconnectAction = nullptr;
    QAction* m_quitAction = nullptr;
    shell::Island* m_island = nullptr;
    QtTranslations* m_qtTranslations = nullptr;
    bool m_reconnecting = false;
    bool m_toldSetAside = false;
    bool m_appearanceObserved = false;
    bool m_shutDown = false;
    bool m_installAgreed = false; // the quit guard's prepareInstallation() agreed during this exit
    int m_exitCode = 0;
};
