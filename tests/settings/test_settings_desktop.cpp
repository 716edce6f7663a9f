// The settings window as the app builds it, opened from the island's quick settings, on a desktop with
// openbox, xcompmgr and an accessibility bus: the tabs and pages another process reads over AT-SPI as the
// user clicks them, a setting that reaches the defaults file, the logout against a relay service on
// 127.0.0.1, and screenshots of every tab in light and dark (and in English).

#include "../island/AccessibleTree.h"
#include "../island/DesktopSupport.h"

#include "app/DefaultsStore.h"
#include "app/SettingsWindowService.h"
#include "content/ResultPreview.h"
#include "fakes/FakeIslandServices.h"
#include "fakes/FakeRelayServer.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/NamedControl.h"
#include "fakes/SettingsShown.h"
#include "fakes/TestPaths.h"
#include "island/IslandViewContext.h"
#include "island/MarluneIslandView.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "island/QuickSettingsView.h"
#include "l10n/Localization.h"
#include "platform/LoopTimer.h"
#include "platform/MotionPreference.h"
#include "platform/UserPresence.h"
#include "platform/WindowFocus.h"
#include "platform/WindowShape.h"
#include "platform/WindowTraits.h"
#include "relay/AccountSettings.h"
#include "relay/RelayClient.h"
#include "relay/RelaySettings.h"
#include "settings/GeneralSettings.h"
#include "settings/MarluneSettings.h"
#include "settings/SettingsWindow.h"
#include "ui/MarluneAppearance.h"
#include "ui/SettingsViews.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <memory>

using testsupport::named;
using testsupport::settingsScroll;
using testsupport::settingsView;
using testsupport::shownPage;

using desktop::clickAt;
using desktop::xdotool;

namespace {

QString shotPath(const QString& name) {
    QDir().mkpath(testpaths::screenshotDir());
    return testpaths::screenshotDir(u"/") + name;
}

QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

// Where to click a widget once it shows in its window and the window stands still where Qt thinks it is (a
// window that has just been shown may still be grown or moved by the island or the window manager).
QPoint settledCentre(const QWidget* widget) {
    const QWidget* window = widget->window();
    QRect last;
    (void)QTest::qWaitFor(
        [&] {
            const QRect now = desktop::serverGeometry(window->winId());
            const bool still = now == last && now == window->geometry() &&
                               widget->visibleRegion().contains(widget->rect().center()) &&
                               now.contains(centreOf(widget));
            last = now;
            return still;
        },
        5000);
    return centreOf(widget);
}

const atspitree::Node* findNode(const QList<atspitree::Node>& tree, const QString& name,
                                const QStringList& roles) {
    const auto found = std::find_if(tree.cbegin(), tree.cend(), [&](const atspitree::Node& node) {
        return node.name == name && roles.contains(node.role);
    });
    return found == tree.cend() ? nullptr : &*found;
}

// Whether the screen shows this part of the window as the window draws it (nothing lies over it).
bool shownAsDrawn(QWidget* window, const QRect& part) {
    const QImage screen =
        QGuiApplication::primaryScreen()
            ->grabWindow(0, window->mapToGlobal(part.topLeft()).x(), window->mapToGlobal(part.topLeft()).y(),
                         part.width(), part.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    return screen == window->grab(part).toImage().convertToFormat(QImage::Format_RGB32);
}

// The texts a user meets in the shown widgets of a window: labels, button and item texts, placeholders,
// tool tips and accessible names.
QStringList shownTexts(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    QStringList texts;
    for (QWidget* widget : std::as_const(widgets)) {
        if (!widget->isVisible())
            continue;
        texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription();
        if (auto* label = qobject_cast<QLabel*>(widget))
            texts << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            texts << button->text();
        if (auto* combo = qobject_cast<QComboBox*>(widget))
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            texts << edit->placeholderText();
        if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
            texts << edit->placeholderText();
    }
    texts.removeAll(QString());
    texts.removeDuplicates();
    return texts;
}

// Texts of the other language: in English any Chinese character; in Chinese any English translation of the
// strings tables that is not also the Chinese text (whole, or as a phrase of several words inside a text). The
// language picker names each language in itself.
QStringList otherLanguage(QStringList texts, const QString& language) {
    texts.removeAll(QStringLiteral("简体中文"));
    texts.removeAll(QStringLiteral("English"));
    static const QRegularExpression han(
        QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    QStringList found;
    if (language == QLatin1String("en")) {
        for (const QString& text : texts)
            if (text.contains(han))
                found << text;
        return found;
    }
    const L10n::Tables& tables = L10n::bundledTables();
    for (auto it = tables.english->constBegin(); it != tables.english->constEnd(); ++it) {
        const QString english = it.value().toString();
        const QString chinese = tables.chinese->value(it.key()).toString(it.key());
        if (english == chinese || english == it.key() || english.contains(u'{') ||
            !english.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2}"))))
            continue;
        for (const QString& text : texts)
            if (text == english ||
                (english.count(u' ') >= 1 && english.size() >= 8 && text.contains(english)))
                found << text;
    }
    found.removeDuplicates();
    return found;
}

const QStringList kButtonRoles = {QStringLiteral("check box"), QStringLiteral("toggle button"),
                                  QStringLiteral("push button")};
const QStringList kTabRoles = {QStringLiteral("page tab")};
const QStringList kPageRoles = {QStringLiteral("filler"), QStringLiteral("panel")};

} // namespace

class TestSettingsDesktop : public QObject {
    Q_OBJECT
    FakeRelayServer m_server;
    FakeSecretStore m_secrets;
    std::unique_ptr<RelayClient> m_relay;
    FakeCodexAppProcess m_app;
    FakeCodexLauncher m_launcher;
    std::unique_ptr<CodexObserver> m_codex;
    std::unique_ptr<ResultPreview> m_preview;
    std::unique_ptr<ChatBrowserState> m_chats;
    std::unique_ptr<MarluneIslandController> m_controller;
    IdleVoice m_voice;
    NoUpdates m_updates;
    std::unique_ptr<SettingsWindowService> m_settings;
    std::unique_ptr<IslandViewContext> m_context;

    SettingsWindow* window() const { return m_settings->window(); }
    MarluneSettings* view() const { return settingsView(*window()); }

    // The page the app shows on a tab: its title; on the voice tab, that of its first sub-page.
    QString pageOf(const QString& id) const {
        if (id == QLatin1String("voice"))
            return MarluneSettings::voicePageTitle(QStringLiteral("input")).displayString();
        return view()->tabTitle(id).displayString();
    }
    QString shownTitle() const {
        return shownPage(*view()) ? shownPage(*view())->accessibleName() : QString();
    }

    // Selects a tab (clicked as a user does, or directly) and waits for its page.
    void showTab(const QString& id, bool mouse) {
        QAbstractButton* tab = view()->tabButton(id);
        if (mouse)
            QVERIFY(clickAt(settledCentre(tab)));
        else
            tab->click();
        QTRY_VERIFY_WITH_TIMEOUT(tab->isChecked(), 10000);
        QTRY_COMPARE(shownTitle(), pageOf(id));
        QTRY_VERIFY(!shownPage(*view()) || shownPage(*view())->isVisible());
    }

    // The windows as the compositor shows them, framed, once the screen shows what the topmost one (the last)
    // has drawn, twice in a row: a page built a moment ago may not have been laid out or reached the screen.
    static QImage settledShot(const QList<QWidget*>& windows) {
        QScreen* screen = QGuiApplication::primaryScreen();
        QImage shot;
        QImage previous;
        // A shot that never settles is kept as it is: it is for looking at.
        (void)QTest::qWaitFor(
            [&] {
                const QImage whole = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
                QRect area;
                for (QWidget* window : windows)
                    area |= window->frameGeometry();
                previous = shot;
                shot = whole.copy(area & screen->geometry());
                QWidget* top = windows.last();
                const QImage own = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
                return whole.copy(QRect(top->mapToGlobal(QPoint()), top->size())) == own && shot == previous;
            },
            5000);
        return shot;
    }

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform");
        QVERIFY(QFileInfo(testpaths::testBinDir(u"/atspi-tree")).isExecutable());
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QTRY_VERIFY_WITH_TIMEOUT(x11::wmSupports(x11::atom("_NET_ACTIVE_WINDOW")), 30000);

        // The app's own settings file; the relay login stored for the fake service (plain HTTP to loopback).
        Defaults& defaults = Defaults::standard();
        QVERIFY(m_server.listen());
        m_server.on("POST", "/v1/auth/logout", FakeRelayServer::Response{200, R"({"ok": true})"});
        Setting::relayEndpoint.set(m_server.endpoint(), defaults);
        const RelaySession login{QStringLiteral("token-Zq8"), QStringLiteral("user@example.com"),
                                 QDateTime::currentSecsSinceEpoch() + 3600, std::nullopt,
                                 m_server.endpoint()};
        m_secrets.put(QString::fromLatin1(RelayClient::kKeychainService),
                      QString::fromLatin1(RelayClient::kKeychainKey), login.toJson());
        m_relay = std::make_unique<RelayClient>(defaults, m_secrets);
        QTRY_VERIFY(m_relay->hasSession());

        // The island with its views and the settings window as the app makes them.
        m_codex = std::make_unique<CodexObserver>(defaults, Clock::shared().now(),
                                                  CodexBridge{testpaths::testBinDir(u"/fake-bridge")}, m_app,
                                                  m_launcher);
        m_preview = std::make_unique<ResultPreview>(WindowTraits::shared(), WindowShape::shared(),
                                                    WindowFocus::shared(), ScreenModel::shared());
        m_chats = std::make_unique<ChatBrowserState>(defaults, m_codex->bridge(), m_launcher);
        m_controller = std::make_unique<MarluneIslandController>(
            *m_codex, *m_chats,
            IslandPlatform{WindowTraits::shared(), WindowShape::shared(), WindowFocus::shared(),
                           ScreenModel::shared(), GlobalPointerMonitor::shared(), WindowList::shared(),
                           defaults, UserPresence::shared()},
            *m_preview);
        m_settings = std::make_unique<SettingsWindowService>(
            defaults, SettingsWindowService::appPages({}, {}, m_relay.get()));
        IslandViewServices services{.defaults = defaults,
                                    .panel = m_controller->state(),
                                    .codex = *m_codex,
                                    .voice = m_voice,
                                    .updates = m_updates,
                                    .settingsWindow = *m_settings,
                                    .motion = MotionPreference::shared(),
                                    .links = noService,
                                    .drafts = noService,
                                    .tray = noService,
                                    .chats = noService,
                                    .music = noService,
                                    .updater = noService};
        m_context = std::make_unique<IslandViewContext>(services);
        installIslandViews(*m_controller, *m_context);
    }

    void cleanupTestCase() {
        m_context.reset();
        m_controller.reset();
        m_chats.reset();
        m_settings.reset();
        m_codex.reset();
        m_relay.reset();
    }

    // "更多设置" in quick settings opens the window: titled "Marlune", 760 × 712, centred, with the keyboard
    // focus; the panel closes as it hands over, so nothing of it lies over the window's tabs.
    void moreSettingsOpensTheWindow() {
        MarluneIslandController& c = *m_controller;
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        c.show(false);
        c.state().showQuickSettings();
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        auto* quick = qobject_cast<MarluneIslandView*>(c.content())->findChild<QuickSettingsView*>();
        QVERIFY(quick);
        QTRY_VERIFY(quick->moreSettings()->isVisible());
        QVERIFY(!m_settings->window());
        QVERIFY(clickAt(settledCentre(quick->moreSettings())));
        QTRY_VERIFY_WITH_TIMEOUT(m_settings->window() && window()->isVisible(), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QCOMPARE(window()->windowTitle(), QStringLiteral("Marlune"));
        QCOMPARE(window()->size(), QSize(760, 712));
        const QRect frame = desktop::serverGeometry(window()->winId());
        QCOMPARE(frame.size(), QSize(760, 712));
        QVERIFY(qAbs(frame.center().x() - 720) < 40);
        QTRY_VERIFY(!c.state().expanded());
        // It has the keyboard focus, though the click that opened it went to the island, which takes none.
        QTRY_COMPARE_WITH_TIMEOUT(
            quintptr(
                x11::value32(x11::property(x11::rootWindow(), x11::atom("_NET_ACTIVE_WINDOW"), 1).get(), 0)),
            window()->winId(), 10000);
        QRect tabs;
        for (const QString& id : view()->tabs()) {
            QAbstractButton* tab = view()->tabButton(id);
            tabs |= QRect(tab->mapTo(window(), QPoint()), tab->size());
        }
        QTRY_VERIFY_WITH_TIMEOUT(desktop::compositorRunning(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(shownAsDrawn(window(), tabs), 10000);
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(
            shotPath("settings-after-more-settings.png")));
    }

    // A live switch of the interface language, both ways, on every tab and in quick settings beside it: no
    // text of the other language is left in what shows (the recovery controls under every page, quick
    // settings' fold-out, the dictation shortcut's name on the voice page among them).
    void aLanguageSwitchLeavesNoOtherLanguage() {
        MarluneIslandController& c = *m_controller;
        c.state().showQuickSettings();
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        auto* quick = qobject_cast<MarluneIslandView*>(c.content())->findChild<QuickSettingsView*>();
        QVERIFY(quick);
        QTRY_VERIFY(quick->isVisible());
        const auto restore = qScopeGuard([&c] {
            L10n::applyPreference(QStringLiteral("zh-Hans"));
            c.state().setExpanded(false);
        });
        for (const QString& id : view()->tabs()) {
            showTab(id, false);
            for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
                L10n::applyPreference(language);
                // The window builds its page anew just after the switch.
                QStringList left;
                QTRY_VERIFY2(
                    (left = otherLanguage(shownTexts(window()) + shownTexts(quick), language)).isEmpty(),
                    qPrintable(id + " " + language + ": " + left.join(" | ")));
                // Titles that grew in the switch are not clipped.
                for (QWidget* button : {static_cast<QWidget*>(quick->moreSettings()),
                                        static_cast<QWidget*>(quick->updateButton()),
                                        static_cast<QWidget*>(quick->usage()->headerButton())}) {
                    QTRY_VERIFY2(button->width() >= button->sizeHint().width() &&
                                     button->height() >= button->sizeHint().height(),
                                 qPrintable(button->objectName()));
                }
                if (id == view()->tabs().first()) {
                    for (const QString& scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
                        MarluneAppearance::apply(scheme);
                        // The panel takes the scheme's colours on the next events.
                        QTRY_COMPARE(colorSchemeOf(quick), scheme == QLatin1String("dark")
                                                               ? ColorScheme::Dark
                                                               : ColorScheme::Light);
                        QVERIFY(c.panel()->grab().save(
                            shotPath("quick-settings-" + language + "-" + scheme + ".png")));
                    }
                    MarluneAppearance::apply(QStringLiteral("system"));
                }
            }
        }
    }

    // Another process finds the five tabs by title and, as each is clicked, its page by name.
    void tabsAndPagesOverAtspi() {
        QVERIFY(window());
        QList<atspitree::Node> tree;
        QTRY_VERIFY_WITH_TIMEOUT(!(tree = atspitree::read(QStringLiteral("Marlune"))).isEmpty(), 30000);
        for (const QString& id : view()->tabs()) {
            const QString title = view()->tabTitle(id).displayString();
            QVERIFY2(findNode(tree, title, kTabRoles), qPrintable(title + "\n" + atspitree::dump(tree)));
        }
        for (const QString& id : view()->tabs()) {
            showTab(id, true);
            tree = atspitree::read(QStringLiteral("Marlune"));
            const QString title = pageOf(id);
            if (id == QLatin1String("voice")) {
                for (const QString& page : MarluneSettings::voicePages()) {
                    const QString segment = MarluneSettings::voicePageTitle(page).displayString();
                    QVERIFY2(findNode(tree, segment, kButtonRoles),
                             qPrintable(segment + "\n" + atspitree::dump(tree)));
                }
            }
            QCOMPARE(shownPage(*view())->accessibleName(), title);
            const atspitree::Node* page = findNode(tree, title, kPageRoles);
            QVERIFY2(page, qPrintable(title + "\n" + atspitree::dump(tree)));
            QVERIFY(page->showing);
        }
    }

    // A screen reader chooses a tab by the action the tab offers, as a click does: the page switches (the
    // "Toggle" offered before flipped its look and switched nothing); a voice segment likewise.
    void tabsChosenOverAtspi() {
        showTab(QStringLiteral("status"), true);
        QList<atspitree::Node> tree;
        QTRY_VERIFY_WITH_TIMEOUT(!(tree = atspitree::read(QStringLiteral("Marlune"))).isEmpty(), 30000);
        for (const QString& id :
             {QStringLiteral("mobile"), QStringLiteral("general"), QStringLiteral("voice")}) {
            const QString title = view()->tabTitle(id).displayString();
            const atspitree::Node* tab = findNode(tree, title, kTabRoles);
            QVERIFY2(tab && !tab->actions.isEmpty(), qPrintable(title + "\n" + atspitree::dump(tree)));
            QVERIFY2(!tab->actions.contains(QStringLiteral("Toggle"), Qt::CaseInsensitive),
                     qPrintable(tab->actions.join(QLatin1Char(','))));
            QVERIFY(atspitree::doAction(QStringLiteral("Marlune"), title, tab->actions.first()));
            QTRY_COMPARE_WITH_TIMEOUT(shownTitle(), pageOf(id), 10000);
            QVERIFY(view()->tabButton(id)->isChecked());
        }
        const QString history = MarluneSettings::voicePageTitle(QStringLiteral("history")).displayString();
        tree = atspitree::read(QStringLiteral("Marlune"));
        const atspitree::Node* segment = findNode(tree, history, kButtonRoles);
        QVERIFY2(segment && !segment->actions.isEmpty(), qPrintable(atspitree::dump(tree)));
        QVERIFY(atspitree::doAction(QStringLiteral("Marlune"), history, segment->actions.first()));
        QTRY_COMPARE_WITH_TIMEOUT(shownTitle(), history, 10000);
        Setting::voiceSettingsPage.set(QStringLiteral("input"), Defaults::standard());
    }

    // On the general page, "详细" for "任务说明" chosen with the mouse and the keyboard reaches the file.
    void aChoiceReachesTheDefaultsFile() {
        showTab(QStringLiteral("general"), true);
        auto* page = shownPage<GeneralSettings>(*view());
        QVERIFY(page);
        QComboBox* picker = testsupport::named<QComboBox>(*page, "general-task-detail");
        settingsScroll(*view())->ensureWidgetVisible(picker);
        QTRY_VERIFY(picker->visibleRegion().boundingRect().contains(picker->rect().center()));
        QVERIFY(clickAt(settledCentre(picker)));
        QTRY_VERIFY_WITH_TIMEOUT(picker->view()->isVisible(), 10000);
        QVERIFY(xdotool({"key", "Down", "Return"}));
        QTRY_COMPARE_WITH_TIMEOUT(picker->currentText(), QStringLiteral("详细"), 10000);
        const QString path = Defaults::standard().filePath();
        const auto stored = [&] {
            const QJsonObject file = QJsonDocument::fromJson(testsupport::readAll(path)).object();
            return file.value(QStringLiteral("values"))
                .toObject()
                .value(QStringLiteral("taskDescriptionDetailed"));
        };
        QTRY_COMPARE_WITH_TIMEOUT(stored(), QJsonValue(true), 10000);
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("defaults.json"));
    }

    // With the settings file unwritable (a folder in its place fails every write, for root too), switching tabs
    // with the mouse is no unsaved work: the foot shows no failure and the quit guard's write passes. Flipping
    // a switch is: the line shows and the quit guard would ask, until the file can be written again.
    void anUnwritableFileWarnsOnlyOfChanges() {
        Defaults& defaults = Defaults::standard();
        QVERIFY(defaults.flush());
        const QString file = defaults.filePath();
        QVERIFY(QFile::rename(file, file + QStringLiteral(".kept")));
        QVERIFY(QDir().mkpath(file));
        const auto restore = qScopeGuard([&] {
            QDir().rmdir(file);
            QFile::rename(file + QStringLiteral(".kept"), file);
        });
        DefaultsStore quitGuard(defaults);
        const int writes = defaults.writeCount();
        showTab(QStringLiteral("voice"), true);
        showTab(QStringLiteral("general"), true);
        QTRY_VERIFY_WITH_TIMEOUT(defaults.writeCount() > writes, 10000);
        QCoreApplication::processEvents();
        QLabel* line = named<QLabel>(*view(), "settings-save-error");
        QVERIFY(!line->isVisible());
        QVERIFY(quitGuard.sync());

        auto* page = shownPage<GeneralSettings>(*view());
        QVERIFY(page);
        QAbstractButton* pin = testsupport::named<QAbstractButton>(*page, "general-keep-expanded");
        const bool was = pin->isChecked();
        settingsScroll(*view())->ensureWidgetVisible(pin);
        QVERIFY(clickAt(settledCentre(pin)));
        QTRY_VERIFY_WITH_TIMEOUT(pin->isChecked() != was, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(line->isVisible(), 10000);
        QVERIFY(settledShot({window()}).save(shotPath("settings-unwritable-after-change.png")));
        QVERIFY(!quitGuard.sync());

        QVERIFY(QDir().rmdir(file));
        QVERIFY(quitGuard.sync());
        QTRY_VERIFY(!line->isVisible());
        pin->click(); // back as it was, written
        QVERIFY(quitGuard.sync());
        QVERIFY(QFile::remove(file + QStringLiteral(".kept")));
    }

    // By the keyboard (XTest keys): Tab goes along the tabs, the focused one ringed in the accent colour; Return
    // or Space chooses it. On the general page Tab goes on to a switch, whose ring is as strong in dark as in
    // light. Screenshots of both rings, light and dark.
    void keyboardOnTheTabsAndSwitches() {
        showTab(QStringLiteral("status"), true);
        QTRY_VERIFY_WITH_TIMEOUT(window()->isActiveWindow(), 10000);
        // The first tab has the focus as a window's first control does, unasked: no ring.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        view()->tabButton(QStringLiteral("status"))->setFocus(Qt::OtherFocusReason);
        const auto key = [](const char* name) { return xdotool({"key", name}); };
        // The ring: the accent colour, whole, on the control's top edge.
        const auto ringed = [](QWidget* control) {
            const QImage image = control->grab().toImage();
            const qreal ratio = image.devicePixelRatio();
            return image.pixelColor(int(control->width() / 2 * ratio), int(ratio)) ==
                   control->palette().color(QPalette::Highlight);
        };
        QAbstractButton* general = view()->tabButton(QStringLiteral("general"));
        QVERIFY(!ringed(view()->tabButton(QStringLiteral("status"))));
        QVERIFY(key("Tab"));
        QTRY_VERIFY_WITH_TIMEOUT(general->hasFocus(), 5000);
        QTRY_VERIFY(ringed(general));
        for (const QString& language : {QStringLiteral("zh-Hans"), QStringLiteral("en")}) {
            L10n::applyPreference(language);
            for (const QString& scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
                MarluneAppearance::apply(scheme);
                QTRY_VERIFY(ringed(general));
                QVERIFY(settledShot({window()})
                            .save(shotPath("settings-tab-focus-" + language + "-" + scheme + ".png")));
            }
        }
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        MarluneAppearance::apply(QStringLiteral("light"));
        QTRY_VERIFY(general->hasFocus());
        QVERIFY(key("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(shownTitle(), pageOf(QStringLiteral("general")), 10000);
        QVERIFY(general->isChecked());
        QVERIFY(key("Tab"));
        QAbstractButton* voice = view()->tabButton(QStringLiteral("voice"));
        QTRY_VERIFY_WITH_TIMEOUT(voice->hasFocus(), 5000);
        QVERIFY(key("space"));
        QTRY_COMPARE_WITH_TIMEOUT(shownTitle(), pageOf(QStringLiteral("voice")), 10000);
        QVERIFY(key("shift+Tab"));
        QTRY_VERIFY_WITH_TIMEOUT(general->hasFocus(), 5000);
        QVERIFY(key("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(shownTitle(), pageOf(QStringLiteral("general")), 10000);

        auto* page = shownPage<GeneralSettings>(*view());
        QVERIFY(page);
        QAbstractButton* pin = testsupport::named<QAbstractButton>(*page, "general-keep-expanded");
        for (int step = 0; step < 40 && !pin->hasFocus(); ++step) {
            QWidget* before = QApplication::focusWidget();
            QVERIFY(key("Tab"));
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != before, 5000);
        }
        QVERIFY(pin->hasFocus());
        QTRY_VERIFY(pin->visibleRegion().boundingRect() == pin->rect());
        for (const QString& scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
            MarluneAppearance::apply(scheme);
            QTRY_VERIFY(ringed(pin));
            QVERIFY(settledShot({window()}).save(shotPath("settings-switch-focus-" + scheme + ".png")));
        }
        MarluneAppearance::apply(QStringLiteral("system"));
        // The shots that follow show no focus.
        pin->clearFocus();
    }

    // Every page walked with Tab as a user does (the keys through X, as openbox and the compositor pass them),
    // from its tab round to the tabs again: each stop is a shown control of the window that draws where the
    // focus is (it looks otherwise without the focus), and is shot, with the page scrolled to it.
    void keyboardWalkOfEveryPage_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("voicePage");
        for (const char* tab : {"status", "general", "account", "mobile"})
            QTest::newRow(tab) << QString::fromLatin1(tab) << QString();
        for (const char* sub : {"input", "history", "terms"})
            QTest::newRow(qPrintable(QStringLiteral("voice-") + QLatin1String(sub)))
                << QStringLiteral("voice") << QString::fromLatin1(sub);
    }
    void keyboardWalkOfEveryPage() {
        QFETCH(QString, tab);
        QFETCH(QString, voicePage);
        showTab(tab, true);
        if (!voicePage.isEmpty()) {
            Setting::voiceSettingsPage.set(voicePage, Defaults::standard());
            QTRY_COMPARE(shownTitle(), MarluneSettings::voicePageTitle(voicePage).displayString());
        }
        QTRY_VERIFY_WITH_TIMEOUT(window()->isActiveWindow(), 10000);
        QAbstractButton* start = view()->tabButton(tab);
        start->setFocus(Qt::OtherFocusReason);
        const auto isTab = [this](QWidget* widget) {
            for (const QString& id : view()->tabs())
                if (view()->tabButton(id) == widget)
                    return true;
            return false;
        };
        const QString name = voicePage.isEmpty() ? tab : tab + QLatin1Char('-') + voicePage;
        QStringList stops;
        for (int step = 1; step <= 80; ++step) {
            QWidget* before = QApplication::focusWidget();
            QVERIFY(xdotool({"key", "Tab"}));
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != before, 5000);
            QWidget* focus = QApplication::focusWidget();
            if (isTab(focus) && !isTab(before))
                break; // round to the tabs again
            if (isTab(focus))
                continue;
            QVERIFY2(window()->isAncestorOf(focus), qPrintable(focus->objectName()));
            const QString what = QString::fromLatin1(focus->metaObject()->className()) + QLatin1Char(' ') +
                                 focus->objectName() + QLatin1Char(' ') + focus->accessibleName();
            stops << what;
            // Scrolled into view, whole where it fits.
            QTRY_VERIFY2(!focus->visibleRegion().isEmpty(), qPrintable(what));
            // It draws where the focus is: without the focus it looks otherwise.
            const QImage focused = focus->grab().toImage();
            focus->clearFocus();
            const QImage plain = focus->grab().toImage();
            focus->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(focus->hasFocus());
            QVERIFY2(focused != plain,
                     qPrintable(QStringLiteral("no focus shown at stop %1: %2").arg(step).arg(what)));
            QVERIFY(settledShot({window()})
                        .save(shotPath(
                            QStringLiteral("walk-%1-%2.png").arg(name).arg(step, 2, 10, QLatin1Char('0')))));
        }
        QVERIFY2(isTab(QApplication::focusWidget()), qPrintable(stops.join(QLatin1String(" | "))));
        QVERIFY(!stops.isEmpty());
        qInfo("%s: %s", qPrintable(name), qPrintable(stops.join(QLatin1String(" | "))));
        QApplication::focusWidget()->clearFocus();
        Setting::voiceSettingsPage.set(QStringLiteral("input"), Defaults::standard());
    }

    // Every tab, light and dark, then in English, into the build folder.
    void screenshots() {
        QTRY_VERIFY_WITH_TIMEOUT(desktop::compositorRunning(), 10000);
        const auto shootAll = [&](const QString& suffix) {
            for (const QString& id : view()->tabs()) {
                showTab(id, false);
                QVERIFY(settledShot({window()}).save(shotPath("settings-" + id + "-" + suffix + ".png")));
            }
        };
        for (const QString& scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
            MarluneAppearance::apply(scheme);
            shootAll(scheme);
            // The general page's lower half with the appearance sample open.
            showTab(QStringLiteral("general"), false);
            auto* general = shownPage<GeneralSettings>(*view());
            testsupport::named<SettingsDisclosure>(*general, "general-appearance-sample")
                ->headerButton()
                ->click();
            QScrollBar* bar = settingsScroll(*view())->verticalScrollBar();
            QComboBox* last = testsupport::named<QComboBox>(*general, "general-display");
            // The opened sample's layout settles in posted layout requests, nested ones included.
            for (int pass = 0; pass < 4; ++pass)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            bar->setValue(bar->maximum());
            QTRY_COMPARE(last->visibleRegion(), QRegion(last->rect()));
            QVERIFY(settledShot({window()}).save(shotPath("settings-general-lower-" + scheme + ".png")));
            showTab(QStringLiteral("account"), false);
            auto* account = shownPage<AccountSettings>(*view());
            testsupport::named<QAbstractButton>(*account, "account-manage")->click();
            auto* sheet = testsupport::named<QDialog>(*account, "account-manage-sheet");
            QVERIFY(QTest::qWaitForWindowExposed(sheet));
            QVERIFY(
                settledShot({window(), sheet}).save(shotPath("settings-account-sheet-" + scheme + ".png")));
            testsupport::named<QAbstractButton>(*account, "account-close")->click();
        }
        MarluneAppearance::apply(QStringLiteral("light"));
        L10n::applyPreference(QStringLiteral("en"));
        shootAll(QStringLiteral("en"));
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        MarluneAppearance::apply(QStringLiteral("system"));
    }

    // The voice tab's picker on the long input page (it scrolls) and on the history page (it does not) stands in
    // the same place; shots of both in either language and scheme.
    void voicePickerStaysPutOnScreen() {
        showTab(QStringLiteral("voice"), false);
        for (const QString& language : {QStringLiteral("zh-Hans"), QStringLiteral("en")}) {
            L10n::applyPreference(language);
            for (const QString& scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
                MarluneAppearance::apply(scheme);
                QList<QRect> places;
                for (const QString& page : {QStringLiteral("input"), QStringLiteral("history")}) {
                    Setting::voiceSettingsPage.set(page, Defaults::standard());
                    QTRY_COMPARE(shownTitle(), MarluneSettings::voicePageTitle(page).displayString());
                    QWidget* picker =
                        view()
                            ->findChild<QAbstractButton*>(QStringLiteral("settings-voice-input"))
                            ->parentWidget();
                    places << QRect(picker->mapToGlobal(QPoint()), picker->size());
                    QVERIFY(settledShot({window()})
                                .save(shotPath(QStringLiteral("settings-voice-picker-%1-%2-%3.png")
                                                   .arg(page, language, scheme))));
                }
                QCOMPARE(places[1], places[0]);
            }
        }
        Setting::voiceSettingsPage.set(QStringLiteral("input"), Defaults::standard());
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        MarluneAppearance::apply(QStringLiteral("system"));
    }

    // The account tab shows the stored login's e-mail; "管理账号" → "退出登录" logs out at the service once
    // and the page turns to the signed-out block.
    void logoutFromTheAccountPage() {
        showTab(QStringLiteral("account"), true);
        auto* page = shownPage<AccountSettings>(*view());
        QVERIFY(page);
        QCOMPARE(testsupport::named<QLabel>(*page, "account-email")->text(),
                 QStringLiteral("user@example.com"));
        QVERIFY(clickAt(settledCentre(testsupport::named<QAbstractButton>(*page, "account-manage"))));
        const auto sheet = [page] {
            return page->findChild<QDialog*>(QStringLiteral("account-manage-sheet"));
        };
        QTRY_VERIFY_WITH_TIMEOUT(sheet() && sheet()->isVisible(), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(sheet()));
        auto* logout = testsupport::named<QAbstractButton>(*page, "account-logout");
        QTRY_VERIFY(logout->isVisible());
        QVERIFY(clickAt(settledCentre(logout)));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.count("POST", "/v1/auth/logout"), 1, 10000);
        const auto title = [page] {
            return page->findChild<QLabel*>(QStringLiteral("account-signed-out-title"));
        };
        QTRY_VERIFY_WITH_TIMEOUT(title(), 10000);
        QCOMPARE(title()->text(), QStringLiteral("一个账号，连接你的工作"));
        QTRY_VERIFY(!sheet()->isVisible());
        QVERIFY(!m_relay->hasSession());
        QVERIFY(settledShot({window()}).save(shotPath("settings-account-signed-out.png")));
        const QList<atspitree::Node> tree = atspitree::read(QStringLiteral("Marlune"));
        QVERIFY2(findNode(tree, QStringLiteral("一个账号，连接你的工作"), {QStringLiteral("label")}),
                 qPrintable(atspitree::dump(tree)));
        QCOMPARE(m_server.count("POST", "/v1/auth/logout"), 1);
    }
};

QTEST_MAIN(TestSettingsDesktop)
#include "test_settings_desktop.moc"
