/*
 * Checks the look and behaviour of the settings widgets, glass and reading surfaces, navigation
 * buttons and appearance switching by building real widgets, driving them with events and reading
 * back geometry, palettes or rendered pixels. Most checks come as a pair: a data function fills a
 * table, and the function of the same base name runs once per row. Widget palettes are set on the
 * widget under test or its window, while the appearance object works on the application's palette,
 * which outlives a test function and so has to be put back. Some tests also save pictures to a
 * render folder for a person to look at.
 */
#include "fakes/FakeMotionPreference.h"
#include "fakes/LogCapture.h"
#include "fakes/TestPaths.h"
#include "l10n/Localization.h"
#include "ui/MarluneAppearance.h"
#include "ui/MarluneTypography.h"
#include "ui/SegmentedPicker.h"
#include "ui/SettingsSwitch.h"
#include "ui/SettingsViews.h"
#include "ui/Surfaces.h"
#include "ui/TextColors.h"
#include "ui/TintedButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using Tint = TintedButtonStyle::Tint;
// Test table columns are stored through Qt's meta-type system, so a type has to be declared here
// before addColumn and QFETCH can use it. The alias above gives the macro a plain name for the
// nested type.
Q_DECLARE_METATYPE(Tint)
Q_DECLARE_METATYPE(ColorScheme)

namespace {

// Creates the folder on demand, since saving an image does not create missing directories. mkpath
// also succeeds when the folder already exists, so callers can ask for it repeatedly.
QString renderFolder() {
    const QString folder = testpaths::testBinDir(u"/../renders");
    QDir().mkpath(folder);
    return folder;
}

// Builds a grey from fractions between 0 and 1, with alpha set separately, so expected fills can
// be written the way they are specified: grey(0.98, 0.91) is almost white and slightly
// see-through.
QColor grey(qreal white, qreal alpha) {
    QColor c = QColor::fromRgbF(float(white), float(white), float(white));
    c.setAlphaF(float(alpha));
    return c;
}

// Compares the four channels one by one, alpha included, so a colour of the right shade but the
// wrong opacity does not match. The limit is strict: at 0.01 a channel may be off by 2 steps of
// 255 (0.0078) but not by 3 (0.0118).
bool near(const QColor& a, const QColor& b, float tolerance) {
    return qAbs(a.redF() - b.redF()) < tolerance && qAbs(a.alphaF() - b.alphaF()) < tolerance &&
           qAbs(a.greenF() - b.greenF()) < tolerance && qAbs(a.blueF() - b.blueF()) < tolerance;
}

// A settings page as a settings window would build it, for the look.
QWidget* samplePage(QWidget* parent) {
    // The page belongs to the given parent and goes away with it, so the caller has nothing to
    // delete.
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(18);
    auto* group =
        new SettingsGroup(QStringLiteral("General"), QStringLiteral("These apply to every window."), page);
    group->addContent(new SettingsRow(QStringLiteral("Launch at login"),
                                      QStringLiteral("Start with the desktop session."), new QCheckBox,
                                      group));
    group->addContent(new SettingsRow(QStringLiteral("Large island font"), {}, new QCheckBox, group));
    auto* more = new QLabel(QStringLiteral("Advanced options live here."));
    // This disclosure starts expanded and the one under Diagnostics starts collapsed, so one
    // picture shows both states.
    group->addContent(new SettingsDisclosure(QStringLiteral("Advanced"), more, true, group));
    layout->addWidget(group);
    // Empty title and note give a group that is a bare card, the other form a group can take.
    auto* plain = new SettingsGroup({}, {}, page);
    plain->addContent(
        new SettingsDisclosure(QStringLiteral("Diagnostics"), new QLabel("hidden"), false, plain));
    layout->addWidget(plain);
    auto* surface = new MarluneReadingSurface(12, false, page);
    surface->setMinimumHeight(48);
    (new QVBoxLayout(surface))
        ->addWidget(new QLabel(QStringLiteral("Reading surface: an answer would be here.")));
    layout->addWidget(surface);
    auto* glass = new PassiveGlassSurface(16, page);
    glass->setMinimumHeight(48);
    (new QVBoxLayout(glass))->addWidget(new QLabel(QStringLiteral("Glass surface of a floating panel")));
    layout->addWidget(glass);
    return page;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test itself but supplies the rows for its namesake.
class TestAppearance : public QObject {
    Q_OBJECT
private slots:
    void rawValues_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("mode"); // -1: no mode
        QTest::newRow("system") << "system" << int(MarluneAppearance::Mode::System);
        QTest::newRow("light") << "light" << int(MarluneAppearance::Mode::Light);
        QTest::newRow("dark") << "dark" << int(MarluneAppearance::Mode::Dark);
        // Matching is exact: a capital letter or an empty string gives no mode, not a fallback to
        // one of the three.
        QTest::newRow("case matters") << "Dark" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void rawValues() {
        QFETCH(QString, raw);
        QFETCH(int, mode);
        const auto parsed = MarluneAppearance::fromRaw(raw);
        // The empty result is mapped to -1, which no row uses as a real mode, so one comparison
        // covers both parsed and rejected strings.
        QCOMPARE(parsed ? int(*parsed) : -1, mode);
    }

    // Each row applies its values in turn on a fresh appearance and checks the last state and how often
    // the application's appearance was set or cleared.
    void applySequence_data() {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<int>("explicitMode"); // -1: follows the desktop
        QTest::addColumn<int>("changes");
        // The second "dark" equals the state already in force, so the count stays at 1. Applying
        // the same value again must not touch the application's palette or log anything.
        QTest::newRow("dark twice sets once")
            << QStringList{"dark", "dark"} << int(MarluneAppearance::Mode::Dark) << 1;
        QTest::newRow("light after dark switches")
            << QStringList{"dark", "light"} << int(MarluneAppearance::Mode::Light) << 2;
        QTest::newRow("system after dark clears") << QStringList{"dark", "system"} << -1 << 2;
        // An unknown string is treated as "system" and not ignored: "dark" counts one change, and
        // "sepia" then clears it for the second.
        QTest::newRow("other string is system") << QStringList{"dark", "sepia"} << -1 << 2;
        // A fresh appearance already follows the desktop, and both strings mean just that, so
        // nothing changes and the count is 0.
        QTest::newRow("system at first sets nothing") << QStringList{"system", "bogus"} << -1 << 0;
    }
    void applySequence() {
        QFETCH(QStringList, values);
        QFETCH(int, explicitMode);
        QFETCH(int, changes);
        // The changes are counted through debug messages, so the capture has to be in place before
        // any value is applied. The wording in the log is therefore part of what this test relies
        // on: clearing must also log a text matching "appearance set", or the rows that end in
        // "system" would count 1.
        LogCapture log(QStringLiteral("app.marlune.desktop.settings"), true);
        MarluneAppearance appearance;
        for (const QString& value : values)
            appearance.applyRaw(value);
        QCOMPARE(appearance.explicitAppearance() ? int(*appearance.explicitAppearance()) : -1, explicitMode);
        QCOMPARE(log.count(QtDebugMsg, QStringLiteral("appearance set")), changes);
        // The palette belongs to the application and not to the appearance object, so it would
        // otherwise carry over into the next row and later tests.
        QApplication::setPalette(QPalette());
    }

    void paletteFollowsMode() {
        MarluneAppearance appearance;
        // The spy is attached before the first value is applied, so the change to dark is counted
        // too.
        QSignalSpy scheme(&appearance, &MarluneAppearance::schemeChanged);
        QWidget widget;
        appearance.applyRaw("dark");
        QTRY_COMPARE(colorSchemeOf(&widget), ColorScheme::Dark); // existing widgets follow on the next events
        QCOMPARE(appearance.scheme(), ColorScheme::Dark);
        appearance.applyRaw("light");
        QTRY_COMPARE(colorSchemeOf(&widget), ColorScheme::Light);
        // One signal for dark and one for light. This is checked before "system" is applied,
        // because that step may change the scheme again.
        QCOMPARE(scheme.size(), 2);
        appearance.applyRaw("system"); // no portal here: the platform's own palette
        QCOMPARE(QApplication::palette().color(QPalette::Window), QPalette().color(QPalette::Window));
    }

    void readingSurface_data() {
        // The fill column carries the expected alpha as well as the shade: opaque rows expect 1.0,
        // translucent ones 0.91.
        QTest::addColumn<ColorScheme>("scheme");
        QTest::addColumn<bool>("opaque");
        QTest::addColumn<QColor>("fill");
        QTest::newRow("light opaque") << ColorScheme::Light << true << grey(1.0, 1.0);
        QTest::newRow("light translucent") << ColorScheme::Light << false << grey(0.98, 0.91);
        QTest::newRow("dark opaque") << ColorScheme::Dark << true << grey(24.0 / 255.0, 1.0);
        QTest::newRow("dark translucent") << ColorScheme::Dark << false << grey(0.12, 0.91);
    }
    // Drawn in the scheme its palette gives: the centre pixel is the fill, the corner is left clear.
    void readingSurface() {
        QFETCH(ColorScheme, scheme);
        QFETCH(bool, opaque);
        QFETCH(QColor, fill);
        MarluneReadingSurface surface(12, opaque);
        surface.setPalette(scheme == ColorScheme::Dark ? MarluneAppearance::darkPalette()
                                                       : MarluneAppearance::lightPalette());
        surface.resize(80, 40);
        // The image needs an alpha channel and has to start out transparent, so that the alpha
        // read back is what the surface itself painted.
        QImage image(surface.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Passing DrawChildren alone leaves out DrawWindowBackground. With that flag Qt would
        // first fill the whole rectangle with the window colour, and neither the translucent fill
        // nor the clear corner could be measured.
        surface.render(&image, {}, {}, QWidget::DrawChildren);
        const QColor centre = image.pixelColor(40, 20);
        // The tolerance takes up the rounding to 8 bits per channel; 0.91, for example, is stored
        // as 232 of 255.
        QVERIFY2(near(centre, fill, 0.01), qPrintable(centre.name(QColor::HexArgb)));
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }

    // The floating panel's glass over whatever lies behind it (here black and white stripes, as a terminal's
    // text would be): no blur exists here, so the surface is opaque, the tint over the window colour, and
    // nothing of the stripes shows through; only the rounded corners let the backing through.
    void glassHidesWhatIsBehind_data() {
        QTest::addColumn<ColorScheme>("scheme");
        QTest::newRow("light") << ColorScheme::Light;
        QTest::newRow("dark") << ColorScheme::Dark;
    }
    void glassHidesWhatIsBehind() {
        QFETCH(ColorScheme, scheme);
        const QPalette palette = scheme == ColorScheme::Dark ? MarluneAppearance::darkPalette()
                                                             : MarluneAppearance::lightPalette();
        PassiveGlassSurface glass(16);
        glass.setPalette(palette);
        glass.resize(120, 60);
        // This format has no alpha, so the stripes act as a solid backing and the pixels read back
        // are the final blend.
        QImage image(glass.size(), QImage::Format_RGB32);
        // Integer division makes stripes three pixels wide: columns 0 to 2 are black, 3 to 5
        // white, 6 to 8 black again. Black and white are the extremes, so even a little
        // see-through would show up as two different results.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixelColor(x, y, (x / 3) % 2 ? Qt::white : Qt::black);
        // The window background is left out here as well, so the stripes can be hidden only by
        // what the surface paints itself.
        glass.render(&image, {}, {}, QWidget::DrawChildren);

        const QColor tint = PassiveGlassSurface::tint(scheme);
        const QColor window = palette.color(QPalette::Window);
        // Ordinary source-over blending of one channel: a white tint at alpha 0.5 over 0.9, for
        // instance, gives 0.5 + 0.45 = 0.95. The tint's red stands in for its green and blue too,
        // so the formula holds as long as the tint is a neutral grey.
        const auto over = [&tint](qreal below) {
            return tint.redF() * tint.alphaF() + below * (1 - tint.alphaF());
        };
        const QColor expected = QColor::fromRgbF(float(over(window.redF())), float(over(window.greenF())),
                                                 float(over(window.blueF())));
        // Every pixel away from the corners is the same colour, whichever stripe lies beneath it.
        for (int y = 8; y < image.height() - 8; ++y)
            for (int x = 8; x < image.width() - 8; ++x)
                QVERIFY2(
                    near(image.pixelColor(x, y), expected, 0.01),
                    qPrintable(QStringLiteral("%1,%2: %3").arg(x).arg(y).arg(image.pixelColor(x, y).name())));
        // The tint has to lift the panel above the window colour in light and sink it below in
        // dark, which also catches the two tints being swapped.
        QVERIFY(scheme == ColorScheme::Light ? expected.lightnessF() > window.lightnessF()
                                             : expected.lightnessF() < window.lightnessF());
        // An exact stripe colour means the surface left this pixel alone; a corner painted even
        // faintly would fail.
        const QColor corner = image.pixelColor(0, 0);
        QVERIFY(corner == Qt::black || corner == Qt::white);
    }

    void groupShowsOnlyWhatIsGiven_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("note");
        QTest::newRow("card only") << QString() << QString();
        QTest::newRow("title and note")
            << "Voice"
            << "A long note that wraps over more than one line in a narrow group.";
    }
    // A part that was not given must be missing altogether, with a null label, and not merely
    // empty, because an empty label would still take up space and push the card away from the top.
    void groupShowsOnlyWhatIsGiven() {
        QFETCH(QString, title);
        QFETCH(QString, note);
        SettingsGroup group(title, note);
        group.addContent(new SettingsRow("Row", {}, nullptr));
        // The note wraps, so the height the group needs depends on its width. heightForWidth gives
        // -1 when the layout has no such dependence, and then the size hint is used.
        group.resize(260,
                     group.heightForWidth(260) > 0 ? group.heightForWidth(260) : group.sizeHint().height());
        // Showing the group makes its layout run; before that the positions checked below would
        // not be set.
        group.show();
        QCOMPARE(group.titleLabel() != nullptr, !title.isEmpty());
        QCOMPARE(group.noteLabel() != nullptr, !note.isEmpty());
        QCOMPARE(group.card()->width(), group.width()); // the card takes the full width
        if (title.isEmpty()) {
            QCOMPARE(group.card()->y(), 0);
        } else {
            QCOMPARE(group.titleLabel()->font().pixelSize(), 13);
            // QRect::bottom() is the last row inside the rectangle, hence the + 1 to reach the
            // first row below it, followed by a gap of 7. A title from y 0 with height 16 has its
            // bottom at 15 and puts the card at 23. The note below the card is measured the same
            // way.
            QCOMPARE(group.card()->y(), group.titleLabel()->geometry().bottom() + 1 + 7);
            QCOMPARE(group.noteLabel()->font().pixelSize(), 12);
            QVERIFY(group.noteLabel()->wordWrap());
            QCOMPARE(group.noteLabel()->y(), group.card()->geometry().bottom() + 1 + 7);
            // The note has to be drawn in a see-through, quieter version of the text colour;
            // full-strength text would have an alpha near 1.
            QVERIFY(group.noteLabel()->palette().color(QPalette::WindowText).alphaF() < 0.9f);
        }
    }

    // The first row has no detail text and fixes the minimum height and the placing of the
    // control; the second adds a detail line and fixes its place under the title.
    void rowLayout() {
        auto* toggle = new QCheckBox;
        SettingsRow row("Title", {}, toggle);
        row.resize(300, row.sizeHint().height());
        row.show();
        QVERIFY(!row.detailLabel());
        QVERIFY(row.height() >= 47);
        QCOMPARE(row.titleLabel()->x(), 0);
        // QRect::right() is the last column inside the rectangle, so in a row 300 wide a control
        // flush with the end has 299 here.
        QCOMPARE(toggle->geometry().right(), row.width() - 1); // the control sits at the end
        // Halving whole numbers rounds, so the two centres may differ by one pixel.
        QVERIFY(qAbs(toggle->geometry().center().y() - row.height() / 2) <= 1);

        SettingsRow detailed("Title", "Detail text", new QCheckBox);
        detailed.resize(300, detailed.sizeHint().height());
        detailed.show();
        QVERIFY(detailed.detailLabel());
        QCOMPARE(detailed.detailLabel()->font().pixelSize(), 12);
        // A top margin of 11, then the title, then a gap of 3: a title 17 high puts the detail
        // line at 31.
        QCOMPARE(detailed.detailLabel()->y(), 11 + detailed.titleLabel()->height() + 3);
    }

    void disclosureToggles() {
        auto* content = new QLabel("inside");
        SettingsDisclosure disclosure("More", content, false);
        disclosure.resize(240, 200);
        // isVisible() is false for any child of a window not yet shown, so without this the
        // hidden-content check below would pass for the wrong reason.
        disclosure.show();
        QSignalSpy toggled(&disclosure, &SettingsDisclosure::expandedChanged);
        QVERIFY(!content->isVisible());
        QCOMPARE(disclosure.headerButton()->accessibleDescription(), tx("已收起").displayString());
        // A click anywhere on the header row toggles, even far right of the title.
        QTest::mouseClick(
            disclosure.headerButton(), Qt::LeftButton, {},
            QPoint(disclosure.headerButton()->width() - 3, disclosure.headerButton()->height() / 2));
        QCOMPARE(toggled.size(), 1);
        QVERIFY(disclosure.isExpanded());
        QVERIFY(content->isVisible());
        QCOMPARE(disclosure.headerButton()->accessibleDescription(), tx("已展开").displayString());
        // Setting the state from code must not emit expandedChanged, which reports clicks. The
        // count staying at 1 shows this, and it lets a caller write the state back from its own
        // handler without starting a loop.
        disclosure.setExpanded(false); // the caller owns the state
        QVERIFY(!content->isVisible());
        QCOMPARE(toggled.size(), 1);
    }

    // In either scheme the chosen segment of a picker is the one that stands out (lighter than the track the
    // others show), an enabled switch is plain to see on or off, and one that cannot be flipped is fainter.
    void pickerAndSwitchInEitherScheme_data() {
        QTest::addColumn<ColorScheme>("scheme");
        QTest::newRow("light") << ColorScheme::Light;
        QTest::newRow("dark") << ColorScheme::Dark;
    }
    void pickerAndSwitchInEitherScheme() {
        QFETCH(ColorScheme, scheme);
        const QPalette palette = scheme == ColorScheme::Dark ? MarluneAppearance::darkPalette()
                                                             : MarluneAppearance::lightPalette();
        QWidget host;
        // The children take their colours from the host, so setting the palette here puts the
        // picker, the card and the switches into the scheme under test.
        host.setPalette(palette);
        host.setAutoFillBackground(true);
        auto* line = new QHBoxLayout(&host);
        auto* picker = new SegmentedPicker(2);
        picker->segment(0)->setText(QStringLiteral("灵动岛"));
        picker->segment(1)->setText(QStringLiteral("浮窗"));
        picker->segment(1)->setChecked(true);
        line->addWidget(picker);
        // The switches on a card of the base colour, as a settings group shows them.
        auto* card = new QWidget;
        card->setBackgroundRole(QPalette::Base);
        card->setAutoFillBackground(true);
        auto* switches = new QHBoxLayout(card);
        line->addWidget(card);
        auto* on = new SettingsSwitch(QStringLiteral("on"));
        auto* off = new SettingsSwitch(QStringLiteral("off"));
        auto* offDisabled = new SettingsSwitch(QStringLiteral("off, disabled"));
        auto* onDisabled = new SettingsSwitch(QStringLiteral("on, disabled"));
        on->setChecked(true);
        onDisabled->setChecked(true);
        offDisabled->setEnabled(false);
        onDisabled->setEnabled(false);
        for (QWidget* widget : {static_cast<QWidget*>(on), static_cast<QWidget*>(off),
                                static_cast<QWidget*>(offDisabled), static_cast<QWidget*>(onDisabled)})
            switches->addWidget(widget);
        host.resize(host.sizeHint());
        host.show();
        const QImage shot = host.grab().toImage();
        const QString suffix = scheme == ColorScheme::Dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Saved before the colour checks, so there is a picture to look at when one of them fails.
        shot.save(renderFolder() + QStringLiteral("/picker-and-switches-") + suffix + ".png");
        // Reads the colour at a point given in a widget's own coordinates. The grab is in physical
        // pixels, so the mapped point is scaled: at a ratio of 2, point (5, 10) of the host is
        // pixel (10, 20).
        const auto at = [&](QWidget* widget, QPoint point) {
            return shot.pixelColor(widget->mapTo(&host, point) * shot.devicePixelRatio());
        };
        // The segments' fill just inside their edge, clear of the text.
        const QColor chosen = at(picker->segment(1), QPoint(5, picker->segment(1)->height() / 2));
        const QColor other = at(picker->segment(0), QPoint(5, picker->segment(0)->height() / 2));
        // Lightness runs from 0 to 255. The comparison has a direction on purpose: in the dark
        // scheme too, the chosen segment has to be the lighter one.
        QVERIFY2(chosen.lightness() > other.lightness() + 10,
                 qPrintable(QStringLiteral("chosen %1, other %2").arg(chosen.name(), other.name())));
        const auto contrast = [](const QColor& a, const QColor& b) {
            return qAbs(a.lightness() - b.lightness());
        };
        // Samples the middle of the knob. The drawn switch is 30 wide and centred in its widget,
        // with the knob centre at 21 when on and 9 when off. In a widget 40 wide, left is 5 and
        // the samples fall at x 26 and 14. These offsets have to follow any change to the switch's
        // drawing.
        const auto knobOf = [&](SettingsSwitch* widget) {
            const int left = (widget->width() - 30) / 2;
            return at(widget, QPoint(left + (widget->isChecked() ? 21 : 9), widget->height() / 2));
        };
        // The track clear of the knob and of the off track's rim.
        const auto bareTrackOf = [&](SettingsSwitch* widget) {
            // The sample goes to the side opposite the knob: 6 from the left when on, 24 when off.
            const int left = (widget->width() - 30) / 2;
            return at(widget, QPoint(left + (widget->isChecked() ? 6 : 24), widget->height() / 2));
        };
        // An "on" track is recognised by its hue: blue has to exceed red by more than 40, which no
        // grey can do.
        const auto bluish = [](const QColor& c) { return c.blue() - c.red() > 40; };
        // The corner of the widget lies outside the drawn track, so the card shows there.
        const QColor cardColour = at(off, QPoint(0, 0));
        const auto seen = [&](SettingsSwitch* widget) {
            return QStringLiteral("%1: card %2, track %3, knob %4")
                .arg(widget->accessibleName(), cardColour.name(), bareTrackOf(widget).name(),
                     knobOf(widget).name());
        };
        QVERIFY2(bluish(bareTrackOf(on)), qPrintable(seen(on)));
        // An enabled switch that is off is plain to see on the card: its track and its knob.
        QVERIFY2(contrast(bareTrackOf(off), cardColour) >= 45, qPrintable(seen(off)));
        QVERIFY2(contrast(knobOf(off), bareTrackOf(off)) >= 45, qPrintable(seen(off)));
        // A disabled switch is the same one faded: still there on the card, on still told from off, but
        // standing out less than its enabled twin, track and knob alike.
        QVERIFY(bareTrackOf(onDisabled) != bareTrackOf(offDisabled));
        // Sums the differences of the three channels, from 0 to 765, because two colours of equal
        // lightness can still differ in hue, which the contrast measure above would miss.
        const auto distance = [](const QColor& a, const QColor& b) {
            return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
        };
        // Both bounds matter: the track must keep a distance of at least 24 from the card so the
        // switch does not vanish, yet stay closer to it than the enabled switch in the same
        // position.
        for (SettingsSwitch* widget : {offDisabled, onDisabled}) {
            SettingsSwitch* enabled = widget->isChecked() ? on : off;
            QVERIFY2(distance(bareTrackOf(widget), cardColour) >= 24, qPrintable(seen(widget)));
            QVERIFY2(distance(bareTrackOf(widget), cardColour) < distance(bareTrackOf(enabled), cardColour),
                     qPrintable(seen(widget)));
            QVERIFY2(distance(knobOf(widget), bareTrackOf(widget)) <
                         distance(knobOf(enabled), bareTrackOf(enabled)),
                     qPrintable(seen(widget)));
        }
    }

    void navigationTints_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<qreal>("hover");
        QTest::addColumn<Tint>("tint");
        QTest::newRow("idle") << true << false << 0.0 << Tint{0, 0};
        QTest::newRow("hovering") << true << false << 1.0 << Tint{0.09, 0.03};
        // Being pressed replaces the hover tint instead of adding to it, so the full hover amount
        // of 1.0 leaves no trace in the result.
        QTest::newRow("pressed wins") << true << true << 1.0 << Tint{0.16, 0.12};
        QTest::newRow("disabled shows nothing") << false << true << 1.0 << Tint{0, 0};
    }
    void navigationTints() {
        QFETCH(bool, enabled);
        QFETCH(bool, pressed);
        QFETCH(qreal, hover);
        QFETCH(Tint, tint);
        const Tint got = TintedButtonStyle::tint(enabled, pressed, hover);
        // qFuzzyCompare works relative to the size of its arguments and is no use when one of them
        // is 0, as in the idle and disabled rows, so both sides are shifted by 1.
        QVERIFY(qFuzzyCompare(1 + got.primary, 1 + tint.primary));
        QVERIFY(qFuzzyCompare(1 + got.shade, 1 + tint.shade));
    }

    void navigationButtonStates() {
        // Declared before the window so that it is destroyed after it: the button is given a
        // pointer to this object. The value false lets animations run, which the hover steps below
        // need.
        FakeMotionPreference motion(false);
        QWidget window;
        auto* button = new TintedButton({true, 40}, &window, &motion);
        button->setContent(new QLabel("Open task"));
        button->move(10, 10);
        button->resize(button->sizeHint());
        window.resize(200, 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(button->height() >= 40 && button->width() >= 32);
        QCOMPARE(button->content()->x(), 6); // padded

        // The event is sent by hand, so the test does not depend on where the real mouse pointer
        // is.
        QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
        QApplication::sendEvent(button, &enter);
        QVERIFY(button->hovering());
        QVERIFY(button->hoverAmount() < 1.0); // animated over 0.14 s
        QTRY_COMPARE_WITH_TIMEOUT(button->hoverAmount(), 1.0, 2000);

        button->setEnabled(false);
        // The button was fully hovered a moment ago; disabling it has to drop the tint all the
        // same.
        QCOMPARE(button->currentTint(), (Tint{0, 0}));
        auto* faded = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
        QVERIFY(faded);
        QCOMPARE(faded->opacity(), 0.4);
        button->setEnabled(true);
        // The fade effect is removed when the button is enabled again, not merely set to full
        // opacity.
        QVERIFY(!button->graphicsEffect());

        // From here on motion is reduced, so the hover amount has to reach 0 within the leave
        // event itself; the check below does not wait.
        motion.set(true);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        QCOMPARE(button->hoverAmount(), 0.0); // immediate
    }

    // By keyboard: Tab reaches the buttons (a click leaves the focus where it was), Space, Return and Enter
    // press them, and the focused one is ringed in the accent colour in both schemes.
    void navigationButtonKeys_data() {
        QTest::addColumn<ColorScheme>("scheme");
        QTest::newRow("light") << ColorScheme::Light;
        QTest::newRow("dark") << ColorScheme::Dark;
    }
    void navigationButtonKeys() {
        QFETCH(ColorScheme, scheme);
        FakeMotionPreference reduced(true);
        QWidget window;
        window.setPalette(scheme == ColorScheme::Dark ? MarluneAppearance::darkPalette()
                                                      : MarluneAppearance::lightPalette());
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        auto* field = new QLineEdit(&window);
        layout->addWidget(field);
        auto* first = new TintedButton({true, 40}, &window, &reduced);
        first->setContent(new QLabel("First"));
        layout->addWidget(first);
        auto* second = new TintedButton({true, 40}, &window, &reduced);
        second->setContent(new QLabel("Second"));
        layout->addWidget(second);
        window.show();
        // Keyboard focus exists only in an active window, so being exposed is not enough for the
        // hasFocus() checks.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QTest::mouseClick(second, Qt::LeftButton);
        QVERIFY(field->hasFocus());

        // The spy watches the first button and the earlier click went to the second, so the
        // expected 3 are the three key presses alone.
        QSignalSpy clicked(first, &QAbstractButton::clicked);
        QTest::keyClick(field, Qt::Key_Tab);
        QVERIFY(first->hasFocus());
        QTest::keyClick(first, Qt::Key_Space);
        QTest::keyClick(first, Qt::Key_Return);
        // Key_Enter is the key on the number pad, a different code from Key_Return, and the
        // modifier marks it as such.
        QTest::keyClick(first, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(clicked.count(), 3);
        const QImage ringed = first->grab().toImage();
        const QColor accent = window.palette().color(QPalette::Highlight);
        // One pixel in from the left edge, halfway down, is on the ring and clear of the rounded
        // corners and the label. The wider tolerance of 0.1 leaves room for smoothing at the edge.
        QVERIFY2(near(ringed.pixelColor(1, ringed.height() / 2), accent, 0.1f),
                 qPrintable(ringed.pixelColor(1, ringed.height() / 2).name()));
        // Moving on with Tab gives the counter-check: the same pixel of the same button must lose
        // the accent colour along with the focus.
        QTest::keyClick(first, Qt::Key_Tab);
        QVERIFY(second->hasFocus());
        const QImage plain = first->grab().toImage();
        QVERIFY(!near(plain.pixelColor(1, plain.height() / 2), accent, 0.1f));
        QVERIFY(window.grab().save(renderFolder() + "/navigation-focus-" +
                                   (scheme == ColorScheme::Dark ? "dark" : "light") + ".png"));
    }

    void typography() {
        // The flag selects between the two sizes passed in: true gives the second, false the
        // first.
        QCOMPARE(MarluneTypography{true}.size(12, 14), 14.0);
        QCOMPARE(MarluneTypography{false}.size(12, 14), 12.0);
        QCOMPARE(MarluneTypography{true}.font(12, 14, QFont::Medium).pixelSize(), 14);
    }

    // Secondary text set while its row was disabled shows the secondary shade of normal text once the row is
    // enabled again (the music row's artist after a pause).
    void secondaryAfterDisabled() {
        QWidget row;
        row.setPalette(MarluneAppearance::lightPalette());
        auto* label = new QLabel(QStringLiteral("Artist"), &row);
        // The order is the point of this test. A label in a disabled row reports colours from the
        // Disabled group, so an implementation that derives its shade from the current colour
        // would keep the disabled one after the row is enabled.
        row.setEnabled(false);
        setSecondary(label);
        row.setEnabled(true);
        const QColor text = row.palette().color(QPalette::Active, QPalette::WindowText);
        QCOMPARE(label->palette().color(QPalette::WindowText), secondaryColor(text));
        // The Disabled group must hold its own secondary shade, derived from the row's disabled
        // text, so the label still fades when the row is disabled again.
        QCOMPARE(label->palette().color(QPalette::Disabled, QPalette::WindowText),
                 secondaryColor(row.palette().color(QPalette::Disabled, QPalette::WindowText)));
    }

    // Renders a settings page in both schemes for review.
    void renderPages() {
        // With motion reduced, the hover tint of the navigation row is there at once, so the
        // picture shows it without waiting for an animation. It is declared outside the loop so
        // that it outlives both windows.
        FakeMotionPreference reduced(true);
        for (const ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
            QWidget window;
            window.setPalette(scheme == ColorScheme::Dark ? MarluneAppearance::darkPalette()
                                                          : MarluneAppearance::lightPalette());
            window.setAutoFillBackground(true);
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(samplePage(&window));
            auto* nav = new TintedButton({true, 36}, &window, &reduced);
            nav->setContent(new QLabel("Hovered navigation row"));
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(nav, &enter);
            layout->addWidget(nav);
            window.resize(380, window.sizeHint().height());
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            const QString name = scheme == ColorScheme::Dark ? "settings-dark.png" : "settings-light.png";
            QVERIFY(window.grab().save(renderFolder() + "/" + name));
        }
    }
};

// Supplies main() with a QApplication, which widgets need. The include after it brings in the
// generated meta-object code, required because the Q_OBJECT class is defined in a source file and
// not in a header.
QTEST_MAIN(TestAppearance)
#include "test_appearance.moc"
