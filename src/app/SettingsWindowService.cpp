/*
 * Opens one settings window on demand and describes the pages it is built from. appPages() only
 * lists factories: the widgets, and the shared services behind them, are reached when a factory
 * runs. The status tab takes two steps: its host passes the group factories to readinessPage(),
 * which stores them in a callback, and hostedGroups() turns them into widgets when that callback
 * is called. Pointers captured by the factories must still be valid when those run, not just while
 * the list is made.
 */
#include "app/SettingsWindowService.h"

#include "app/AppDictation.h"
#include "codex/CodexObserver.h"
#include "dictation/CodexInput.h"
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
#include "relay/AccountSettings.h"
#include "relay/MobileSettings.h"
#include "settings/GeneralSettings.h"
#include "settings/SettingsWindow.h"
#include "speech/VoiceLocal.h"
#include "system/MusicController.h"
#include "system/MusicSettings.h"
#include "system/ReadinessSettings.h"
#include "system/SystemToolsSettings.h"
#include "ui/TrayMonitor.h"
#include "update/MarluneUpdateSettings.h"
#include "update/MarluneUpdater.h"

#include <QVBoxLayout>

namespace {

// The groups the status page hosts between its two sections: the one alone, more in a column.
QWidget* hostedGroups(Defaults& defaults, const QList<SettingsPageFactory>& groups) {
    // An empty factory and one that returns null are both skipped, so a group can decline to
    // appear, as the update group does without an updater.
    QList<SettingsPage*> made;
    for (const SettingsPageFactory& make : groups)
        if (SettingsPage* group = make ? make(defaults) : nullptr)
            made.append(group);
    // With no group made, value(0) gives null rather than failing; with one, that page is returned
    // directly, without a wrapping column.
    if (made.size() < 2)
        return made.value(0);
    // The column is made without a parent, so whoever receives it has to take it over. Adding the
    // groups to its layout makes them its children.
    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(19);
    for (SettingsPage* group : made)
        stack->addWidget(group);
    return column;
}

SettingsPage* readinessPage(Defaults& defaults, MarluneUpdater* updater,
                            const QList<SettingsPageFactory>& groups) {
    // The braces fill these eight by position, so their order must follow the declaration of
    // ReadinessServices. The remaining ones are set by name below.
    ReadinessServices services{DictationModelStore::shared().store(),
                               AudioInput::shared(),
                               AppDictation::shared().input(),
                               CodexAppProcess::shared(),
                               CodexLauncher::shared(),
                               SettingsPanes::shared(),
                               PasteBoard::shared(),
                               UrlOpener::shared()};
    services.tray = &TrayMonitor::shared();
    // Without an updater the page still shows a version, taken from a temporary NoUpdates.
    services.currentVersion = updater ? updater->currentVersion() : NoUpdates().currentVersion();
    // The callback is left unset when there are no groups. It copies the factory list but holds
    // defaults by reference, so defaults must outlive the page.
    if (!groups.isEmpty())
        services.updateGroup = [&defaults, groups] { return hostedGroups(defaults, groups); };
    auto* page = new ReadinessSettings(defaults, std::move(services));
    // The page is the connection's context, so the connection ends with the page and the shared
    // monitor never calls a deleted one.
    QObject::connect(&CodexObserver::shared().connection(), &CodexConnectionMonitor::stateChanged, page,
                     &ReadinessSettings::refreshLocal);
    return page;
}

} // namespace

// Only a reference to defaults is kept, so it must outlive this service and its window. The page
// list is owned here, ready for the first open().
SettingsWindowService::SettingsWindowService(Defaults& defaults, SettingsPages pages)
    : m_defaults(defaults), m_pages(std::move(pages)) {
}

// Defined here because destroying the unique_ptr needs the complete SettingsWindow, which the
// header only declares.
SettingsWindowService::~SettingsWindowService() = default;

// Later calls reopen the same window, so its pages are not built again by this service.
void SettingsWindowService::open() {
    if (!m_window)
        m_window = std::make_unique<SettingsWindow>(m_defaults, m_pages);
    m_window->open();
}

SettingsPages SettingsWindowService::appPages(std::function<MarluneUpdater*()> updater,
                                              std::function<void()> quit, RelayClient* relay,
                                              ScreenModel* screens) {
    // The tab argument must repeat the id of the tab entry that takes the group, such as "status"
    // or "general"; a changed id has to be changed in both places.
    const auto group = [](const QString& tab, SettingsPageFactory make) {
        return SettingsPageEntry{SettingsPlace::Group, std::move(make), tab};
    };
    // Braced initialisers are evaluated from left to right. The status tab therefore copies
    // updater before the update group further down moves from it; with the two swapped, the tab
    // would capture a moved-from function.
    return {
        {.place = SettingsPlace::Tab,
         .make = {},
         .id = QStringLiteral("status"),
         .title = tx("状态与更新"),
         .symbol = QStringLiteral("checkmark-circle"),
         .host =
             [updater](Defaults& defaults, const QList<SettingsPageFactory>& groups) {
                 // The updater is asked for when the page is made, not when the list is, so
                 // building the list creates none. An empty function counts as no updater.
                 return readinessPage(defaults, updater ? updater() : nullptr, groups);
             }},
        {.place = SettingsPlace::Tab,
         .make = {},
         .id = QStringLiteral("general"),
         .title = tx("外观与窗口"),
         .symbol = QStringLiteral("display"),
         .host =
             [screens](Defaults& defaults, const QList<SettingsPageFactory>& groups) {
                 return new GeneralSettings(defaults, groups, screens);
             }},
        // The voice tab shows its sub-pages, listed below.
        {.place = SettingsPlace::Tab,
         .make = {},
         .id = QStringLiteral("voice"),
         .title = tx("语音输入"),
         .symbol = QStringLiteral("mic")},
        {.place = SettingsPlace::Tab,
         .make = [relay](Defaults& defaults) { return new AccountSettings(defaults, relay); },
         .id = QStringLiteral("account"),
         .title = tx("Marlune 账号"),
         .symbol = QStringLiteral("person-crop-circle")},
        {.place = SettingsPlace::Tab,
         .make = [relay](Defaults& defaults) { return new MobileSettings(defaults, relay); },
         .id = QStringLiteral("mobile"),
         .title = tx("手机联动"),
         .symbol = QStringLiteral("iphone")},
        group(QStringLiteral("status"),
              [updater = std::move(updater)](Defaults& defaults) -> SettingsPage* {
                  // Asked again here rather than shared with the tab's host, since each factory
                  // runs on its own. Returning null drops the group, which hostedGroups() allows
                  // for.
                  MarluneUpdater* given = updater ? updater() : nullptr;
                  return given ? SettingsPage::holding(defaults, new MarluneUpdateSettings(*given)) : nullptr;
              }),
        {SettingsPlace::VoiceInput,
         [](Defaults& defaults) {
             // The shared services are looked up inside the factory, so listing this page does not
             // create them. They are passed by position and must keep this order.
             return new VoiceSettingsPage(
                 defaults, {AppDictation::shared().controller(), DictationModelStore::shared().store(),
                            AudioInput::shared(), AppDictation::shared().input(), SettingsPanes::shared()});
         }},
        {SettingsPlace::VoiceHistory,
         [](Defaults& defaults) {
             // The history page gets the same shared controller as the voice settings page and the
             // recovery bar, so all three act on one dictation state.
             return new VoiceHistoryPage(defaults, VoiceLocal::shared(), AppDictation::shared().controller());
         }},
        {SettingsPlace::VoiceTerms,
         [](Defaults& defaults) { return new VoiceTermsPage(defaults, VoiceLocal::shared()); }},
        group(QStringLiteral("general"),
              [](Defaults& defaults) { return new SystemToolsSettings(defaults); }),
        group(QStringLiteral("general"), [](Defaults& defaults) { return new MusicSettings(defaults); }),
        {SettingsPlace::BottomBar,
         [quit = std::move(quit)](Defaults& defaults) {
             auto* bar = new VoiceRecoveryControls(AppDictation::shared().controller());
             // The inner lambda takes its own copy of quit, because the signal can come long after
             // the factory has returned. The bar is both sender and context, so the connection
             // ends with it.
             QObject::connect(bar, &VoiceRecoveryControls::quitRequested, bar, [quit] {
                 // Calling an empty std::function would throw, and appPages() gives quit an empty
                 // default.
                 if (quit)
                     quit();
             });
             return SettingsPage::holding(defaults, bar);
         }},
    };
}
