#pragma once

#include <QUrl>
#include <QWidget>

class QPdfDocument;
class QStackedLayout;

// A local file in the preview: a PDF in a document view, any other file as a card (its kind's symbol, name,
// type and size). The file is looked at off the main thread; giving the same URL again reloads nothing.
class PreviewFile : public QWidget {
    Q_OBJECT
public:
    explicit PreviewFile(QWidget* parent = nullptr);
    ~PreviewFile() override;

    void setUrl(const QUrl& url);
    QUrl url() const { return m_url; }
    // The PDF's pages; -1 while none is shown.
    int pageCount() const;
    bool showsCard() const;
    // The card's lines (name, type, size), for whoever reads them back.
    QStringList cardLines() const;

signals:
    // The current URL is shown (as a document or a card).
    void shown(const QUrl& url);

private:
    struct Look {
        bool pdf = false;
        QString name;
        QString type;
        qint64 size = -1;
    };
    static Look look(const QString& path);
    void present(const QUrl& url, const Look& look);
    void clear();

    QUrl m_url;
    quint64 m_ticket = 0;
    QStackedLayout* m_stack;
    QWidget* m_current = nullptr;
    QPdfDocument* m_document = nullptr;
    QStringList m_cardLines;
};
