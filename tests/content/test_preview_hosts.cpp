#include "content/PreviewFile.h"
#include "content/PreviewPdfPages.h"
#include "content/PreviewPdfView.h"
#include "content/PreviewProbe.h"
#include "content/PreviewVideo.h"
#include "content/PreviewWeb.h"
#include "content/media/PreviewMediaPlayer.h"

#include "l10n/Localization.h"
#include "platform/ChildProcess.h"
#include "platform/codecs/LibarchiveReader.h"

#include "fakes/ArchiveMaker.h"
#include "fakes/Deflated.h"
#include "fakes/FakeFileThumbnails.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMediaPlayer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <QTreeView>

#include <csignal>
#include <memory>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace {

// The note of a PDF's card once its helper failed.
const LocalizedText kNotShownHere = tx("此 PDF 无法在此显示，请点“打开”用默认应用查看。");

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file host sized and shown, its file given and its contents waited for.
struct ShownFile {
    FakeFileThumbnails thumbnails;
    PreviewFile host{&thumbnails};
    QSignalSpy settled{&host, &PreviewFile::settled};

    explicit ShownFile(const QString& path, QSize size = QSize(400, 300)) {
        host.resize(size);
        host.show();
        host.setUrl(QUrl::fromLocalFile(path));
    }
    bool wait(int timeoutMs = 20000) {
        return QTest::qWaitFor([&] { return !settled.isEmpty(); }, timeoutMs);
    }
};

// The processor time a process has used, from /proc.
double cpuSeconds(qint64 pid) {
    const QByteArray stat = testsupport::readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // utime and stime, fields 14 and 15 of the line (11 and 12 after the name).
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// The preview's helper processes (marlune-archive, marlune-pdfcheck) this process runs now, from /proc.
QList<qint64> helpersRunning() {
    QList<qint64> pids;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        // "pid (name) state parent …"; the name is cut to 15 characters.
        const QByteArray stat = testsupport::readAll(QStringLiteral("/proc/%1/stat").arg(name));
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (stat.mid(open + 1, close - open - 1).startsWith("marlune-") && fields.value(1) == self &&
            fields.value(0) != "Z")
            pids << pid;
    }
    return pids;
}

// Gone from the process table: reaped, not merely dead.
bool reaped(qint64 pid) {
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// A PDF of one page whose content stream inflates to 1.1 GiB of spaces: about a megabyte stored.
const QByteArray& contentBombPdf() {
    static const QByteArray bytes =
        testsupport::contentPdf(deflated::repeated(QByteArray(1 << 20, ' '), 1100), "/FlateDecode");
    return bytes;
}

// A PDF of one page of strokes, which PDFium takes many seconds to draw.
QByteArray slowPagePdf() {
    return testsupport::contentPdf(deflated::repeated("0.5 w 10 10 m 190 190 l S\n", 1'500'000),
                                   "/FlateDecode");
}

// This process's peak resident memory in kB, and its reset (clear_refs).
qint64 peakKb() {
    for (const QByteArray& line : testsupport::readAll(QStringLiteral("/proc/self/status")).split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
bool resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

QString webPreview() {
    return testpaths::binDir(u"/marlune-webpreview");
}

} // namespace

class TestPreviewHosts : public QObject {
    Q_OBJECT
private slots:
    // A PDF shows as a document with its pages; the same URL again reloads nothing; a new one replaces it.
    void fileHostLoadsEachUrlOnce() {
        QTemporaryDir dir;
        const QString paper = dir.filePath(QStringLiteral("paper.pdf"));
        const QString notes = dir.filePath(QStringLiteral("notes <b>1<i>.txt"));
        QVERIFY(write(paper, testsupport::emptyPdf(3)));
        QVERIFY(write(notes, QByteArray(2048, 'x')));

        FakeFileThumbnails thumbnails;
        PreviewFile host(&thumbnails);
        host.resize(400, 300);
        host.show();
        QSignalSpy shown(&host, &PreviewFile::shown);
        host.setUrl(QUrl::fromLocalFile(paper));
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(host.pageCount(), 3);
        QVERIFY(!host.showsCard());

        host.setUrl(QUrl::fromLocalFile(paper));
        QCoreApplication::processEvents();
        QTest::qWait(0);
        QCOMPARE(shown.size(), 1);

        host.setUrl(QUrl::fromLocalFile(notes));
        QTRY_COMPARE(shown.size(), 2);
        QVERIFY(host.showsCard());
        QCOMPARE(host.pageCount(), -1);
        QCOMPARE(host.cardLines().value(0), QStringLiteral("notes <b>1<i>.txt"));
        QVERIFY(!host.cardLines().value(1).isEmpty());
        QCOMPARE(host.cardLines().value(2), L10n::bytes(2048));
    }

    // Pages are drawn only as they come into sight: of a thousand pages, those the view shows; the last one
    // once scrolled to.
    void pdfPagesAreDrawnInSight() {
        QTemporaryDir dir;
        const QString book = dir.filePath(QStringLiteral("book.pdf"));
        QVERIFY(write(book, testsupport::emptyPdf(1000)));
        ShownFile shown(book);
        QVERIFY(shown.wait());
        PreviewPdfView* view = shown.host.pdfView();
        QVERIFY(view);
        QCOMPARE(shown.host.pageCount(), 1000);
        QSignalSpy drawn(view, &PreviewPdfView::pageDrawn);
        QTRY_VERIFY(shown.host.pdfView()->keptPages().contains(0));
        QTest::qWait(200); // any further drawing the first paint asked for
        for (const int page : view->keptPages().keys())
            QVERIFY2(page <= 2, qPrintable(QString::number(page)));
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QTRY_VERIFY(view->keptPages().contains(999));
    }

    // The pages reached by the keyboard are ringed in the accent colour (the arrow keys scroll them); clicked,
    // they are not.
    void pdfViewRingedFromTheKeyboard_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("ringed");
        QTest::newRow("Tab") << int(Qt::TabFocusReason) << true;
        QTest::newRow("Shift+Tab") << int(Qt::BacktabFocusReason) << true;
        QTest::newRow("a click") << int(Qt::MouseFocusReason) << false;
    }
    void pdfViewRingedFromTheKeyboard() {
        QFETCH(int, reason);
        QFETCH(bool, ringed);
        QTemporaryDir dir;
        const QString book = dir.filePath(QStringLiteral("book.pdf"));
        QVERIFY(write(book, testsupport::emptyPdf(3)));
        ShownFile shown(book);
        QVERIFY(shown.wait());
        PreviewPdfView* view = shown.host.pdfView();
        QVERIFY(view);
        shown.host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&shown.host));
        view->setFocus(Qt::FocusReason(reason));
        QTRY_VERIFY(view->hasFocus());
        const QColor accent = view->palette().color(QPalette::Highlight);
        auto edgeRinged = [&] {
            const QImage image = view->viewport()->grab().toImage();
            const QColor edge = image.pixelColor(1, image.height() / 2);
            return qAbs(edge.redF() - accent.redF()) < 0.1f && qAbs(edge.greenF() - accent.greenF()) < 0.1f &&
                   qAbs(edge.blueF() - accent.blueF()) < 0.1f;
        };
        QTRY_COMPARE(edgeRinged(), ringed);
        view->clearFocus();
        QTRY_VERIFY(!edgeRinged());
    }

    // A page of 1 × 14400 points (the tallest a PDF may state) fits a bounded slot: it is drawn within the pixel
    // budget, not at the view's width times its height.
    void pdfPageWithinPixelBudget() {
        QTemporaryDir dir;
        const QString tall = dir.filePath(QStringLiteral("tall.pdf"));
        const QByteArray bytes = testsupport::emptyPdf(1, "0 0 1 14400");
        QVERIFY(bytes.size() < 600);
        QVERIFY(write(tall, bytes));
        ShownFile shown(tall, QSize(600, 400));
        QVERIFY(shown.wait());
        QVERIFY(shown.host.pdfView());
        QTRY_VERIFY(shown.host.pdfView()->keptPages().contains(0));
        const QSize pixels = shown.host.pdfView()->keptPages().value(0);
        QVERIFY(qint64(pixels.width()) * pixels.height() <= PreviewPdfView::kPagePixels);
        QVERIFY2(pixels.height() <= 4 * 600 * shown.host.devicePixelRatioF(),
                 qPrintable(QString::number(pixels.height())));
    }

    // A document of more pages than the view lays out shows the card with its page count.
    void pdfOverThePageLimitShowsTheCard() {
        QTemporaryDir dir;
        const QString huge = dir.filePath(QStringLiteral("huge.pdf"));
        QVERIFY(write(huge, testsupport::emptyPdf(PreviewPdfView::kPageLimit + 1)));
        ShownFile shown(huge);
        QVERIFY(shown.wait());
        QVERIFY(shown.host.showsCard());
        QCOMPARE(shown.host.pageCount(), -1);
        QVERIFY2(shown.host.note().contains(QString::number(PreviewPdfView::kPageLimit + 1)),
                 qPrintable(shown.host.note()));
    }

    // A page whose content inflates to more than a gigabyte is drawn by the helper under its bound on memory,
    // never in this process: the helper dies there (or is stopped at its time) and the card shows, this process's
    // own peak memory stays where it was, and a PDF opened next gets a helper of its own and shows its page.
    void contentBombCostsTheAppNothing() {
        QTemporaryDir dir;
        const QString bomb = dir.filePath(QStringLiteral("bomb.pdf"));
        const QString paper = dir.filePath(QStringLiteral("paper.pdf"));
        QVERIFY(!contentBombPdf().isEmpty() && contentBombPdf().size() < 4 * 1024 * 1024);
        QVERIFY(write(bomb, contentBombPdf()));
        QVERIFY(write(paper, testsupport::emptyPdf(3)));
        QVERIFY(resetPeak());
        const qint64 before = peakKb();
        ShownFile shown(bomb);
        // The card of a PDF that could not be shown says so, and points to 打开.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !shown.settled.isEmpty() && shown.host.showsCard() &&
                       shown.host.note() == L10n::text(kNotShownHere);
            },
            60000));
        QCOMPARE(shown.host.cardLines().value(0), QStringLiteral("bomb.pdf"));
        QTRY_VERIFY(helpersRunning().isEmpty());
        const qint64 grown = peakKb() - before;
        QVERIFY2(grown < 256 * 1024, qPrintable(QString::number(grown)));

        shown.settled.clear();
        shown.host.setUrl(QUrl::fromLocalFile(paper));
        QVERIFY(shown.wait());
        QVERIFY(shown.host.pdfView());
        QTRY_VERIFY(shown.host.pdfView()->keptPages().contains(0));
    }

    // A page PDFium takes long to draw holds nothing up: the next PDF gets a helper of its own and shows its
    // page while the busy one is stopped; a view destroyed mid-draw stops its helper at once; and a helper
    // past its time for a page is stopped and fails.
    void slowPageHoldsNothingUp() {
        QTemporaryDir dir;
        const QString slow = dir.filePath(QStringLiteral("slow.pdf"));
        const QString paper = dir.filePath(QStringLiteral("paper.pdf"));
        QVERIFY(write(slow, slowPagePdf()));
        QVERIFY(write(paper, testsupport::emptyPdf(3)));
        const auto busyHelper = [](ShownFile& shown) -> qint64 {
            if (!shown.wait() || !shown.host.pdfView())
                return 0;
            const qint64 pid = shown.host.pdfView()->pages()->pid();
            return QTest::qWaitFor([&] { return cpuSeconds(pid) >= 0.5; }, 30000) ? pid : 0;
        };
        auto shown = std::make_unique<ShownFile>(slow);
        const qint64 first = busyHelper(*shown);
        QVERIFY(first > 0);
        shown->settled.clear();
        shown->host.setUrl(QUrl::fromLocalFile(paper));
        QVERIFY(shown->wait());
        QVERIFY(shown->host.pdfView());
        QTRY_VERIFY(shown->host.pdfView()->keptPages().contains(0));
        QTRY_VERIFY(reaped(first));

        shown->settled.clear();
        shown->host.setUrl(QUrl::fromLocalFile(slow));
        const qint64 second = busyHelper(*shown);
        QVERIFY(second > 0 && second != first);
        shown.reset();
        QTRY_VERIFY(reaped(second));

        PreviewPdfPages pages(slow, 1000);
        QSignalSpy opened(&pages, &PreviewPdfPages::opened);
        QSignalSpy drawn(&pages, &PreviewPdfPages::drawn);
        QSignalSpy failed(&pages, &PreviewPdfPages::failed);
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(pages.pageCount(), 1);
        pages.request(0, QSize(200, 200), 0, {});
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 60000);
        QVERIFY(drawn.isEmpty());
        QTRY_VERIFY(reaped(pages.pid()));
    }

    // The helper opens the file once: a path re-pointed after the opening changes nothing that is shown, and
    // the pages still come from the document opened.
    void pathSwappedAfterOpeningShowsWhatWasOpened() {
        QTemporaryDir dir;
        const QString book = dir.filePath(QStringLiteral("book.pdf"));
        const QString other = dir.filePath(QStringLiteral("other.pdf"));
        const QString link = dir.filePath(QStringLiteral("link.pdf"));
        QVERIFY(write(book, testsupport::emptyPdf(3)));
        QVERIFY(write(other, testsupport::emptyPdf(1)));
        QVERIFY(QFile::link(book, link));
        ShownFile shown(link);
        QVERIFY(shown.wait());
        PreviewPdfView* view = shown.host.pdfView();
        QVERIFY(view);
        QCOMPARE(view->pageCount(), 3);
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(other, link));
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QTRY_VERIFY(view->keptPages().contains(2));
        QCOMPARE(shown.host.pdfView(), view);
        QVERIFY(!view->pages()->hasFailed());
    }

    // A PDF whose page tree nests deeper than PDFium finishes opening (1,030 levels) shows the card once its
    // opening has had its time. It is opened by a helper alone, never by the app's PDFium (whose one lock it
    // would hold): other PDFs open meanwhile and after, and nothing of it runs on the global pool, which the
    // application waits for as it ends. A tree of 1,000 levels opens.
    void deepPageTreeShowsTheCard() {
        QTemporaryDir dir;
        const QString deep = dir.filePath(QStringLiteral("deep.pdf"));
        const QString shallow = dir.filePath(QStringLiteral("shallow.pdf"));
        const QString paper = dir.filePath(QStringLiteral("paper.pdf"));
        QVERIFY(write(deep, testsupport::nestedPdf(1030)));
        QVERIFY(write(shallow, testsupport::nestedPdf(1000)));
        QVERIFY(write(paper, testsupport::emptyPdf(3)));
        ShownFile deepShown(deep);
        QTRY_VERIFY(!helpersRunning().isEmpty());
        // Its card shows at once, noting the opening.
        QVERIFY(deepShown.host.showsCard());
        QCOMPARE(deepShown.host.cardLines().value(0), QStringLiteral("deep.pdf"));
        QCOMPARE(deepShown.host.note(), L10n::text(tx("正在打开…")));
        {
            ShownFile paperShown(paper);
            QVERIFY(paperShown.wait());
            QCOMPARE(paperShown.host.pageCount(), 3);
        }
        QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        QVERIFY(deepShown.settled.isEmpty());
        QVERIFY(deepShown.wait(60000));
        QVERIFY(deepShown.host.showsCard());
        QCOMPARE(deepShown.host.pageCount(), -1);
        QCOMPARE(deepShown.host.cardLines().value(0), QStringLiteral("deep.pdf"));
        QCOMPARE(deepShown.host.note(), L10n::text(kNotShownHere));
        QTRY_VERIFY(helpersRunning().isEmpty());

        deepShown.settled.clear();
        deepShown.host.setUrl(QUrl::fromLocalFile(shallow));
        QVERIFY(deepShown.wait());
        QCOMPARE(deepShown.host.pageCount(), 1);
    }

    // An archive whose one entry expands without end (a small bzip2 tar, a tar.gz gzipped twice more) is read
    // by a helper that is stopped at its time: the card lists what was read by then. A document's own thumbnail
    // in such a file is given up the same way, and the desktop's is asked for instead. Nothing of the read runs
    // on the global pool, which the application waits for as it ends.
    void endlessArchivesStopInTime_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("size");
        const QByteArray bzip2 = archivemaker::bzip2Bomb();
        QVERIFY(bzip2.size() < 100'000);
        const QByteArray nested = archivemaker::nestedGzipBomb();
        QVERIFY(nested.size() < 100'000);
        QTest::newRow("bzip2") << "zeros.tar.bz2" << bzip2 << 1700 * qint64(45'000'000);
        QTest::newRow("gzip in gzip in gzip") << "zeros.tar.gz" << nested << 4096 * qint64(16 * 1024 * 1024);
        QTest::newRow("bzip2 as a document") << "report.odt" << bzip2 << qint64(-1);
    }
    void endlessArchivesStopInTime() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, size);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(write(path, bytes));
        QElapsedTimer asked;
        asked.start();
        ShownFile shown(path);
        QTRY_VERIFY(!helpersRunning().isEmpty());
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        QVERIFY(shown.wait(60000));
        QVERIFY(shown.host.showsCard());
        if (size >= 0) {
            // The listing's time counts from the request, not from the helper's start, and its end is not put
            // off: a helper busy inside one read (the nested gzip) is stopped then. The margin is a busy
            // machine's, not the helper's: a deadline counted twice would pass it.
            QVERIFY2(asked.elapsed() < 2 * PreviewFile::kListingMs - 1000,
                     qPrintable(QString::number(asked.elapsed())));
        }
        if (size < 0) {
            QVERIFY(shown.host.thumbnail().isNull());
            QCOMPARE(shown.thumbnails.asked, QStringList(path));
        } else {
            const QList<ArchiveListing::Entry> entries{{QStringLiteral("zeros.bin"), size, false}};
            QCOMPARE(shown.host.entries(), entries);
            QCOMPARE(shown.host.note(), L10n::text(tx("读取超时，仅列出前 {0} 项", 1)));
        }
        QTRY_VERIFY(helpersRunning().isEmpty());
    }

    // A helper is stopped as soon as its probe goes (a preview replaced or closed, the app ending), long before
    // its own time, and its end comes back as cancelled; its thread is not one of the global pool's.
    void probeStopsWhenItGoes() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zeros.tar.bz2"));
        QVERIFY(write(path, archivemaker::bzip2Bomb()));
        auto probe = std::make_unique<PreviewProbe>(QStringLiteral("marlune-archive"),
                                                    QStringList{QStringLiteral("list"), path, "10", "600000"},
                                                    std::chrono::minutes(10), 1 << 20);
        QFuture<ChildRunResult> result = probe->result();
        QTRY_COMPARE(helpersRunning().size(), 1);
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        probe.reset();
        QTRY_VERIFY_WITH_TIMEOUT(result.isFinished(), 60000);
        QVERIFY(result.result().started);
        QVERIFY(result.result().cancelled);
        QVERIFY(helpersRunning().isEmpty());
    }

    // A helper that nobody stops still ends: shortly after its own time, and at once when the thread that
    // started it goes (the app ended without stopping it).
    void helpersEndOnTheirOwn() {
        QTemporaryDir dir;
        const QString deep = dir.filePath(QStringLiteral("deep.pdf"));
        QVERIFY(write(deep, testsupport::nestedPdf(1030)));
        ChildProcess::Options options;
        options.program = testpaths::binDir(u"/marlune-pdfcheck");
        options.arguments = QStringList{deep, QStringLiteral("0")};
        ChildProcess timed;
        const ChildRunResult run = timed.run(options, std::nullopt, std::chrono::minutes(1), 1024);
        QVERIFY(run.started && !run.timedOut);
        QCOMPARE(run.exit.kind, ChildExitStatus::Kind::Signalled);
        QCOMPARE(run.exit.signal, SIGALRM);

        options.arguments = QStringList{deep, QStringLiteral("600000")};
        options.input = ChildProcess::Stream::Null;
        qint64 pid = 0;
        std::thread([&] {
            ChildProcess orphan;
            if (!orphan.start(options))
                return;
            pid = orphan.pid();
            // Gone once it is deep in its read, long past the start that readies its end.
            (void)QTest::qWaitFor([&] { return cpuSeconds(pid) >= 1.0; }, 60000);
            orphan.release();
        }).join();
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(reaped(pid), 60000);
    }

    // An archive's card lists its entries with their sizes, as plain text.
    void archiveListsItsEntries() {
        QTemporaryDir dir;
        const QString zip = dir.filePath(QStringLiteral("bundle.zip"));
        QVERIFY(archivemaker::write(
            zip, "zip", "",
            {{"src/", {}, true}, {"src/<b>main</b>.c", "int main;"}, {"README", QByteArray(2048, 'r')}}));
        ShownFile shown(zip);
        QVERIFY(shown.wait());
        QVERIFY(shown.host.showsCard());
        QCOMPARE(shown.host.cardLines().value(0), QStringLiteral("bundle.zip"));
        QCOMPARE(shown.host.note(), L10n::text(tx("共 {0} 项", 3)));
        auto* list = shown.host.findChild<QTreeView*>(QStringLiteral("archive-entries"));
        QVERIFY(list);
        QAbstractItemModel* model = list->model();
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("src/<b>main</b>.c"));
        QCOMPARE(model->index(2, 1).data().toString(), L10n::bytes(2048));
        QCOMPARE(model->index(0, 1).data().toString(), QString());
        QVERIFY(shown.thumbnails.asked.isEmpty());
    }

    // An xz archive whose header declares a dictionary of 1.5 GiB (read here, unbounded, it lists: the data is
    // sound) is refused by the helper at once, its memory being bounded, and the card says it cannot be listed;
    // the same archive as written lists.
    void archiveMemoryIsBounded_data() {
        QTest::addColumn<int>("dictionary"); // the LZMA2 dictionary's code; 0: as written
        QTest::newRow("as written") << 0;
        QTest::newRow("1.5 GiB dictionary") << 37;
    }
    void archiveMemoryIsBounded() {
        QFETCH(int, dictionary);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("notes.tar.xz"));
        QVERIFY(archivemaker::write(path, "pax", "xz", {{"notes.txt", "hello"}}));
        if (dictionary) {
            const QByteArray patched =
                archivemaker::withDictionary(testsupport::readAll(path), quint8(dictionary));
            QVERIFY(!patched.isEmpty());
            QVERIFY(write(path, patched));
        }
        const QList<ArchiveListing::Entry> entries{{QStringLiteral("notes.txt"), 5, false}};
        LibarchiveReader reader(ArchiveReader::Format::Any, QDeadlineTimer(60000));
        const ArchiveListing here = ArchiveListing::read(reader, path, 10);
        QCOMPARE(here.outcome, ArchiveListing::Outcome::Complete);
        QCOMPARE(here.entries, entries);

        QElapsedTimer asked;
        asked.start();
        ShownFile shown(path);
        QVERIFY(shown.wait());
        if (!dictionary) {
            QCOMPARE(shown.host.entries(), entries);
            QCOMPARE(shown.host.note(), L10n::text(tx("共 {0} 项", 1)));
            return;
        }
        QVERIFY(shown.host.entries().isEmpty());
        QCOMPARE(shown.host.note(), L10n::text(tx("无法列出此归档的内容。")));
        // Refused, not stopped at its time.
        QVERIFY2(asked.elapsed() < PreviewFile::kListingMs, qPrintable(QString::number(asked.elapsed())));
    }

    // Names that are not ASCII read whole (the helper reads them in a UTF-8 locale, whatever the caller's).
    void archiveNamesInAnyScript() {
        QTemporaryDir dir;
        const QString zip = dir.filePath(QStringLiteral("资料.zip"));
        QVERIFY(archivemaker::write(zip, "zip", "", {{"docs/设计说明.md", "# 说明"}, {"README", "readme"}}));
        ShownFile shown(zip);
        QVERIFY(shown.wait());
        auto* list = shown.host.findChild<QTreeView*>(QStringLiteral("archive-entries"));
        QVERIFY(list);
        QCOMPARE(list->model()->rowCount(), 2);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("docs/设计说明.md"));
    }

    // A document shows the picture it carries (OpenDocument: a PNG, Office Open XML: a JPEG); the desktop is not
    // asked.
    void documentsShowTheirOwnThumbnail_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("OpenDocument")
            << "report.odt" << QByteArray("Thumbnails/thumbnail.png") << QByteArray("PNG");
        QTest::newRow("Office Open XML")
            << "report.docx" << QByteArray("docProps/thumbnail.jpeg") << QByteArray("JPEG");
    }
    void documentsShowTheirOwnThumbnail() {
        QFETCH(QString, name);
        QFETCH(QByteArray, entry);
        QFETCH(QByteArray, format);
        QTemporaryDir dir;
        const QString document = dir.filePath(name);
        QImage picture(181, 256, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, format.constData()));
        QList<archivemaker::Item> items;
        if (name.endsWith(QLatin1String(".odt")))
            items << archivemaker::Item{"mimetype", "application/vnd.oasis.opendocument.text"};
        items << archivemaker::Item{"content.xml", "<document/>"} << archivemaker::Item{entry, bytes};
        QVERIFY(archivemaker::write(document, "zip", "", items));
        ShownFile shown(document);
        QVERIFY(shown.wait());
        QCOMPARE(shown.host.thumbnail().size(), QSize(181, 256));
        QCOMPARE(shown.host.cardLines().value(0), name);
        QVERIFY(shown.thumbnails.asked.isEmpty());
    }

    // Any other file shows the desktop's thumbnail above its card, asked for by its type; without one, the card.
    void otherFilesShowTheDesktopsThumbnail() {
        QTemporaryDir dir;
        const QString font = dir.filePath(QStringLiteral("face.ttf"));
        QVERIFY(write(font, QByteArray(64, 'f')));
        {
            ShownFile shown(font);
            QVERIFY(shown.wait());
            QVERIFY(shown.host.thumbnail().isNull());
            QCOMPARE(shown.thumbnails.asked, QStringList(font));
            QVERIFY(!shown.thumbnails.types.value(0).isEmpty());
        }
        FakeFileThumbnails thumbnails;
        QImage picture(512, 256, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        thumbnails.thumbnails.insert(font, picture);
        PreviewFile host(&thumbnails);
        QSignalSpy settled(&host, &PreviewFile::settled);
        host.resize(400, 300);
        host.show();
        host.setUrl(QUrl::fromLocalFile(font));
        QTRY_COMPARE(settled.size(), 1);
        QCOMPARE(host.thumbnail().size(), QSize(512, 256));
        QVERIFY(host.showsCard());
        QCOMPARE(host.cardLines().value(0), QStringLiteral("face.ttf"));
    }

    // Taking the host away pauses the player first, then detaches its video output.
    void videoHostPausesBeforeDetaching() {
        QTemporaryDir dir;
        const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
        ChildProcess ffmpeg;
        ChildProcess::Options options;
        options.program = QStringLiteral("/usr/bin/ffmpeg");
        options.arguments << "-nostdin"
                          << "-loglevel"
                          << "error"
                          << "-f"
                          << "lavfi"
                          << "-i"
                          << "testsrc=duration=5:size=64x48:rate=10"
                          << "-pix_fmt"
                          << "yuv420p" << clip;
        if (!QFile::exists(options.program))
            QSKIP("ffmpeg is not installed");
        const ChildProcess::RunResult made =
            ffmpeg.run(options, std::nullopt, std::chrono::seconds(30), 1 << 16);
        QVERIFY2(made.exit.exitedWith(0), qPrintable(made.error));

        // The media module loads from beside the test, as the app's does.
        QVERIFY(PreviewPlayer::loadModule());
        const std::shared_ptr<PreviewPlayer> shared = PreviewPlayer::make(QUrl::fromLocalFile(clip));
        QVERIFY(shared);
        QMediaPlayer& player = static_cast<PreviewMediaPlayer&>(*shared).mediaPlayer();
        auto* host = new PreviewVideo(shared);
        host->resize(320, 240);
        host->show();
        QCOMPARE(player.videoOutput(), static_cast<QObject*>(host->videoWidget()));
        host->playButton()->click();
        QTRY_COMPARE(player.playbackState(), QMediaPlayer::PlayingState);
        QTRY_VERIFY(player.duration() > 0);
        QTRY_VERIFY(host->timeText().endsWith(QLatin1String("0:05")));

        QList<QMediaPlayer::PlaybackState> atDetach;
        connect(&player, &QMediaPlayer::videoOutputChanged, this,
                [&] { atDetach << player.playbackState(); });
        delete host;
        QCOMPARE(atDetach, QList<QMediaPlayer::PlaybackState>{QMediaPlayer::PausedState});
        QVERIFY(!player.videoOutput());
    }

    // The page process that cannot start, ends at once, says something else or says nothing in time leaves the
    // fallback paragraph, and is reaped.
    void webHostFallsBack_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("missing program") << "/nonexistent/marlune-webpreview" << QStringList{};
        QTest::newRow("ends at once") << "/bin/true" << QStringList{};
        QTest::newRow("answers nonsense") << "/bin/cat" << QStringList{};
        QTest::newRow("says nothing") << "/bin/sleep" << QStringList{"60"};
    }
    void webHostFallsBack() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        PreviewWebProcess::Options options;
        options.program = program;
        options.arguments = arguments;
        options.silenceMs = 300;
        PreviewWeb host(QStringLiteral("<p>hello</p>"), options);
        QSignalSpy started(&host, &PreviewWeb::processStarted);
        host.resize(300, 200);
        host.show();
        QTRY_VERIFY(host.showsFallback());
        if (!started.isEmpty())
            QTRY_VERIFY(reaped(started[0][0].toLongLong()));
    }

    // Taken away before the page process is ready, the host never sends the page, and the process is reaped.
    void webHostDismantledBeforeReady() {
        if (!QFile::exists(webPreview()))
            QSKIP("marlune-webpreview was not built (no QtWebEngine)");
        PreviewWebProcess::Options options;
        options.program = webPreview();
        auto* host = new PreviewWeb(QStringLiteral("<p>hello</p>"), options);
        QSignalSpy started(host, &PreviewWeb::processStarted);
        QSignalSpy loaded(host, &PreviewWeb::loaded);
        host->resize(300, 200);
        host->show();
        QVERIFY(started.wait(10000));
        QCOMPARE(host->process()->state(), PreviewWebProcess::State::Starting);
        delete host;
        const qint64 pid = started[0][0].toLongLong();
        QTRY_VERIFY_WITH_TIMEOUT(reaped(pid), 10000);
        QVERIFY(loaded.isEmpty());
    }
};

int main(int argc, char** argv) {
    // As the app does: the GStreamer backend crashes without its plugins.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // Chromium's sandbox refuses to run as root; only tests ever switch it off.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    TestPreviewHosts test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_preview_hosts.moc"
