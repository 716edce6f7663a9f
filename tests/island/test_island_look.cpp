// The island's headers and rail as they are drawn (offscreen): text colours inside buttons, texts that are
// never cut but whole or elided with "…", the rail's rows and its scrolling. Renders of the capsule, the
// floating header and the rail in both languages and schemes go to the build folder for a look.

#include "TextChecks.h"
#include "ViewFixture.h"

#include "fakes/NamedControl.h"
#include "fakes/TestPaths.h"
#include "island/ExpandedContent.h"
#include "island/FollowedTopicRow.h"
#include "island/IslandHeaders.h"
#include "island/IslandViewContext.h"
#include "island/QuotaDetailView.h"
#include "island/SessionBrowserView.h"
#include "island/TaskRow.h"
#include "island/TopicRail.h"
#include "ui/ElidedLabel.h"
#include "ui/FittedLabel.h"
#include "ui/MarluneAppearance.h"
#include "ui/MarluneTypography.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QGlyphRun>
#include <QRawFont>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

Q_DECLARE_METATYPE(ColorScheme)

using textchecks::checkTexts;
using textchecks::rectIn;

namespace {

QJsonArray windows(double percent, double resetsAt) {
    return QJsonArray{windowJson(percent, 300, resetsAt)};
}

int distance(const QColor& a, const QColor& b) {
    return std::max({qAbs(a.red() - b.red()), qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())});
}

// The colour a text's fully covered pixels have: the pixel in its rectangle farthest from the background
// (taken at the rectangle's corner, outside the glyphs).
QColor ink(const QImage& image, const QRect& area) {
    const QColor background = image.pixelColor(area.topLeft());
    QColor farthest = background;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (distance(image.pixelColor(x, y), background) > distance(farthest, background))
                farthest = image.pixelColor(x, y);
    return farthest;
}

// A colour with alpha drawn over an opaque one.
QColor over(const QColor& top, const QColor& below) {
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + below.redF() * (1 - a),
                            top.greenF() * a + below.greenF() * (1 - a),
                            top.blueF() * a + below.blueF() * (1 - a));
}

QImage render(QWidget& widget) {
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget))
        return {};
    return widget.grab().toImage();
}

// The rows of a test run in both languages and both schemes.
void bothLanguagesAndSchemes() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<ColorScheme>("scheme");
    QTest::newRow("en light") << "en" << ColorScheme::Light;
    QTest::newRow("en dark") << "en" << ColorScheme::Dark;
    QTest::newRow("zh light") << "zh-Hans" << ColorScheme::Light;
    QTest::newRow("zh dark") << "zh-Hans" << ColorScheme::Dark;
}

// Applies the current row's language and scheme; the tag its renders are saved under.
QString applyRowsLook() {
    QFETCH(QString, language);
    QFETCH(ColorScheme, scheme);
    L10n::applyPreference(language);
    QApplication::setPalette(scheme == ColorScheme::Dark ? MarluneAppearance::darkPalette()
                                                         : MarluneAppearance::lightPalette());
    return language + (scheme == ColorScheme::Dark ? "-dark" : "-light");
}

QString shotPath(const QString& name) {
    QDir().mkpath(testpaths::screenshotDir());
    return testpaths::screenshotDir(u"/") + name + QStringLiteral(".png");
}

// Twelve threads waiting for a reply, with long names (one of them in emoji), the last one opened.
QList<QJsonObject> longTopics(double now) {
    QList<QJsonObject> threads;
    for (int i = 1; i <= 12; ++i) {
        const QString name = i % 3 == 0 ? QStringLiteral("整理发布说明并核对每一个平台的安装包签名与校验和")
                             : i % 3 == 1 ? QStringLiteral("Investigate the flaky integration tests on the "
                                                           "nightly build machines")
                                          : QStringLiteral("🚀 Ship the release notes 🎉");
        threads << taskJson(ids::nth(i), "waiting", {{"name", name}, {"startedAt", now - i}});
    }
    return threads;
}

} // namespace

class TestIslandLook : public ObserverTestCase {
    Q_OBJECT
private slots:
    void initTestCase() {
        ObserverTestCase::initTestCase();
        bridgefixture::setScenario({});
    }
    void cleanup() {
        QApplication::setPalette(MarluneAppearance::lightPalette());
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        ObserverTestCase::cleanup();
    }

    // A label inside a button draws with the button's text colour unless its own is set for that role too:
    // the capsule's quota in its quota colour, the floating header's quota in mint and "额度" faded, a rail
    // row's status faded, in both schemes.
    void textColoursInsideButtons_data() {
        QTest::addColumn<ColorScheme>("scheme");
        QTest::newRow("light") << ColorScheme::Light;
        QTest::newRow("dark") << ColorScheme::Dark;
    }
    void textColoursInsideButtons() {
        QFETCH(ColorScheme, scheme);
        QApplication::setPalette(scheme == ColorScheme::Dark ? MarluneAppearance::darkPalette()
                                                             : MarluneAppearance::lightPalette());
        ViewFixture f("colours");
        IslandViewContext& context = f.make();
        IslandCapsule capsule(context, false);
        QLabel* quota = testsupport::named<QLabel>(capsule, IslandCapsule::kQuotaTextName);
        // The capsule is dark in both schemes.
        for (const auto& [percent, colour] :
             {std::pair{58.0, SystemColor::Green}, {15.0, SystemColor::Yellow}, {0.0, SystemColor::Red}}) {
            f.feed(snapshotWith(m_t0, {}, windows(percent, m_t0 + 3600)));
            const QImage shot = render(capsule);
            const QColor drawn = ink(shot, rectIn(quota, &capsule));
            QVERIFY2(distance(drawn, systemColor(colour, ColorScheme::Dark)) < 40,
                     qPrintable(QString::number(percent) + ": " + drawn.name()));
        }

        FloatingHeaderView floating(context);
        floating.resize(320, 44);
        const QImage shot = render(floating);
        const QRect mintArea =
            rectIn(testsupport::named<QLabel>(floating, FloatingHeaderView::kQuotaTextName), &floating);
        QVERIFY2(distance(ink(shot, mintArea), systemColor(SystemColor::Mint, scheme)) < 40,
                 qPrintable(ink(shot, mintArea).name()));
        const QRect labelArea =
            rectIn(testsupport::named<QLabel>(floating, FloatingHeaderView::kQuotaLabelName), &floating);
        const QColor faded = over(secondaryColor(&floating), shot.pixelColor(labelArea.topLeft()));
        QVERIFY2(distance(ink(shot, labelArea), faded) < 40,
                 qPrintable(ink(shot, labelArea).name() + " " + faded.name()));

        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "working", {{"startedAt", m_t0}})}));
        TopicRail rail(context, false);
        const QImage railShot = render(rail);
        QVERIFY(!rail.rows().isEmpty());
        const QWidget* status =
            testsupport::named<ElidedLabel>(rail.rows().first(), FollowedTopicRow::kStatusName);
        const QRect statusArea = rectIn(status, &rail);
        const QColor statusFaded = over(secondaryColor(&rail), railShot.pixelColor(statusArea.topLeft()));
        QVERIFY2(distance(ink(railShot, statusArea), statusFaded) < 40,
                 qPrintable(ink(railShot, statusArea).name() + " " + statusFaded.name()));
    }

    // In both languages and schemes, with long names and the longest count: every text is whole or ends in
    // "…"; a topic's name stands 4 above its status; the capsule's count is never cut. The renders are kept.
    void textsAreWholeOrElided_data() { bothLanguagesAndSchemes(); }
    void textsAreWholeOrElided() {
        const QString tag = applyRowsLook();
        ViewFixture f("texts");
        IslandViewContext& context = f.make();
        f.panel->setAvailableSize({1440, 876});
        f.feed(snapshotWith(m_t0, longTopics(m_t0), windows(58, m_t0 + 3600)));
        QCOMPARE(f.codex().workingCountText(), tx("{0} 个任务待回应", 12).displayString());

        IslandCapsule capsule(context, false);
        QVERIFY(capsule.grab().save(shotPath("capsule-" + tag)));
        checkTexts(&capsule, "capsule " + tag);
        QCOMPARE(testsupport::named<FittedLabel>(capsule, IslandCapsule::kCountName)->text(),
                 f.codex().workingCountText());
        // The count at the capsule's own size in Chinese; the longer English wording may be drawn smaller,
        // never cut (checked above).
        if (tag.startsWith(QLatin1String("zh-Hans")))
            QCOMPARE(testsupport::named<FittedLabel>(capsule, IslandCapsule::kCountName)->font().pixelSize(),
                     13);

        FloatingHeaderView floating(context);
        floating.resize(320, 44);
        QVERIFY(render(floating).save(shotPath("floating-header-" + tag)));
        checkTexts(&floating, "floating header " + tag);

        TopicRail rail(context, false);
        f.panel->setReplyTask(rail.rows()[1]->inputs().task);
        QVERIFY(render(rail).save(shotPath("rail-" + tag)));
        checkTexts(&rail, "rail " + tag);
        for (FollowedTopicRow* row : rail.rows()) {
            const QRect name = rectIn(testsupport::named<ClampedText>(row, FollowedTopicRow::kNameName), row);
            const QRect status =
                rectIn(testsupport::named<ElidedLabel>(row, FollowedTopicRow::kStatusName), row);
            QCOMPARE(status.top() - (name.bottom() + 1), 4);
            QVERIFY(name.top() >= 0 && status.bottom() < row->height());
        }
    }

    // Figures past their age while the user is away, as the capsule and the quota page draw them in both
    // languages and schemes: the figures and their read time as last read, every text whole. The renders are
    // kept.
    void figuresHeldWhileAway_data() { bothLanguagesAndSchemes(); }
    void figuresHeldWhileAway() {
        const QString tag = applyRowsLook();
        ViewFixture f("held");
        IslandViewContext& context = f.make();
        f.panel->setAvailableSize({1440, 876});
        f.codex().quotaFreshness().setShown(true);
        QJsonArray both = windows(75, m_t0 + 3 * 3600);
        both.append(windowJson(42, 10080, m_t0 + 3 * 86400));
        f.feed(snapshotWith(m_t0, longTopics(m_t0), both));
        f.codex().quotaFreshness().setShown(false);
        m_clock->advance(40 * 60);

        IslandCapsule capsule(context, false);
        QCOMPARE(testsupport::named<QLabel>(capsule, IslandCapsule::kQuotaTextName)->text(),
                 QStringLiteral("75%"));
        QVERIFY(capsule.grab().save(shotPath("capsule-away-" + tag)));
        checkTexts(&capsule, "capsule away " + tag);

        QWidget holder;
        holder.setAutoFillBackground(true);
        holder.resize(520, 200);
        auto* column = new QVBoxLayout(&holder);
        column->setContentsMargins(18, 14, 18, 14);
        column->addWidget(new QuotaTitleRow(context));
        auto* page = new QuotaDetailView(context);
        column->addWidget(page);
        column->addStretch(1);
        QCOMPARE(page->percentLabel(0)->text(), tx("{0}% 剩余", 75).displayString());
        QCOMPARE(page->percentLabel(1)->text(), tx("{0}% 剩余", 42).displayString());
        QVERIFY(page->sourceLabel()->text().endsWith(
            L10n::date(QDateTime::fromMSecsSinceEpoch(qint64(m_t0 * 1000)), L10n::DateStyle::None,
                       L10n::DateStyle::Short)));
        QVERIFY(render(holder).save(shotPath("quota-away-" + tag)));
        checkTexts(&holder, "quota page away " + tag);
    }

    // Every state's status on a rail row is whole at the rail's width, with the draft mark beside it, in both
    // languages and schemes: none is cut where another language fits. The renders are kept.
    void railStatusesAreWhole_data() { bothLanguagesAndSchemes(); }
    void railStatusesAreWhole() {
        const QString tag = applyRowsLook();
        ViewFixture f("rail-states");
        IslandViewContext& context = f.make();
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "working", {{"name", "整理发布说明"}})}));
        TopicRail rail(context, false);
        render(rail);
        const int rowWidth = rail.rows().first()->width();
        QWidget column;
        column.setFixedWidth(rowWidth);
        auto* stack = new QVBoxLayout(&column);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        using S = TaskStatus::State;
        for (const auto& [state, unread] : {std::pair{S::Working, false},
                                            {S::Waiting, false},
                                            {S::Retrying, false},
                                            {S::Finished, true},
                                            {S::Finished, false},
                                            {S::Interrupted, false},
                                            {S::Failed, false},
                                            {S::Error, false},
                                            {S::Unknown, false}}) {
            FollowedTopicRow::Inputs in;
            in.task = f.codex().tasks().first();
            in.state = state;
            in.unread = unread;
            in.hasDraft = true;
            in.select = [] {};
            in.close = [] {};
            stack->addWidget(new FollowedTopicRow(context, std::move(in)));
        }
        QVERIFY(render(column).save(shotPath("rail-states-" + tag)));
        for (FollowedTopicRow* row : column.findChildren<FollowedTopicRow*>()) {
            const ElidedLabel* status = testsupport::named<ElidedLabel>(row, FollowedTopicRow::kStatusName);
            QVERIFY2(status->text() == status->fullText(), qPrintable(status->text() + " / " + tag));
            QVERIFY2(
                QRect(QPoint(0, 0), row->size())
                    .contains(rectIn(testsupport::named<SymbolView>(row, FollowedTopicRow::kDraftName), row)),
                qPrintable(status->text() + " / " + tag));
        }
    }

    // Long project and session names in the rail's project list and the session browser, in both languages
    // and schemes: every text whole or cut with "…", no two overlapping, each project entry as tall as its
    // two lines and reachable by scrolling, a list that scrolls showing that it does, and a session's name
    // taking the row's room its status leaves. The renders are kept.
    void longNamesInProjectsAndBrowser_data() { bothLanguagesAndSchemes(); }
    void longNamesInProjectsAndBrowser() {
        const QString tag = applyRowsLook();
        const QString longChinese =
            QStringLiteral("桌面伴侣发布工程：安装包签名、校验和与多平台发布说明的整理");
        const QString longEnglish =
            QStringLiteral("Marlune release engineering: signing, packaging and typography (gjpqy)");
        QJsonArray projects;
        for (const auto& [id, name] : {std::pair{"p1", longChinese}, std::pair{"p2", longEnglish},
                                       std::pair{"p3", QStringLiteral("Parser")}})
            projects.append(QJsonObject{{"id", id}, {"name", name}, {"roots", QJsonArray{}}});
        const QList<QJsonObject> sessions{
            taskJson(ids::nth(1), "finished", {{"name", longEnglish}, {"createdAt", 30}}),
            taskJson(ids::nth(2), "working", {{"name", longChinese}, {"createdAt", 20}}),
            taskJson(ids::nth(3), "finished", {{"name", "Short"}, {"createdAt", 10}})};
        QJsonArray threads;
        for (const QJsonObject& t : sessions)
            threads.append(t);
        bridgefixture::setScenario(
            {{"--projects", QJsonObject{{"stdout", projects}}},
             {"--browse-chats", QJsonObject{{"stdout", QJsonObject{{"threads", threads}}}}}});
        ViewFixture f("long-names");
        IslandViewContext& context = f.make();
        f.panel->setAvailableSize({1440, 876});
        QCoro::waitFor(f.chats->loadProjects(false));
        f.panel->browseProject(QStringLiteral("p2"));
        QCoro::waitFor(f.chats->browse(QStringLiteral("p2"), false));
        f.panel->setExpanded(true);

        TopicRail rail(context, false);
        const QImage railShot = render(rail);
        QVERIFY(railShot.save(shotPath("rail-projects-" + tag)));
        checkTexts(&rail, "rail " + tag);
        textchecks::checkNoOverlap(&rail, "rail " + tag);
        QCOMPARE(rail.projectButtons().size(), 4);
        QScrollArea* list = testsupport::named<QScrollArea>(rail, TopicRail::kProjectListName);
        for (ProjectButton* entry : rail.projectButtons()) {
            QVERIFY2(entry->height() >= entry->heightForWidth(entry->width()), qPrintable(entry->name()));
            list->ensureWidgetVisible(entry, 0, 0);
            QVERIFY2(list->viewport()->rect().contains(rectIn(entry, list->viewport())),
                     qPrintable(entry->name()));
        }
        // Taller than the room it is given (a low screen), the list shows that it scrolls.
        f.panel->setAvailableSize({1440, 200});
        render(rail);
        QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);
        QTRY_VERIFY(list->verticalScrollBar()->isVisible());
        f.panel->setAvailableSize({1440, 876});
        // One rail writes the rail height at a time, as in the island: the body's own rail takes over.
        rail.setActive(false);

        ExpandedContent content(context);
        const QImage browserShot = render(content);
        QVERIFY(browserShot.save(shotPath("browser-" + tag)));
        SessionBrowserView* browser = testsupport::named<SessionBrowserView>(content, "session-browser");
        QVERIFY(browser->isVisible());
        checkTexts(browser, "browser " + tag);
        textchecks::checkNoOverlap(browser, "browser " + tag);
        QCOMPARE(browser->rows().size(), 3);
        for (TaskRow* row : browser->rows()) {
            // The name is cut only when name and status together do not fit.
            const int room = row->titleText()->width() + row->statusText()->width();
            const int wanted = row->titleText()->sizeHint().width() + row->statusText()->sizeHint().width();
            if (row->titleText()->shownLines().value(0) != row->title())
                QVERIFY2(wanted > room, qPrintable(row->title()));
        }
        QCOMPARE(browser->rows().last()->titleText()->shownLines(), QStringList{QStringLiteral("Short")});
    }

    // Emoji in a session name reach the colour emoji font through the font fallback: drawn in colour, not
    // as the missing-glyph box.
    void emojiReachTheEmojiFont() {
        const QString rocket = QStringLiteral("🚀");
        QTextLayout layout(QStringLiteral("Ship ") + rocket, marluneFont(15));
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        bool found = false;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            if (run.rawFont().familyName() != QLatin1String("Noto Color Emoji"))
                continue;
            found = true;
            QVERIFY(!run.glyphIndexes().isEmpty() && run.glyphIndexes().first() != 0);
        }
        QVERIFY2(found, "no run in the emoji font");

        QLabel label(rocket);
        label.setFont(marluneFont(24));
        const QImage image = render(label);
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                coloured += image.pixelColor(x, y).hsvSaturation() > 100;
        QVERIFY2(coloured > 20, qPrintable(QString::number(coloured)));
    }

    // The recent list is as tall as its rows (a name on two lines makes a row taller than 60), so a list that
    // fits shows every row whole; a longer one scrolls the opened row to its middle, also when the rail
    // shows only later, and leaves it where the user scrolled it.
    void railShowsRowsWholeAndCentresTheOpenOne() {
        ViewFixture f("rail-rows");
        IslandViewContext& context = f.make();
        f.panel->setAvailableSize({1440, 876});
        QList<QJsonObject> three = longTopics(m_t0).mid(0, 3);
        f.feed(snapshotWith(m_t0, three));
        TopicRail rail(context, false);
        render(rail);
        QScrollArea* list = testsupport::named<QScrollArea>(rail, TopicRail::kRecentListName);
        QCOMPARE(list->verticalScrollBar()->maximum(), 0);
        for (FollowedTopicRow* row : rail.rows())
            QVERIFY(rectIn(row, list->viewport()).bottom() < list->viewport()->height());

        // Six rows on a low screen, more than the list holds: the fourth opens while the rail is hidden.
        f.panel->setAvailableSize({1440, 320});
        f.feed(snapshotWith(m_t0, longTopics(m_t0)));
        rail.hide();
        QCOMPARE(rail.rows().size(), 6);
        const CodexTask fourth = rail.rows()[3]->inputs().task;
        f.panel->setReplyTask(fourth);
        render(rail);
        QVERIFY(list->verticalScrollBar()->maximum() > 0);
        const auto offCentre = [&](const QString& id) {
            return rectIn(rail.row(id), list->viewport()).center().y() - list->viewport()->height() / 2;
        };
        QTRY_VERIFY2(qAbs(offCentre(fourth.id)) <= 1, qPrintable(QString::number(offCentre(fourth.id))));

        // The user scrolls to the top: a new snapshot leaves the list there.
        list->verticalScrollBar()->setValue(0);
        QList<QJsonObject> renamed = longTopics(m_t0);
        renamed[11].insert("name", QStringLiteral("Renamed"));
        f.feed(snapshotWith(m_t0, renamed));
        QCoreApplication::processEvents();
        QCOMPARE(list->verticalScrollBar()->value(), 0);
    }
};

QTEST_MAIN(TestIslandLook)
#include "test_island_look.moc"
