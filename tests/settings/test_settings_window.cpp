// The settings window's tabs and pages, offscreen, with stand-in pages in the slots the other subsystems fill.

#include "fakes/AppSettingsTabs.h"
#include "fakes/FakeScreenModel.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/SettingsShown.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "platform/LoopTimer.h"
#include "relay/AccountSettings.h"
#include "relay/MobileSettings.h"
#include "relay/RelayClient.h"
#include "settings/GeneralSettings.h"
#include "settings/MarluneSettings.h"
#include "settings/SettingsWindow.h"
#include "ui/SettingsViews.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using testsupport::named;
using testsupport::settingsScroll;
using testsupport::settingsView;
using testsupport::shownPage;
using testsupport::voiceSegments;

namespace {

// A page of a slot: its name, tall enough to scroll, and a button that switches the tab from inside its own
// click (as the readiness page does).
class StandInPage : public SettingsPage {
    Q_OBJECT
public:
    StandInPage(Defaults& defaults, const QString& name, int height) : SettingsPage(defaults) {
        setAccessibleName(name);
        setMinimumHeight(height);
        auto* stack = new QVBoxLayout(this);
        m_switch = new QPushButton(QStringLiteral("to general"), this);
        stack->addWidget(m_switch);
        stack->addStretch(1);
        connect(m_switch, &QAbstractButton::clicked, this,
                [this] { Setting::settingsTab.set(QStringLiteral("general"), this->defaults()); });
    }
    QAbstractButton* switchButton() const { return m_switch; }

private:
    QAbstractButton* m_switch;
};

SettingsPageFactory standIn(const QString& name, int height = 200) {
    return [name, height](Defaults& defaults) { return new StandInPage(defaults, name, height); };
}

SettingsPages standInPages() {
    return {{SettingsPlace::Tab, standIn(QStringLiteral("status"), 3000), QStringLiteral("status")},
            {SettingsPlace::VoiceInput, standIn(QStringLiteral("input"))},
            {SettingsPlace::VoiceHistory, standIn(QStringLiteral("history"))},
            {SettingsPlace::VoiceTerms, standIn(QStringLiteral("terms"))},
            {SettingsPlace::BottomBar, [](Defaults& defaults) {
                 return SettingsPage::holding(defaults, new QPushButton(QStringLiteral("recovery")));
             }}};
}

} // namespace

class TestSettingsWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<Defaults> m_defaults;
    FakeSecretStore m_secrets;
    std::unique_ptr<RelayClient> m_relay;
    FakeScreenModel m_screens{
        {{QRect(0, 0, 1440, 900), QRect(0, 0, 1440, 900), QStringLiteral("A"), QStringLiteral("Screen A")}}};

    // The app's tabs with the given pages in the other subsystems' places.
    std::unique_ptr<SettingsWindow> makeWindow(const SettingsPages& pages = standInPages()) {
        return std::make_unique<SettingsWindow>(*m_defaults,
                                                appSettingsTabs(pages, m_relay.get(), &m_screens));
    }
    // The name of the shown page; "" when the slot is empty.
    static QString pageName(MarluneSettings* view) {
        return shownPage(*view) ? shownPage(*view)->accessibleName() : QString();
    }
    static QStringList checkedTabs(MarluneSettings* view) {
        QStringList ids;
        for (const QString& id : view->tabs())
            if (view->tabButton(id)->isChecked())
                ids << id;
        return ids;
    }
    static QStringList checkedSegments(MarluneSettings* view) {
        QStringList ids;
        const QStringList pages = MarluneSettings::voicePages();
        for (int i = 0; i < voiceSegments(*view).size(); ++i)
            if (voiceSegments(*view)[i]->isChecked())
                ids << pages[i];
        return ids;
    }

private slots:
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    void init() {
        static int n = 0;
        m_defaults = std::make_unique<Defaults>(testsupport::testRoot() +
                                                QStringLiteral("/settings-%1.json").arg(n++));
        m_relay = std::make_unique<RelayClient>(*m_defaults, m_secrets);
    }
    void cleanup() {
        m_relay.reset();
        m_defaults.reset();
    }

    void storedValuesChooseThePage_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("voicePage");
        QTest::addColumn<QString>("shownTab"); // the tab checked afterwards, "" for none
        QTest::addColumn<QString>("page");     // the shown page's accessible name
        QTest::addColumn<QString>("storedVoicePage");
        QTest::addColumn<QString>("segment"); // the checked segment, "" for none
        QTest::newRow("nothing stored") << QString() << QString() << "status"
                                        << "status"
                                        << "input"
                                        << "";
        QTest::newRow("no tab named") << ""
                                      << ""
                                      << ""
                                      << "status"
                                      << ""
                                      << "";
        QTest::newRow("unknown tab") << "sideways"
                                     << ""
                                     << ""
                                     << "status"
                                     << ""
                                     << "";
        QTest::newRow("history moved") << "history"
                                       << "input"
                                       << "voice"
                                       << "history"
                                       << "history"
                                       << "history";
        QTest::newRow("terms moved") << "terms" << QString() << "voice"
                                     << "terms"
                                     << "terms"
                                     << "terms";
        QTest::newRow("sessions moved") << "sessions" << QString() << "mobile"
                                        << "手机联动"
                                        << "input"
                                        << "";
        QTest::newRow("experiments moved") << "experiments" << QString() << "mobile"
                                           << "手机联动"
                                           << "input"
                                           << "";
        QTest::newRow("unknown voice page") << "voice"
                                            << "sideways"
                                            << "voice"
                                            << "input"
                                            << "sideways"
                                            << "";
        QTest::newRow("general") << "general" << QString() << "general"
                                 << "外观与窗口"
                                 << "input"
                                 << "";
        QTest::newRow("account") << "account" << QString() << "account"
                                 << "Marlune 账号"
                                 << "input"
                                 << "";
    }
    // What is stored when the window opens picks the tab and page; older values move first.
    void storedValuesChooseThePage() {
        QFETCH(QString, tab);
        QFETCH(QString, voicePage);
        if (!tab.isNull())
            Setting::settingsTab.set(tab, *m_defaults);
        if (!voicePage.isNull())
            Setting::voiceSettingsPage.set(voicePage, *m_defaults);
        auto window = makeWindow();
        window->open();
        MarluneSettings* view = settingsView(*window);
        QFETCH(QString, shownTab);
        QFETCH(QString, page);
        QFETCH(QString, storedVoicePage);
        QFETCH(QString, segment);
        QTRY_COMPARE(pageName(view), page);
        QCOMPARE(checkedTabs(view), shownTab.isEmpty() ? QStringList() : QStringList{shownTab});
        QCOMPARE(Setting::voiceSettingsPage.value(*m_defaults), storedVoicePage);
        QCOMPARE(checkedSegments(view), segment.isEmpty() ? QStringList() : QStringList{segment});
        QCOMPARE(voiceSegments(*view).size(), shownTab == QLatin1String("voice") ? 3 : 0);
        if (page == QLatin1String("history"))
            QCOMPARE(shownPage(*view)->height(), 470);
    }

    // Tabs and segments as the user clicks them: the value is stored, the tab is checked, the page follows.
    // A click on the shown tab keeps it checked.
    void clicksSelectTabsAndSegments() {
        auto window = makeWindow();
        window->open();
        MarluneSettings* view = settingsView(*window);
        QCOMPARE(view->tabButton("status")->objectName(), QStringLiteral("settings-tab-status"));
        QCOMPARE(view->tabButton("status")->accessibleName(), QStringLiteral("状态与更新"));
        view->tabButton("status")->click();
        QCOMPARE(checkedTabs(view), QStringList{"status"});

        view->tabButton("voice")->click();
        QCOMPARE(Setting::settingsTab.value(*m_defaults), QStringLiteral("voice"));
        QCOMPARE(checkedTabs(view), QStringList{"voice"});
        QTRY_COMPARE(pageName(view), QStringLiteral("input"));
        QCOMPARE(voiceSegments(*view)[1]->accessibleName(), QStringLiteral("历史记录"));
        QVERIFY(voiceSegments(*view)[0]->parentWidget()->width() <= 430);
        voiceSegments(*view)[2]->click();
        QCOMPARE(Setting::voiceSettingsPage.value(*m_defaults), QStringLiteral("terms"));
        QTRY_COMPARE(pageName(view), QStringLiteral("terms"));
        QCOMPARE(checkedSegments(view), QStringList{"terms"});
    }

    // Another writer of "settingsTab" switches the tab, and a page may do so from its own button's click:
    // the page is replaced after that click, never under it.
    void writesFromElsewhereSwitchTheTab() {
        auto window = makeWindow();
        window->open();
        MarluneSettings* view = settingsView(*window);
        QTRY_COMPARE(pageName(view), QStringLiteral("status"));
        Setting::settingsTab.set(QStringLiteral("account"), *m_defaults);
        QCOMPARE(checkedTabs(view), QStringList{"account"});
        QTRY_VERIFY(shownPage<AccountSettings>(*view));

        Setting::settingsTab.set(QStringLiteral("status"), *m_defaults);
        QTRY_VERIFY(shownPage<StandInPage>(*view));
        QPointer<QWidget> old = shownPage(*view);
        shownPage<StandInPage>(*view)->switchButton()->click();
        QTRY_VERIFY(shownPage<GeneralSettings>(*view));
        QTRY_VERIFY(!old);
    }

    // A page scrolled down starts at its top when its tab is shown again.
    void aTabShownAgainStartsAtTheTop() {
        auto window = makeWindow();
        window->open();
        MarluneSettings* view = settingsView(*window);
        QTRY_COMPARE(pageName(view), QStringLiteral("status"));
        QScrollBar* bar = settingsScroll(*view)->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 1000);
        bar->setValue(bar->maximum());
        QVERIFY(bar->value() > 1000);
        view->tabButton("general")->click();
        QTRY_VERIFY(shownPage<GeneralSettings>(*view));
        view->tabButton("status")->click();
        QTRY_COMPARE(pageName(view), QStringLiteral("status"));
        QTRY_VERIFY(settingsScroll(*view)->verticalScrollBar()->maximum() > 1000);
        QCOMPARE(settingsScroll(*view)->verticalScrollBar()->value(), 0);
    }

    // A language change re-titles tabs and segments at once; the page is then built again.
    void aLanguageChangeRetitles() {
        Setting::settingsTab.set(QStringLiteral("voice"), *m_defaults);
        auto window = makeWindow();
        window->open();
        MarluneSettings* view = settingsView(*window);
        QTRY_COMPARE(pageName(view), QStringLiteral("input"));
        QPointer<QWidget> page = shownPage(*view);
        L10n::applyPreference(QStringLiteral("en"));
        QCOMPARE(view->tabButton("status")->accessibleName(), QStringLiteral("Status & updates"));
        QCOMPARE(view->tabButton("mobile")->text(), QStringLiteral("Phone link"));
        QCOMPARE(voiceSegments(*view)[0]->accessibleName(), QStringLiteral("Input"));
        QTRY_VERIFY(!page);
        QCOMPARE(voiceSegments(*view)[2]->accessibleName(), QStringLiteral("Vocabulary"));
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QCOMPARE(view->tabButton("status")->accessibleName(), QStringLiteral("状态与更新"));
    }

    // The keyboard focus when the page it is in is replaced: Return or Space on a segment keeps it on that
    // segment of the new page, ringed; a click on a segment puts it there, unringed; after a click on another tab or a language change it goes to the
    // selected tab, unringed. Never does it land on another tab, ringed beside the selected one.
    void focusFollowsAReplacedPage_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Return on a segment") << QStringLiteral("return");
        QTest::newRow("Space on a segment") << QStringLiteral("space");
        QTest::newRow("a click on a segment") << QStringLiteral("segment click");
        QTest::newRow("a click on another tab") << QStringLiteral("click");
        QTest::newRow("a language change") << QStringLiteral("language");
    }
    void focusFollowsAReplacedPage() {
        QFETCH(QString, how);
        Setting::settingsTab.set(QStringLiteral("voice"), *m_defaults);
        Setting::voiceSettingsPage.set(QStringLiteral("input"), *m_defaults);
        auto window = makeWindow();
        window->open();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        MarluneSettings* view = settingsView(*window);
        QTRY_COMPARE(pageName(view), QStringLiteral("input"));
        QPointer<QWidget> page = shownPage(*view);
        const bool segment = how == QLatin1String("return") || how == QLatin1String("space") ||
                             how == QLatin1String("segment click");
        if (how == QLatin1String("segment click")) {
            shownPage<StandInPage>(*view)->switchButton()->setFocus(Qt::MouseFocusReason);
            QTest::mouseClick(voiceSegments(*view)[1], Qt::LeftButton);
        } else if (segment) {
            voiceSegments(*view)[1]->setFocus(Qt::TabFocusReason); // reached by Tab
            QTest::keyClick(voiceSegments(*view)[1],
                            how == QLatin1String("return") ? Qt::Key_Return : Qt::Key_Space);
        } else {
            shownPage<StandInPage>(*view)->switchButton()->setFocus(Qt::MouseFocusReason);
            if (how == QLatin1String("click"))
                QTest::mouseClick(view->tabButton("account"), Qt::LeftButton);
            else
                L10n::applyPreference(QStringLiteral("en"));
        }
        QTRY_VERIFY(!page);
        QWidget* focus = QApplication::focusWidget();
        const QString selected =
            how == QLatin1String("click") ? QStringLiteral("account") : QStringLiteral("voice");
        // The ring is drawn in the accent colour just inside the control's edge.
        const auto ringed = [](QWidget* widget) {
            const QImage image = widget->grab().toImage();
            for (int x = 0; x < 6; ++x) {
                const QColor edge = image.pixelColor(x, image.height() / 2);
                if (edge.blue() - edge.red() > 60)
                    return true;
            }
            return false;
        };
        if (segment) {
            // A click takes the focus as a click does, without the keyboard's ring.
            QCOMPARE(Setting::voiceSettingsPage.value(*m_defaults), QStringLiteral("history"));
            QCOMPARE(focus, voiceSegments(*view).value(1));
            QCOMPARE(ringed(focus), how != QLatin1String("segment click"));
        } else {
            QCOMPARE(focus, view->tabButton(selected));
            QVERIFY(!ringed(focus));
        }
        for (const QString& id : view->tabs())
            QVERIFY2(!view->tabButton(id)->hasFocus() || id == selected, qPrintable(id));
        L10n::applyPreference(QStringLiteral("zh-Hans"));
    }

    // Over the accessibility interface a tab is a page tab, selected while its page shows, whose action chooses
    // it as a click does (a "toggle" flipped its look and chose nothing); a voice segment's action likewise
    // chooses its sub-page.
    void tabsChosenThroughTheirAccessibleAction() {
        auto window = makeWindow();
        window->open();
        MarluneSettings* view = settingsView(*window);
        for (const QString& id :
             {QStringLiteral("mobile"), QStringLiteral("general"), QStringLiteral("voice")}) {
            QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(view->tabButton(id));
            QVERIFY(tab && tab->actionInterface());
            QCOMPARE(tab->role(), QAccessible::PageTab);
            const QStringList actions = tab->actionInterface()->actionNames();
            QCOMPARE(actions.value(0), QAccessibleActionInterface::pressAction());
            QVERIFY(!actions.contains(QAccessibleActionInterface::toggleAction()));
            tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            QCOMPARE(Setting::settingsTab.value(*m_defaults), id);
            QTRY_VERIFY(tab->state().selected);
            for (const QString& other : view->tabs())
                QCOMPARE(QAccessible::queryAccessibleInterface(view->tabButton(other))->state().selected,
                         other == id);
        }
        QTRY_COMPARE(voiceSegments(*view).size(), 3);
        QAccessibleInterface* history = QAccessible::queryAccessibleInterface(voiceSegments(*view)[1]);
        QCOMPARE(history->actionInterface()->actionNames().value(0),
                 QAccessibleActionInterface::pressAction());
        history->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(Setting::voiceSettingsPage.value(*m_defaults), QStringLiteral("history"));
        QTRY_COMPARE(pageName(view), QStringLiteral("history"));
        QVERIFY(history->state().checked);
    }

    // The voice tab's picker stands centred in the full width whether the page scrolls (narrowed by its scroll
    // bar) or not: switching between a long and a short sub-page moves it nowhere.
    void voicePickerStaysPut() {
        Setting::settingsTab.set(QStringLiteral("voice"), *m_defaults);
        SettingsPages pages = standInPages();
        for (SettingsPageEntry& entry : pages)
            if (entry.place == SettingsPlace::VoiceInput)
                entry.make = standIn(QStringLiteral("input"), 3000);
        auto window = makeWindow(pages);
        window->open();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        MarluneSettings* view = settingsView(*window);
        QTRY_COMPARE(pageName(view), QStringLiteral("input"));
        QTRY_VERIFY(settingsScroll(*view)->verticalScrollBar()->isVisible());
        QWidget* picker = voiceSegments(*view)[0]->parentWidget();
        const QRect onInput(picker->mapTo(view, QPoint()), picker->size());
        QCOMPARE(onInput.center().x(), view->width() / 2 - 1);
        voiceSegments(*view)[1]->click();
        QTRY_COMPARE(pageName(view), QStringLiteral("history"));
        QTRY_VERIFY(!settingsScroll(*view)->verticalScrollBar()->isVisible());
        QCOMPARE(voiceSegments(*view)[0]->parentWidget(), picker);
        QCOMPARE(QRect(picker->mapTo(view, QPoint()), picker->size()), onInput);
    }

    // Tab goes through the window as it reads: the tabs, the chosen voice segment, the page, the recovery bar,
    // and round to the first tab; Shift+Tab back. The page, made after the bar, does not follow it.
    void tabOrderReadsTopDown() {
        Setting::settingsTab.set(QStringLiteral("voice"), *m_defaults);
        Setting::voiceSettingsPage.set(QStringLiteral("history"), *m_defaults);
        auto window = makeWindow();
        window->open();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        MarluneSettings* view = settingsView(*window);
        QTRY_COMPARE(pageName(view), QStringLiteral("history"));
        QPushButton* recovery = nullptr;
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->text() == QLatin1String("recovery"))
                recovery = button;
        QVERIFY(recovery);
        QList<QWidget*> expected;
        for (const QString& id : view->tabs())
            expected << view->tabButton(id);
        expected << voiceSegments(*view)[1] << shownPage<StandInPage>(*view)->switchButton() << recovery
                 << view->tabButton(view->tabs().first());
        view->tabButton(view->tabs().first())->setFocus(Qt::OtherFocusReason);
        QList<QWidget*> walked{QApplication::focusWidget()};
        for (int i = 1; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << QApplication::focusWidget();
        }
        QCOMPARE(walked, expected);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), recovery);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), shownPage<StandInPage>(*view)->switchButton());
    }

    // Reached by the keyboard, every kind of control on the pages shows its ring and acts on Return as on
    // Space: a tab, a disclosure's header, a push button (in a page and in the recovery bar), a switch; Return
    // opens a picker as Space does.
    void keysActOnEveryKindOfControl() {
        Setting::settingsTab.set(QStringLiteral("mobile"), *m_defaults);
        auto window = makeWindow();
        window->open();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        MarluneSettings* view = settingsView(*window);
        QTRY_VERIFY(shownPage<MobileSettings>(*view));
        // The ring is drawn in the accent colour just inside the control's edge (a push button's, by the style,
        // along its edge).
        const auto ringed = [](QWidget* widget) {
            const QImage image = widget->grab().toImage();
            const QColor accent = widget->palette().color(QPalette::Highlight);
            for (int x = 0; x < std::min(8, image.width()); ++x) {
                const QColor edge = image.pixelColor(x, image.height() / 2);
                if (std::abs(edge.hue() - accent.hue()) < 20 && edge.saturation() > 90)
                    return true;
            }
            return false;
        };
        const auto reach = [](QWidget* control) {
            control->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(control->hasFocus());
        };

        // A disclosure's header.
        auto* scope = named<SettingsDisclosure>(*shownPage(*view), "mobile-scope");
        QAbstractButton* header = scope->headerButton();
        QVERIFY(!ringed(header));
        reach(header);
        QVERIFY(ringed(header));
        QTest::keyClick(header, Qt::Key_Return);
        QVERIFY(scope->isExpanded());
        QTest::keyClick(header, Qt::Key_Space);
        QVERIFY(!scope->isExpanded());
        header->clearFocus();
        QVERIFY(!ringed(header));
        QTest::mouseClick(header, Qt::LeftButton); // a click leaves the focus where it was
        QVERIFY(scope->isExpanded());
        QVERIFY(!header->hasFocus());

        // The recovery bar's push button.
        QPushButton* recovery = nullptr;
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->text() == QLatin1String("recovery"))
                recovery = button;
        QVERIFY(recovery);
        QSignalSpy pressed(recovery, &QAbstractButton::clicked);
        reach(recovery);
        QVERIFY(ringed(recovery));
        QTest::keyClick(recovery, Qt::Key_Return);
        QCOMPARE(pressed.size(), 1);
        QTest::keyClick(recovery, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(pressed.size(), 2);

        // A tab.
        QAbstractButton* general = view->tabButton(QStringLiteral("general"));
        reach(general);
        QVERIFY(ringed(general));
        QTest::keyClick(general, Qt::Key_Return);
        QCOMPARE(Setting::settingsTab.value(*m_defaults), QStringLiteral("general"));
        QTRY_VERIFY(shownPage<GeneralSettings>(*view));

        // A switch, a push button and a picker of the general page.
        QWidget* page = shownPage(*view);
        auto* keep = named<QAbstractButton>(*page, "general-keep-expanded");
        const bool was = keep->isChecked();
        reach(keep);
        QTest::keyClick(keep, Qt::Key_Return);
        QCOMPARE(keep->isChecked(), !was);
        QTest::keyClick(keep, Qt::Key_Space);
        QCOMPARE(keep->isChecked(), was);
        auto* picker = named<QComboBox>(*page, "general-task-detail");
        reach(picker);
        QVERIFY(ringed(picker));
        QTest::keyClick(picker, Qt::Key_Return);
        QTRY_VERIFY(picker->view()->isVisible());
        picker->hidePopup();
        QTRY_VERIFY(!picker->view()->isVisible());
    }

    // The window: "Marlune", fixed 760 × 712, a normal window (not kept above others), not maximisable;
    // closing hides it, and opening it again shows the tab last chosen; opening a minimised one restores it.
    void closedAndReopenedOnTheSameTab() {
        auto window = makeWindow();
        QCOMPARE(window->windowTitle(), QStringLiteral("Marlune"));
        QVERIFY(!(window->windowFlags() & Qt::WindowStaysOnTopHint));
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window->windowFlags() & Qt::WindowMinimizeButtonHint);
        window->open();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->size(), QSize(760, 712));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        settingsView(*window)->tabButton("mobile")->click();
        QTRY_VERIFY(shownPage<MobileSettings>(*settingsView(*window)));
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        window->open();
        QVERIFY(window->isVisible());
        QCOMPARE(checkedTabs(settingsView(*window)), QStringList{"mobile"});
        QVERIFY(shownPage<MobileSettings>(*settingsView(*window)));
        window->showMinimized();
        QVERIFY(window->isMinimized());
        window->open();
        QVERIFY(!window->isMinimized());
    }

    // The keyboard closes the window as its title bar's button does, from whatever control has the focus.
    void keysCloseTheWindow_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    }
    void keysCloseTheWindow() {
        QFETCH(QKeySequence, keys);
        auto window = makeWindow();
        window->open();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QWidget* focus = settingsView(*window)->tabButton("status");
        focus->setFocus(Qt::TabFocusReason);
        QTest::keyClick(focus, keys[0].key(), keys[0].keyboardModifiers());
        QTRY_VERIFY(!window->isVisible());
        window->open();
        QVERIFY(window->isVisible());
    }

    // Settings that cannot be written are said so at the window's foot while the failure lasts (a folder in
    // the file's place makes every write fail); in English too. Switching tabs is no change of the user's:
    // the remembered tab alone lost says nothing.
    void aFailedWriteIsShown() {
        auto window = makeWindow();
        window->open();
        MarluneSettings* view = settingsView(*window);
        QLabel* line = named<QLabel>(*view, "settings-save-error");
        QVERIFY(!line->isVisibleTo(view));
        const QString file = m_defaults->filePath();
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file));
        const int writes = m_defaults->writeCount();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults not saved:"));
        view->tabButton("general")->click();
        QTRY_VERIFY(shownPage<GeneralSettings>(*view));
        QTRY_VERIFY(m_defaults->writeCount() > writes);
        QCoreApplication::processEvents();
        QVERIFY(!line->isVisibleTo(view));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults not saved:"));
        m_defaults->setValue(QStringLiteral("taskDescriptionDetailed"), true);
        QTRY_VERIFY(line->isVisibleTo(view));
        QCOMPARE(
            line->text(),
            tx("设置未能写入磁盘，最近的更改在退出后会丢失；之前保存的设置不受影响。请检查磁盘空间与权限。")
                .displayString());
        QDir().mkpath(testpaths::screenshotDir());
        QVERIFY(view->grab().save(testpaths::screenshotDir(u"/settings-unsaved-zh.png")));
        L10n::applyPreference(QStringLiteral("en"));
        QTRY_VERIFY(line->text().startsWith(QStringLiteral("Settings could not be written")));
        view->layout()->activate();
        // Two lines in English, both whole.
        QVERIFY(line->contentsRect().height() >= line->heightForWidth(line->width()) - 2 * 8);
        QVERIFY(view->grab().save(testpaths::screenshotDir(u"/settings-unsaved-en.png")));
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QVERIFY(QDir().rmdir(file));
        m_defaults->setValue(QStringLiteral("taskDescriptionDetailed"), false);
        QTRY_VERIFY(!line->isVisibleTo(view));
        QVERIFY(QFileInfo(file).isFile());
    }

    // The slots the app leaves empty show nothing: no status page, no voice sub-page, no recovery bar.
    void emptySlotsShowNothing() {
        auto window = makeWindow(SettingsPages{});
        window->open();
        MarluneSettings* view = settingsView(*window);
        QVERIFY(!shownPage(*view));
        QVERIFY(!view->findChild<QWidget*>(QStringLiteral("settings-recovery-bar")));
        view->tabButton("voice")->click();
        QTRY_COMPARE(voiceSegments(*view).size(), 3);
        QVERIFY(!shownPage(*view));

        auto filled = makeWindow();
        QVERIFY(settingsView(*filled)->findChild<QWidget*>(QStringLiteral("settings-recovery-bar")));
    }
};

QTEST_MAIN(TestSettingsWindow)
#include "test_settings_window.moc"
