/*
 * Assembles the island: make() creates the controller, the voice and update adapters around it,
 * the context its views read from, and the factories for its pages, then installs the views. It
 * also tells the shared dictation object which island and settings window to use, and the
 * destructor takes the window back. The remaining methods forward to the controller, so they need
 * make() to have run; the delegate gets its island pointer from make(), which keeps that order.
 */
#include "app/IslandService.h"

#include "app/AppDictation.h"
#include "app/AppReplyVoice.h"
#include "app/AppTaskPage.h"
#include "app/ControllerVoice.h"
#include "app/UpdaterService.h"
#include "codex/CodexObserver.h"
#include "codex/SessionLinks.h"
#include "content/ResultPreview.h"
#include "content/ResultPreviewPanel.h"
#include "content/ResultPreviewView.h"
#include "dictation/VoiceController.h"
#include "island/DriverIslandUpdates.h"
#include "island/IslandPlatform.h"
#include "island/IslandViewContext.h"
#include "island/MarluneIslandController.h"
#include "island/MarluneIslandView.h"
#include "newchat/ChatBrowserState.h"
#include "newchat/CodexNewChatComposer.h"
#include "platform/Defaults.h"
#include "platform/FileReveal.h"
#include "platform/MotionPreference.h"
#include "platform/PasteBoard.h"
#include "platform/UrlOpener.h"
#include "reply/ReplyDrafts.h"
#include "system/MusicController.h"
#include "ui/TrayMonitor.h"
#include "update/MarluneUpdater.h"

IslandService::IslandService(UpdaterService& updates)
    : m_updaterService(updates),
      m_settingsWindow(Defaults::standard(),
                       SettingsWindowService::appPages([this] { return &m_updaterService.updater(); },
                                                       [this] {
                                                           // Tested when the user quits rather than at
                                                           // construction, because setQuit() is called only
                                                           // after this object exists.
                                                           if (m_quit)
                                                               m_quit();
                                                       })) {
}

IslandService::~IslandService() {
    // The shared dictation object outlives this service and holds the window by raw pointer, so it
    // must be cleared here. Its island pointer is a QPointer, which clears itself when the
    // controller is destroyed.
    AppDictation::shared().setSettingsWindow(nullptr);
}

shell::Island* IslandService::make() {
    // A second call returns the island already built, so signals are not connected twice and views
    // are not installed twice.
    if (m_controller)
        return this;
    const IslandPlatform platform = IslandPlatform::system();
    m_controller = std::make_unique<MarluneIslandController>(
        CodexObserver::shared(), ChatBrowserState::shared(), platform, ResultPreview::shared());
    // Each preview panel the preview makes gets the views in place of its empty surface.
    QObject::connect(&ResultPreview::shared(), &ResultPreview::panelChanged, m_controller.get(), [] {
        // The preview is read when the signal arrives, and there may be no panel at that moment.
        // The island controller is the connection's context, so the connection ends with it.
        ResultPreview& preview = ResultPreview::shared();
        if (ResultPreviewPanel* panel = preview.panel())
            panel->setContentView(new ResultPreviewView(preview, UrlOpener::shared(), FileReveal::shared(),
                                                        PasteBoard::shared()));
    });
    m_voice = std::make_unique<ControllerVoice>();
    // This asks for the shared voice controller, as ControllerVoice did just above, so both
    // adapters follow the same one.
    m_replyVoice = std::make_unique<AppReplyVoice>(AppDictation::shared().controller());
    AppDictation::shared().setIsland(m_controller.get());
    AppDictation::shared().setSettingsWindow(&m_settingsWindow);
    MarluneUpdater& updater = m_updaterService.updater();
    m_updates = std::make_unique<DriverIslandUpdates>(updater);
    // Connected through the island controller as receiver, so Qt drops the connection when either
    // side is destroyed.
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
                                .tray = TrayMonitor::shared(),
                                .chats = ChatBrowserState::shared(),
                                .music = MusicController::shared(),
                                .updater = updater};
    // The context is built from references to the adapters and the settings window. Those members
    // are declared before it in the class and so are destroyed after it; keep that order when
    // adding a member.
    m_context = std::make_unique<IslandViewContext>(services);
    IslandPageFactories pages;
    // The factory keeps a reference to the reply voice, which is declared before the controller
    // and is therefore destroyed after it.
    pages.task = AppTaskPage::make(*m_replyVoice);
    pages.taskUpdate = AppTaskPage::update;
    pages.composer = [](const ComposerPageArguments& page) -> QWidget* {
        return new CodexNewChatComposer(page, ChatBrowserState::shared());
    };
    installIslandViews(*m_controller, *m_context, pages);
    return this;
}

void IslandService::show(bool quota) {
    m_controller->show(quota);
}

void IslandService::tell(const LocalizedText& message) {
    m_controller->tell(message);
}

QCoro::Task<bool> IslandService::reconnectCodex() {
    return m_controller->reconnectCodex();
}
