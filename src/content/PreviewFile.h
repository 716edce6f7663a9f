#pragma once

#include "content/PreviewPdfPages.h"
#include "content/PreviewProbe.h"
#include "l10n/Localization.h"
#include "platform/ArchiveListing.h"

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class FileThumbnails;
class PreviewPdfView;
class QLabel;
class QStackedLayout;
class QStandardItemModel;
class QTreeView;
class QVBoxLayout;

// A local file in the preview: a PDF in a document view, an archive as a card over the names and sizes of its
// first entries, any other file as a card (its kind's symbol, name, type and size) under its thumbnail where
// it has one: a document's own (OpenDocument, Office Open XML) or the desktop's. The file is looked at off the
// main thread; giving the same URL again reloads nothing. What could take without end is read by a helper
// process, stopped at its time or as soon as the file is no longer shown: an archive's listing and a
// document's own thumbnail (marlune-archive), and a PDF (marlune-pdfcheck, PreviewPdfPages), which the helper
// alone opens, once, and draws, under its own bound on memory; the app never runs PDFium. A PDF shows its card,
// noting the opening, until the helper has opened it.
class PreviewFile : public QWidget {
    Q_OBJECT
public:
    // Entries listed of an archive, and the time its listing may take from the request on (setUrl()'s asked).
    static constexpr int kListedEntries = 500;
    static constexpr int kListingMs = 5000;
    // The time a PDF's opening, and each of its pages, may take.
    static constexpr int kPdfOpeningMs = PreviewPdfPages::kStepMs;
    // A document's own thumbnail's longer side in pixels decoded, and any thumbnail's in logical pixels shown.
    static constexpr int kThumbnailPixels = 512;
    static constexpr int kThumbnailSide = 256;

    explicit PreviewFile(FileThumbnails* thumbnails = nullptr, QWidget* parent = nullptr);
    ~PreviewFile() override;

    // asked: when the user asked for the file, which may be well before it reaches this view (the preview's own
    // look at it first); the listing's time counts from then.
    void setUrl(const QUrl& url,
                std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now());
    // A line the card shows where it has none of its own: why the file shows as a card (no player for it).
    // Set before setUrl().
    void setCardNote(std::optional<LocalizedText> note) { m_cardNote = std::move(note); }
    QUrl url() const { return m_url; }
    // The PDF's pages; -1 while none is shown.
    int pageCount() const;
    bool showsCard() const;
    // The card's lines (name, type, size), for whoever reads them back.
    QStringList cardLines() const;
    // The card's note (the archive's listing state, a document too long to show, the card note); empty when
    // none.
    QString note() const;
    // The archive's entries as listed; empty when none is.
    QList<ArchiveListing::Entry> entries() const { return m_entries; }
    // The thumbnail above the card; null when none is shown.
    QImage thumbnail() const { return m_thumbnail; }
    // The PDF shown; null when none is. Its class is the PDF module's: only a caller that links the module
    // reaches into it.
    PreviewPdfView* pdfView() const { return m_pdf; }

signals:
    // The current URL is shown (as a document or a card; a PDF's card while it opens does not count, and a PDF
    // whose helper fails once shown is shown again, as its card).
    void shown(const QUrl& url);
    // Everything the current URL shows has come in: its listing or thumbnail, or that it has none.
    void settled(const QUrl& url);

private:
    struct Look {
        enum class What { Card, Pdf, Archive };
        What what = What::Card;
        QString name;
        QString type;
        qint64 size = -1;
        QStringList mimeTypes; // the type's name and aliases
        QString ownThumbnail;  // the entry holding the document's own thumbnail; empty: none
        bool pdf = false;      // a regular file of the PDF type
        int pages = 0;         // a PDF's pages, also when there are too many to show
        bool opening = false;  // a PDF's card while its helper opens it
        bool failed = false;   // a PDF whose helper failed: shown as a card that says so
    };
    static Look look(const QString& path);
    void openPdf(const QUrl& url, quint64 ticket, Look look);
    void stopOpening();
    // pdf: the helper that opened the document, which the view takes.
    void present(const QUrl& url, Look look, PreviewPdfPages* pdf = nullptr);
    QWidget* card(const Look& look);
    void showListing(const ArchiveListing& listing);
    void showThumbnail(const QImage& image);
    void setNote(std::optional<LocalizedText> text);
    void renderNote();
    QCoro::Task<void> listArchive(QUrl url, quint64 ticket);
    QCoro::Task<void> loadThumbnail(QUrl url, quint64 ticket, QString entry, QStringList mimeTypes);
    // Starts a helper for the current URL, stopping the one before: one that keeps ms as its own time, stopped
    // a little after it; or one stopped after stopAfter.
    QFuture<ChildRunResult> probe(const QString& program, const QStringList& arguments, int ms,
                                  qint64 maxOutputBytes);
    QFuture<ChildRunResult> probeFor(const QString& program, const QStringList& arguments,
                                     std::chrono::milliseconds stopAfter, qint64 maxOutputBytes);
    void clear();

    FileThumbnails& m_thumbnails;
    QUrl m_url;
    std::chrono::steady_clock::time_point m_asked; // when the current URL was asked for
    quint64 m_ticket = 0;
    std::unique_ptr<PreviewProbe> m_probe;
    QStackedLayout* m_stack;
    QWidget* m_current = nullptr;
    PreviewPdfView* m_pdf = nullptr;
    int m_pdfPages = -1;
    PreviewPdfPages* m_opening = nullptr; // the PDF's helper until it opened the document
    QVBoxLayout* m_column = nullptr;
    QWidget* m_symbol = nullptr;
    QLabel* m_note = nullptr;
    std::optional<LocalizedText> m_noteText;
    std::optional<LocalizedText> m_cardNote;
    QTreeView* m_list = nullptr;
    QStandardItemModel* m_model = nullptr;
    QStringList m_cardLines;
    QList<ArchiveListing::Entry> m_entries;
    QImage m_thumbnail;
};
