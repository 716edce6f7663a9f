/*
 * Carries one launch from its arguments to its exit code. launch() picks the mode: a normal start
 * builds the tray menu and starts the services this run was given, while the two command-line
 * modes do one job and end. A quit goes through requestQuit(), which asks shouldTerminate(), stops
 * the services in shutdown() and then emits terminated with the code. shutdown() can also be
 * reached directly when the session ends, so it does its work once only. Model preparation emits
 * terminated itself, without the quit questions.
 */
#include "app/MarluneDelegate.h"

#include "app/StatusIcon.h"
#include "l10n/Localization.h"
#include "l10n/QtTranslations.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "ui/MarluneAppearance.h"

#include <QApplication>
#include <QCursor>
#include <QJsonDocument>
#include <QMenu>
#include <QPointer>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kReconnectTag = 106;

} // namespace

MarluneDelegate::MarluneDelegate(shell::Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
}

MarluneDelegate::~MarluneDelegate() {
    // The menu is created without a parent, so nothing else deletes it. Before the status item is
    // built the pointer is null, which delete accepts.
    delete m_menu;
}

MarluneDelegate::LaunchMode MarluneDelegate::launchMode(const QStringList& arguments) {
    // Tested first, so model preparation wins when both mode options are given.
    if (arguments.contains(QStringLiteral("--prepare-voice-models")))
        return LaunchMode::PrepareVoiceModels;
    if (arguments.contains(QStringLiteral("--capability-check")))
        return LaunchMode::CapabilityCheck;
    return LaunchMode::Normal;
}

bool MarluneDelegate::helpAsked(const QStringList& arguments) {
    // The first entry is the program's own name and is skipped. Help is found at any position,
    // whatever else was typed.
    const QStringList given = arguments.mid(1);
    return given.contains(QStringLiteral("--help")) || given.contains(QStringLiteral("-h"));
}

std::optional<QString> MarluneDelegate::unknownArgument(const QStringList& arguments) {
    static const QStringList known{QStringLiteral("--prepare-voice-models"),
                                   QStringLiteral("--capability-check"), QStringLiteral("--help"),
                                   QStringLiteral("-h")};
    // Entries must match exactly, and the first stranger is returned: "marlune --capability-check
    // foo" gives "foo", and "--help=1" is unknown too.
    for (const QString& argument : arguments.mid(1)) {
        if (!known.contains(argument))
            return argument;
    }
    return std::nullopt;
}

QString MarluneDelegate::usage() {
    const auto option = [](const char* names, const LocalizedText& what) {
        // Names are padded to 24 characters after two spaces, so the descriptions line up. The
        // longest, "--prepare-voice-models", has 22 and leaves two spaces; a name of more than 24
        // would not be cut but would push its description to the right.
        return QStringLiteral("  ") + QString::fromLatin1(names).leftJustified(24) + what.displayString() +
               QLatin1Char('\n');
    };
    return tx("用法：marlune [选项]").displayString() + QLatin1Char('\n') +
           tx("不带选项时启动 Marlune。").displayString() + QStringLiteral("\n\n") +
           tx("选项：").displayString() + QLatin1Char('\n') +
           option("--prepare-voice-models",
                  tx("准备本地语音模型（需要时下载），打印结果后退出；无需显示器")) +
           option("--capability-check", tx("以 JSON 打印输入能力检查的结果后退出")) +
           option("-h, --help", tx("显示此帮助后退出"));
}

void MarluneDelegate::launch(const QStringList& arguments) {
    switch (launchMode(arguments)) {
    case LaunchMode::PrepareVoiceModels:
        runPrepareVoiceModels();
        return;
    case LaunchMode::CapabilityCheck:
        runCapabilityCheck();
        return;
    case LaunchMode::Normal:
        startNormally();
        return;
    }
}

QCoro::Task<void> MarluneDelegate::runPrepareVoiceModels() {
    // The delegate may be destroyed while the preparation is suspended. The guarded pointer turns
    // null then, and it has to be tested before any member is touched again.
    QPointer<MarluneDelegate> self(this);
    shell::VoiceModels* models = m_services.voiceModels.get();
    if (!models) {
        refuseMissingMode("preparing voice models");
        co_return;
    }
    co_await models->prepare(true, false);
    if (!self)
        co_return;
    const QByteArray line = models->messageText().displayString().toUtf8() + '\n';
    // Printed at once, and the process ends without waiting for the catalogue check a success starts.
    m_services.out.write(line);
    // The exit code follows the state of the store after the attempt: 0 when the models are ready,
    // 1 otherwise.
    m_exitCode = models->ready() ? 0 : 1;
    emit terminated(m_exitCode);
}

void MarluneDelegate::refuseMissingMode(const char* what) {
    std::fprintf(stderr, "marlune: %s is not available in this run\n", what);
    m_exitCode = 1;
    emit terminated(1);
}

QByteArray MarluneDelegate::capabilityReportBytes(QJsonObject capability, std::optional<bool> keyDown) {
    // Adds the keyboard's state to the filler's report, replacing any value already under this
    // key. No answer gives "unavailable", true gives "held" and false gives "released", so an
    // unreadable keyboard is not mistaken for an idle one.
    capability.insert(QStringLiteral("physicalKeyboardState"),
                      !keyDown ? QStringLiteral("unavailable")
                               : (*keyDown ? QStringLiteral("held") : QStringLiteral("released")));
    // QJsonObject keeps its keys sorted, so the compact form has sorted keys.
    return QJsonDocument(capability).toJson(QJsonDocument::Compact) + '\n';
}

void MarluneDelegate::runCapabilityCheck() {
    if (shell::CapabilityReport* report = m_services.capabilityReport.get()) {
        const QJsonObject capability = report->capability();
        m_services.out.write(capabilityReportBytes(capability, report->anyKeyDown()));
    } else {
        std::fprintf(stderr, "marlune: the capability check is not available in this run\n");
        m_exitCode = 1;
    }
    // Queued, so launch() returns to the event loop before the quit begins. It takes the ordinary
    // way out, with its questions and the stopping of services.
    QTimer::singleShot(0, this, &MarluneDelegate::requestQuit);
}

void MarluneDelegate::applyAppearance() {
    MarluneAppearance::apply(Setting::appearance.value());
}

void MarluneDelegate::startNormally() {
    applyAppearance();
    // This check and the flag below keep a repeated start from creating the translations or
    // connecting the signal twice.
    if (!m_qtTranslations)
        m_qtTranslations = new QtTranslations(this); // the alerts' buttons in the interface language
    if (!m_appearanceObserved) {
        m_appearanceObserved = true;
        connect(&Defaults::standard(), &Defaults::changed, this, &MarluneDelegate::applyAppearance);
    }
    // Accessory mode: no main window, and closing the last window does not quit.
    QApplication::setQuitOnLastWindowClosed(false);

    buildStatusItem();
    // Needs the icon and the quit action, so the status item must be built before this.
    if (m_services.statusIconMonitor && m_item)
        m_services.statusIconMonitor->start(m_item, m_quitAction, [this](std::optional<unsigned> rgb) {
            // The number is read as red, green and blue, and alpha bits are ignored: 0xff8800
            // becomes 255, 136, 0. No value clears the tray's colour.
            setTrayForeground(rgb ? std::optional<QColor>(QColor(QRgb(*rgb))) : std::nullopt);
        });
    // A service this run does not have is skipped, here and below. Without an island m_island is
    // not set, and reopening, showing and reconnecting then do nothing.
    if (m_services.island)
        m_island = m_services.island->make();
    if (m_services.voiceOverlay)
        m_services.voiceOverlay->start();
    if (m_services.codexObserver)
        m_services.codexObserver->start();
    if (m_services.relayClient)
        m_services.relayClient->start();
    if (m_services.relayDesktop)
        m_services.relayDesktop->start();
    if (m_services.voice)
        m_services.voice->start();
    if (m_services.music)
        m_services.music->start();
    if (m_services.updater)
        m_services.updater->start();
    // Queued so that the alert, which waits for an answer, does not hold up the rest of the start.
    if (Defaults::standard().setAside())
        QTimer::singleShot(0, this, &MarluneDelegate::tellSettingsSetAside);
}

void MarluneDelegate::tellSettingsSetAside() {
    const std::optional<Defaults::SetAside>& found = Defaults::standard().setAside();
    if (!found || m_toldSetAside)
        return;
    // Set before the alert opens, so a call arriving while it is on screen does not open another.
    m_toldSetAside = true;
    LocalizedText why;
    switch (found->reason) {
    case Defaults::SetAside::Reason::NotDefaults:
        why = tx("它不是 Marlune 的设置格式：各项设置应写在 \"values\" 对象之中。");
        break;
    case Defaults::SetAside::Reason::NotJson:
        why = tx("它不是有效的 JSON。");
        break;
    case Defaults::SetAside::Reason::Unreadable:
        why = tx("它不是可读取的普通文件，或大于 16 MB。");
        break;
    }
    // An empty aside path means the file could not be moved. For a path ending in "settings.json"
    // the message then names "settings.json.new" as the place this run writes to.
    const LocalizedText where =
        found->aside.isEmpty()
            ? tx("原文件无法移开，已原样保留；本次的设置写入 {0}。", found->path + QStringLiteral(".new"))
            : tx("原文件已移到 {0}，内容未改动；修正后可改回原名，再重新启动 Marlune。", found->aside);
    alert({tx("设置文件 {0} 未能读取，本次使用默认设置", found->path).displayString(),
           why.displayString() + QLatin1Char(' ') + where.displayString(),
           {}});
}

void MarluneDelegate::buildStatusItem() {
    // The icon doubles as the mark that everything here has been built.
    if (m_item)
        return;
    m_menu = new QMenu;
    m_showAction = m_menu->addAction(tx("显示 Marlune").displayString(), this, &MarluneDelegate::showIsland);
    m_menu->addSeparator();
    m_restartVoiceAction =
        m_menu->addAction(tx("重启语音功能").displayString(), this, &MarluneDelegate::restartVoice);
    m_reconnectAction =
        m_menu->addAction(tx("重新连接 Codex").displayString(), this, &MarluneDelegate::reconnectCodex);
    m_reconnectAction->setData(kReconnectTag);
    m_menu->addSeparator();
    m_quitAction = m_menu->addAction(tx("退出 Marlune").displayString(), this, &MarluneDelegate::requestQuit);
    m_quitAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    // Qt matches an action's shortcut through the window its menu hangs from, and the status menu hangs from
    // none, so the key shown beside the entry is taken by the open menu itself.
    auto* quitKey = new QShortcut(m_quitAction->shortcut(), m_menu);
    connect(quitKey, &QShortcut::activated, this, [this] {
        // Closed first, so the menu is not left open behind a question that the quit may ask.
        m_menu->hide();
        requestQuit();
    });
    connect(m_menu, &QMenu::aboutToShow, this, &MarluneDelegate::refreshMenu);

    m_item = new QSystemTrayIcon(this);
    // In the tray's own icon colour where it publishes one, else the panel's likely foreground; drawn again
    // when either changes.
    MarluneAppearance& appearance = MarluneAppearance::shared();
    // The icon is drawn before show() below, so the tray item does not first appear without one.
    drawStatusIcon();
    connect(&appearance, &MarluneAppearance::desktopSchemeChanged, m_item, [this] { drawStatusIcon(); });
    connect(&appearance, &MarluneAppearance::schemeChanged, m_item, [this] { drawStatusIcon(); });
    m_item->setToolTip(QStringLiteral("Marlune"));
    m_item->setContextMenu(m_menu);
    // A plain click opens the menu too, as a status item's click does.
    connect(m_item, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain trigger is handled, and only while the menu is closed. Other activation
        // reasons are left to the context menu set above.
        if (reason == QSystemTrayIcon::Trigger && !m_menu->isVisible())
            m_menu->popup(QCursor::pos());
    });
    m_item->show();
}

void MarluneDelegate::drawStatusIcon() {
    if (!m_item)
        return;
    const QColor color = statusIconForeground(m_trayForeground, MarluneAppearance::shared().panelScheme());
    // Several signals can lead to the same colour, and the icon is then left as it is.
    if (color == m_statusIconColor)
        return;
    m_statusIconColor = color;
    m_item->setIcon(marluneStatusIcon(color));
}

void MarluneDelegate::setTrayForeground(std::optional<QColor> color) {
    m_trayForeground = color;
    drawStatusIcon();
}

void MarluneDelegate::refreshMenu() {
    if (!m_menu)
        return;
    // Runs just before the menu opens. The texts are looked up again each time, so a change of
    // interface language shows without rebuilding the menu.
    m_showAction->setText(tx("显示 Marlune").displayString());
    m_restartVoiceAction->setText(tx("重启语音功能").displayString());
    m_reconnectAction->setText(m_reconnecting ? tx("正在重新连接 Codex…").displayString()
                                              : tx("重新连接 Codex").displayString());
    m_quitAction->setText(tx("退出 Marlune").displayString());
    m_reconnectAction->setEnabled(!m_reconnecting);
    if (m_services.statusIconMonitor)
        m_services.statusIconMonitor->check();
}

void MarluneDelegate::handleReopen() {
    if (m_island)
        m_island->show(false);
}

void MarluneDelegate::showIsland() {
    if (m_island)
        m_island->show(false);
}

void MarluneDelegate::restartVoice() {
    shell::Voice* voice = m_services.voice.get();
    if (!voice)
        return;
    // The reset comes before the message is read below, so the notice reflects the state after it.
    voice->resetInput();
    // Nothing needs an answer: a passing notice beside the island, not an alert that holds everything until it
    // is dismissed. It is the island's, not the tray's: it shows on a desktop without a tray too, goes after its
    // time wherever the pointer rests, and is drawn in the app's colour scheme. (An open settings window shows
    // the same text in its footer.)
    if (m_island)
        m_island->tell(voice->recoveryMessageText());
}

void MarluneDelegate::reconnectCodex() {
    if (m_reconnecting || !m_island)
        return;
    // Set before the coroutine starts, so a second click is turned away by the test above for as
    // long as the first reconnection is pending.
    setReconnecting(true);
    runReconnect();
}

QCoro::Task<void> MarluneDelegate::runReconnect() {
    QPointer<MarluneDelegate> self(this);
    // Execution may pause here while the event loop runs on. The delegate can be gone by the time
    // it resumes, hence the test before the flag is cleared.
    const bool arrived = co_await m_island->reconnectCodex();
    if (!self)
        co_return;
    setReconnecting(false);
    showReconnectResult(arrived);
}

void MarluneDelegate::showReconnectResult(bool arrived) {
    const LocalizedText text =
        arrived
            ? tx("Codex 读取已重新启动。当前会话和草稿已保留，正在运行的任务不受影响。")
            : tx("已重新启动读取，但尚未取得新的 Codex 状态。请确认 Codex 已打开；当前会话和草稿已保留。");
    alert({QStringLiteral("Marlune"), text.displayString(), {}});
}

void MarluneDelegate::setReconnecting(bool reconnecting) {
    // The signal is sent only for a real change.
    if (reconnecting == m_reconnecting)
        return;
    m_reconnecting = reconnecting;
    emit reconnectingChanged(reconnecting);
}

int MarluneDelegate::alert(const shell::Alert& alert) {
    // Returns the user's choice. shouldTerminate() lists the cautious button first and the
    // quitting one second, and takes only 1 as consent.
    return m_services.alerts.run(alert);
}

bool MarluneDelegate::syncDefaults() {
    return m_services.settings.sync();
}

// Asks about what a quit could harm, in a fixed order: a session being created, a waiting update,
// running dictation, then anything that cannot be saved. The first case that applies decides the
// answer, and the later ones are not looked at.
MarluneDelegate::TerminateReply MarluneDelegate::shouldTerminate() {
    if (m_services.newSessions && m_services.newSessions->submitting()) {
        alert({QStringLiteral("Marlune"), tx("正在创建会话，请等待结果确认后再退出。").displayString(), {}});
        return TerminateReply::Cancel;
    }
    // A waiting update is settled entirely in this branch: either it can be prepared and the quit
    // goes ahead, or its status is shown and the app stays. The agreement is remembered so that
    // shutdown() does not prepare it a second time.
    if (shell::Updater* updater = m_services.updater.get(); updater && updater->pendingAtQuit()) {
        if (updater->prepareInstallation()) {
            m_installAgreed = true;
            return TerminateReply::Now;
        }
        alert({tx("暂时无法退出并更新").displayString(), updater->statusText().displayString(), {}});
        return TerminateReply::Cancel;
    }
    shell::Voice* voice = m_services.voice.get();
    if (voice && voice->updateBusy()) {
        const int choice = alert(
            {tx("停止当前操作并退出 Marlune？").displayString(),
             tx("当前录音或处理将停止，已有文字会尝试保存；未保存内容可能丢失。若发送或填入尚未完成，退出后请先核对结果，避免重复操作。")
                 .displayString(),
             {tx("继续使用").displayString(), tx("停止并退出").displayString()}});
        // 0 is the button that keeps the app running. Any answer other than 1 also cancels.
        if (choice != 1)
            return TerminateReply::Cancel;
        // Work is stopped before saving, so that the text is not still changing while it is
        // preserved. The results of the two saves below do not hold up the quit, because the user
        // has just accepted that unsaved content may be lost.
        voice->interrupt(LocalizedText::fromRaw(tx("正在退出，已停止语音处理。").displayString()));
        voice->preserveForUpdate();
        syncDefaults();
        return TerminateReply::Now;
    }
    // Without a voice service there is no text to lose, so this counts as preserved and only the
    // settings can still raise the question below.
    const bool preserved = voice ? voice->preserveForUpdate() : true;
    if (preserved && syncDefaults())
        return TerminateReply::Now;
    // Copying is advice only where text is at stake: settings alone that cannot be written say so.
    const LocalizedText why =
        preserved ? tx("设置未能写入磁盘，退出会丢失最近更改的设置。建议取消退出，检查磁盘空间与权限后再试。")
                  : tx("退出会丢失未保存的草稿、语音结果或偏好。建议取消退出，先复制文字妥善保留，再重试。");
    const int choice = alert({tx("有内容尚未保存").displayString(),
                              why.displayString(),
                              {tx("取消退出").displayString(), tx("放弃未保存内容并退出").displayString()}});
    return choice == 1 ? TerminateReply::Now : TerminateReply::Cancel;
}

void MarluneDelegate::requestQuit() {
    if (shouldTerminate() == TerminateReply::Cancel)
        return;
    // Services are stopped before the signal, since its receiver ends the event loop. In the app,
    // Qt's aboutToQuit then calls shutdown() again, which returns at once.
    shutdown();
    emit terminated(m_exitCode);
}

void MarluneDelegate::shutdown() {
    // Set on the first call, so a quit followed by aboutToQuit stops the services and installs an
    // update only once.
    if (m_shutDown)
        return;
    m_shutDown = true;
    // A staged update is installed last, and only when this exit agreed to it. An exit that did not pass the
    // quit guard (the session ending) asks now, while dictation and sends are as the user left them; refused,
    // the update stays staged for the next start.
    shell::Updater* updater = m_services.updater.get();
    // Evaluated from left to right: with no update waiting nothing is prepared, and with
    // m_installAgreed set by the quit guard prepareInstallation() is not called again. Only an
    // exit that went round the guard reaches that call.
    const bool install =
        updater && updater->pendingAtQuit() && (m_installAgreed || updater->prepareInstallation());
    if (m_services.keepAwake)
        m_services.keepAwake->release(); // a failure is ignored: the process ends anyway
    if (m_services.codexObserver)
        m_services.codexObserver->stop();
    if (m_services.relayDesktop)
        m_services.relayDesktop->cancelLoop();
    if (m_services.relayClient)
        m_services.relayClient->stop();
    if (m_services.voice)
        m_services.voice->stop();
    if (install)
        m_services.updater->installOnExit();
}

void MarluneDelegate::saveBeforeExit() {
    // Services stop first, so they do not go on changing what is then written. No question is put
    // to the user here, so a failed save is only logged, and a failure with the drafts does not
    // keep the settings from being written.
    shutdown();
    if (m_services.voice && !m_services.voice->preserveForUpdate())
        qCWarning(lcApp) << "Drafts or a dictation result could not all be written before the exit";
    if (!syncDefaults())
        qCWarning(lcApp) << "Settings could not be written before the exit";
}
