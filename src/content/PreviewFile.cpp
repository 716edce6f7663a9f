#include "content/PreviewFile.h"

#include "l10n/Localization.h"
#include "ui/Symbols.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QMimeDatabase>
#include <QPdfDocument>
#include <QPdfView>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QtConcurrent>

PreviewFile::PreviewFile(QWidget* parent) : QWidget(parent), m_stack(new QStackedLayout(this)) {
    m_stack->setContentsMargins(0, 0, 0, 0);
}

PreviewFile::~PreviewFile() {
    clear();
}

PreviewFile::Look PreviewFile::look(const QString& path) {
    Look result;
    const QFileInfo info(path);
    result.name = info.fileName();
    result.size = info.isFile() ? info.size() : -1;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    result.pdf = info.isFile() && type.inherits(QStringLiteral("application/pdf"));
    result.type = type.comment();
    return result;
}

void PreviewFile::setUrl(const QUrl& url) {
    if (url == m_url)
        return;
    m_url = url;
    const quint64 ticket = ++m_ticket;
    auto* watcher = new QFutureWatcher<Look>(this);
    connect(watcher, &QFutureWatcher<Look>::finished, this, [this, watcher, ticket, url] {
        watcher->deleteLater();
        if (ticket == m_ticket)
            present(url, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&PreviewFile::look, url.toLocalFile()));
}

void PreviewFile::clear() {
    m_cardLines.clear();
    if (m_current) {
        m_stack->removeWidget(m_current);
        delete m_current;
        m_current = nullptr;
    }
    if (m_document) {
        m_document->close();
        delete m_document;
        m_document = nullptr;
    }
}

void PreviewFile::present(const QUrl& url, const Look& look) {
    clear();
    if (look.pdf) {
        m_document = new QPdfDocument(this);
        // PDFium reads the cross-reference table here and pages only as they are drawn.
        if (m_document->load(url.toLocalFile()) == QPdfDocument::Error::None) {
            auto* view = new QPdfView;
            view->setDocument(m_document);
            view->setPageMode(QPdfView::PageMode::MultiPage);
            view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
            m_current = view;
            m_stack->addWidget(view);
            emit shown(url);
            return;
        }
        delete m_document;
        m_document = nullptr;
    }
    auto* card = new QWidget;
    auto* column = new QVBoxLayout(card);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(10);
    column->setContentsMargins(24, 24, 24, 24);
    auto* symbol = new SymbolView(QStringLiteral("doc-text"), 48);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    m_cardLines = {look.name, look.type, look.size >= 0 ? L10n::bytes(look.size) : QString()};
    for (int i = 0; i < m_cardLines.size(); ++i) {
        if (m_cardLines[i].isEmpty())
            continue;
        auto* line = new QLabel(m_cardLines[i]);
        line->setTextFormat(Qt::PlainText); // a file's name and type come from outside
        line->setAlignment(Qt::AlignCenter);
        line->setWordWrap(true);
        if (i > 0) {
            QPalette palette = line->palette();
            palette.setColor(QPalette::WindowText, secondaryColor(line));
            line->setPalette(palette);
        }
        column->addWidget(line);
    }
    m_current = card;
    m_stack->addWidget(card);
    emit shown(url);
}

int PreviewFile::pageCount() const {
    return m_document ? m_document->pageCount() : -1;
}

bool PreviewFile::showsCard() const {
    return m_current && !m_document;
}

QStringList PreviewFile::cardLines() const {
    return m_cardLines;
}
