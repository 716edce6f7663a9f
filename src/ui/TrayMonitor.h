#pragma once

#include "l10n/Localization.h"
#include "platform/TrayProbe.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>

class DesktopFocus;
class QAction;
class QScreen;
class QSystemTrayIcon;
class QTimer;
class TrayColorsNotifier;

QString rawValue(TrayVisibility visibility);
std::optional<TrayVisibility> trayVisibilityFromRaw(const QString& raw);
LocalizedText trayVisibilityMessage(TrayVisibility visibility);
// The advice shown under the message; none for checking and visible.
std::optional<LocalizedText> trayVisibilityAdvice(TrayVisibility visibility);

// Watches whether the status item can really be seen and reached, and publishes the outcome. It only
// observes: it never changes the status item. Main thread only.
class TrayMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(TrayVisibility visibility READ visibility NOTIFY visibilityChanged)
    Q_PROPERTY(bool checking READ isChecking NOTIFY checkingChanged)
    Q_PROPERTY(bool settingsAvailable READ settingsAvailable NOTIFY settingsAvailableChanged)
public:
    // A probe that has not answered after this long counts as unavailable.
    static constexpr int kDefaultProbeTimeLimitMs = 3000;

    static TrayMonitor& shared();
    // A probe that has not answered within probeTimeLimitMs counts as unavailable. desktop and trayColors tell
    // the changes start() checks on (another active window, the tray's colours). All three outlive the monitor.
    TrayMonitor(TrayProbe& probe, DesktopFocus& desktop, TrayColorsNotifier& trayColors,
                int probeTimeLimitMs = kDefaultProbeTimeLimitMs, QObject* parent = nullptr);
    ~TrayMonitor() override;

    // Begins watching item: checks 1, 3 and 8 s from now, every 30 s while the item is not seen visible, on
    // screen changes, wake, activation of this app, when another window becomes active or the desktop changes,
    // and when the tray's colours change (or the tray goes or is replaced).
    // Called once, right after the status menu is built. quit: the status menu's quit, offered beside the
    // warning (whose advice names it) to a user who cannot reach the menu.
    void start(QSystemTrayIcon* item, QAction* quit);
    // Watches item without starting any trigger; checks then happen only on check().
    void setItem(QSystemTrayIcon* item, QAction* quit = nullptr);
    // Requests one check. Requests made while a probe runs lead to exactly one more probe after it.
    void check();
    // Opens the desktop's own settings for its status area, where one is known.
    void openSettings();
    // The desktop has settings for its status area that openSettings() opens; learnt with each check.
    bool settingsAvailable() const { return m_settingsAvailable; }
    // The status menu's quit, while the app has one.
    QAction* quitAction() const;

    TrayVisibility visibility() const { return m_visibility; }
    // The colour the XEmbed tray asks its icons to be drawn in, as the last answered check found it.
    std::optional<QColor> trayForeground() const { return m_trayForeground; }
    bool isChecking() const { return m_checking; }
    int revision() const { return m_revision; }

signals:
    void visibilityChanged(TrayVisibility visibility);
    void checkingChanged(bool checking);
    void settingsAvailableChanged(bool available);
    void trayForegroundChanged();

private:
    struct Outcome {
        TrayVisibility visibility = TrayVisibility::Unavailable;
        std::optional<bool> settingsKnown; // absent when the probe gave no answer
        std::optional<unsigned> trayForeground;
    };
    void finishProbe(quint64 serial, int revision, Outcome outcome);
    // Runs the periodic check while the item is not seen visible.
    void followPeriod();
    void setChecking(bool checking);
    void watchScreen(QScreen* screen);

    TrayVisibility m_visibility = TrayVisibility::Checking;
    QPointer<QSystemTrayIcon> m_item;
    QPointer<QAction> m_quit;
    bool m_settingsAvailable = false;
    std::optional<QColor> m_trayForeground;
    QTimer* m_timer = nullptr;
    bool m_checking = false;
    bool m_subscribed = false;
    int m_revision = 0;
    quint64 m_probeSerial = 0;
    int m_timeLimitMs;
    TrayProbe& m_probe;
    DesktopFocus& m_desktop;
    TrayColorsNotifier& m_trayColors;
    // Set while a probe runs on the worker, also one that overran its time limit.
    std::shared_ptr<std::atomic<bool>> m_workerBusy = std::make_shared<std::atomic<bool>>(false);
    QThreadPool m_pool;
};
