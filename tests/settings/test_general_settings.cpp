// The general page on a defaults file of its own and fake screens: what each control stores, what the page
// shows of stored values and screens, and that showing it stores nothing.

#include "fakes/FakeScreenModel.h"
#include "fakes/NamedControl.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "settings/GeneralSettings.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneAppearance.h"
#include "ui/SettingsViews.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QStandardItemModel>
#include <QTest>

#include <memory>

using testsupport::named;

namespace {

// Exercises the general settings page through its controls and compares the result with the stored
// settings. Each test gets a fresh defaults file and two fake screens from init, builds the page
// with makePage, then either acts on a control and reads the defaults, or changes the defaults or
// screens and reads the control. The page uses both objects, so it has to be gone before cleanup
// resets them; tests ensure this by holding it in a local. Expected titles are Chinese because
// initTestCase fixes the language.
const FakeScreenModel::Screen kA{QRect(0, 0, 1440, 900), QRect(0, 0, 1440, 900), QStringLiteral("id-a"),
                                 QStringLiteral("Screen A")};
// Starts at x 1440, where the 1440-wide screen A ends, so the two lie side by side without
// overlapping.
const FakeScreenModel::Screen kB{QRect(1440, 0, 1280, 1024), QRect(1440, 0, 1280, 1024),
                                 QStringLiteral("id-b"), QStringLiteral("Screen B")};

// Picks an option with the keyboard, as a user does (disabled options are stepped over).
void choose(QComboBox* box, const QVariant& value) {
    // findData gives -1 for a value the box does not offer. A failed check returns from this
    // helper and not from the calling test, which goes on but is already marked as failed.
    const int target = box->findData(value);
    QVERIFY2(target >= 0, qPrintable(value.toString()));
    // The direction is worked out anew on each pass, since one key press may move by more than one
    // option when a disabled one is stepped over.
    while (box->currentIndex() != target) {
        const int before = box->currentIndex();
        QTest::keyClick(box, box->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
        // Without this check, a box that ignores the key would keep the loop running forever.
        QVERIFY2(box->currentIndex() != before, "the option cannot be reached");
    }
}

QStringList optionTitles(const QComboBox* box) {
    QStringList titles;
    for (int i = 0; i < box->count(); ++i)
        titles << box->itemText(i);
    return titles;
}

} // namespace

class TestGeneralSettings : public QObject {
    Q_OBJECT
    std::unique_ptr<Defaults> m_defaults;
    // The page gets this as a raw pointer, so the fake has to live as long as the page does.
    std::unique_ptr<FakeScreenModel> m_screens;

    // The page is really shown, because isVisible() on one of its rows is true only when the row's
    // ancestors are visible too.
    std::unique_ptr<GeneralSettings> makePage(const QList<SettingsPageFactory>& groups = {}) {
        auto page = std::make_unique<GeneralSettings>(*m_defaults, groups, m_screens.get());
        page->resize(700, 1200);
        page->show();
        return page;
    }

private slots:
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    void init() {
        // The counter keeps its value between calls, and init runs before every test and every
        // data row, so the files are general-0.json, general-1.json and so on, and no stored value
        // leaks into the next run.
        static int n = 0;
        m_defaults =
            std::make_unique<Defaults>(testsupport::testRoot() + QStringLiteral("/general-%1.json").arg(n++));
        m_screens = std::make_unique<FakeScreenModel>(QList<FakeScreenModel::Screen>{kA, kB});
    }
    void cleanup() {
        m_defaults.reset();
        m_screens.reset();
    }

    // A fresh file: the page shows the defaults (glass unavailable, its footnote) and stores nothing until a
    // choice, which stores that one key.
    void showingStoresNothing() {
        auto page = makePage();
        // Lets work that was posted while the page was being shown run first, so that a late write
        // would be caught by the next check.
        QCoreApplication::processEvents();
        QCOMPARE(m_defaults->keys(), QStringList());
        QCOMPARE(page->accessibleName(), QStringLiteral("外观与窗口"));
        QCOMPARE(named<QComboBox>(*page, "general-language")->currentData().toString(),
                 QStringLiteral("system"));
        QCOMPARE(optionTitles(named<QComboBox>(*page, "general-language")),
                 (QStringList{"跟随系统", "简体中文", "English"}));
        QCOMPARE(named<QComboBox>(*page, "general-appearance")->currentText(), QStringLiteral("跟随系统"));
        QCOMPARE(named<QComboBox>(*page, "general-material")->currentText(), QStringLiteral("毛玻璃"));
        auto* model = qobject_cast<QStandardItemModel*>(named<QComboBox>(*page, "general-material")->model());
        // Item 0 is the glass option; it stays in the list but is disabled, and the current option
        // is the one after it.
        QVERIFY(!model->item(0)->isEnabled());
        auto* footnote = named<QLabel>(*page, "general-glass-footnote");
        QVERIFY(footnote);
        QCOMPARE(footnote->text(), QStringLiteral("玻璃效果在此系统上不可用。"));
        QCOMPARE(named<QComboBox>(*page, "general-window-mode")->currentData().toString(),
                 QStringLiteral("island"));
        // isHidden() tells that the row itself was hidden, whether or not its parents are shown.
        QVERIFY(named<QWidget>(*page, "general-position")->isHidden());
        QCOMPARE(named<QComboBox>(*page, "general-font")->currentText(), QStringLiteral("大"));
        QCOMPARE(optionTitles(named<QComboBox>(*page, "general-display")),
                 (QStringList{"主屏幕", "Screen A", "Screen B"}));
        QCOMPARE(named<QComboBox>(*page, "general-display")->currentIndex(), 0);
        QVERIFY(!named<SettingsDisclosure>(*page, "general-appearance-sample")->isExpanded());

        // Glass cannot be chosen: the keyboard steps over it.
        QTest::keyClick(named<QComboBox>(*page, "general-material"), Qt::Key_Up);
        // The one option above the current one is disabled, so Up has nowhere to go, and a key
        // press that changes nothing must not store anything either.
        QCOMPARE(named<QComboBox>(*page, "general-material")->currentText(), QStringLiteral("毛玻璃"));
        QCOMPARE(m_defaults->keys(), QStringList());

        choose(named<QComboBox>(*page, "general-task-detail"), true);
        // The whole key list is compared, so a control that stored its default along with this
        // choice would fail here.
        QCOMPARE(m_defaults->keys(), QStringList{"taskDescriptionDetailed"});
        QCOMPARE(Setting::taskDescriptionDetailed.stored(*m_defaults), std::optional<bool>(true));
    }

    // "English" stores the language and the one-language list; "跟随系统" removes the list.
    void languageChoices() {
        auto page = makePage();
        // English is the third option, so from "system" at index 0 the keyboard passes through
        // 简体中文 at index 1 on its way to index 2. The checks that follow hold only if the last
        // choice wins.
        choose(named<QComboBox>(*page, "general-language"), QStringLiteral("en"));
        QCOMPARE(Setting::interfaceLanguage.stored(*m_defaults), std::optional<QString>("en"));
        QCOMPARE(Setting::appleLanguages.stored(*m_defaults), std::optional<QStringList>(QStringList{"en"}));
        choose(named<QComboBox>(*page, "general-language"), QStringLiteral("system"));
        QCOMPARE(Setting::interfaceLanguage.stored(*m_defaults), std::optional<QString>("system"));
        // Going back to "system" is itself stored as a value, while the list has to be absent and
        // not merely empty.
        QVERIFY(!Setting::appleLanguages.isSet(*m_defaults));
    }

    // Each control stores its own key as chosen, and follows a write from elsewhere.
    void controlsStoreAndFollow() {
        auto page = makePage();
        choose(named<QComboBox>(*page, "general-appearance"), QStringLiteral("dark"));
        QCOMPARE(Setting::appearance.value(*m_defaults), QStringLiteral("dark"));
        choose(named<QComboBox>(*page, "general-font"), false);
        QCOMPARE(Setting::largeIslandFont.stored(*m_defaults), std::optional<bool>(false));
        named<QAbstractButton>(*page, "general-keep-expanded")->click();
        QCOMPARE(Setting::pinExpandedPanel.stored(*m_defaults), std::optional<bool>(true));
        named<QAbstractButton>(*page, "general-hide-in-fullscreen")->click();
        QCOMPARE(Setting::hideInFullscreen.stored(*m_defaults), std::optional<bool>(true));

        // These writes bypass the page. The full-screen switch was turned on by the click above,
        // so false is a real change, and the checks follow without a wait, so the controls must
        // update while set() runs.
        Setting::hideInFullscreen.set(false, *m_defaults);
        Setting::taskDescriptionDetailed.set(true, *m_defaults);
        Setting::appearance.set(QStringLiteral("light"), *m_defaults);
        QVERIFY(!named<QAbstractButton>(*page, "general-hide-in-fullscreen")->isChecked());
        QCOMPARE(named<QComboBox>(*page, "general-task-detail")->currentText(), QStringLiteral("详细"));
        QCOMPARE(named<QComboBox>(*page, "general-appearance")->currentText(), QStringLiteral("浅色"));
    }

    // Floating mode shows the position row and binds the screen picker to the floating window's screen;
    // island mode binds it to the island's.
    void windowModeChoosesWhichScreenThePickerEdits() {
        auto page = makePage();
        choose(named<QComboBox>(*page, "general-display"), kB.displayID);
        QCOMPARE(Setting::displayID.value(*m_defaults), kB.displayID);
        // In island mode the choice must leave the floating window's key unset, not write the same
        // screen to both.
        QVERIFY(!Setting::floatingDisplayID.isSet(*m_defaults));

        choose(named<QComboBox>(*page, "general-window-mode"), Setting::kFloatingWindowMode);
        QCOMPARE(Setting::windowMode.value(*m_defaults), Setting::kFloatingWindowMode);
        QVERIFY(named<QWidget>(*page, "general-position")->isVisible());
        // No floating screen is stored yet, so the picker falls back to the main screen although
        // the island's choice is still screen B.
        QCOMPARE(named<QComboBox>(*page, "general-display")->currentText(), QStringLiteral("主屏幕"));
        choose(named<QComboBox>(*page, "general-display"), kA.displayID);
        QCOMPARE(Setting::floatingDisplayID.value(*m_defaults), kA.displayID);
        // The two modes now hold different screens, id-a for floating and id-b for the island,
        // which is why the return to island mode below must show Screen B again.
        QCOMPARE(Setting::displayID.value(*m_defaults), kB.displayID);

        choose(named<QComboBox>(*page, "general-window-mode"), QStringLiteral("island"));
        QVERIFY(named<QWidget>(*page, "general-position")->isHidden());
        QCOMPARE(named<QComboBox>(*page, "general-display")->currentText(), QStringLiteral("Screen B"));
    }

    // The "absent" row catches a reset that skips writing because nothing is stored; the "moved"
    // row catches one that keeps the old position.
    void resetWritesBottomCentre_data() {
        QTest::addColumn<bool>("stored");
        QTest::newRow("absent") << false;
        QTest::newRow("moved") << true;
    }
    // The reset writes 0.5 and 0.0, whatever was stored and also when nothing was.
    void resetWritesBottomCentre() {
        QFETCH(bool, stored);
        // Set before the page is built, so this also covers a page that opens in floating mode and
        // has to show the position row from the start.
        Setting::windowMode.set(Setting::kFloatingWindowMode, *m_defaults);
        if (stored) {
            Setting::floatingPositionX.set(0.1, *m_defaults);
            Setting::floatingPositionY.set(0.9, *m_defaults);
        }
        auto page = makePage();
        QVERIFY(named<QWidget>(*page, "general-position")->isVisible());
        named<QAbstractButton>(*page, "general-position-reset")->click();
        // stored() returns an optional, so a missing key cannot pass for a default that happens to
        // be equal.
        QCOMPARE(Setting::floatingPositionX.stored(*m_defaults), std::optional<double>(0.5));
        QCOMPARE(Setting::floatingPositionY.stored(*m_defaults), std::optional<double>(0.0));
    }

    // A stored screen that is unplugged stays selected under its own option; plugged in, it shows its name,
    // and nothing is written either way.
    void anUnpluggedScreenStaysSelected() {
        Setting::displayID.set(QStringLiteral("id-c"), *m_defaults);
        // Writes out the value set above before the count is taken; otherwise that pending write
        // could be blamed on the page.
        QVERIFY(m_defaults->flush());
        const int writes = m_defaults->writeCount();
        m_screens->set({kA});
        auto page = makePage();
        QComboBox* picker = named<QComboBox>(*page, "general-display");
        // id-c matches no connected screen, so the picker adds a third option for it, which keeps
        // id-c as its data at index 2.
        QCOMPARE(optionTitles(picker), (QStringList{"主屏幕", "Screen A", "所选屏幕未连接（暂用主屏）"}));
        QCOMPARE(picker->currentIndex(), 2);
        QCOMPARE(picker->currentData().toString(), QStringLiteral("id-c"));

        // The picker already on the page must follow the change of screens. The tags in the name
        // have to come through as plain characters.
        m_screens->set({kA,
                        {QRect(1440, 0, 800, 600), QRect(1440, 0, 800, 600), QStringLiteral("id-c"),
                         QStringLiteral("<b>Screen</b> C")}});
        QCOMPARE(optionTitles(picker), (QStringList{"主屏幕", "Screen A", "<b>Screen</b> C"}));
        QCOMPARE(picker->currentText(), QStringLiteral("<b>Screen</b> C"));
        // Pending events and the flush give a stray write its chance to happen, so an unchanged
        // count means that neither the missing screen nor its return wrote anything.
        QCoreApplication::processEvents();
        QCOMPARE(Setting::displayID.value(*m_defaults), QStringLiteral("id-c"));
        QVERIFY(m_defaults->flush());
        QCOMPARE(m_defaults->writeCount(), writes);
    }

    // Switching the appearance while the page is shown redraws its faded texts from the new text colour.
    void fadedTextsFollowTheAppearance() {
        auto page = makePage();
        auto* footnote = named<QLabel>(*page, "general-glass-footnote");
        for (const QString& scheme : {QStringLiteral("dark"), QStringLiteral("light")}) {
            MarluneAppearance::apply(scheme);
            // rgb() leaves the alpha out, so the colour is compared here and the fading separately
            // below.
            const QRgb text = QApplication::palette().color(QPalette::WindowText).rgb();
            // Retried, because the label may take its new palette only once events have been
            // processed.
            QTRY_COMPARE(footnote->palette().color(QPalette::WindowText).rgb(), text);
            // The text must keep an opacity of 0.55 on top of the new colour; the tolerance allows
            // for rounding in how a colour stores its alpha.
            QVERIFY(qAbs(footnote->palette().color(QPalette::WindowText).alphaF() - 0.55) < 0.01);
        }
        // The scheme applies to the whole application, so it is put back for the tests that
        // follow.
        MarluneAppearance::apply(QStringLiteral("system"));
    }

    // The system-tools and music slots each add their group after the window group; empty ones add none.
    void slotsAddTheirGroups() {
        // Builds a factory that labels its page, so the test can tell which group ended up where.
        // The name is captured as a pointer, which is fine for the string literals passed in.
        const auto group = [](const char* name) -> SettingsPageFactory {
            return [name](Defaults& defaults) {
                auto* page = new SettingsPage(defaults);
                page->setAccessibleName(QString::fromUtf8(name));
                return page;
            };
        };
        auto bare = makePage();
        // findChildren looks at descendants and leaves out the page itself, so zero means that no
        // group was added.
        QCOMPARE(bare->findChildren<SettingsPage*>().size(), 0);
        auto full = makePage({group("tools"), group("music")});
        const QList<SettingsPage*> groups = full->findChildren<SettingsPage*>();
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0]->accessibleName(), QStringLiteral("tools"));
        QCOMPARE(groups[1]->accessibleName(), QStringLiteral("music"));
        // mapTo turns the picker's position into page coordinates, since y() alone would be
        // relative to the picker's own parent.
        QVERIFY(groups[0]->y() > named<QComboBox>(*full, "general-display")->mapTo(full.get(), QPoint()).y());
        QVERIFY(groups[1]->y() > groups[0]->y());
    }
};

QTEST_MAIN(TestGeneralSettings)
#include "test_general_settings.moc"
