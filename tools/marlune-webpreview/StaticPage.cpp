/*
 * Holds a web page to a single navigation. Construction stores the one permitted URL and tightens
 * the page's settings before a load can begin; after that, each navigation request is checked
 * against that URL and a one-way flag. A refusal is remembered for refusedNavigation(), so whoever
 * handles loadFinished(false) can consult it.
 */
#include "StaticPage.h"

#include <QWebEngineSettings>

StaticPage::StaticPage(QWebEngineProfile* profile, QUrl page, QObject* parent)
    : QWebEnginePage(profile, parent), m_page(std::move(page)) {
    restrict(settings());
}

void StaticPage::restrict(QWebEngineSettings* settings) {
    using S = QWebEngineSettings;
    for (const S::WebAttribute off : {S::JavascriptEnabled,
                                      S::JavascriptCanOpenWindows,
                                      S::JavascriptCanAccessClipboard,
                                      S::PluginsEnabled,
                                      S::PdfViewerEnabled,
                                      S::WebGLEnabled,
                                      S::Accelerated2dCanvasEnabled,
                                      S::DnsPrefetchEnabled,
                                      S::HyperlinkAuditingEnabled,
                                      S::AutoLoadIconsForPage,
                                      S::TouchIconsEnabled,
                                      S::LocalContentCanAccessRemoteUrls,
                                      S::LocalContentCanAccessFileUrls,
                                      S::LocalStorageEnabled,
                                      S::NavigateOnDropEnabled,
                                      S::FocusOnNavigationEnabled,
                                      S::FullScreenSupportEnabled,
                                      S::ScreenCaptureEnabled,
                                      S::AllowRunningInsecureContent,
                                      S::AllowGeolocationOnInsecureOrigins})
        settings->setAttribute(off, false);
    // These two restrict when true, so they cannot join the loop above, which switches its
    // attributes off.
    settings->setAttribute(S::PlaybackRequiresUserGesture, true);
    settings->setAttribute(S::WebRTCPublicInterfacesOnly, true);
    settings->setUnknownUrlSchemePolicy(S::DisallowUnknownUrlSchemes);
}

bool StaticPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // All four conditions must hold: a subframe, a clicked link or a reload is refused even for
    // the same URL.
    if (!m_loaded && isMainFrame && type == NavigationTypeTyped && url == m_page) {
        // Set on acceptance, not when loading finishes, so a second typed request for m_page is
        // already refused.
        m_loaded = true;
        return true;
    }
    m_refused = true;
    return false;
}

// Null tells the engine there is no page to host the new window, so the request is dropped.
QWebEnginePage* StaticPage::createWindow(WebWindowType) {
    return nullptr;
}
