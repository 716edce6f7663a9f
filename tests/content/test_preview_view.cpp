#include "content/PreviewActionRow.h"
#include "content/PreviewArtifactColumn.h"
#include "content/PreviewFile.h"
#include "content/PreviewImageView.h"
#include "content/ReplyArtifactCard.h"
#include "content/ReplyMarkdownBlocks.h"
#include "content/ReplyTableGrid.h"
#include "content/ResultPreview.h"
#include "content/ResultPreviewPane.h"
#include "content/ResultPreviewPanel.h"
#include "content/ResultPreviewView.h"
#include "fakes/ArchiveMaker.h"
#include "fakes/FakeFileReveal.h"
#include "fakes/FakePasteBoard.h"
#include "fakes/FakeScreenModel.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/FakeWindowFocus.h"
#include "fakes/FakeWindowShape.h"
#include "fakes/FakeWindowTraits.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/qt/DesktopUrlOpener.h"
#include "ui/BusyIndicator.h"
#include "ui/ClampedText.h"
#include "ui/MarluneAppearance.h"

#include <QBoxLayout>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Body = ResultPreviewPane::Body;

QString root() {
    return testsupport::testRoot() + QStringLiteral("/files");
}

QString write(const QString& relative, const QByteArray& bytes) {
    const QString path = root() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString writeImage(const QString& name, QColor colour) {
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = root() + QLatin1Char('/') + name;
    QDir().mkpath(root());
    if (!image.save(path))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

ReplyResource resourceOf(const QString& pathOrUrl) {
    const QUrl url =
        pathOrUrl.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(pathOrUrl) : QUrl(pathOrUrl);
    const std::optional<ReplyResource> resource = ReplyResource::make(url, QString(), QString(), false);
    if (!resource)
        qFatal("no resource for %s", qPrintable(pathOrUrl));
    return *resource;
}

ReplyArtifact fileArtifact(const QString& path) {
    ReplyArtifact artifact;
    artifact.resource = resourceOf(path);
    return artifact;
}

ReplyArtifact changeArtifact(const QString& path) {
    ReplyArtifact artifact = fileArtifact(path);
    CodexArtifactChange change;
    change.path = path;
    change.kind = QStringLiteral("update");
    change.added = 2;
    change.removed = 1;
    change.diff = QStringLiteral("@@ -1,2 +1,3 @@\n-old line\n+new line\n+another line\n");
    artifact.change = change;
    return artifact;
}

ReplyArtifact blockArtifact() {
    ReplyArtifact artifact;
    ReplyMarkdown::Block block;
    block.code = true;
    block.text = {ReplyRun::plain(QStringLiteral("int main() { return 0; }"))};
    artifact.block = block;
    return artifact;
}

// A point of the view over the link to target, found by hit-testing along the text.
std::optional<QPoint> linkPoint(const ReplyTextCanvas& view, const QString& target) {
    for (int y = 0; y < view.height(); y += 3)
        for (int x = 0; x < view.width(); x += 3)
            if (view.linkAt(QPointF(x, y)) == target)
                return QPoint(x, y);
    return std::nullopt;
}

QStringList entries(QMenu* menu) {
    emit menu->aboutToShow();
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

QAction* entry(QMenu* menu, const QString& text) {
    emit menu->aboutToShow();
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// The existence test and the open both run on the global pool; their answers come back as queued events.
void settle() {
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString renders() {
    const QString folder = testpaths::testBinDir(u"/../renders");
    QDir().mkpath(folder);
    return folder;
}

} // namespace

class TestPreviewView : public QObject {
    Q_OBJECT

    FakeWindowTraits m_traits;
    FakeWindowShape m_shape;
    FakeWindowFocus m_focus;
    FakeScreenModel m_screens{{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875), QStringLiteral("d1")}}};
    FakeUrlOpener m_opener;
    UrlOpener* m_openerInUse = &m_opener; // what the next panel's view opens items with
    FakeFileReveal m_reveal;
    FakePasteBoard m_pasteBoard;
    std::unique_ptr<ResultPreview> m_preview;

    // The view of the panel as the app installs it.
    ResultPreviewView* view() const {
        ResultPreviewPanel* panel = m_preview->panel();
        return panel ? qobject_cast<ResultPreviewView*>(panel->contentView()) : nullptr;
    }
    ResultPreviewPane* pane() const { return view() ? view()->pane() : nullptr; }

    // Anchors the panel so that the placement puts the list beside the pane (room on the right) or above it.
    void placeStacked(bool stacked) {
        ResultPreview::Anchoring anchoring;
        anchoring.contentFrame = stacked ? QRectF(500, 300, 920, 400) : QRectF(20, 300, 400, 400);
        m_preview->setAnchoring(anchoring);
        m_preview->position();
    }

    void showAndWait(const ReplyResource& resource) {
        m_preview->show(resource);
        QTRY_VERIFY(!m_preview->loading());
    }

private slots:
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QDir(root()).removeRecursively();
    }

    void init() {
        m_opener.opened.clear();
        m_opener.accept = true;
        m_reveal.revealed.clear();
        m_preview = std::make_unique<ResultPreview>(m_traits, m_shape, m_focus, m_screens);
        connect(m_preview.get(), &ResultPreview::panelChanged, this, [this] {
            if (ResultPreviewPanel* panel = m_preview->panel())
                panel->setContentView(
                    new ResultPreviewView(*m_preview, *m_openerInUse, m_reveal, m_pasteBoard));
        });
    }

    void cleanup() {
        // The panel and its views go before the preview they show.
        m_preview->close(true);
        settle();
        m_preview.reset();
        m_openerInUse = &m_opener;
    }

    void bodyOrder_data() {
        QTest::addColumn<QList<bool>>("state"); // loading, error, image, player, html, markdown, file
        QTest::addColumn<Body>("body");
        QTest::newRow("spinner over an old error") << QList<bool>{1, 1, 0, 0, 0, 0, 0} << Body::Loading;
        QTest::newRow("spinner over an old image") << QList<bool>{1, 0, 1, 0, 0, 0, 0} << Body::Loading;
        QTest::newRow("error over an image") << QList<bool>{0, 1, 1, 0, 0, 0, 0} << Body::Error;
        QTest::newRow("image over everything after") << QList<bool>{0, 0, 1, 1, 1, 1, 1} << Body::Image;
        QTest::newRow("player over a page") << QList<bool>{0, 0, 0, 1, 1, 1, 1} << Body::Player;
        QTest::newRow("page over markdown") << QList<bool>{0, 0, 0, 0, 1, 1, 1} << Body::Html;
        QTest::newRow("markdown over a file") << QList<bool>{0, 0, 0, 0, 0, 1, 1} << Body::Markdown;
        QTest::newRow("file") << QList<bool>{0, 0, 0, 0, 0, 0, 1} << Body::File;
        QTest::newRow("nothing") << QList<bool>{0, 0, 0, 0, 0, 0, 0} << Body::Empty;
    }
    void bodyOrder() {
        QFETCH(QList<bool>, state);
        QFETCH(Body, body);
        QCOMPARE(
            ResultPreviewPane::bodyFor(state[0], state[1], state[2], state[3], state[4], state[5], state[6]),
            body);
    }

    // The real load: the spinner first, then what it produced; a missing file's error; a folder's card.
    void bodyFollowsTheLoad() {
        const QString image = writeImage(QStringLiteral("load.png"), Qt::darkCyan);
        m_preview->show(resourceOf(image));
        QVERIFY(pane());
        QCOMPARE(pane()->body(), Body::Loading);
        QVERIFY(pane()->bodyWidget()->findChild<BusyIndicator*>());
        QTRY_COMPARE(pane()->body(), Body::Image);
        QVERIFY(qobject_cast<PreviewImageView*>(pane()->bodyWidget()));

        showAndWait(resourceOf(root() + QStringLiteral("/gone.txt")));
        QCOMPARE(pane()->body(), Body::Error);
        QCOMPARE(qobject_cast<QLabel*>(pane()->bodyWidget())->text(), *m_preview->error());

        QDir().mkpath(root() + QStringLiteral("/folder"));
        showAndWait(resourceOf(root() + QStringLiteral("/folder")));
        QCOMPARE(pane()->body(), Body::File);
        QVERIFY(!qobject_cast<PreviewFile*>(pane()->bodyWidget()));
        QAbstractButton* open = pane()->bodyWidget()->findChild<QAbstractButton*>("preview-open-folder");
        QVERIFY(open);
        QCOMPARE(open->accessibleName(), QStringLiteral("在文件管理器中打开"));
        QTest::mouseClick(open, Qt::LeftButton);
        QTRY_COMPARE(m_opener.opened, QStringList{QUrl::fromLocalFile(root() + "/folder").toString()});
    }

    // An archive's listing has its time from the request, not from when the file reached the view: a load held
    // up (the main thread busy, as on a loaded machine) leaves the listing the rest of that time. Counted from
    // the view's own start, the card of an archive that lists without end would come a whole listing's time
    // after the hold.
    void archiveListingCountsFromTheRequest() {
        const QString path = write(QStringLiteral("endless.tar.bz2"), archivemaker::bzip2Bomb());
        const auto asked = std::chrono::steady_clock::now();
        m_preview->show(resourceOf(path));
        std::this_thread::sleep_for(std::chrono::milliseconds(PreviewFile::kListingMs - 500));
        const QString reading = L10n::text(tx("正在读取归档内容…"));
        PreviewFile* host = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                host = pane() ? qobject_cast<PreviewFile*>(pane()->bodyWidget()) : nullptr;
                return host && !host->note().isEmpty() && host->note() != reading;
            },
            60000));
        const qint64 elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                .count();
        QVERIFY(host->showsCard());
        // The margin is a busy machine's: a listing's time counted from the file's arrival would pass it.
        QVERIFY2(elapsed < 2 * PreviewFile::kListingMs - 1000, qPrintable(QString::number(elapsed)));
    }

    void arrangement() {
        const QString image = writeImage(QStringLiteral("list.png"), Qt::darkYellow);
        QList<ReplyArtifact> artifacts;
        for (int i = 0; i < 12; ++i)
            artifacts << fileArtifact(write(QStringLiteral("list/file%1.txt").arg(i), "text"));
        m_preview->updateArtifacts(artifacts, QStringLiteral("owner"));
        // The list alone fills the panel.
        QVERIFY(view() && view()->column() && !view()->pane());
        m_preview->panel()->resize(520, 440);
        QTRY_COMPARE(view()->column()->width(), view()->width());
        QCOMPARE(view()->column()->cards().size(), 12);

        placeStacked(false);
        showAndWait(resourceOf(image));
        QVERIFY(!m_preview->stacked());
        PreviewArtifactColumn* column = view()->column();
        ResultPreviewPane* shown = pane();
        QVERIFY(column && shown);
        m_preview->panel()->resize(900, 500);
        QTRY_COMPARE(column->width(), 220);
        QCOMPARE(view()->rootLayout()->direction(), QBoxLayout::LeftToRight);
        QScrollBar* scroll = column->scrollArea()->verticalScrollBar();
        QTRY_VERIFY(scroll->maximum() > 40);
        scroll->setValue(40);

        placeStacked(true);
        QVERIFY(m_preview->stacked());
        m_preview->panel()->resize(420, 700);
        // Above the pane the list takes what its cards need, up to three fifths of the panel.
        QTRY_COMPARE(column->height(), ResultPreviewView::stackedHeight(m_preview->artifactHeight(), 700));
        QVERIFY(column->height() > 160);
        QCOMPARE(column->width(), view()->width());
        QCOMPARE(view()->rootLayout()->direction(), QBoxLayout::TopToBottom);
        // The same column and pane, the list where it was scrolled to.
        QCOMPARE(view()->column(), column);
        QCOMPARE(pane(), shown);
        QCOMPARE(scroll->value(), 40);

        placeStacked(false);
        QCOMPARE(view()->column(), column);
        QCOMPARE(scroll->value(), 40);
    }

    // A preview opened beside the island on the screens people have: the list above the item shows several
    // whole cards (an image card's whole thumbnail among them), not a strip of one. Kept in both languages and
    // schemes.
    void stackedListShowsSeveralCards_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        for (const QSize screen : {QSize(1440, 900), QSize(1920, 1080)})
            for (const char* language : {"zh-Hans", "en"})
                for (const bool dark : {false, true})
                    QTest::addRow("%dx%d %s %s", screen.width(), screen.height(), language,
                                  dark ? "dark" : "light")
                        << screen << QString::fromLatin1(language) << dark;
    }
    void stackedListShowsSeveralCards() {
        QFETCH(QSize, screen);
        QFETCH(QString, language);
        QFETCH(bool, dark);
        L10n::applyPreference(language);
        const auto restore = qScopeGuard([this] {
            L10n::applyPreference(QStringLiteral("zh-Hans"));
            m_screens.set({{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875), QStringLiteral("d1")}});
        });
        m_screens.set({{QRect(QPoint(0, 0), screen), QRect(0, 25, screen.width(), screen.height() - 25),
                        QStringLiteral("d1")}});
        const QString image = writeImage(QStringLiteral("stacked-截图.png"), QColor(90, 140, 220));
        QList<ReplyArtifact> artifacts{fileArtifact(image)};
        for (int i = 0; i < 12; ++i)
            artifacts << fileArtifact(write(QStringLiteral("stacked/notes-%1.md").arg(i), "# notes\n"));
        m_preview->updateArtifacts(artifacts, QStringLiteral("owner"));
        // The island's wide body, centred at the top of the screen.
        ResultPreview::Anchoring anchoring;
        anchoring.contentWidth = 832;
        anchoring.contentHeight = 520;
        m_preview->setAnchoring(anchoring);
        showAndWait(resourceOf(write(QStringLiteral("stacked/readme.md"), "# Read me\n\nText.\n")));
        settle();
        ResultPreviewPanel* panel = m_preview->panel();
        panel->setPalette(dark ? MarluneAppearance::darkPalette() : MarluneAppearance::lightPalette());
        QVERIFY(m_preview->stacked());
        PreviewArtifactColumn* column = view()->column();
        QTRY_VERIFY(column->cards().first()->thumbnail());
        QTRY_COMPARE(column->height(),
                     ResultPreviewView::stackedHeight(m_preview->artifactHeight(), view()->height()));
        QWidget* viewport = column->scrollArea()->viewport();
        int whole = 0;
        for (const ReplyArtifactCard* card : column->cards()) {
            const QRect in(card->mapTo(viewport, QPoint(0, 0)), card->size());
            whole += viewport->rect().contains(in) ? 1 : 0;
        }
        QVERIFY2(whole >= 3, qPrintable(QStringLiteral("%1 whole cards in %2 of %3")
                                            .arg(whole)
                                            .arg(column->height())
                                            .arg(view()->height())));
        const ReplyArtifactCard* first = column->cards().first();
        QVERIFY(viewport->rect().contains(QRect(first->mapTo(viewport, QPoint(0, 0)), first->size())));
        // The item keeps a good part of the panel.
        QVERIFY(pane()->height() >= view()->height() / 3);
        QVERIFY(panel->grab().save(::renders() + QStringLiteral("/preview-stacked-%1x%2-%3-%4.png")
                                                     .arg(screen.width())
                                                     .arg(screen.height())
                                                     .arg(language, dark ? "dark" : "light")));
    }

    // A card opened from elsewhere (a link in the answer, the page) comes into view in the list, however the
    // panel then lays it out; once the user scrolls away, the list stays where they put it.
    void theOpenCardComesIntoView() {
        QList<ReplyArtifact> artifacts;
        for (int i = 0; i < 12; ++i)
            artifacts << fileArtifact(write(QStringLiteral("reveal/file%1.txt").arg(i), "text"));
        m_preview->updateArtifacts(artifacts, QStringLiteral("owner"));
        placeStacked(false);
        m_preview->panel()->resize(900, 500);
        m_preview->showArtifact(artifacts.last());
        QTRY_VERIFY(!m_preview->loading());
        PreviewArtifactColumn* column = view()->column();
        QTRY_COMPARE(column->width(), 220);
        QScrollArea* list = column->scrollArea();
        QScrollBar* scroll = list->verticalScrollBar();
        const auto inView = [&](int index) {
            const ReplyArtifactCard* card = column->cards().at(index);
            return card->y() >= scroll->value() &&
                   card->y() + card->height() <= scroll->value() + list->viewport()->height();
        };
        QTRY_VERIFY(scroll->maximum() > 0);
        QTRY_VERIFY(inView(11));
        QVERIFY(m_preview->panel()->grab().save(::renders() + QStringLiteral("/preview-list-open-card.png")));

        scroll->setValue(0);
        settle();
        QVERIFY(!inView(11));
        // Another card, from elsewhere: into view again.
        m_preview->showArtifact(artifacts.at(8));
        QTRY_VERIFY(!m_preview->loading());
        QTRY_VERIFY(inView(8));
    }

    void close_data() {
        QTest::addColumn<bool>("withArtifacts");
        QTest::newRow("with artifacts: the list stays") << true;
        QTest::newRow("without: the panel closes") << false;
    }
    void close() {
        QFETCH(bool, withArtifacts);
        const QString image = writeImage(QStringLiteral("close.png"), Qt::darkRed);
        if (withArtifacts)
            m_preview->updateArtifacts({fileArtifact(image)}, QStringLiteral("owner"));
        showAndWait(resourceOf(image));
        m_preview->setExpanded(true);
        QPointer<ResultPreviewPane> shown = pane();
        QTest::mouseClick(shown->closeButton(), Qt::LeftButton);
        settle();
        QVERIFY(!shown);
        QVERIFY(!m_preview->resource());
        if (withArtifacts) {
            QVERIFY(!m_preview->expanded());
            QVERIFY(m_preview->panel() && m_preview->panel()->isVisible());
            QVERIFY(view()->column() && !view()->pane());
            QCOMPARE(m_preview->artifacts().size(), 1);
        } else {
            QVERIFY(!m_preview->panel());
            QVERIFY(m_preview->artifacts().isEmpty());
        }
    }

    void zoom() {
        showAndWait(resourceOf(writeImage(QStringLiteral("zoom.png"), Qt::darkGreen)));
        ResultPreviewPane* shown = pane();
        QVERIFY(!shown->zoomOutButton()->isEnabled());
        QCOMPARE(shown->zoomText(), QStringLiteral("100%"));
        for (int i = 0; i < 6; ++i) {
            QVERIFY(shown->zoomInButton()->isEnabled());
            QTest::mouseClick(shown->zoomInButton(), Qt::LeftButton);
        }
        QCOMPARE(shown->zoom(), 4.0);
        QCOMPARE(shown->zoomText(), QStringLiteral("400%"));
        QVERIFY(!shown->zoomInButton()->isEnabled());
        auto* image = qobject_cast<PreviewImageView*>(shown->bodyWidget());
        QCOMPARE(image->widget()->width(), image->width() * 4);
        QTest::mouseClick(shown->zoomOutButton(), Qt::LeftButton);
        QCOMPARE(shown->zoomText(), QStringLiteral("350%"));
        QTest::mouseClick(shown->zoomResetButton(), Qt::LeftButton);
        QCOMPARE(shown->zoom(), 1.0);
        QCOMPARE(image->widget()->size(), image->size());

        // Another item: a new pane (the old one deleted) at 1.
        QTest::mouseClick(shown->zoomInButton(), Qt::LeftButton);
        QPointer<ResultPreviewPane> old = shown;
        showAndWait(resourceOf(writeImage(QStringLiteral("zoom2.png"), Qt::darkBlue)));
        settle();
        QVERIFY(!old);
        QCOMPARE(pane()->zoom(), 1.0);
        QVERIFY(!pane()->zoomOutButton()->isEnabled());
    }

    void listHeight_data() {
        QTest::addColumn<double>("stack");
        QTest::addColumn<double>("height");
        QTest::newRow("no cards") << 0.0 << 80.0;
        QTest::newRow("within bounds") << 300.0 << 364.0;
        QTest::newRow("capped") << 500.0 << 440.0;
    }
    void listHeight() {
        QFETCH(double, stack);
        QFETCH(double, height);
        QCOMPARE(ResultPreviewView::listHeight(stack), height);
    }

    // Cards set the preview's list height; a change of a point or less is ignored.
    void listHeightFollowsTheCards() {
        m_preview->updateArtifacts({fileArtifact(write(QStringLiteral("h/a.txt"), "a")), blockArtifact()},
                                   QStringLiteral("owner"));
        m_preview->panel()->resize(520, 440);
        ResultPreviewView* shown = view();
        QTRY_VERIFY(shown->column()->stackHeight() > 0);
        QTRY_COMPARE(m_preview->artifactHeight(),
                     ResultPreviewView::listHeight(shown->column()->stackHeight()));

        shown->setStackHeight(300);
        QCOMPARE(m_preview->artifactHeight(), 364.0);
        shown->setStackHeight(301);
        QCOMPARE(m_preview->artifactHeight(), 364.0);
        shown->setStackHeight(302);
        QCOMPARE(m_preview->artifactHeight(), 366.0);
    }

    void openMenu() {
        // A web link: the menu at once, without revealing.
        m_preview->show(resourceOf(QStringLiteral("http://127.0.0.1:9/page")));
        QVERIFY(pane()->openButton()->isVisibleTo(pane()));
        QCOMPARE(entries(pane()->openMenu()), QStringList{QStringLiteral("用默认应用打开")});
        QCOMPARE(pane()->openButton()->toolTip(),
                 QStringLiteral("用默认应用打开；展开菜单可在文件管理器中显示"));

        // A block under a name that is not on disk: no menu.
        m_preview->showArtifact(blockArtifact());
        settle();
        QVERIFY(!pane()->openButton()->isVisibleTo(pane()));

        // The diff of a file that exists: the menu, with the file itself to preview.
        const QString path = write(QStringLiteral("src/main.cpp"), "int main() { return 0; }\n");
        const ReplyArtifact change = changeArtifact(path);
        m_preview->updateArtifacts({change}, QStringLiteral("owner"));
        m_preview->showArtifact(change);
        settle();
        QVERIFY(pane()->openButton()->isVisibleTo(pane()));
        QCOMPARE(entries(pane()->openMenu()),
                 (QStringList{"用默认应用打开", "在文件管理器中显示", "-", "预览当前文件"}));
        QTRY_VERIFY(view()->column()->cards().first()->selected());

        entry(pane()->openMenu(), QStringLiteral("在文件管理器中显示"))->trigger();
        QCOMPARE(m_reveal.revealed, QStringList{path});
        QTRY_VERIFY(pane()->openButton()->width() > 0); // laid out once shown
        QTest::mouseClick(pane()->openButton(), Qt::LeftButton, {}, QPoint(8, 8));
        QTRY_COMPARE(m_opener.opened, QStringList{QUrl::fromLocalFile(path).toString()});
        QVERIFY(!pane()->openFailed());

        entry(pane()->openMenu(), QStringLiteral("预览当前文件"))->trigger();
        QTRY_VERIFY(!m_preview->loading());
        settle();
        QVERIFY(!m_preview->selectedArtifact());
        QCOMPARE(m_preview->resource()->url, QUrl::fromLocalFile(path));
        QVERIFY(pane()->body() != Body::Loading);
        QCOMPARE(entries(pane()->openMenu()), (QStringList{"用默认应用打开", "在文件管理器中显示"}));
        QVERIFY(!view()->column()->cards().first()->selected());
    }

    // An open that fails (the file went after it was shown) says so in the footer until the next item.
    void failedOpen() {
        const QString path = write(QStringLiteral("soon-gone.txt"), "text");
        showAndWait(resourceOf(path));
        settle();
        QVERIFY(pane()->openButton()->isVisibleTo(pane()));
        QFile::remove(path);
        QTRY_VERIFY(pane()->openButton()->width() > 0);
        QTest::mouseClick(pane()->openButton(), Qt::LeftButton, {}, QPoint(8, 8));
        QTRY_VERIFY(pane()->openFailed());
        QVERIFY(m_opener.opened.isEmpty());
        QCOMPARE(pane()->noticeText(), QStringLiteral("无法打开，请确认文件仍然存在。"));

        showAndWait(resourceOf(QStringLiteral("http://127.0.0.1:9/")));
        QVERIFY(!pane()->openFailed());
        QVERIFY(pane()->noticeText().isEmpty());
    }

    // "打开" says the item is opening while the desktop's handler has not answered, and takes no second click;
    // the answer ends that. The desktop's own opener runs a stand-in for xdg-open that answers when told.
    void openSaysItIsOpening() {
        const QString bin = root() + QStringLiteral("/slow-opener");
        QVERIFY(QDir().mkpath(bin));
        const QByteArray go = QFile::encodeName(bin + QStringLiteral("/go"));
        QVERIFY(::mkfifo(go.constData(), 0600) == 0);
        QFile script(bin + QStringLiteral("/xdg-open"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nread answer < '" + go + "'\nexit 0\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + path);
        const auto restore = qScopeGuard([path] { qputenv("PATH", path); });
        DesktopUrlOpener desktop;
        m_openerInUse = &desktop;

        showAndWait(resourceOf(write(QStringLiteral("opening.txt"), "text")));
        settle();
        QToolButton* open = pane()->openButton();
        QTRY_VERIFY(open->isVisibleTo(pane()) && open->width() > 0);
        QCOMPARE(open->text(), QStringLiteral("打开"));
        QTest::mouseClick(open, Qt::LeftButton, {}, QPoint(8, 8));
        QTRY_VERIFY(pane()->opening());
        QCOMPARE(open->text(), QStringLiteral("正在打开…"));
        QVERIFY(!open->isEnabled());
        // The stand-in reads its answer once it runs.
        int writer = -1;
        QTRY_VERIFY((writer = ::open(go.constData(), O_WRONLY | O_NONBLOCK)) >= 0);
        QCOMPARE(::write(writer, "\n", 1), 1);
        ::close(writer);
        QTRY_VERIFY(!pane()->opening());
        QCOMPARE(open->text(), QStringLiteral("打开"));
        QVERIFY(open->isEnabled());
        QVERIFY(!pane()->openFailed());
    }

    void narrowPanel() {
        showAndWait(resourceOf(writeImage(QStringLiteral("narrow.png"), Qt::darkMagenta)));
        settle();
        ResultPreviewPanel* panel = m_preview->panel();
        panel->resize(700, 500);
        QTRY_VERIFY(pane()->actionRow()->width() > 0);
        QVERIFY(!pane()->actionRow()->twoLines());
        panel->resize(200, 500);
        QTRY_VERIFY(pane()->actionRow()->twoLines());
        PreviewActionRow* row = pane()->actionRow();
        QWidget* zoom = pane()->zoomInButton()->parentWidget();
        QCOMPARE(zoom->geometry().right(), row->width() - 1);
        QVERIFY(zoom->geometry().top() >= pane()->copyButton()->parentWidget()->geometry().bottom());
    }

    // The title keeps its descenders: its line is as high as its font's, in either language, whatever script the
    // title is in.
    void titleKeepsItsLine_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("language");
        QTest::newRow("测试截图.png") << QStringLiteral("测试截图.png") << QStringLiteral("zh-Hans");
        QTest::newRow("错误报告.pdf") << QStringLiteral("错误报告.pdf") << QStringLiteral("zh-Hans");
        QTest::newRow("Typography.png") << QStringLiteral("Typography.png") << QStringLiteral("en");
    }
    void titleKeepsItsLine() {
        QFETCH(QString, title);
        QFETCH(QString, language);
        L10n::applyPreference(language);
        const auto restore = qScopeGuard([] { L10n::applyPreference(QStringLiteral("zh-Hans")); });
        showAndWait(
            resourceOf(root() + QStringLiteral("/titles/") + title)); // fails to load: the header stays
        auto* label = pane()->findChild<ClampedText*>();
        QVERIFY(label);
        QCOMPARE(label->text(), title);
        QTRY_VERIFY(label->isVisible());
        const QFontMetricsF metrics(label->font());
        QVERIFY2(
            label->height() >= qCeil(metrics.ascent() + metrics.descent()),
            qPrintable(
                QStringLiteral("%1 < %2").arg(label->height()).arg(metrics.ascent() + metrics.descent())));
        // Nothing below it covers its descenders, and the buttons keep their place in the header.
        for (QWidget* sibling :
             label->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (sibling != label && sibling->isVisible())
                QVERIFY(sibling->geometry().top() >= label->geometry().bottom());
        }
        const QRect close = pane()->closeButton()->geometry();
        QCOMPARE(close.top() + close.height() / 2, 16 + 36 / 2);
    }

    void relativeLinks_data() {
        QTest::addColumn<bool>("wholeAnswer");
        QTest::newRow("a previewed README, against its folder") << false;
        QTest::newRow("a whole answer, against the thread's folder") << true;
    }
    void relativeLinks() {
        QFETCH(bool, wholeAnswer);
        const QString folder =
            root() + (wholeAnswer ? QStringLiteral("/thread") : QStringLiteral("/project"));
        const QString target = write(wholeAnswer ? QStringLiteral("thread/docs/guide.md")
                                                 : QStringLiteral("project/docs/guide.md"),
                                     "# Guide\n");
        const QByteArray text = "# 说明\n\n请看 [指南](docs/guide.md) 了解更多。\n";
        if (wholeAnswer)
            m_preview->showMarkdown(QString::fromUtf8(text), folder);
        else
            showAndWait(resourceOf(write(QStringLiteral("project/README.md"), text)));
        m_preview->panel()->resize(600, 500);
        QTRY_VERIFY(pane() && pane()->body() == Body::Markdown);
        auto* blocks = pane()->bodyWidget()->findChild<ReplyMarkdownBlocks*>("preview-markdown");
        QVERIFY(blocks);
        QTRY_VERIFY(blocks->isVisible() && blocks->height() > 0);
        const std::optional<QPoint> link = linkPoint(*blocks, QStringLiteral("docs/guide.md"));
        QVERIFY(link);
        QTest::mouseClick(blocks, Qt::LeftButton, {}, *link);
        QVERIFY(m_preview->resource());
        QCOMPARE(m_preview->resource()->url, QUrl::fromLocalFile(target));
        QVERIFY(m_opener.opened.isEmpty());
    }

    // A long markdown file shows its first blocks, then the whole in the same view: what is scrolled to and
    // selected stays, and the view ends as the whole document. Where its first part would end matters not: also
    // after a line holding only white space that is not a space or a tab (text of the paragraph above it).
    void longMarkdownContinues_data() {
        QTest::addColumn<QByteArray>("space");
        QTest::newRow("paragraphs") << QByteArray();
        QTest::newRow("no-break space") << QByteArray("\xc2\xa0");
        QTest::newRow("full-width space") << QByteArray("\xe3\x80\x80");
        QTest::newRow("form feed") << QByteArray("\f");
    }
    void longMarkdownContinues() {
        QFETCH(QByteArray, space);
        QByteArray text;
        for (int i = 0; text.size() < 600 * 1024; ++i) {
            text +=
                "Paragraph " + QByteArray::number(i) + " with **bold** words and a [link](docs/a.md).\n\n";
            // A paragraph of many lines up to past where the first part may end, then the line of white space:
            // the line after it is the first place the first part might end.
            if (!space.isEmpty() && text.size() > 15 * 1024 && text.size() < 16 * 1024)
                text += "A paragraph of many lines\n" + QByteArray("line after line\n").repeated(128) +
                        space + "\nThe sentence after it.\n\n";
        }
        const QString path = write(QStringLiteral("project/long.md"), text);
        m_preview->show(resourceOf(path));
        QTRY_VERIFY(pane() && pane()->body() == Body::Markdown);
        m_preview->panel()->resize(600, 500);
        QPointer<ReplyMarkdownBlocks> blocks =
            pane()->bodyWidget()->findChild<ReplyMarkdownBlocks*>("preview-markdown");
        QVERIFY(blocks);
        auto* scroll = qobject_cast<QScrollArea*>(pane()->bodyWidget());
        QVERIFY(scroll);
        if (blocks->partial()) {
            QTRY_VERIFY(blocks->isVisible() && blocks->height() > scroll->viewport()->height());
            scroll->verticalScrollBar()->setValue(200);
            blocks->select(3, 0, 9);
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_preview->markdown() && !m_preview->markdown()->partial, 30000);
        QVERIFY(blocks); // the same view
        QVERIFY(!blocks->partial());
        QCOMPARE(blocks->blocks().size(), m_preview->markdown()->blocks.size());
        const ReplyMarkdown whole(QString::fromUtf8(text), root() + QStringLiteral("/project"), {});
        QCOMPARE(blocks->blocks().size(), whole.blocks.size());
        // Placed and read as a view of the whole made at once, across where the first blocks ended.
        ReplyMarkdownBlocks reference(whole, std::nullopt, false, false);
        reference.resize(blocks->width(), 100);
        QCOMPARE(blocks->blockRect(400), reference.blockRect(400));
        // Blocks not shown since the panel took its width hold an estimate until asked about: the last block's
        // place lays out every block before it, in both, so the heights compare as laid out.
        const qsizetype last = whole.blocks.size() - 1;
        QCOMPARE(blocks->blockRect(last), reference.blockRect(last));
        QCOMPARE(blocks->plainText(), reference.plainText());
        QCOMPARE(blocks->heightForWidth(blocks->width()), reference.heightForWidth(blocks->width()));
        if (blocks->selectionRange()) {
            QCOMPARE(scroll->verticalScrollBar()->value(), 200);
            QCOMPARE(blocks->selectedText(), QStringLiteral("Paragraph"));
        }
    }

    // Texts follow a language switch while the panel shows.
    void followsTheLanguage() {
        m_preview->updateArtifacts({blockArtifact()}, QStringLiteral("owner"));
        showAndWait(resourceOf(QStringLiteral("http://127.0.0.1:9/")));
        const auto* title = view()->column()->findChild<QLabel*>();
        QCOMPARE(title->text(), QStringLiteral("本轮产物"));
        L10n::applyPreference(QStringLiteral("en"));
        QCOMPARE(title->text(), QStringLiteral("This turn's results"));
        QCOMPARE(pane()->openButton()->text(), QStringLiteral("Open"));
        QCOMPARE(pane()->closeButton()->accessibleName(), QStringLiteral("Close preview"));
        QCOMPARE(entries(pane()->openMenu()), QStringList{QStringLiteral("Open with default app")});
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QCOMPARE(pane()->openButton()->text(), QStringLiteral("打开"));
    }

    // A markdown file's tables of three and four columns of ordinary text show every column at the preview's
    // usual width (an item alone, 480): the columns wrap their text instead of running past the pane.
    void tableColumnsShowAtTheUsualWidth() {
        const QString path = write(
            QStringLiteral("tables/report.md"),
            "# Report\n\n"
            "| 模块 | 状态 | 说明 |\n|---|---|---|\n"
            "| 解析器 | 完成 | 读取全部段落后再绘制，避免反复测量 |\n"
            "| 预览 | 进行中 | 表格按内容分配列宽 |\n\n"
            "| File | Lines | Owner | Note |\n|---|---:|---|---|\n"
            "| src/content/ReplyTableGrid.cpp | 180 | content | columns follow what their cells need |\n"
            "| tests/content/test_answer_layout.cpp | 420 | tests | wraps at word boundaries first |\n");
        placeStacked(false);
        showAndWait(resourceOf(path));
        ResultPreviewPanel* panel = m_preview->panel();
        QCOMPARE(panel->width(), 480);
        QTRY_COMPARE(pane()->body(), Body::Markdown);
        QList<ReplyTableGrid*> grids;
        QTRY_VERIFY((grids = pane()->bodyWidget()->findChildren<ReplyTableGrid*>()).size() == 2);
        for (ReplyTableGrid* grid : std::as_const(grids)) {
            auto* scroll = qobject_cast<QScrollArea*>(grid->parentWidget()->parentWidget());
            QVERIFY(scroll);
            QTRY_VERIFY(scroll->isVisible());
            QVERIFY2(
                grid->width() <= scroll->viewport()->width(),
                qPrintable(QStringLiteral("%1 > %2").arg(grid->width()).arg(scroll->viewport()->width())));
            QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
            // The last column ends inside the pane.
            const QRect inPane(grid->mapTo(pane(), QPoint(0, 0)), grid->size());
            QVERIFY(inPane.right() < pane()->width());
            QCOMPARE(grid->columnWidths().size(), grids.first() == grid ? 3 : 4);
        }
        QVERIFY(panel->grab().save(::renders() + QStringLiteral("/preview-tables.png")));
    }

    // The enlarge toggle changes the panel's size where it has room to grow; beside a narrow room it is
    // disabled, and its tip says why.
    void enlarge_data() {
        QTest::addColumn<bool>("floating");
        QTest::addColumn<bool>("artifacts");
        QTest::addColumn<QSize>("normal");
        QTest::addColumn<QSize>("enlarged"); // empty: no room, the toggle disabled
        QTest::newRow("floating, room on the right") << true << false << QSize(480, 440) << QSize(760, 700);
        // Island mode on the 1440 screen: the item beside the list takes the room right of the body either way.
        QTest::newRow("island mode, beside the list") << false << true << QSize(446, 700) << QSize();
    }
    void enlarge() {
        QFETCH(bool, floating);
        QFETCH(bool, artifacts);
        QFETCH(QSize, normal);
        QFETCH(QSize, enlarged);
        const QString path = write(QStringLiteral("enlarge/notes.md"), "# Notes\n\nText.\n");
        if (artifacts)
            m_preview->updateArtifacts({fileArtifact(path)}, QStringLiteral("owner"));
        if (floating)
            placeStacked(false);
        showAndWait(resourceOf(path));
        ResultPreviewPanel* panel = m_preview->panel();
        QAbstractButton* toggle = pane()->enlargeButton();
        QCOMPARE(panel->size(), normal);
        QCOMPARE(toggle->isEnabled(), !enlarged.isEmpty());
        QCOMPARE(toggle->toolTip(), enlarged.isEmpty() ? QStringLiteral("这里没有放大预览的空间")
                                                       : QStringLiteral("放大或还原预览"));
        QCOMPARE(toggle->accessibleName(), QStringLiteral("放大或还原预览"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(panel->size(), enlarged.isEmpty() ? normal : enlarged);
        if (enlarged.isEmpty()) {
            QVERIFY(panel->grab().save(::renders() + QStringLiteral("/preview-enlarge-disabled.png")));
            return;
        }
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(panel->size(), normal);
    }

    void renders_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        for (const char* language : {"zh-Hans", "en"}) {
            QTest::addRow("%s light", language) << false << QString::fromLatin1(language);
            QTest::addRow("%s dark", language) << true << QString::fromLatin1(language);
        }
    }
    void renders() {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        L10n::applyPreference(language);
        const auto restore = qScopeGuard([] { L10n::applyPreference(QStringLiteral("zh-Hans")); });
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QString path = write(QStringLiteral("render/src/app.cpp"), "int main() {}\n");
        const QString image =
            writeImage(language == QLatin1String("en") ? QStringLiteral("render/Typography.png")
                                                       : QStringLiteral("render/测试截图.png"),
                       QColor(90, 140, 220));
        const ReplyArtifact change = changeArtifact(path);
        m_preview->updateArtifacts({change, fileArtifact(image), blockArtifact()}, QStringLiteral("owner"));
        placeStacked(false);
        showAndWait(resourceOf(image));
        settle();
        ResultPreviewPanel* panel = m_preview->panel();
        panel->setPalette(dark ? MarluneAppearance::darkPalette() : MarluneAppearance::lightPalette());
        panel->resize(760, 520);
        QTRY_VERIFY(view()->column()->cards().size() == 3 && pane()->openButton()->isVisible());
        QTRY_VERIFY(view()->column()->cards().at(1)->thumbnail());
        QVERIFY(panel->grab().save(::renders() + QStringLiteral("/preview-%1-%2.png").arg(language, scheme)));
        // A change's diff, the list above it.
        m_preview->showArtifact(change);
        placeStacked(true);
        panel->resize(460, 640);
        QTRY_VERIFY(pane()->body() == Body::Markdown && pane()->openButton()->width() > 0);
        QTRY_VERIFY(view()->column()->cards().first()->selected());
        auto* diff = pane()->bodyWidget()->findChild<ReplyMarkdownBlocks*>();
        QTRY_VERIFY(diff->child(0)); // the code block's view, made once painted
        QVERIFY(panel->grab().save(::renders() +
                                   QStringLiteral("/preview-diff-%1-%2.png").arg(language, scheme)));
    }
};

QTEST_MAIN(TestPreviewView)
#include "test_preview_view.moc"
