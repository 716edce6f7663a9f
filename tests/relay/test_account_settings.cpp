// The account page and its manage sheet over a relay client on the fake keychain and a fake relay service on
// 127.0.0.1: what it shows of the stored login, and the logout with its failures.

#include "RelayFixture.h"

#include "fakes/AppSettingsTabs.h"
#include "fakes/FakeScreenModel.h"
#include "fakes/NamedControl.h"
#include "fakes/SettingsShown.h"
#include "relay/AccountSettings.h"
#include "settings/MarluneSettings.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPointer>

using testsupport::named;
using testsupport::shownPage;

namespace {

const QByteArray kLogout = "/v1/auth/logout";

struct AccountPage {
    RelayWorld world;
    std::unique_ptr<AccountSettings> page;

    explicit AccountPage(const QString& email = QStringLiteral("user@example.com")) {
        RelaySession login = world.session();
        login.email = email;
        world.store(login);
        world.makeClient();
        page = std::make_unique<AccountSettings>(*world.defaults, world.client.get());
        page->resize(700, 600);
        page->show();
    }
    RelayClient& client() { return *world.client; }
    // Opens the manage sheet with "管理账号".
    QDialog* openSheet() {
        named<QAbstractButton>(*page, "account-manage")->click();
        return named<QDialog>(*page, "account-manage-sheet");
    }
    QAbstractButton* logout() const { return named<QAbstractButton>(*page, "account-logout"); }
    QAbstractButton* close() const { return named<QAbstractButton>(*page, "account-close"); }
    QLabel* error() const { return named<QLabel>(*page, "account-error"); }
    // The signed-out block's title; null while signed in.
    QLabel* signedOutTitle() const {
        return page->findChild<QLabel*>(QStringLiteral("account-signed-out-title"));
    }
};

} // namespace

class TestAccountSettings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    void initial_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("initial");
        QTest::newRow("accented") << zh("été@example.org") << zh("É");
        QTest::newRow("combining mark") << zh("e\u0301t@example.org") << zh("E\u0301");
        QTest::newRow("cluster") << zh("👩‍👩‍👧@example.org") << zh("👩‍👩‍👧");
        QTest::newRow("empty") << QString() << QString();
    }
    // The avatar shows the e-mail's first character, upper-cased; none for an empty e-mail.
    void initial() {
        QFETCH(QString, email);
        QFETCH(QString, initial);
        QCOMPARE(AccountSettings::initial(email), initial);
    }

    // Signed in: the avatar, the e-mail as plain text, the rows announced as coming.
    void signedInShowsTheEmail() {
        AccountPage account(zh("été<b>@example.org"));
        QCOMPARE(account.page->accessibleName(), zh("Marlune 账号"));
        QCOMPARE(named<QLabel>(*account.page, "account-avatar")->text(), zh("É"));
        auto* email = named<QLabel>(*account.page, "account-email");
        QCOMPARE(email->text(), zh("été<b>@example.org"));
        QCOMPARE(email->textFormat(), Qt::PlainText);
        QVERIFY(!account.signedOutTitle());
        QVERIFY(account.error()->isHidden());
    }

    // While a held logout runs neither sheet button works and Escape does nothing; one POST goes out, and
    // its confirmation closes the sheet and turns the page to the signed-out block.
    void aRunningLogoutCannotBeRepeatedOrClosed() {
        AccountPage account;
        account.world.server.on("POST", kLogout, FakeRelayServer::Response::held(200, R"({"ok": true})"));
        QDialog* sheet = account.openSheet();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QCOMPARE(sheet->width(), 420);
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        account.logout()->click();
        QVERIFY(account.world.server.waitForRequests(1));
        QVERIFY(!account.logout()->isEnabled());
        QVERIFY(!account.close()->isEnabled());
        account.logout()->click();
        QTest::keyClick(sheet, Qt::Key_Escape);
        QVERIFY(!sheet->close()); // the window manager's close button
        QVERIFY(sheet->isVisible());

        account.world.server.releaseHeld();
        QTRY_VERIFY(!sheet->isVisible());
        QVERIFY(account.logout()->isEnabled());
        QVERIFY(!account.client().hasSession());
        QVERIFY(!account.world.itemStored());
        QTRY_VERIFY(account.signedOutTitle());
        QCOMPARE(account.signedOutTitle()->text(), zh("一个账号，连接你的工作"));
        QVERIFY(!account.page->findChild<QLabel*>(QStringLiteral("account-email")));
        QCOMPARE(account.world.server.count("POST", kLogout), 1);
        QVERIFY(account.error()->isHidden());
    }

    void aFailedLogoutIsShown_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        QTest::newRow("unconfirmed") << 200 << QByteArray("{}") << zh("退出未确认，原连接与登录已保留。");
        QTest::newRow("service text")
            << 500 << QByteArray("{\"error\": \"<b>x</b><a href=\\\"https://a\\\">y</a>\"}")
            << zh("<b>x</b><a href=\"https://a\">y</a>");
        QTest::newRow("long service text")
            << 500 << QByteArray("{\"error\": \"" + QByteArray(100'000, 'x') + "\"}")
            << QString(500, QLatin1Char('x')) + zh("…");
    }
    // A failed logout keeps the login and the open sheet, shows the failure literally (up to 500 characters)
    // in the sheet and under the page, and enables both buttons again; "关闭" closes the sheet and the text
    // stays on the page.
    void aFailedLogoutIsShown() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        AccountPage account;
        account.world.server.on("POST", kLogout, FakeRelayServer::Response{status, body});
        QDialog* sheet = account.openSheet();
        account.logout()->click();
        QTRY_VERIFY(account.logout()->isEnabled());
        QVERIFY(sheet->isVisible());
        QVERIFY(account.client().hasSession());
        for (QLabel* label : {named<QLabel>(*account.page, "account-sheet-error"), account.error()}) {
            QVERIFY(label->isVisible());
            QCOMPARE(label->text(), shown);
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QVERIFY(account.close()->isEnabled());
        account.close()->click();
        QVERIFY(!sheet->isVisible());
        QVERIFY(account.error()->isVisible());
        QCOMPARE(account.error()->text(), shown);
    }

    // The relay client drops the login (a rejected token) while the sheet is open: the page turns to the
    // signed-out block behind it, and the sheet stays until closed.
    void aDroppedSessionSwitchesThePageNotTheSheet() {
        AccountPage account;
        QDialog* sheet = account.openSheet();
        account.world.server.on("GET", "/v1/account", FakeRelayServer::Response{401, R"({"error": "no"})"});
        (void)await(account.client().refresh()); // superseded by the dropped login: no failure to report
        QVERIFY(!account.client().hasSession());
        QVERIFY(account.signedOutTitle());
        QVERIFY(!account.page->findChild<QLabel*>(QStringLiteral("account-email")));
        QVERIFY(sheet->isVisible());
        QTest::keyClick(sheet, Qt::Key_Escape);
        QVERIFY(!sheet->isVisible());
    }

    // The logout outlives the page: switching tabs while it runs deletes the page, and its answer still logs
    // out without touching the page.
    void theLogoutOutlivesItsPage() {
        RelayWorld world;
        world.store(world.session());
        RelayClient& client = world.makeClient();
        world.server.on("POST", kLogout, FakeRelayServer::Response::held(200, R"({"ok": true})"));
        FakeScreenModel screens;
        Setting::settingsTab.set(QStringLiteral("account"), *world.defaults);
        MarluneSettings view(*world.defaults, appSettingsTabs({}, &client, &screens));
        view.show();
        QPointer<AccountSettings> page = shownPage<AccountSettings>(view);
        QVERIFY(page);
        named<QAbstractButton>(*page, "account-manage")->click();
        named<QAbstractButton>(*page, "account-logout")->click();
        QVERIFY(world.server.waitForRequests(1));
        view.tabButton(QStringLiteral("general"))->click();
        QTRY_VERIFY(!page);
        world.server.releaseHeld();
        QTRY_VERIFY(!client.hasSession());
        QCOMPARE(world.server.count("POST", kLogout), 1);
    }
};

QTEST_MAIN(TestAccountSettings)
#include "test_account_settings.moc"
