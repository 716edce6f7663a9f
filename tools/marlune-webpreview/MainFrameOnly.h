#pragma once

#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

#include <atomic>

// Lets through the first main-frame request for the page's URL and nothing else: sub-resources, frames,
// prefetches, pings and any other navigation are blocked before they leave.
class MainFrameOnly : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    MainFrameOnly(QUrl page, QObject* parent = nullptr);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    QUrl m_page;
    std::atomic<bool> m_passed{false};
};
