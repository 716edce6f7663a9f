/*
 * Turns a local file's URL into a widget in a stacked layout, in steps that return to the event
 * loop in between. setUrl() has look() classify the file on a pool thread; the result goes to
 * present() directly or, for a PDF, by way of openPdf(). present() replaces the current widget and
 * starts listArchive() or loadThumbnail(), which fill the card in later. Each late answer is
 * checked against m_ticket, which setUrl() raises, so an answer for an earlier URL changes
 * nothing.
 */
#include "content/PreviewFile.h"

#include "content/PreviewPdfPages.h"
#include "content/PreviewPdfView.h"
#include "content/PreviewPicture.h"
#include "content/ReplyThumbnail.h"
#include "l10n/Localization.h"
#include "platform/FileThumbnails.h"
#include "platform/PoolJob.h"
#include "ui/SecondaryLabel.h"
#include "ui/Symbols.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QMimeDatabase>
#include <QPointer>
#include <QStackedLayout>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>
#include <utility>

namespace {

// The types listed as archives (matched by name or alias). Documents stored as zip files (OpenDocument,
// Office Open XML, EPUB) are not archives to the user.
bool isArchive(const QMimeType& type) {
    static const QStringList archives{
        QStringLiteral("application/zip"),
        QStringLiteral("application/x-tar"),
        QStringLiteral("application/x-compressed-tar"),
        QStringLiteral("application/x-bzip-compressed-tar"),
        QStringLiteral("application/x-bzip2-compressed-tar"),
        QStringLiteral("application/x-xz-compressed-tar"),
        QStringLiteral("application/x-lzma-compressed-tar"),
        QStringLiteral("application/x-lzip-compressed-tar"),
        QStringLiteral("application/x-zstd-compressed-tar"),
        QStringLiteral("application/x-lz4-compressed-tar"),
        QStringLiteral("application/x-tarz"),
        QStringLiteral("application/x-7z-compressed"),
        QStringLiteral("application/vnd.rar"),
        QStringLiteral("application/x-rar"),
        QStringLiteral("application/x-cpio"),
        QStringLiteral("application/x-archive"),
        QStringLiteral("application/x-cd-image"),
        QStringLiteral("application/vnd.ms-cab-compressed"),
        QStringLiteral("application/x-lha"),
        QStringLiteral("application/x-xar"),
        QStringLiteral("application/x-java-archive"),
        QStringLiteral("application/vnd.debian.binary-package"),
        QStringLiteral("application/x-rpm"),
    };
    // Only the type's own name and aliases are compared, not the types it inherits from: a
    // document type derived from zip would otherwise match application/zip. RAR stands in the list
    // under two names, so it matches whichever of them the MIME database uses.
    if (archives.contains(type.name()))
        return true;
    for (const QString& alias : type.aliases()) {
        if (archives.contains(alias))
            return true;
    }
    return false;
}

// Where a document keeps a picture of its first page.
QString ownThumbnailEntry(const QMimeType& type) {
    const QString name = type.name();
    // A prefix covers the whole family: application/vnd.oasis.opendocument.text and its
    // spreadsheet sibling both give Thumbnails/thumbnail.png. An EPUB matches neither prefix and
    // gets an empty entry.
    if (name.startsWith(QLatin1String("application/vnd.oasis.opendocument.")))
        return QStringLiteral("Thumbnails/thumbnail.png");
    if (name.startsWith(QLatin1String("application/vnd.openxmlformats-officedocument.")))
        return QStringLiteral("docProps/thumbnail.jpeg");
    return {};
}

// A document's own thumbnail is small; a larger entry of that name is not read.
constexpr qint64 kOwnThumbnailBytes = 4 * 1024 * 1024;
constexpr int kOwnThumbnailEntries = 10'000;
constexpr int kOwnThumbnailMs = 3000;
// A helper keeps its own time; it is stopped only when it overruns that by this much (a read that went on
// between two looks at the clock).
constexpr int kHelperSlackMs = 1000;
// The longest listing a helper may write: every entry's line at its longest (a name is UTF-16 code units, each
// at most three bytes of UTF-8), and the outcome.
constexpr qint64 kListingBytes =
    qint64(PreviewFile::kListedEntries) * (3 * ArchiveListing::kNameLength + 32) + 32;

QStringList listArguments(const QString& path, qint64 ms) {
    return {QStringLiteral("list"), path, QString::number(PreviewFile::kListedEntries), QString::number(ms)};
}

QStringList entryArguments(const QString& path, const QString& entry) {
    return {QStringLiteral("entry"),
            path,
            entry,
            QString::number(kOwnThumbnailBytes),
            QString::number(kOwnThumbnailEntries),
            QString::number(kOwnThumbnailMs)};
}

// What the archive helper listed. Stopped at its time, what it had written counts as a listing out of time.
ArchiveListing listingOf(const ChildRunResult& run) {
    // A timed-out run passes this check, since the entries written before the stop can still be
    // shown; output past the cap is dropped whole.
    if (!run.started || run.outputTooLarge)
        return {};
    return ArchiveListing::parse(run.output, PreviewFile::kListedEntries,
                                 run.timedOut ? ArchiveListing::Outcome::OutOfTime
                                              : ArchiveListing::Outcome::Damaged);
}

QImage ownThumbnailOf(const ChildRunResult& run) {
    // Unlike a listing, a picture is of no use in part, so anything but an exit with code 0 gives
    // a null image, and loadThumbnail() then asks for the desktop's thumbnail. The size check
    // takes effect at 4,194,305 bytes, as the run is allowed one byte above the cap.
    if (!run.started || run.timedOut || run.outputTooLarge || !run.exit.exitedWith(0) ||
        run.output.size() > kOwnThumbnailBytes)
        return {};
    return ReplyThumbnail::fromBytes(run.output, PreviewFile::kThumbnailPixels).value_or(QImage());
}

LocalizedText listingNote(const ArchiveListing& listing) {
    const int listed = int(listing.entries.size());
    switch (listing.outcome) {
    case ArchiveListing::Outcome::Complete:
        return tx("共 {0} 项", listed);
    case ArchiveListing::Outcome::More:
        return tx("仅列出前 {0} 项", listed);
    case ArchiveListing::Outcome::OutOfTime:
        // With nothing listed in time there is no count to give, so the case leaves the switch for
        // the text of an unreadable archive.
        if (listed > 0)
            return tx("读取超时，仅列出前 {0} 项", listed);
        break;
    case ArchiveListing::Outcome::Damaged:
        return tx("归档已损坏，仅列出前 {0} 项", listed);
    case ArchiveListing::Outcome::Unreadable:
        break;
    }
    return tx("无法列出此归档的内容。");
}

} // namespace

PreviewFile::PreviewFile(FileThumbnails* thumbnails, QWidget* parent)
    : QWidget(parent), m_thumbnails(thumbnails ? *thumbnails : FileThumbnails::shared()),
      m_stack(new QStackedLayout(this)) {
    m_stack->setContentsMargins(0, 0, 0, 0);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &PreviewFile::renderNote);
}

PreviewFile::~PreviewFile() {
    // Runs while m_stack, a child of this widget, still exists, as clear() takes the current
    // widget out of it.
    clear();
}

PreviewFile::Look PreviewFile::look(const QString& path) {
    Look result;
    const QFileInfo info(path);
    result.name = info.fileName();
    result.size = info.isFile() ? info.size() : -1;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    result.type = type.comment();
    result.mimeTypes = QStringList(type.name()) + type.aliases();
    if (!info.isFile())
        return result;
    if (type.inherits(QStringLiteral("application/pdf"))) {
        // what stays Card here: only openPdf() sets What::Pdf, after the helper has opened the
        // document, so a failure on the way there leaves a Look that already shows as a card.
        result.pdf = true;
        return result;
    }
    result.ownThumbnail = ownThumbnailEntry(type);
    if (result.ownThumbnail.isEmpty() && isArchive(type))
        result.what = Look::What::Archive;
    return result;
}

void PreviewFile::setUrl(const QUrl& url, std::chrono::steady_clock::time_point asked) {
    if (url == m_url)
        return;
    m_url = url;
    m_asked = asked;
    // Raising the ticket makes pending callbacks and coroutines of the earlier URL return at their
    // next check. The widget shown so far stays up until present() or openPdf() replaces it, so
    // the view does not go blank while look() runs.
    const quint64 ticket = ++m_ticket;
    m_probe.reset();
    stopOpening();
    auto* watcher = new QFutureWatcher<Look>(this);
    connect(watcher, &QFutureWatcher<Look>::finished, this, [this, watcher, ticket, url] {
        watcher->deleteLater();
        if (ticket != m_ticket)
            return;
        Look look = watcher->result();
        if (look.pdf)
            openPdf(url, ticket, std::move(look));
        else
            present(url, std::move(look));
    });
    // finished is connected before setFuture(), so a look that ends at once is not missed. look()
    // is static and works on a copy of the path, so the widget may be destroyed meanwhile.
    watcher->setFuture(QtConcurrent::run(&PreviewFile::look, url.toLocalFile()));
}

QFuture<ChildRunResult> PreviewFile::probe(const QString& program, const QStringList& arguments, int ms,
                                           qint64 maxOutputBytes) {
    // The helper is told ms in its arguments and the stop comes later: 3000 ms for a document's
    // own thumbnail gives 3000 + 1000 = 4000 here.
    return probeFor(program, arguments, std::chrono::milliseconds(ms + kHelperSlackMs), maxOutputBytes);
}

QFuture<ChildRunResult> PreviewFile::probeFor(const QString& program, const QStringList& arguments,
                                              std::chrono::milliseconds stopAfter, qint64 maxOutputBytes) {
    m_probe = std::make_unique<PreviewProbe>(program, arguments, stopAfter, maxOutputBytes);
    return m_probe->result();
}

void PreviewFile::openPdf(const QUrl& url, quint64 ticket, Look look) {
    // The card at once, noting the opening, until the helper has the document open or has failed.
    clear();
    Look opening = look;
    opening.opening = true;
    m_current = card(opening);
    m_stack->addWidget(m_current);
    m_opening = new PreviewPdfPages(url.toLocalFile(), kPdfOpeningMs, this);
    connect(m_opening, &PreviewPdfPages::opened, this, [this, url, ticket, look](int pages) mutable {
        if (ticket != m_ticket || !m_opening)
            return;
        // m_opening is emptied before present() runs, as its clear() deletes whatever m_opening
        // still holds and would take the helper from the view about to use it.
        PreviewPdfPages* const opened = std::exchange(m_opening, nullptr);
        // From here on its failures are the view's.
        disconnect(opened, nullptr, this, nullptr);
        // Too many pages: the card with their count.
        if (pages > PreviewPdfView::kPageLimit) {
            opened->deleteLater();
            look.pages = pages;
            present(url, std::move(look));
            return;
        }
        look.what = Look::What::Pdf;
        present(url, std::move(look), opened);
    });
    // Not opened in time, or not at all: the card.
    connect(
        m_opening, &PreviewPdfPages::failed, this,
        [this, url, ticket, look] {
            // The call is queued, so the document may have opened or the URL changed since the
            // signal was sent. Queueing also lets stopOpening() delete the sender outside its own
            // signal.
            if (ticket != m_ticket || !m_opening)
                return;
            stopOpening();
            Look failed = look;
            failed.failed = true;
            present(url, std::move(failed));
        },
        Qt::QueuedConnection);
}

void PreviewFile::stopOpening() {
    delete std::exchange(m_opening, nullptr);
}

void PreviewFile::clear() {
    stopOpening();
    m_cardLines.clear();
    m_entries.clear();
    m_thumbnail = QImage();
    // These point to m_current or into it and are emptied with it, so renderNote() on a language
    // change and the m_pdf test in a queued failure see null, not a deleted widget.
    m_column = nullptr;
    m_symbol = nullptr;
    m_note = nullptr;
    m_noteText.reset();
    m_list = nullptr;
    m_model = nullptr;
    m_pdf = nullptr;
    m_pdfPages = -1;
    if (m_current) {
        m_stack->removeWidget(m_current);
        delete m_current;
        m_current = nullptr;
    }
}

void PreviewFile::present(const QUrl& url, Look look, PreviewPdfPages* pdf) {
    clear();
    // The ticket is only read: a second present() for the same URL, as after a failed PDF, keeps
    // it. A pdf passed in must already be out of m_opening, which clear() has just deleted.
    const quint64 ticket = m_ticket;
    if (look.what == Look::What::Pdf && pdf) {
        m_pdf = new PreviewPdfView(pdf);
        m_pdfPages = m_pdf->pageCount();
        m_current = m_pdf;
        m_stack->addWidget(m_pdf);
        // The helper died (its memory bound), overran a page's time or ended: the card instead.
        connect(
            m_pdf, &PreviewPdfView::failed, this,
            [this, url, ticket, look]() mutable {
                if (ticket != m_ticket || !m_pdf)
                    return;
                look.what = Look::What::Card;
                look.failed = true;
                present(url, std::move(look));
            },
            Qt::QueuedConnection);
        emit shown(url);
        emit settled(url);
        return;
    }
    m_current = card(look);
    m_stack->addWidget(m_current);
    emit shown(url);
    if (look.what == Look::What::Archive) {
        listArchive(url, ticket);
        return;
    }
    loadThumbnail(url, ticket, look.ownThumbnail, look.mimeTypes);
}

QCoro::Task<void> PreviewFile::listArchive(QUrl url, quint64 ticket) {
    // The arguments are held by value, since the caller's are gone when the coroutine resumes.
    // self is tested before m_ticket, which must not be read once the widget is deleted.
    QPointer<PreviewFile> self(this);
    // The listing's time counts from the request: the preview's load, the file's look and the helper's start
    // come out of it. The helper is stopped when it is up, with no slack: whatever it wrote by then is listed as
    // out of time.
    const qint64 spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_asked)
            .count();
    // A request 1200 ms old leaves 5000 - 1200 = 3800 ms; one 6000 ms old leaves 0, not a negative
    // time.
    const qint64 left = std::clamp<qint64>(kListingMs - spent, 0, kListingMs);
    QFuture<ChildRunResult> listing =
        probeFor(QStringLiteral("marlune-archive"), listArguments(url.toLocalFile(), left),
                 std::chrono::milliseconds(left), kListingBytes);
    const ChildRunResult listed = co_await listing;
    if (!self || ticket != m_ticket)
        co_return;
    // This has to follow the ticket check: before it, m_probe could belong to a newer URL, whose
    // helper would be stopped here.
    m_probe.reset();
    showListing(listingOf(listed));
    emit settled(url);
}

QWidget* PreviewFile::card(const Look& look) {
    const bool archive = look.what == Look::What::Archive;
    auto* card = new QWidget;
    m_column = new QVBoxLayout(card);
    m_column->setSpacing(archive ? 6 : 10);
    m_column->setContentsMargins(archive ? 16 : 24, archive ? 16 : 24, archive ? 16 : 24, archive ? 16 : 24);
    // Three entries are stored, even empty ones, so the size is found at index 2 and cardLines()
    // keeps its order; empty ones are left out only when the labels are made.
    m_cardLines = {look.name, look.type, look.size >= 0 ? L10n::bytes(look.size) : QString()};
    QStringList shown = m_cardLines;
    if (archive) {
        // The listing needs the room: no symbol (the panel's title has the kind's), type and size on one line.
        shown = QStringList{look.name, QStringList{look.type, m_cardLines[2]}.join(QStringLiteral(" · "))};
    } else {
        m_column->setAlignment(Qt::AlignCenter);
        m_symbol = new SymbolView(QStringLiteral("doc-text"), 48);
        m_column->addWidget(m_symbol, 0, Qt::AlignHCenter);
    }
    for (int i = 0; i < shown.size(); ++i) {
        if (shown[i].isEmpty())
            continue;
        auto* line = new QLabel(shown[i]);
        line->setTextFormat(Qt::PlainText); // a file's name and type come from outside
        line->setAlignment(Qt::AlignCenter);
        line->setWordWrap(true);
        if (i > 0) {
            QPalette palette = line->palette();
            palette.setColor(QPalette::WindowText, secondaryColor(line));
            line->setPalette(palette);
        }
        m_column->addWidget(line);
    }
    m_note = new SecondaryLabel;
    m_note->setAlignment(Qt::AlignCenter);
    m_note->setWordWrap(true);
    // The note is in the layout, and so a child of card, before setNote() shows it:
    // setVisible(true) on a widget without a parent would open it as a window of its own.
    m_column->addWidget(m_note);
    // The first match wins. pages is 0 unless openPdf() found too many, so a PDF that failed falls
    // through to its own text; m_cardNote comes last and may be unset, which hides the note.
    if (look.opening)
        setNote(tx("正在打开…"));
    else if (look.pages > PreviewPdfView::kPageLimit)
        setNote(tx("共 {0} 页，页数过多，请用默认应用打开。", look.pages));
    else if (look.failed)
        setNote(tx("此 PDF 无法在此显示，请点“打开”用默认应用查看。"));
    else if (archive)
        setNote(tx("正在读取归档内容…"));
    else
        setNote(m_cardNote);
    if (archive)
        m_column->addStretch(1); // the listing takes its place
    return card;
}

void PreviewFile::showListing(const ArchiveListing& listing) {
    m_entries = listing.entries;
    setNote(listingNote(listing));
    if (listing.entries.isEmpty())
        return;
    m_model = new QStandardItemModel(0, 2, m_current);
    for (const ArchiveListing::Entry& entry : listing.entries) {
        // Names are plain text in a view: item views never read them as markup.
        auto* name = new QStandardItem(entry.name);
        auto* size = new QStandardItem(entry.size >= 0 ? L10n::bytes(entry.size) : QString());
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        for (QStandardItem* item : {name, size})
            item->setEditable(false);
        m_model->appendRow({name, size});
    }
    m_list = new QTreeView;
    m_list->setObjectName(QStringLiteral("archive-entries"));
    m_list->setModel(m_model);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setHeaderHidden(true);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setAttribute(Qt::WA_TranslucentBackground);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // The last item is the stretch added by card(). Name, type line, note and stretch make 4
    // items, so index 3 loses its stretch factor and the list goes in at 3, ahead of it, taking
    // the spare height.
    m_column->setStretch(m_column->count() - 1, 0);
    m_column->insertWidget(m_column->count() - 1, m_list, 1);
}

void PreviewFile::setNote(std::optional<LocalizedText> text) {
    m_noteText = std::move(text);
    renderNote();
}

void PreviewFile::renderNote() {
    // There is no note label while a PDF is shown or before the first card, and a language change
    // can come then.
    if (!m_note)
        return;
    m_note->setText(m_noteText ? L10n::text(*m_noteText) : QString());
    m_note->setVisible(m_noteText.has_value());
}

void PreviewFile::showThumbnail(const QImage& image) {
    m_thumbnail = image;
    // The picture stands for the file: the kind's symbol is not needed beside it.
    if (m_symbol)
        m_symbol->hide();
    // Index 0 is above the symbol, which takes up no room in the layout once hidden, so the
    // picture ends up right over the name.
    m_column->insertWidget(0, new PreviewPicture(image, kThumbnailSide), 0, Qt::AlignHCenter);
}

QCoro::Task<void> PreviewFile::loadThumbnail(QUrl url, quint64 ticket, QString entry, QStringList mimeTypes) {
    QPointer<PreviewFile> self(this);
    const QString path = url.toLocalFile();
    QImage image;
    if (!entry.isEmpty()) {
        QFuture<ChildRunResult> reading =
            probe(QStringLiteral("marlune-archive"), entryArguments(path, entry), kOwnThumbnailMs,
                  kOwnThumbnailBytes + 1);
        const ChildRunResult read = co_await reading;
        if (!self || ticket != m_ticket)
            co_return;
        m_probe.reset();
        // Decoded here, by the app's own image readers, off the main thread.
        PoolJob<QImage> decoding(*QThreadPool::globalInstance(), [read] { return ownThumbnailOf(read); });
        image = co_await decoding;
        if (!self || ticket != m_ticket)
            co_return;
    }
    // A null image here means that the type has no such entry, or that the helper or the decoding
    // failed; each falls back to the desktop's thumbnail.
    if (image.isNull()) {
        image = co_await m_thumbnails.thumbnail(path, mimeTypes);
        if (!self || ticket != m_ticket)
            co_return;
    }
    if (!image.isNull())
        showThumbnail(image);
    // Sent without a picture too, so whoever waits for settled is not left waiting; an outdated
    // URL has returned above and sends nothing.
    emit settled(url);
}

int PreviewFile::pageCount() const {
    return m_pdf ? m_pdfPages : -1;
}

bool PreviewFile::showsCard() const {
    // A PDF's card while it opens counts as well, as m_pdf is set only in present().
    return m_current && !m_pdf;
}

QStringList PreviewFile::cardLines() const {
    return m_cardLines;
}

QString PreviewFile::note() const {
    return m_note && m_noteText ? m_note->text() : QString();
}
