#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

// Serves the one page at the one fixed URL, once, with the content policy first in its head; every other
// request of the scheme is denied.
class PageSource : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    static const QByteArray kScheme;
    static QUrl pageUrl();
    // Registers the scheme; before QApplication.
    static void registerScheme();
    // The page as served: the policy meta element before anything the page's head holds (after its doctype).
    static QByteArray withPolicy(const QByteArray& html);

    PageSource(QByteArray html, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    QByteArray m_html;
    bool m_served = false;
};
