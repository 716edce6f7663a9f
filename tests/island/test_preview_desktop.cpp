#include "DesktopSupport.h"

#include "content/PreviewFile.h"
#include "content/PreviewPdfView.h"
#include "content/ResultPreview.h"
#include "content/ResultPreviewPanel.h"
#include "content/ResultPreviewView.h"
#include "fakes/ArchiveMaker.h"
#include "fakes/FakeFileReveal.h"
#include "fakes/FakePasteBoard.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/TestPaths.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "l10n/Localization.h"
#include "platform/ChildProcess.h"
#include "platform/x11/X11WindowFocus.h"
#include "platform/x11/X11WindowTraits.h"
#include "ui/MarluneAppearance.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <QTest>
#include <algorithm>

using desktop::xdotool;

namespace {

bool startApp(FakeApp& app, const QString& geometry) {
    app.send("geometry " + geometry);
    app.send("show");
    return QTest::qWaitFor([&] { return app.window != 0; }, 15000);
}

QList<ReplyArtifact> oneArtifact() {
    ReplyMarkdown::Block block;
    block.text = {ReplyRun::plain(QStringLiteral("cmake --build build"))};
    block.code = true;
    ReplyArtifact artifact;
    artifact.block = block;
    return {artifact};
}

CodexTask oneTask() {
    CodexTask task;
    task.id = QStringLiteral("019a0000-0000-7000-8000-00000000000a");
    task.name = QStringLiteral("预览任务");
    task.cwd = testsupport::testRoot();
    task.state = CodexTaskState::Finished;
    return task;
}

bool above(quintptr window) {
    const std::vector<uint32_t> states =
        x11::values32(x11::property(xcb_window_t(window), x11::atom("_NET_WM_STATE"), 32).get());
    return std::find(states.begin(), states.end(), x11::atom("_NET_WM_STATE_ABOVE")) != states.end();
}

// A page of an OpenDocument file's own thumbnail: lines of text on white.
QByteArray documentPicture() {
    QImage image(181, 256, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(QRect(16, 18, 110, 10), QColor(40, 40, 40));
    for (int y = 44; y < 236; y += 14)
        painter.fillRect(QRect(16, y, y % 56 == 16 ? 100 : 149, 5), QColor(150, 150, 150));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An A4 document of text pages, each titled with its number.
QByteArray textPdf(int pageCount) {
    QByteArray out("%PDF-1.4\n");
    QList<qsizetype> offsets;
    auto object = [&](const QByteArray& body) {
        offsets << out.size();
        out += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    QByteArray kids;
    for (int i = 0; i < pageCount; ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pageCount) + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pageCount; ++i) {
        // The last page's text is red: a drawn last page is told from the others by its pixels.
        QByteArray text = i == pageCount - 1 ? "1 0 0 rg\n" : "";
        text += "BT /F1 30 Tf 60 760 Td (Page " + QByteArray::number(i + 1) + ") Tj ET\n";
        for (int line = 0; line < 40; ++line)
            text += "BT /F1 11 Tf 60 " + QByteArray::number(720 - line * 16) +
                    " Td (Marlune shows the pages of a document one under another as it is read.) Tj ET\n";
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
               "/Contents " +
               QByteArray::number(5 + 2 * i) + " 0 R >>");
        object("<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "endstream");
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype at : offsets)
        out += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// Whether the document view shows red text (that of the last page of textPdf) where it is scrolled to.
bool redText(PreviewPdfView* view) {
    const QImage shown = view->viewport()->grab().toImage();
    int red = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            red += c.red() > 180 && c.green() < 120 && c.blue() < 120;
        }
    return red > 50;
}

// Shows a local file in the preview and waits until its file view has everything in.
PreviewFile* showFile(ResultPreview& preview, const QString& path, int timeoutMs = 10000) {
    preview.show(*ReplyResource::make(QUrl::fromLocalFile(path), QString(), QString(), false));
    PreviewFile* host = nullptr;
    bool settled = false;
    QMetaObject::Connection connection;
    const bool found = QTest::qWaitFor(
        [&] {
            if (!host && preview.panel()) {
                host = preview.panel()->findChild<PreviewFile*>();
                if (host && host->url() == QUrl::fromLocalFile(path))
                    connection = QObject::connect(host, &PreviewFile::settled, [&] { settled = true; });
                else
                    host = nullptr;
            }
            return settled;
        },
        timeoutMs);
    QObject::disconnect(connection);
    return found ? host : nullptr;
}

// The preview panel's window as the screen shows it, into the build folder.
void screenshot(ResultPreviewPanel* panel, const QString& name) {
    if (!desktop::compositorRunning() || !panel)
        return;
    QTest::qWait(300); // the last paint reaches the screen
    QDir().mkpath(testpaths::screenshotDir());
    const QRect frame = desktop::serverGeometry(panel->winId());
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(frame);
    QVERIFY(shot.save(testpaths::screenshotDir(u"/") + name));
}

} // namespace

// The result preview beside the real island on a real X server under openbox (tests/with-desktop).
class TestPreviewDesktop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform");
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QTRY_VERIFY_WITH_TIMEOUT(x11::wmSupports(x11::atom("_NET_ACTIVE_WINDOW")), 30000);
    }

    void previewBesideTheIsland() {
        FakeApp app;
        QVERIFY(startApp(app, "300 500 400 120"));
        DesktopIsland island("preview");
        MarluneIslandController& c = island.start();
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        const CodexTask task = oneTask();
        c.state().openTopic(task);
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        // The user went back to the other application; the panel stays open.
        app.send("activate");
        QTRY_COMPARE_WITH_TIMEOUT(X11WindowFocus::inputFocus(), app.window, 10000);

        // The list comes beside the body without taking focus.
        ResultPreview& preview = island.preview;
        preview.updateArtifacts(oneArtifact(), QStringLiteral("reader:thread:turn"));
        ResultPreviewPanel* panel = preview.panel();
        QVERIFY(panel);
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        const QRect body = desktop::serverGeometry(c.panel()->winId());
        QTRY_COMPARE(desktop::serverGeometry(panel->winId()).topLeft(),
                     QPoint(body.right() + 1 + 12, body.top()));
        QCOMPARE(desktop::serverGeometry(panel->winId()).size(), panel->geometry().size());
        QCOMPARE(panel->width(), 220);
        const X11WindowTraits::FocusHints hints = X11WindowTraits::focusHints(panel->winId());
        QVERIFY(hints.skipsTaskbar);
        QVERIFY(hints.sticky);
        QTRY_VERIFY(above(panel->winId()));
        QVERIFY(desktop::stackingIndex(panel->winId()) > desktop::stackingIndex(app.window));
        QCOMPARE(X11WindowFocus::inputFocus(), app.window);

        // Screenshot of the island with its preview, into the build folder.
        if (desktop::compositorRunning()) {
            QDir().mkpath(testpaths::screenshotDir());
            const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            QVERIFY(shot.save(testpaths::screenshotDir(u"/island-preview.png")));
        }

        // Shown after a close, a file makes a new panel that takes focus.
        preview.close(false);
        testsupport::writeAll(testsupport::testRoot() + QStringLiteral("/notes.txt"), "notes");
        preview.show(
            *ReplyResource::make(QUrl::fromLocalFile(testsupport::testRoot() + QStringLiteral("/notes.txt")),
                                 QString(), QString(), false));
        panel = preview.panel();
        QVERIFY(panel);
        QTRY_COMPARE_WITH_TIMEOUT(X11WindowFocus::inputFocus(), quintptr(panel->winId()), 10000);
        QTRY_VERIFY(!preview.loading());

        // A drag on its top margin moves the island with it.
        const QRect placed = desktop::serverGeometry(panel->winId());
        const QRect islandBefore = desktop::serverGeometry(c.panel()->winId());
        const QPoint grip = placed.topLeft() + QPoint(placed.width() / 2, 6);
        QVERIFY(xdotool({"mousemove", "--sync", QString::number(grip.x()), QString::number(grip.y())}));
        QVERIFY(xdotool({"mousedown", "1"}));
        QTRY_VERIFY(c.panel()->dragStart());
        QVERIFY(
            xdotool({"mousemove", "--sync", QString::number(grip.x() - 60), QString::number(grip.y() + 80)}));
        QVERIFY(xdotool(
            {"mousemove", "--sync", QString::number(grip.x() - 120), QString::number(grip.y() + 160)}));
        QTRY_VERIFY_WITH_TIMEOUT(
            desktop::serverGeometry(c.panel()->winId()).topLeft() != islandBefore.topLeft(), 5000);
        const QPoint moved = desktop::serverGeometry(c.panel()->winId()).topLeft() - islandBefore.topLeft();
        QCOMPARE(desktop::serverGeometry(panel->winId()).topLeft() - placed.topLeft(), moved);
        QVERIFY(xdotool({"mouseup", "1"}));
        QTRY_VERIFY_WITH_TIMEOUT(!c.panel()->dragStart(), 5000);

        // Collapsing orders the preview out within a tick; reopening the task brings the list back.
        c.state().setExpanded(false);
        QTRY_VERIFY_WITH_TIMEOUT(!preview.panel(), 1000);
        c.state().openTopic(task);
        QTRY_VERIFY_WITH_TIMEOUT(preview.panel() && preview.panel()->isVisible(), 2000);
        QVERIFY(preview.showsArtifactList());
        QCOMPARE(preview.artifacts(), oneArtifact());
    }

    // File contents as the preview shows them: an archive's entries, an OpenDocument file's own picture, and a
    // thumbnail made by the desktop's thumbnailer (tumbler, on the test's own bus and cache). Screenshots in both
    // languages and appearances.
    void fileContents() {
        const QString tumblerd = QStringLiteral("/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd");
        const QString font = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        if (!QFile::exists(tumblerd) || !QFile::exists(font))
            QSKIP("tumbler or the DejaVu fonts are not installed (scripts/bootstrap)");
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        QVERIFY(bus);
        const QString name = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");
        // Started here rather than by D-Bus activation: its first start scans the media plugins for seconds
        // (over a minute and a half on a machine with every core busy), which would count against the preview's
        // own time limit.
        ChildProcess thumbnailer;
        ChildProcess::Options options;
        options.program = tumblerd;
        options.input = ChildProcess::Stream::Null;
        options.output = ChildProcess::Stream::Null;
        QVERIFY2(thumbnailer.start(options), qPrintable(thumbnailer.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(name).value(), 180000);

        const QString root = testsupport::testRoot() + QStringLiteral("/files");
        QVERIFY(QDir().mkpath(root));
        const QString zip = root + QStringLiteral("/项目资料.zip");
        QVERIFY(archivemaker::write(zip, "zip", "",
                                    {{"src/", {}, true},
                                     {"src/main.cpp", QByteArray(1834, 'c')},
                                     {"src/<b>界面</b>.ui", QByteArray(20480, 'u')},
                                     {"docs/设计说明.md", QByteArray(5321, 'd')},
                                     {"build/marlune", QByteArray(2'400'000, 'b')},
                                     {"README", "readme"}}));
        const QString odt = root + QStringLiteral("/季度报告.odt");
        QVERIFY(archivemaker::write(odt, "zip", "",
                                    {{"mimetype", "application/vnd.oasis.opendocument.text"},
                                     {"content.xml", "<office:document-content/>"},
                                     {"Thumbnails/thumbnail.png", documentPicture()}}));
        const QString face = root + QStringLiteral("/DejaVuSans.ttf");
        QVERIFY(QFile::copy(font, face));

        DesktopIsland island("files");
        MarluneIslandController& c = island.start();
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        c.state().openTopic(oneTask());
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        FakeUrlOpener opener;
        FakeFileReveal reveal;
        FakePasteBoard pasteBoard;
        ResultPreview& preview = island.preview;
        QObject::connect(&preview, &ResultPreview::panelChanged, &preview, [&] {
            if (ResultPreviewPanel* panel = preview.panel())
                panel->setContentView(new ResultPreviewView(preview, opener, reveal, pasteBoard));
        });

        // A document of five pages, opened from the turn's list (the panel is there already and does not take
        // focus), is scrolled to its end by the wheel, the scroll bar and the keys once clicked into: its last
        // page is drawn there (its text, red on that page alone, in sight).
        const QString paper = root + QStringLiteral("/paper.pdf");
        testsupport::writeAll(paper, textPdf(5));
        ReplyArtifact paperArtifact;
        paperArtifact.resource =
            *ReplyResource::make(QUrl::fromLocalFile(paper), QString(), QString(), false);
        preview.updateArtifacts({paperArtifact, oneArtifact().first()}, QStringLiteral("reader:thread:turn"));
        QVERIFY(preview.panel() && QTest::qWaitForWindowExposed(preview.panel()));
        PreviewFile* host = showFile(preview, paper);
        QVERIFY(host && host->pdfView());
        PreviewPdfView* view = host->pdfView();
        QCOMPARE(view->pageCount(), 5);
        QTRY_VERIFY(view->keptPages().contains(0));
        QVERIFY(!redText(view));
        screenshot(preview.panel(), QStringLiteral("preview-pdf.png"));
        QScrollBar* bar = view->verticalScrollBar();
        const QPoint middle = view->viewport()->mapToGlobal(view->viewport()->rect().center());
        QVERIFY(xdotool({"mousemove", "--sync", QString::number(middle.x()), QString::number(middle.y())}));
        QVERIFY(xdotool({"click", "--repeat", "55", "5"}));
        QTRY_COMPARE(bar->value(), bar->maximum());
        QTRY_VERIFY(view->keptPages().contains(4));
        QTRY_VERIFY(redText(view));
        screenshot(preview.panel(), QStringLiteral("preview-pdf-last-page.png"));

        // Keys, once clicked into: to the start, page by page to the end, to the start and to the end.
        QVERIFY(xdotool({"click", "1"}));
        QTRY_COMPARE(X11WindowFocus::inputFocus(), quintptr(preview.panel()->winId()));
        QVERIFY(xdotool({"key", "Home"}));
        QTRY_COMPARE(bar->value(), 0);
        QVERIFY(xdotool({"key", "--repeat", "30", "Next"}));
        QTRY_COMPARE(bar->value(), bar->maximum());
        QTRY_VERIFY(redText(view));
        QVERIFY(xdotool({"key", "Home"}));
        QTRY_COMPARE(bar->value(), 0);
        QVERIFY(xdotool({"key", "End"}));
        QTRY_COMPARE(bar->value(), bar->maximum());
        QTRY_VERIFY(redText(view));

        // The scroll bar's handle dragged to the bottom of its groove.
        QVERIFY(xdotool({"key", "Home"}));
        QTRY_COMPARE(bar->value(), 0);
        QStyleOptionSlider handle;
        handle.initFrom(bar);
        handle.orientation = Qt::Vertical;
        handle.minimum = bar->minimum();
        handle.maximum = bar->maximum();
        handle.sliderPosition = bar->sliderPosition();
        handle.sliderValue = bar->value();
        handle.singleStep = bar->singleStep();
        handle.pageStep = bar->pageStep();
        const QPoint grip = bar->mapToGlobal(
            bar->style()
                ->subControlRect(QStyle::CC_ScrollBar, &handle, QStyle::SC_ScrollBarSlider, bar)
                .center());
        const QPoint bottom = bar->mapToGlobal(QPoint(bar->width() / 2, bar->height() + 40));
        QVERIFY(xdotool({"mousemove", "--sync", QString::number(grip.x()), QString::number(grip.y())}));
        QVERIFY(xdotool({"mousedown", "1"}));
        QVERIFY(xdotool({"mousemove", "--sync", QString::number(grip.x()), QString::number(grip.y() + 20)}));
        QVERIFY(xdotool({"mousemove", "--sync", QString::number(bottom.x()), QString::number(bottom.y())}));
        QVERIFY(xdotool({"mouseup", "1"}));
        QTRY_COMPARE(bar->value(), bar->maximum());
        QTRY_VERIFY(redText(view));
        preview.updateArtifacts({}, QString());

        host = showFile(preview, face, 20000);
        QVERIFY(host);
        QVERIFY2(!host->thumbnail().isNull(), "tumbler made no thumbnail of the font");
        QVERIFY(host->thumbnail().width() > 128 || host->thumbnail().height() > 128);
        screenshot(preview.panel(), QStringLiteral("preview-font.png"));

        for (const QString& language : {QStringLiteral("zh-Hans"), QStringLiteral("en")}) {
            L10n::applyPreference(language);
            for (const bool dark : {false, true}) {
                MarluneAppearance::apply(dark ? QStringLiteral("dark") : QStringLiteral("light"));
                const QString look = language + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
                host = showFile(preview, zip);
                QVERIFY(host);
                QCOMPARE(host->entries().size(), 6);
                screenshot(preview.panel(), QStringLiteral("preview-archive-%1.png").arg(look));
                host = showFile(preview, odt);
                QVERIFY(host);
                QCOMPARE(host->thumbnail().size(), QSize(181, 256));
                screenshot(preview.panel(), QStringLiteral("preview-odt-%1.png").arg(look));
                preview.close(true);
            }
        }
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        thumbnailer.end();
    }
};

QTEST_MAIN(TestPreviewDesktop)
#include "test_preview_desktop.moc"
