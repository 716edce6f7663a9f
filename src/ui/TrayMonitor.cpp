/*
 * Runs tray probes on a one-thread pool and publishes what they find through signals on the main
 * thread. Timers and screen, wake, window and tray colour events all end in check(), which starts
 * a probe or marks the running one stale. finishProbe() takes the first answer to come, the
 * probe's own or an empty one from the time limit. Two counters sort the answers: m_probeSerial
 * tells which probe one belongs to, m_revision whether a newer request came meanwhile.
 */
#include "ui/TrayMonitor.h"

#include "platform/DesktopFocus.h"
#include "platform/Log.h"
#include "platform/TrayColorsNotifier.h"
#include "platform/WakeNotifier.h"

#include <QAction>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtConcurrent>

namespace {

constexpr int kPeriodMs = 30'000;
constexpr int kStartDelaysMs[] = {1000, 3000, 8000};

struct VisibilityName {
    TrayVisibility visibility;
    const char* raw;
};

// One table serves both directions. A value without a row would turn into an empty string, and its
// name would not be read back.
constexpr VisibilityName kNames[] = {
    {TrayVisibility::Checking, "checking"},       {TrayVisibility::Visible, "visible"},
    {TrayVisibility::Hidden, "hidden"},           {TrayVisibility::TemporarilyHidden, "temporarilyHidden"},
    {TrayVisibility::Unavailable, "unavailable"},
};

} // namespace

QString rawValue(TrayVisibility visibility) {
    for (const VisibilityName& name : kNames) {
        if (name.visibility == visibility)
            return QString::fromLatin1(name.raw);
    }
    return {};
}

std::optional<TrayVisibility> trayVisibilityFromRaw(const QString& raw) {
    for (const VisibilityName& name : kNames) {
        if (raw == QLatin1String(name.raw))
            return name.visibility;
    }
    return std::nullopt;
}

// There is no default label, so a compiler that warns about switches can point out a new value
// left unhandled. Unavailable leaves the switch for the shared text at the end.
LocalizedText trayVisibilityMessage(TrayVisibility visibility) {
    switch (visibility) {
    case TrayVisibility::Checking:
        return tx("正在检查托盘图标…");
    case TrayVisibility::Visible:
        return tx("已检测到可操作的托盘图标");
    case TrayVisibility::Hidden:
        return tx("当前未检测到可操作的 Marlune 图标");
    case TrayVisibility::TemporarilyHidden:
        return tx("面板当前处于自动隐藏或全屏状态");
    case TrayVisibility::Unavailable:
        break;
    }
    return tx("暂时无法确认托盘图标是否可见");
}

std::optional<LocalizedText> trayVisibilityAdvice(TrayVisibility visibility) {
    switch (visibility) {
    case TrayVisibility::Checking:
    case TrayVisibility::Visible:
        return std::nullopt;
    case TrayVisibility::Hidden:
        return tx(
            "面板上没有可放图标的系统托盘（通知区域）。请在面板中添加“系统托盘”或“通知区域”（GNOME 需启用托盘图标扩展），然后重新检查；“退出 Marlune”按钮仍可使用。");
    case TrayVisibility::TemporarilyHidden:
        return tx(
            "将指针移到面板所在的屏幕边缘使它出现，或退出全屏后重新检查。这不表示 Marlune 的系统开关被关闭。");
    case TrayVisibility::Unavailable:
        break;
    }
    return tx("系统暂未返回可用的图标信息，可能正在切换屏幕或响应超时。请稍后重新检查。");
}

// Built on the first call and owned by the application object, so that object must exist by then,
// and the reference must not be used after it is gone.
TrayMonitor& TrayMonitor::shared() {
    static TrayMonitor* instance =
        new TrayMonitor(TrayProbe::shared(), DesktopFocus::shared(), TrayColorsNotifier::shared(),
                        kDefaultProbeTimeLimitMs, qApp);
    return *instance;
}

TrayMonitor::TrayMonitor(TrayProbe& probe, DesktopFocus& desktop, TrayColorsNotifier& trayColors,
                         int probeTimeLimitMs, QObject* parent)
    : QObject(parent), m_timeLimitMs(probeTimeLimitMs), m_probe(probe), m_desktop(desktop),
      m_trayColors(trayColors) {
    m_pool.setMaxThreadCount(1);
}

// The worker uses m_probe, which is only promised to outlive the monitor, so the monitor may not
// go while a probe runs.
TrayMonitor::~TrayMonitor() {
    m_pool.waitForDone(); // each query of a probe is bounded, so this ends
}

void TrayMonitor::setItem(QSystemTrayIcon* item, QAction* quit) {
    m_item = item;
    m_quit = quit;
}

void TrayMonitor::start(QSystemTrayIcon* item, QAction* quit) {
    setItem(item, quit);
    // A second start() replaces the timer, and the old one's connection goes with it. On the first
    // call the pointer is null and nothing happens.
    delete m_timer;
    m_timer = new QTimer(this);
    m_timer->setInterval(kPeriodMs);
    connect(m_timer, &QTimer::timeout, this, &TrayMonitor::check);
    followPeriod();
    for (int delay : kStartDelaysMs)
        QTimer::singleShot(delay, this, &TrayMonitor::check);
    if (m_subscribed)
        return; // the subscriptions are made once and kept
    m_subscribed = true;

    // The cast gives null under a plain QCoreApplication; the screen and activation triggers are
    // then left out.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                check();
        });
        // A screen added later needs its geometry signals followed too. Those of a removed screen
        // end with the QScreen object.
        connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            watchScreen(screen);
            check();
        });
        connect(app, &QGuiApplication::screenRemoved, this, &TrayMonitor::check);
        connect(app, &QGuiApplication::primaryScreenChanged, this, &TrayMonitor::check);
        for (QScreen* screen : QGuiApplication::screens())
            watchScreen(screen);
    }
    auto* wake = new WakeNotifier(this);
    connect(wake, &WakeNotifier::woke, this, &TrayMonitor::check);
    connect(&m_desktop, &DesktopFocus::activeWindowChanged, this, &TrayMonitor::check);
    // The tray's colour for its icons is taken as soon as the tray sets it, not at the next check.
    connect(&m_trayColors, &TrayColorsNotifier::changed, this, &TrayMonitor::check);
}

QAction* TrayMonitor::quitAction() const {
    return m_quit;
}

void TrayMonitor::watchScreen(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &TrayMonitor::check);
    connect(screen, &QScreen::availableGeometryChanged, this, &TrayMonitor::check);
}

void TrayMonitor::check() {
    // The pointer turns null when the icon is deleted. Checks then do nothing and the last outcome
    // stands.
    if (!m_item)
        return;
    // Raised even while a probe runs, which is how that probe learns it is stale. A probe started
    // at revision 4 that meets two more requests ends at revision 6; 4 is not 6, so one new check
    // follows for both.
    ++m_revision;
    if (m_checking)
        return; // the running probe's result turns stale and one fresh probe follows it
    setChecking(true);
    const int revision = m_revision;
    const quint64 serial = ++m_probeSerial;

    // The empty outcome reads as Unavailable. It goes through the event loop, so that checking
    // does not end again inside this call.
    if (m_workerBusy->load()) {
        // A probe that overran its limit still holds the worker: answer at once rather than queue behind it.
        QTimer::singleShot(0, this, [this, serial, revision] { finishProbe(serial, revision, {}); });
        return;
    }

    // Gathered here because these Qt calls belong to the main thread; the worker gets a copy.
    TrayProbeInput input;
    input.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    input.x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    input.display = qgetenv("DISPLAY");

    // Set before the job is queued, so the flag also covers the time until the worker picks it up.
    m_workerBusy->store(true);
    QFuture<Outcome> future = QtConcurrent::run(&m_pool, [probe = &m_probe, busy = m_workerBusy, input] {
        const TrayVisibility visibility = probe->probe(input);
        const Outcome outcome{visibility, probe->settingsKnown(), probe->trayForeground()};
        // Cleared on the worker before the result is delivered, so a follow-up check from
        // finishProbe() finds the worker free.
        busy->store(false);
        return outcome;
    });
    auto* watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial, revision] {
        watcher->deleteLater();
        finishProbe(serial, revision, watcher->result());
    });
    watcher->setFuture(future);
    QTimer::singleShot(m_timeLimitMs, this, [this, serial, revision] {
        // The same test as in finishProbe(), made here as well so that an answered probe logs no
        // warning.
        if (serial != m_probeSerial || !m_checking)
            return;
        qCWarning(lcTray) << "Tray probe gave no answer within" << m_timeLimitMs << "ms";
        finishProbe(serial, revision, {});
    });
}

void TrayMonitor::finishProbe(quint64 serial, int revision, Outcome outcome) {
    // Both tests are needed. When probe 7 runs out of time and answers late, the serial still
    // matches but m_checking is false; once check 8 has begun, m_checking is true again but the
    // serial differs.
    if (serial != m_probeSerial || !m_checking)
        return; // this probe already ended through its time limit
    setChecking(false);
    // A stale result is dropped whole, before anything of it is published.
    if (revision != m_revision) {
        check();
        return;
    }
    // A probe without an answer leaves the last known value, so a timeout does not take the
    // settings button away.
    if (outcome.settingsKnown && *outcome.settingsKnown != m_settingsAvailable) {
        m_settingsAvailable = *outcome.settingsKnown;
        emit settingsAvailableChanged(m_settingsAvailable);
    }
    // Only an answered probe tells the tray's colours (settingsKnown is set exactly then).
    if (outcome.settingsKnown) {
        // QColor built from a QRgb ignores its alpha, so the colour is opaque. An answered probe
        // without a colour clears the earlier one.
        const std::optional<QColor> foreground =
            outcome.trayForeground ? std::optional<QColor>(QColor(QRgb(*outcome.trayForeground)))
                                   : std::nullopt;
        if (foreground != m_trayForeground) {
            m_trayForeground = foreground;
            emit trayForegroundChanged();
        }
    }
    const TrayVisibility result = outcome.visibility;
    // This return comes last because settings and colour can change while the visibility stays the
    // same.
    if (result == m_visibility)
        return;
    qCInfo(lcTray, "Tray visibility: %s", qPrintable(rawValue(result)));
    // Stored first: followPeriod() reads it, and so may the slots of the signal.
    m_visibility = result;
    followPeriod();
    emit visibilityChanged(result);
}

void TrayMonitor::followPeriod() {
    // A seen icon is lost only on an event checked anyway (the tray going or replaced, screens, the active
    // window): the periodic check serves to find it again, and runs only while it is not seen.
    if (!m_timer)
        return;
    if (m_visibility == TrayVisibility::Visible)
        m_timer->stop();
    else if (!m_timer->isActive())
        m_timer->start();
}

void TrayMonitor::setChecking(bool checking) {
    if (checking == m_checking)
        return;
    m_checking = checking;
    emit checkingChanged(checking);
}

void TrayMonitor::openSettings() {
    if (!m_probe.openSettings(m_visibility))
        qCInfo(lcTray) << "No settings known for this desktop's status area";
}
