#include "app/SettingsWindowService.h"

#include "settings/SettingsWindow.h"

SettingsWindowService::SettingsWindowService(Defaults& defaults, SettingsPages pages, RelayClient* relay)
    : m_defaults(defaults), m_pages(std::move(pages)), m_relay(relay) {
}

SettingsWindowService::~SettingsWindowService() = default;

void SettingsWindowService::open() {
    if (!m_window)
        m_window = std::make_unique<SettingsWindow>(m_defaults, m_pages, m_relay);
    m_window->open();
}

SettingsPages SettingsWindowService::appPages() {
    // The readiness page, the voice pages, the system tools, music and the recovery bar are not part of
    // this build yet: their places stay empty.
    return SettingsPages{};
}
