#pragma once

#include <QWebEnginePage>

// A page that goes nowhere: only the first, typed load of the page's own URL is accepted, and no window opens.
class StaticPage : public QWebEnginePage {
    Q_OBJECT
public:
    StaticPage(QWebEngineProfile* profile, QUrl page, QObject* parent = nullptr);
    // Turns off everything that would run, fetch or store: scripts, plugins, the PDF viewer, WebGL, 2D
    // acceleration, DNS prefetch, pings, icons, local-content access, navigation on drop, focus on load.
    static void restrict(QWebEngineSettings* settings);

    // True when a refused navigation came after the page's own load (its loadFinished(false) is no failure).
    bool refusedNavigation() const { return m_refused; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    QUrl m_page;
    bool m_loaded = false;
    bool m_refused = false;
};
