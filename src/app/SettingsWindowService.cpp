#include "app/SettingsWindowService.h"

#include "app/AppDictation.h"
#include "codex/CodexObserver.h"
#include "dictation/DictationModelStore.h"
#include "dictation/VoiceController.h"
#include "dictation/VoiceHistoryPage.h"
#include "dictation/VoiceRecoveryControls.h"
#include "dictation/VoiceSettingsPage.h"
#include "dictation/VoiceTermsPage.h"
#include "island/IslandServices.h"
#include "platform/AudioInput.h"
#include "platform/CodexAppProcess.h"
#include "platform/CodexLauncher.h"
#include "platform/PasteBoard.h"
#include "platform/SettingsPanes.h"
#include "platform/UrlOpener.h"
#include "settings/SettingsWindow.h"
#include "speech/VoiceLocal.h"
#include "system/MusicController.h"
#include "system/MusicSettings.h"
#include "system/ReadinessSettings.h"
#include "system/SystemToolsSettings.h"
#include "ui/TrayMonitor.h"
#include "update/MarluneUpdateSettings.h"
#include "update/MarluneUpdater.h"

namespace {

SettingsPage* readinessPage(Defaults& defaults, MarluneUpdater* updater) {
    ReadinessServices services{DictationModelStore::shared().store(),
                               [] { return AppDictation::shared().controller().accessibilityGranted(); },
                               CodexAppProcess::shared(),
                               CodexLauncher::shared(),
                               SettingsPanes::shared(),
                               PasteBoard::shared(),
                               UrlOpener::shared()};
    services.tray = &TrayMonitor::shared();
    services.currentVersion = updater ? updater->currentVersion() : NoUpdates().currentVersion();
    if (updater)
        services.updateGroup = [updater] { return new MarluneUpdateSettings(*updater); };
    auto* page = new ReadinessSettings(defaults, std::move(services));
    QObject::connect(&CodexObserver::shared(), &CodexObserver::connectionStateChanged, page,
                     &ReadinessSettings::refreshLocal);
    return page;
}

} // namespace

SettingsWindowService::SettingsWindowService(Defaults& defaults, SettingsPages pages, RelayClient* relay)
    : m_defaults(defaults), m_pages(std::move(pages)), m_relay(relay) {
}

SettingsWindowService::~SettingsWindowService() = default;

void SettingsWindowService::open() {
    if (!m_window)
        m_window = std::make_unique<SettingsWindow>(m_defaults, m_pages, m_relay);
    m_window->open();
}

SettingsPages SettingsWindowService::appPages(std::function<MarluneUpdater*()> updater,
                                              std::function<void()> quit) {
    return {
        {SettingsPlace::StatusTab,
         [updater = std::move(updater)](Defaults& defaults) {
             return readinessPage(defaults, updater ? updater() : nullptr);
         }},
        {SettingsPlace::VoiceInput,
         [](Defaults& defaults) {
             return new VoiceSettingsPage(defaults, {AppDictation::shared().controller(),
                                                     DictationModelStore::shared().store(),
                                                     AudioInput::shared(), SettingsPanes::shared()});
         }},
        {SettingsPlace::VoiceHistory,
         [](Defaults& defaults) {
             return new VoiceHistoryPage(defaults, VoiceLocal::shared(), AppDictation::shared().controller());
         }},
        {SettingsPlace::VoiceTerms,
         [](Defaults& defaults) { return new VoiceTermsPage(defaults, VoiceLocal::shared()); }},
        {SettingsPlace::GeneralGroup, [](Defaults& defaults) { return new SystemToolsSettings(defaults); }},
        {SettingsPlace::GeneralGroup, [](Defaults& defaults) { return new MusicSettings(defaults); }},
        {SettingsPlace::BottomBar,
         [quit = std::move(quit)](Defaults& defaults) {
             auto* bar = new VoiceRecoveryControls(AppDictation::shared().controller());
             QObject::connect(bar, &VoiceRecoveryControls::quitRequested, bar, [quit] {
                 if (quit)
                     quit();
             });
             return SettingsPage::holding(defaults, bar);
         }},
    };
}
