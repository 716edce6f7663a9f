#include "PreviewSession.h"

#include "MainFrameOnly.h"
#include "PageSource.h"
#include "StaticPage.h"

#include <QEvent>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

#include <cerrno>
#include <unistd.h>

PreviewSession::PreviewSession(int answerFd, QObject* parent) : QObject(parent), m_answerFd(answerFd) {
}

PreviewSession::~PreviewSession() {
    delete m_view;
    delete m_page;
    delete m_profile;
    delete m_host;
}

bool PreviewSession::embed(quint64 windowId, int width, int height) {
    m_host = QWindow::fromWinId(WId(windowId));
    if (!m_host)
        return false;
    // No storage name: off the record, nothing written to disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    m_profile->setUrlRequestInterceptor(new MainFrameOnly(PageSource::pageUrl(), m_profile));
    StaticPage::restrict(m_profile->settings());
    m_page = new StaticPage(m_profile, PageSource::pageUrl());
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // A refused navigation ends in loadFinished(false) too; only the page's own load counts.
        if (m_settled || (!ok && m_page->refusedNavigation()))
            return;
        m_settled = true;
        say(ok ? "loaded" : "failed");
    });
    m_view = new QWebEngineView;
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->setPage(m_page);
    // No frame: the window manager never sees this window, so no frame margin may shift its position.
    m_view->setWindowFlags(Qt::FramelessWindowHint);
    m_view->resize(width, height);
    m_view->winId();
    m_view->installEventFilter(this);
    keepInHost();
    m_view->show();
    return true;
}

// The engine's render widget needs another kind of surface than the view's first one, so Qt makes the view's
// window anew once it appears: each new window goes into the host's before it is shown.
bool PreviewSession::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view && event->type() == QEvent::WinIdChange)
        keepInHost();
    return QObject::eventFilter(watched, event);
}

void PreviewSession::keepInHost() {
    QWindow* window = m_view->windowHandle();
    if (!window || window->parent() == m_host)
        return;
    window->setParent(m_host);
    window->setPosition(0, 0);
}

void PreviewSession::load(const QByteArray& html) {
    m_profile->installUrlSchemeHandler(PageSource::kScheme, new PageSource(html, m_profile));
    m_page->load(PageSource::pageUrl());
}

void PreviewSession::resize(int width, int height) {
    if (m_view)
        m_view->resize(width, height);
}

void PreviewSession::say(const QByteArray& answer) {
    const QByteArray line = answer + '\n';
    qsizetype at = 0;
    while (at < line.size()) {
        const ssize_t n = ::write(m_answerFd, line.constData() + at, size_t(line.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        at += n;
    }
}
