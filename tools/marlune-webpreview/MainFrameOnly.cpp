/*
 * Blocks each request except one matching GET, remembered in an atomic flag.
 */
#include "MainFrameOnly.h"

MainFrameOnly::MainFrameOnly(QUrl page, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), m_page(std::move(page)) {
}

void MainFrameOnly::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const bool page = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
                      info.requestUrl() == m_page && info.requestMethod() == "GET";
    // The exchange runs only on a match, so blocked requests leave the pass unspent.
    if (page && !m_passed.exchange(true))
        return;
    info.block(true);
}
