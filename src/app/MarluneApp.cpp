#include "app/MarluneApp.h"

#include "app/AppDictation.h"
#include "app/AppReplyVoice.h"
#include "app/AppTaskPage.h"
#include "app/ReopenChannel.h"
#include "app/SettingsWindowService.h"
#include "app/UpdaterService.h"
#include "app/VoiceModelsService.h"
#include "codex/CodexObserver.h"
#include "codex/SessionLinks.h"
#include "content/ResultPreview.h"
#include "content/ResultPreviewPanel.h"
#include "content/ResultPreviewView.h"
#include "dictation/CodexInput.h"
#include "dictation/VoiceController.h"
#include "dictation/VoiceOverlayController.h"
#include "dictation/VoicePanel.h"
#include "island/DriverIslandUpdates.h"
#include "island/IslandPlatform.h"
#include "island/IslandServices.h"
#include "island/IslandViewContext.h"
#include "island/MarluneIslandController.h"
#include "island/MarluneIslandView.h"
#include "l10n/Localization.h"
#include "l10n/QtTranslations.h"
#include "newchat/ChatBrowserState.h"
#include "newchat/CodexNewChatComposer.h"
#include "platform/Defaults.h"
#include "platform/FileReveal.h"
#include "platform/FontFaces.h"
#include "platform/GlobalPointerMonitor.h"
#include "platform/Log.h"
#include "platform/MotionPreference.h"
#include "platform/PasteBoard.h"
#include "platform/PhysicalKeyboardState.h"
#include "platform/ScreenModel.h"
#include "platform/TerminationSignals.h"
#include "platform/UrlOpener.h"
#include "platform/WindowTraits.h"
#include "platform/qt/DesktopUrlOpener.h"
#include "platform/qt/QtImageCodec.h"
#include "platform/x11/DisplayCheck.h"
#include "platform/x11/DisplayLoss.h"
#include "relay/RelayClient.h"
#include "relay/RelayDesktop.h"
#include "reply/ReplyDrafts.h"
#include "speech/DictationActivity.h"
#include "speech/VoiceLocal.h"
#include "speech/VoiceModels.h"
#include "system/MusicController.h"
#include "system/UtilityControls.h"
#include "ui/MarluneAppearance.h"
#include "ui/MenuBarMonitor.h"
#include "update/MarluneUpdater.h"

#include <QApplication>
#include <QCursor>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kReconnectTag = 106;
// The least width of an alert's text: a message box sizes itself to its shortest line, and Chinese text,
// which may break after any character, then stands eight characters to a line.
constexpr int kAlertTextWidth = 320;

class MessageBoxAlerts : public shell::Alerts {
public:
    int run(const shell::Alert& alert) override {
        QMessageBox box;
        // A fixed-size box that asks for a close button only, neither minimise nor maximise.
        box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        box.setWindowTitle(QStringLiteral("Marlune"));
        box.setText(alert.message);
        box.setInformativeText(alert.informative);
        // setTextFormat reaches only the main label; the informative one would guess rich text.
        for (QLabel* label : box.findChildren<QLabel*>())
            label->setTextFormat(Qt::PlainText);
        const char* body = alert.informative.isEmpty() ? "qt_msgbox_label" : "qt_msgbox_informativelabel";
        if (auto* text = box.findChild<QLabel*>(QLatin1String(body)))
            text->setMinimumWidth(kAlertTextWidth);
        QList<QAbstractButton*> buttons;
        if (alert.buttons.isEmpty()) {
            box.setDefaultButton(box.addButton(QMessageBox::Ok));
        } else {
            for (const QString& title : alert.buttons)
                buttons.append(box.addButton(title, QMessageBox::AcceptRole));
            box.setDefaultButton(qobject_cast<QPushButton*>(buttons.constFirst()));
        }
        if (alert.activate) {
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
            QTimer::singleShot(0, &box, [&box] {
                box.raise();
                box.activateWindow();
            });
        }
        box.exec();
        const int index = int(buttons.indexOf(box.clickedButton()));
        return index < 0 ? 0 : index;
    }
};

void writeOut(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

QColor statusIconColor(ColorScheme desktop) {
    const QPalette palette =
        desktop == ColorScheme::Dark ? MarluneAppearance::darkPalette() : MarluneAppearance::lightPalette();
    return palette.color(QPalette::WindowText);
}

QColor statusIconHalo(const QColor& color) {
    return color.lightness() > 127 ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xfa, 0xfa, 0xfa);
}

QColor statusIconForeground(const std::optional<QColor>& tray, ColorScheme panel) {
    return tray && tray->isValid() ? QColor(tray->rgb()) : statusIconColor(panel);
}

namespace {

// The mark's coverage (alpha only) at side × side.
QImage statusMark(QSvgRenderer& renderer, int side) {
    QImage mark(side, side, QImage::Format_ARGB32_Premultiplied);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    if (renderer.isValid()) {
        renderer.render(&painter, QRectF(0, 0, side, side));
    } else {
        // Without the image the item still shows something recognisable.
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font = painter.font();
        font.setPixelSize(std::max(side * 12 / 23, 6));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, QStringLiteral(">_"));
    }
    return mark;
}

// The mark's coverage grown by radius pixels (the largest coverage within a disc): the halo's shape.
QImage grown(const QImage& mark, int radius) {
    const int side = mark.width();
    QImage halo(side, side, QImage::Format_ARGB32_Premultiplied);
    halo.fill(Qt::transparent);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            int alpha = 0;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    const int sx = x + dx;
                    const int sy = y + dy;
                    if (dx * dx + dy * dy > radius * radius + radius || sx < 0 || sy < 0 || sx >= side ||
                        sy >= side)
                        continue;
                    alpha = std::max(alpha, qAlpha(mark.pixel(sx, sy)));
                }
            halo.setPixel(x, y, qRgba(0, 0, 0, alpha));
        }
    return halo;
}

} // namespace

QIcon marluneStatusIcon(const QColor& color, const QString& path) {
    constexpr qreal kHaloOpacity = 0.85;
    QSvgRenderer renderer(path);
    QIcon icon;
    // The sizes trays ask for; an XEmbed tray draws the pixels as they are, so they carry the colours.
    for (int side : {16, 22, 23, 24, 32, 48, 64}) {
        QImage mark = statusMark(renderer, side);
        QImage halo = grown(mark, std::max(1, side / 16));
        QPainter tint(&halo);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(halo.rect(), statusIconHalo(color));
        tint.end();
        QPainter ink(&mark);
        ink.setCompositionMode(QPainter::CompositionMode_SourceIn);
        ink.fillRect(mark.rect(), color);
        ink.end();

        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setOpacity(kHaloOpacity);
        painter.drawImage(0, 0, halo);
        painter.setOpacity(1);
        painter.drawImage(0, 0, mark);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

MarluneDelegate::MarluneDelegate(shell::Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
}

MarluneDelegate::~MarluneDelegate() {
    delete m_menu;
}

MarluneDelegate::LaunchMode MarluneDelegate::launchMode(const QStringList& arguments) {
    if (arguments.contains(QStringLiteral("--prepare-voice-models")))
        return LaunchMode::PrepareVoiceModels;
    if (arguments.contains(QStringLiteral("--capability-check")))
        return LaunchMode::CapabilityCheck;
    return LaunchMode::Normal;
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
    QPointer<MarluneDelegate> self(this);
    shell::VoiceModels* models = m_services.voiceModels;
    if (!models) {
        refuseMissingMode("preparing voice models");
        co_return;
    }
    co_await models->prepare(true, false);
    if (!self)
        co_return;
    const QByteArray line = models->messageText().displayString().toUtf8() + '\n';
    // Printed at once, and the process ends without waiting for the catalogue check a success starts.
    m_services.writeOut ? m_services.writeOut(line) : writeOut(line);
    m_exitCode = models->ready() ? 0 : 1;
    emit terminated(m_exitCode);
}

void MarluneDelegate::refuseMissingMode(const char* what) {
    std::fprintf(stderr, "marlune: %s is not part of this build yet\n", what);
    m_exitCode = 1;
    emit terminated(1);
}

QByteArray MarluneDelegate::capabilityReportBytes(QJsonObject capability, std::optional<bool> keyDown) {
    capability.insert(QStringLiteral("physicalKeyboardState"),
                      !keyDown ? QStringLiteral("unavailable")
                               : (*keyDown ? QStringLiteral("held") : QStringLiteral("released")));
    // QJsonObject keeps its keys sorted, so the compact form has sorted keys.
    return QJsonDocument(capability).toJson(QJsonDocument::Compact) + '\n';
}

void MarluneDelegate::runCapabilityCheck() {
    if (shell::CapabilityReport* report = m_services.capabilityReport) {
        const QJsonObject capability = report->capability();
        writeOut(capabilityReportBytes(capability, report->anyKeyDown()));
    } else {
        std::fprintf(stderr, "marlune: the capability check is not part of this build yet\n");
        m_exitCode = 1;
    }
    QTimer::singleShot(0, this, &MarluneDelegate::requestQuit);
}

void MarluneDelegate::applyAppearance() {
    MarluneAppearance::apply(Setting::appearance.value());
}

void MarluneDelegate::startNormally() {
    applyAppearance();
    if (!m_qtTranslations)
        m_qtTranslations = new QtTranslations(this); // the alerts' buttons in the interface language
    if (!m_appearanceObserved) {
        m_appearanceObserved = true;
        connect(&Defaults::standard(), &Defaults::changed, this, &MarluneDelegate::applyAppearance);
    }
    // Accessory mode: no main window, and closing the last window does not quit.
    QApplication::setQuitOnLastWindowClosed(false);

    buildStatusItem();
    if (m_services.statusIconMonitor && m_item)
        m_services.statusIconMonitor->start(m_item, m_quitAction, [this](std::optional<unsigned> rgb) {
            setTrayForeground(rgb ? std::optional<QColor>(QColor(QRgb(*rgb))) : std::nullopt);
        });
    if (m_services.makeIsland)
        m_island = m_services.makeIsland();
    if (m_services.makeVoiceOverlay)
        m_services.makeVoiceOverlay();
    if (m_services.codexObserver)
        m_services.codexObserver->start();
    if (m_services.relayClient)
        m_services.relayClient->start();
    if (m_services.relayDesktop)
        m_services.relayDesktop->start();
    if (m_services.voice)
        m_services.voice->start();
    if (m_services.touchMusic)
        m_services.touchMusic();
    if (m_services.updater)
        m_services.updater->start();
}

void MarluneDelegate::buildStatusItem() {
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
        m_menu->hide();
        requestQuit();
    });
    connect(m_menu, &QMenu::aboutToShow, this, &MarluneDelegate::refreshMenu);

    m_item = new QSystemTrayIcon(this);
    // In the tray's own icon colour where it publishes one, else the panel's likely foreground; drawn again
    // when either changes.
    MarluneAppearance& appearance = MarluneAppearance::shared();
    drawStatusIcon();
    connect(&appearance, &MarluneAppearance::desktopSchemeChanged, m_item, [this] { drawStatusIcon(); });
    connect(&appearance, &MarluneAppearance::schemeChanged, m_item, [this] { drawStatusIcon(); });
    m_item->setToolTip(QStringLiteral("Marlune"));
    m_item->setContextMenu(m_menu);
    // A plain click opens the menu too, as a status item's click does.
    connect(m_item, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && !m_menu->isVisible())
            m_menu->popup(QCursor::pos());
    });
    m_item->show();
}

void MarluneDelegate::drawStatusIcon() {
    if (!m_item)
        return;
    const QColor color = statusIconForeground(m_trayForeground, MarluneAppearance::shared().panelScheme());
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
    shell::Voice* voice = m_services.voice;
    if (!voice)
        return;
    voice->resetInput();
    alert({QStringLiteral("Marlune"), voice->recoveryMessageText().displayString(), {}, true});
}

void MarluneDelegate::reconnectCodex() {
    if (m_reconnecting || !m_island)
        return;
    setReconnecting(true);
    runReconnect();
}

QCoro::Task<void> MarluneDelegate::runReconnect() {
    QPointer<MarluneDelegate> self(this);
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
    alert({QStringLiteral("Marlune"), text.displayString(), {}, true});
}

void MarluneDelegate::setReconnecting(bool reconnecting) {
    if (reconnecting == m_reconnecting)
        return;
    m_reconnecting = reconnecting;
    emit reconnectingChanged(reconnecting);
}

int MarluneDelegate::alert(const shell::Alert& alert) {
    if (m_services.alerts)
        return m_services.alerts->run(alert);
    MessageBoxAlerts boxes;
    return boxes.run(alert);
}

bool MarluneDelegate::syncDefaults() {
    return m_services.syncDefaults ? m_services.syncDefaults() : Defaults::standard().flush();
}

MarluneDelegate::TerminateReply MarluneDelegate::shouldTerminate() {
    if (m_services.newSessions && m_services.newSessions->submitting()) {
        alert({QStringLiteral("Marlune"),
               tx("正在创建会话，请等待结果确认后再退出。").displayString(),
               {},
               false});
        return TerminateReply::Cancel;
    }
    if (shell::Updater* updater = m_services.updater; updater && updater->pendingAtQuit()) {
        if (updater->prepareInstallation()) {
            m_installAgreed = true;
            return TerminateReply::Now;
        }
        alert({tx("暂时无法退出并更新").displayString(), updater->statusText().displayString(), {}, false});
        return TerminateReply::Cancel;
    }
    shell::Voice* voice = m_services.voice;
    if (voice && voice->updateBusy()) {
        const int choice = alert(
            {tx("停止当前操作并退出 Marlune？").displayString(),
             tx("当前录音或处理将停止，已有文字会尝试保存；未保存内容可能丢失。若发送或填入尚未完成，退出后请先核对结果，避免重复操作。")
                 .displayString(),
             {tx("继续使用").displayString(), tx("停止并退出").displayString()},
             false});
        if (choice != 1)
            return TerminateReply::Cancel;
        voice->interrupt(LocalizedText::fromRaw(tx("正在退出，已停止语音处理。").displayString()));
        voice->preserveForUpdate();
        syncDefaults();
        return TerminateReply::Now;
    }
    const bool preserved = voice ? voice->preserveForUpdate() : true;
    if (preserved && syncDefaults())
        return TerminateReply::Now;
    const int choice =
        alert({tx("有内容尚未保存").displayString(),
               tx("退出会丢失未保存的草稿、语音结果或偏好。建议取消退出，先复制文字妥善保留，再重试。")
                   .displayString(),
               {tx("取消退出").displayString(), tx("放弃未保存内容并退出").displayString()},
               false});
    return choice == 1 ? TerminateReply::Now : TerminateReply::Cancel;
}

void MarluneDelegate::requestQuit() {
    if (shouldTerminate() == TerminateReply::Cancel)
        return;
    shutdown();
    emit terminated(m_exitCode);
}

void MarluneDelegate::shutdown() {
    if (m_shutDown)
        return;
    m_shutDown = true;
    // A staged update is installed last, and only when this exit agreed to it. An exit that did not pass the
    // quit guard (the session ending) asks now, while dictation and sends are as the user left them; refused,
    // the update stays staged for the next start.
    shell::Updater* updater = m_services.updater;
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
    shutdown();
    if (m_services.voice && !m_services.voice->preserveForUpdate())
        qCWarning(lcApp) << "Drafts or a dictation result could not all be written before the exit";
    if (!syncDefaults())
        qCWarning(lcApp) << "Settings could not be written before the exit";
}

namespace {

class StatusIconMonitorService : public shell::StatusIconMonitor {
public:
    void start(QSystemTrayIcon* item, QAction* quit,
               std::function<void(std::optional<unsigned>)> trayColour) override {
        MenuBarMonitor& monitor = MenuBarMonitor::shared();
        // Told through the item, which goes with the delegate that asked.
        QObject::connect(&monitor, &MenuBarMonitor::trayForegroundChanged, item, [&monitor, trayColour] {
            const std::optional<QColor> color = monitor.trayForeground();
            trayColour(color ? std::optional<unsigned>(color->rgb() & 0xffffff) : std::nullopt);
        });
        monitor.start(item, quit);
    }
    void check() override { MenuBarMonitor::shared().check(); }
};

class CodexObserverService : public shell::StartStop {
public:
    void start() override { CodexObserver::shared().start(); }
    void stop() override { CodexObserver::shared().stop(); }
};

// The island's view of the dictation controller.
class ControllerVoice final : public IslandVoice {
public:
    ControllerVoice() {
        connect(&AppDictation::shared().controller(), &VoiceController::changed, this, &IslandVoice::changed);
    }
    VoicePhase phase() const override { return AppDictation::shared().controller().phase(); }
    bool visible() const override { return AppDictation::shared().controller().visible(); }
    bool filling() const override { return AppDictation::shared().controller().filling(); }
    LocalizedText messageText() const override { return AppDictation::shared().controller().messageText(); }
    QString shortcutLabel() const override { return AppDictation::shared().controller().shortcutLabel(); }
    void begin() override {
        VoiceController& voice = AppDictation::shared().controller();
        voice.begin(voice.captureInput());
    }
    void finish() override { AppDictation::shared().controller().finish(); }
    QWidget* makePanel(QWidget* parent) override {
        return new VoicePanel(AppDictation::shared().controller(), nullptr, nullptr, nullptr, parent);
    }
    QSizeF panelSize(double availableWidth) const override {
        return VoiceOverlayController::size(AppDictation::shared().controller(), VoiceLocal::shared(),
                                            Defaults::standard(), availableWidth);
    }
};

// The dictation overlay, made once at start-up and kept until exit (its window goes before the application).
class VoiceOverlayService {
public:
    void make() {
        if (m_overlay)
            return;
        m_overlay = std::make_unique<VoiceOverlayController>(VoiceOverlayController::Services{
            AppDictation::shared().controller(), VoiceLocal::shared(), Defaults::standard(),
            ScreenModel::shared(), GlobalPointerMonitor::shared(), WindowTraits::shared()});
    }

private:
    std::unique_ptr<VoiceOverlayController> m_overlay;
};

// The island controller with its views, made at start-up; the menu's show and reconnect actions and the
// reopen handler go through it. Its windows must go before the application object does.
//
// The body hosts the task page and the new-session composer. The reply drafts are reply/'s one store, which
// the dictation fills too, so one store alone writes their file.
class IslandService : public shell::Island {
public:
    explicit IslandService(UpdaterService& updates) : m_updaterService(updates) {}

    shell::Island* make() {
        if (m_controller)
            return this;
        const IslandPlatform platform = IslandPlatform::system();
        m_controller = std::make_unique<MarluneIslandController>(
            CodexObserver::shared(), ChatBrowserState::shared(), platform, ResultPreview::shared());
        // Each preview panel the preview makes gets the views in place of its empty surface.
        QObject::connect(&ResultPreview::shared(), &ResultPreview::panelChanged, m_controller.get(), [] {
            ResultPreview& preview = ResultPreview::shared();
            if (ResultPreviewPanel* panel = preview.panel())
                panel->setContentView(new ResultPreviewView(preview, UrlOpener::shared(),
                                                            FileReveal::shared(), PasteBoard::shared()));
        });
        m_voice = std::make_unique<ControllerVoice>();
        m_replyVoice = std::make_unique<AppReplyVoice>(AppDictation::shared().controller());
        AppDictation::shared().setIsland(m_controller.get());
        MarluneUpdater& updater = m_updaterService.updater();
        m_updates = std::make_unique<DriverIslandUpdates>(updater);
        QObject::connect(&updater, &MarluneUpdater::uiWillShow, m_controller.get(),
                         &MarluneIslandController::updateUIWillShow);
        IslandViewServices services{.defaults = platform.defaults,
                                    .panel = m_controller->state(),
                                    .codex = CodexObserver::shared(),
                                    .voice = *m_voice,
                                    .updates = *m_updates,
                                    .settingsWindow = m_settingsWindow,
                                    .motion = MotionPreference::shared(),
                                    .links = SessionLinks::shared(),
                                    .drafts = ReplyDrafts::shared(),
                                    .menuBar = MenuBarMonitor::shared(),
                                    .chats = ChatBrowserState::shared(),
                                    .music = MusicController::shared(),
                                    .updater = updater};
        m_context = std::make_unique<IslandViewContext>(services);
        IslandPageFactories pages;
        pages.task = AppTaskPage::make(*m_replyVoice);
        pages.taskUpdate = AppTaskPage::update;
        pages.composer = [](const ComposerPageArguments& page) -> QWidget* {
            return new CodexNewChatComposer(page.projectID, ChatBrowserState::shared(),
                                            {page.back, page.close, page.completed});
        };
        installIslandViews(*m_controller, *m_context, pages);
        return this;
    }
    void show(bool quota) override { m_controller->show(quota); }
    QCoro::Task<bool> reconnectCodex() override { return m_controller->reconnectCodex(); }
    // The settings window's "退出 Marlune" goes through the delegate's quit guard.
    void setQuit(std::function<void()> quit) { m_quit = std::move(quit); }

private:
    UpdaterService& m_updaterService;
    std::function<void()> m_quit;
    std::unique_ptr<ControllerVoice> m_voice; // made with the island: command-line modes make no controller
    std::unique_ptr<AppReplyVoice> m_replyVoice;
    std::unique_ptr<DriverIslandUpdates> m_updates;
    SettingsWindowService m_settingsWindow{
        Defaults::standard(), SettingsWindowService::appPages([this] { return &m_updaterService.updater(); },
                                                              [this] {
                                                                  if (m_quit)
                                                                      m_quit();
                                                              })};
    // The views (in the controller's windows) go first, then what they observe.
    std::unique_ptr<IslandViewContext> m_context;
    std::unique_ptr<MarluneIslandController> m_controller;
};

// The relay services are made by their first start: stopping one that never started (a command-line mode)
// must not create it, which would read the keychain on the way out.
class RelayClientService : public shell::StartStop {
public:
    void start() override {
        m_started = true;
        RelayClient::shared().start();
    }
    void stop() override {
        if (m_started)
            RelayClient::shared().stop();
    }

private:
    bool m_started = false;
};

class RelayDesktopService : public shell::RelayDesktop {
public:
    void start() override {
        m_started = true;
        ::RelayDesktop::shared().start();
    }
    void cancelLoop() override {
        if (m_started)
            ::RelayDesktop::shared().cancelLoop();
    }

private:
    bool m_started = false;
};

// The quit guard asks whether a new session is being created; a store nobody used creates nothing.
class NewSessionsService : public shell::NewSessions {
public:
    bool submitting() const override { return ChatBrowserState::shared().creating(); }
};

// The dictation controller is made by its first start, so a command-line mode never makes it on the way out.
class VoiceService : public shell::Voice {
public:
    void start() override {
        m_started = true;
        AppDictation::shared().controller().start();
    }
    void stop() override {
        if (m_started)
            AppDictation::shared().controller().stop();
    }
    bool updateBusy() const override { return m_started && AppDictation::shared().controller().updateBusy(); }
    void interrupt(const LocalizedText& message) override {
        if (m_started)
            AppDictation::shared().controller().interrupt(message.displayString());
    }
    bool preserveForUpdate() override {
        return !m_started || AppDictation::shared().controller().preserveForUpdate();
    }
    void resetInput() override {
        m_started = true;
        AppDictation::shared().controller().resetInput();
    }
    LocalizedText recoveryMessageText() const override {
        return m_started ? AppDictation::shared().controller().recoveryMessageText() : LocalizedText();
    }

private:
    bool m_started = false;
};

// The keep-awake inhibition is released at exit, unawaited; a utility nobody used holds none.
class KeepAwakeService : public shell::KeepAwake {
public:
    bool release() override {
        if (UtilityControls* utilities = UtilityControls::existing())
            utilities->releaseAtExit();
        return true;
    }
};

// "--capability-check": the text filler's report and the keyboard's state.
class CapabilityService : public shell::CapabilityReport {
public:
    QJsonObject capability() override { return AppDictation::shared().input().capability(); }
    std::optional<bool> anyKeyDown() override { return PhysicalKeyboardState::shared().anyKeyDown(); }
};

// The services this build has. Each subsystem adds its own here as it arrives.
struct AppServices {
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
};

shell::Services appServices(AppServices& all, IslandService& island) {
    shell::Services services;
    services.statusIconMonitor = &all.statusIconMonitor;
    services.makeIsland = [&island] { return island.make(); };
    services.makeVoiceOverlay = [&all] { all.voiceOverlay.make(); };
    services.codexObserver = &all.codexObserver;
    services.relayClient = &all.relayClient;
    services.relayDesktop = &all.relayDesktop;
    services.newSessions = &all.newSessions;
    services.voice = &all.voice;
    services.capabilityReport = &all.capability;
    services.updater = &all.updater;
    services.touchMusic = [] { MusicController::shared(); };
    services.keepAwake = &all.keepAwake;
    return services;
}

} // namespace

namespace {

// No dictation runs in a command-line mode's process.
class NoDictation final : public DictationActivity {
public:
    bool dictationIdle() const override { return true; }
};

// "--prepare-voice-models" needs no display: it runs on a core application, and nothing but a model store starts.
// It may run beside the app, so it reads the voice store without removing the recordings the app may be writing.
int runPrepareVoiceModels(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Marlune"));
    installTerminationHandler([] { QCoreApplication::quit(); });
    VoiceLocal local(std::nullopt, nullptr, VoiceLocal::Leftovers::Keep);
    VoiceModelsEnvironment environment;
    environment.hotwords = [&local] { return local.hotwords(); };
    NoDictation dictation;
    VoiceModels store(local.directory(), dictation, std::move(environment));
    VoiceModelsService models(store);
    shell::Services services;
    services.voiceModels = &models;
    MarluneDelegate delegate(services);
    QObject::connect(&delegate, &MarluneDelegate::terminated, &app,
                     [](int code) { QCoreApplication::exit(code); });
    const QStringList arguments = QCoreApplication::arguments();
    QTimer::singleShot(0, &delegate, [&delegate, arguments] { delegate.launch(arguments); });
    return app.exec();
}

} // namespace

int runMarlune(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN); // a dead child must not end the app
    QStringList given;
    for (int i = 0; i < argc; ++i)
        given.append(QString::fromLocal8Bit(argv[i]));
    if (MarluneDelegate::launchMode(given) == MarluneDelegate::LaunchMode::PrepareVoiceModels)
        return runPrepareVoiceModels(argc, argv);
    const DisplayCheck display = checkDisplay();
    if (!display.ok) {
        std::fprintf(stderr, "marlune: %s\n", qPrintable(display.message));
        return 2;
    }
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    useOneChineseFace();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Marlune"));
    QApplication::setQuitOnLastWindowClosed(false);
    DesktopUrlOpener::install();
    QtImageCodec::install();
    // Before the reopen socket appears: from then on a session ending goes through the normal shutdown.
    installTerminationHandler([] { QCoreApplication::quit(); });

    const QStringList arguments = QApplication::arguments();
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
