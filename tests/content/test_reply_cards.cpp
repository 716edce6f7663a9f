/*
 * Builds ReplyResourceCard and ReplyArtifactCard widgets from hand-made resources, changes and
 * blocks, and checks their texts, thumbnails, symbols and colours. Showing a card for a local file
 * starts a load that ends with the loaded signal, so tests that read a size or thumbnail go
 * through showAndLoad() first. initTestCase() writes the files the tests share and creates the
 * Defaults store, which must outlive the cards holding its raw pointer.
 */
#include "content/ReplyArtifactCard.h"
#include "content/ReplyResourceCard.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "ui/IslandSettings.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <memory>

namespace {

// A subfolder of its own keeps names such as chart.png apart from other files under the test root.
QString root() {
    return testsupport::testRoot() + QStringLiteral("/cards");
}

// The URL must be one that make() accepts, because the result is dereferenced. The last argument
// marks the resource as an image.
ReplyResource resource(const QUrl& url, bool image = false) {
    const std::optional<ReplyResource> made = ReplyResource::make(url, QString(), root(), image);
    Q_ASSERT(made);
    return *made;
}

// Leaves the image flag false; pngCard() shows that chart.png is still labelled as a picture.
ReplyResource file(const QString& name) {
    return resource(QUrl::fromLocalFile(root() + u'/' + name));
}

// A file of that many bytes that takes no space on disk.
void sparse(const QString& name, qint64 size) {
    QFile out(root() + u'/' + name);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // resize() sets the length without any content being written, so the file is no readable
    // picture and serves for its size alone.
    QVERIFY(out.resize(size));
}

// The path is stored in two forms: absolute in the resource, and as given in the change. The
// tooltip check in tiles() relies on the second.
ReplyArtifact changed(const QString& path, std::optional<qint64> added, std::optional<qint64> removed) {
    CodexArtifactChange change;
    change.path = path;
    change.kind = QStringLiteral("update");
    change.added = added;
    change.removed = removed;
    ReplyArtifact artifact;
    artifact.resource = resource(QUrl::fromLocalFile(root() + u'/' + path));
    artifact.change = change;
    return artifact;
}

// Leaves resource unset, so the artifact stands for a block. The code flag picks between a text
// block and a table of one cell, and with it the kind, colour and symbol checked in tiles().
ReplyArtifact blockArtifact(bool code) {
    ReplyMarkdown::Block block;
    block.id = 7;
    block.code = code;
    if (code)
        block.text = {ReplyRun::plain(QStringLiteral("int x;\n"))};
    else
        block.cells = {{ReplyText{ReplyRun::plain(QStringLiteral("a"))}}};
    ReplyArtifact artifact;
    artifact.block = block;
    return artifact;
}

// Grabbed pictures are saved here for looking at; no test reads them back.
QString renders() {
    const QString folder = testpaths::testBinDir(u"/../renders");
    QDir().mkpath(folder);
    return folder;
}

// Waits for the load that showing starts. It may end inside show() (its background work finished before it
// was awaited), so a load already seen counts.
template <typename Card> void showAndLoad(Card& card) {
    // The spy has to exist before show(), or a load that ends inside show() would be missed and
    // the wait below would run its full ten seconds and fail.
    QSignalSpy loaded(&card, &Card::loaded);
    card.resize(360, card.sizeHint().height());
    card.show();
    QVERIFY(!loaded.isEmpty() || loaded.wait(10000));
}

} // namespace

class TestReplyCards : public QObject {
    Q_OBJECT

    std::unique_ptr<Defaults> m_defaults;

private slots:
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QVERIFY(QDir().mkpath(root() + "/folder"));
        // The longer side, 640, is above both thumbnail sizes checked later, 120 for the card and
        // 480 for the tile, so both have to scale the picture down.
        QImage image(640, 320, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(root() + "/chart.png"));
        // Same picture as chart.png under a generated-looking name, so that a different title in
        // tiles() can come from the name alone.
        QVERIFY(image.save(root() + "/exec-0a1b.png"));
        // The two sizes lie on either side of the limit above which a card no longer shows a size;
        // see largeImages().
        sparse(QStringLiteral("huge.png"), 100LL * 1024 * 1024);
        sparse(QStringLiteral("enormous.png"), 300LL * 1024 * 1024);
        m_defaults = std::make_unique<Defaults>(testsupport::testRoot() + "/defaults.json");
    }

    void pngCard() {
        ReplyResourceCard card(file("chart.png"), {}, m_defaults.get());
        showAndLoad(card);
        QVERIFY(card.thumbnail());
        QCOMPARE(qMax(card.thumbnail()->width(), card.thumbnail()->height()), 120);
        // Read from disk, since the length of an encoded PNG depends on the encoder.
        const qint64 size = QFileInfo(root() + "/chart.png").size();
        QCOMPARE(card.subtitle(), QStringLiteral("图片 · chart.png · ") + L10n::bytes(size));
        QCOMPARE(card.accessibleName(), QStringLiteral("预览图片：chart.png"));
        card.grab().save(renders() + "/reply-card-png.png");
        // Hidden, it lets its thumbnail go; shown again, it loads it again.
        card.hide();
        QVERIFY(!card.thumbnail());
        // Each call makes its own spy, so the signal of the first load cannot pass for the second.
        showAndLoad(card);
        QVERIFY(card.thumbnail());
    }

    void webAndFolderCards() {
        ReplyResourceCard web(resource(QUrl(QStringLiteral("https://example.com/report"))), {},
                              m_defaults.get());
        QSignalSpy webLoaded(&web, &ReplyResourceCard::loaded);
        // Shown directly, because showAndLoad() would wait for a signal that a web page does not
        // send.
        web.show();
        QCOMPARE(web.resource().symbol(), QStringLiteral("globe"));
        QCOMPARE(web.subtitle(), QStringLiteral("网页 · example.com"));

        ReplyResourceCard folder(file("folder"), {}, m_defaults.get());
        // A folder does send loaded, though its size text and thumbnail stay empty. This load also
        // gives a stray signal from the web card a chance to arrive before the last check.
        showAndLoad(folder);
        QCOMPARE(folder.resource().symbol(), QStringLiteral("folder"));
        QVERIFY(folder.sizeText().isEmpty());
        QVERIFY(!folder.thumbnail());
        QVERIFY(webLoaded.isEmpty()); // a web page loads nothing
    }

    void largeImages_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sized");
        QTest::newRow("100 MiB: size, no thumbnail") << QStringLiteral("huge.png") << true;
        QTest::newRow("300 MiB: neither") << QStringLiteral("enormous.png") << false;
    }
    // Neither file gives a thumbnail, but loaded must still arrive, or showAndLoad() would fail.
    // At 100 MiB the size text is filled in; at 300 MiB it stays empty.
    void largeImages() {
        QFETCH(QString, name);
        QFETCH(bool, sized);
        ReplyResourceCard card(resource(QUrl::fromLocalFile(root() + u'/' + name), true), {},
                               m_defaults.get());
        showAndLoad(card);
        QVERIFY(!card.thumbnail());
        QCOMPARE(card.sizeText().isEmpty(), !sized);
    }

    void clickOpens() {
        // Declared before the card, whose callback holds a reference to it.
        int opened = 0;
        ReplyResourceCard card(
            file("chart.png"), [&opened] { ++opened; }, m_defaults.get());
        card.resize(360, ReplyResourceCard::kHeight);
        card.show();
        // The point has to lie inside the card's 360 by kHeight area. The click is delivered
        // before mouseClick() returns, so the count can be read at once.
        QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(100, 30));
        QCOMPARE(opened, 1);
    }

    void followsTheTextSetting() {
        ReplyResourceCard card(file("chart.png"), {}, m_defaults.get());
        QVERIFY(card.largeFont()); // absent counts as on
        // The existing card has to pick up the change; it is not rebuilt, and it is not even
        // shown.
        Setting::largeIslandFont.set(false, *m_defaults);
        QVERIFY(!card.largeFont());
        // The store is shared by all tests, so the setting goes back to absent and not to true.
        Setting::largeIslandFont.remove(*m_defaults);
    }

    void tiles() {
        ReplyArtifact exec;
        exec.resource = resource(QUrl::fromLocalFile(root() + "/exec-0a1b.png"), true);
        ReplyArtifactCard execTile(exec, false, {});
        // The generated file name is replaced by the plain word for a picture, while chart.png
        // below keeps its name as the title.
        QCOMPARE(execTile.titleText(), QStringLiteral("图片"));
        showAndLoad(execTile);
        QVERIFY(execTile.thumbnail());
        QCOMPARE(qMax(execTile.thumbnail()->width(), execTile.thumbnail()->height()), 480);
        // value(1) gives an empty string when the line has fewer parts, so a missing size fails
        // the comparison instead of reading past the end.
        QCOMPARE(execTile.lastLine().value(1), L10n::bytes(QFileInfo(root() + "/exec-0a1b.png").size()));

        ReplyArtifact named;
        named.resource = file("chart.png");
        QCOMPARE(ReplyArtifactCard(named, false, {}).titleText(), QStringLiteral("chart.png"));

        // The angle brackets would read as a bold tag in rich text, which is what the tooltip
        // check needs. The second argument, true here, goes with the highlight opacity of 0.09;
        // the tile built with false has 0.
        ReplyArtifactCard counted(changed(QStringLiteral("src/a<b>.cpp"), 12, 3), true, {});
        // The parts stay separate strings: added, removed with a true minus sign, and the unit.
        QCOMPARE(counted.lastLine(), (QStringList{"+12", QStringLiteral("\u22123"), "行 · 累计"}));
        // The tooltip is the path Codex reported, escaped so that it never shows as markup.
        QCOMPARE(counted.toolTip(),
                 Qt::convertFromPlainText(QStringLiteral("src/a<b>.cpp"), Qt::WhiteSpaceNormal));
        QVERIFY(counted.toolTip().contains(QStringLiteral("a&lt;b&gt;.cpp")));
        QCOMPARE(counted.highlightOpacity(), 0.09);

        // With added unknown the line drops the known 3 as well and becomes a single text.
        ReplyArtifactCard uncounted(changed(QStringLiteral("b.cpp"), std::nullopt, 3), false, {});
        QCOMPARE(uncounted.lastLine(), QStringList{"行数未提供"});
        QCOMPARE(uncounted.highlightOpacity(), 0.0);

        ReplyArtifactCard code(blockArtifact(true), false, {});
        QCOMPARE(ReplyArtifactCard::kindColor(code.artifact().kind()), SystemColor::Mint);
        QCOMPARE(code.lastLine(), QStringList{code.artifact().detail()});
        ReplyArtifactCard grid(blockArtifact(false), false, {});
        QCOMPARE(ReplyArtifactCard::kindColor(grid.artifact().kind()), SystemColor::Green);
        QCOMPARE(grid.artifact().symbol(), QStringLiteral("tablecells"));

        // The tile's height depends on its width, so it is asked for at 240 before the grab.
        // grab() renders the tile although it was not shown.
        counted.resize(240, counted.heightForWidth(240));
        counted.grab().save(renders() + "/reply-tile-change.png");
    }

    // A card that goes while its load runs is never written to (ASan would see it).
    void deletedMidLoad() {
        // The test runs no event loop between show() and delete, so a result still under way finds
        // its card gone.
        auto* card = new ReplyResourceCard(file("chart.png"), {}, m_defaults.get());
        card->show();
        delete card;
        // The same check for the tile class; only the resource is set, and change and block stay
        // empty.
        auto* tile = new ReplyArtifactCard(ReplyArtifact{file("chart.png"), {}, {}}, false, {});
        tile->show();
        delete tile;
        // Loads of the same file queued after theirs end after theirs.
        ReplyResourceCard later(file("chart.png"), {}, m_defaults.get());
        // Waiting here runs the event loop, which lets late results of the deleted cards arrive
        // while the test can still catch them.
        showAndLoad(later);
        ReplyArtifactCard laterTile(ReplyArtifact{file("chart.png"), {}, {}}, false, {});
        showAndLoad(laterTile);
    }
};

// Widgets need a QApplication, which this macro creates when Qt Widgets is linked. The moc include
// has to follow the class because Q_OBJECT is used in a .cpp.
QTEST_MAIN(TestReplyCards)
#include "test_reply_cards.moc"
