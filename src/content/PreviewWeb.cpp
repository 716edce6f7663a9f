#include "content/PreviewWeb.h"

#include "l10n/Localization.h"
#include "ui/SecondaryLabel.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

PreviewWeb::PreviewWeb(QString html, PreviewWebProcess::Options options, QWidget* parent)
    : QWidget(parent), m_html(std::move(html)), m_options(std::move(options)),
      m_stack(new QStackedLayout(this)), m_surface(new QWidget), m_fallback(new QLabel),
      m_loading(new SecondaryLabel) {
    // A window of its own for the page process to draw into; the ancestors stay as they are.
    m_surface->setAttribute(Qt::WA_DontCreateNativeAncestors);
    m_surface->setAttribute(Qt::WA_NativeWindow);
    m_fallback->setTextFormat(Qt::RichText); // the app's own paragraph, never outside text
    m_fallback->setAlignment(Qt::AlignCenter);
    m_fallback->setWordWrap(true);
    m_fallback->setContentsMargins(24, 24, 24, 24);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // Qt makes a native window's siblings native too: alone in a holder of its own, the surface leaves the
    // fallback part of the window's own picture (a native one would count whole where the window is cut to
    // what it draws, its transparent corners black without a compositor).
    auto* holder = new QWidget;
    auto* holding = new QVBoxLayout(holder);
    holding->setContentsMargins(0, 0, 0, 0);
    holding->addWidget(m_surface);
    m_loading->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(holder);
    m_stack->addWidget(m_fallback);
    m_stack->addWidget(m_loading);
    // The surface keeps its window while hidden: the page process draws into it from the start.
    m_stack->setCurrentWidget(m_loading);
    renderTexts();
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &PreviewWeb::renderTexts);
}

PreviewWeb::~PreviewWeb() {
    // Ends the page process (its input closes, then it is signalled and reaped off the main thread).
    delete m_process;
}

bool PreviewWeb::showsFallback() const {
    return m_stack->currentWidget() == m_fallback;
}

bool PreviewWeb::showsLoading() const {
    return m_stack->currentWidget() == m_loading;
}

void PreviewWeb::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    const QByteArray page = m_html.toUtf8();
    m_html.clear();
    m_process =
        new PreviewWebProcess(quint64(m_surface->winId()), size().expandedTo({1, 1}), page, m_options, this);
    connect(m_process, &PreviewWebProcess::started, this, &PreviewWeb::processStarted);
    connect(m_process, &PreviewWebProcess::loaded, this, &PreviewWeb::showPage);
    connect(m_process, &PreviewWebProcess::failed, this, &PreviewWeb::showFallback);
}

void PreviewWeb::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_process)
        m_process->resize(size());
}

void PreviewWeb::showFallback() {
    m_stack->setCurrentWidget(m_fallback);
    if (m_process) {
        m_process->deleteLater();
        m_process = nullptr;
    }
}

void PreviewWeb::showPage() {
    if (m_stack->currentWidget() == m_loading)
        m_stack->setCurrentIndex(0);
    emit loaded();
}

void PreviewWeb::renderTexts() {
    m_fallback->setText(L10n::text(tx("<p>网页预览不可用，请在浏览器打开。</p>")));
    m_loading->setText(L10n::text(tx("正在打开…")));
}
