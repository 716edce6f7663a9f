// The phone-link page over a relay client on the fake keychain and a fake relay service: its sections follow
// the stored login's device registration, and its one action switches the settings window's tab.

#include "RelayFixture.h"

#include "fakes/AppSettingsTabs.h"
#include "fakes/FakeScreenModel.h"
#include "fakes/NamedControl.h"
#include "fakes/SettingsShown.h"
#include "relay/AccountSettings.h"
#include "relay/MobileSettings.h"
#include "settings/MarluneSettings.h"
#include "ui/SettingsViews.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QPointer>

using testsupport::named;
using testsupport::shownPage;

namespace {

// The sections shown, in order.
QList<SettingsGroup*> shownSections(const MobileSettings& page) {
    QList<SettingsGroup*> shown;
    for (int i = 0; i < page.layout()->count(); ++i)
        if (auto* group = qobject_cast<SettingsGroup*>(page.layout()->itemAt(i)->widget()))
            shown.append(group);
    return shown;
}

QStringList titles(const MobileSettings& page) {
    QStringList out;
    for (SettingsGroup* group : shownSections(page))
        out << group->titleLabel()->text();
    return out;
}

const QStringList kThree = {zh("这台电脑"), zh("已配对手机"), zh("访问与同步")};
const QStringList kFour = {zh("这台电脑"), zh("已保存旧版设备注册"), zh("已配对手机"), zh("访问与同步")};

} // namespace

class TestMobileSettings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    void sections_data() {
        QTest::addColumn<bool>("session");
        QTest::addColumn<bool>("device");
        QTest::newRow("no session") << false << false;
        QTest::newRow("no device") << true << false;
        QTest::newRow("device") << true << true;
    }
    // Three sections, and the device-registration one only for a login that names a device. The remote
    // access switch is off and cannot be changed.
    void sections() {
        QFETCH(bool, session);
        QFETCH(bool, device);
        RelayWorld world;
        if (session)
            world.store(world.session(device ? std::optional<QString>("desk-1") : std::nullopt));
        MobileSettings page(*world.defaults, &world.makeClient());
        page.show();
        QCOMPARE(page.accessibleName(), zh("手机联动"));
        QCOMPARE(titles(page), device ? kFour : kThree);
        QCOMPARE(page.findChild<QAbstractButton*>(QStringLiteral("mobile-account")) != nullptr, device);
        QCOMPARE(shownSections(page).first()->noteLabel()->text(),
                 zh("手机联动即将开放，需要登录同一账号并在这台电脑上确认首次配对。"));
        auto* remote = named<QAbstractButton>(page, "mobile-remote-access");
        QVERIFY(!remote->isChecked());
        QVERIFY(!remote->isEnabled());
        remote->click();
        QVERIFY(!remote->isChecked());
    }

    // A logout (here from the client, as the account page does it) removes the registration section.
    void aLogoutRemovesTheRegistration() {
        RelayWorld world;
        world.store(world.session(QStringLiteral("desk-1")));
        RelayClient& client = world.makeClient();
        world.server.on("POST", "/v1/auth/logout", FakeRelayServer::Response{200, R"({"ok": true})"});
        MobileSettings page(*world.defaults, &client);
        QCOMPARE(titles(page), kFour);
        QVERIFY(await(client.logout(std::nullopt)));
        QCOMPARE(titles(page), kThree);
        QTRY_VERIFY(!page.findChild<QAbstractButton*>(QStringLiteral("mobile-account")));
    }

    // "账号设置" selects and shows the account tab from inside its own click; back on the phone-link tab
    // both disclosures start collapsed.
    void accountSettingsSwitchesTheTab() {
        RelayWorld world;
        world.store(world.session(QStringLiteral("desk-1")));
        RelayClient& client = world.makeClient();
        FakeScreenModel screens;
        Setting::settingsTab.set(QStringLiteral("mobile"), *world.defaults);
        MarluneSettings view(*world.defaults, appSettingsTabs({}, &client, &screens));
        view.show();
        QPointer<MobileSettings> page = shownPage<MobileSettings>(view);
        QVERIFY(page);
        named<SettingsDisclosure>(*page, "mobile-scope")->headerButton()->click();
        named<SettingsDisclosure>(*page, "mobile-notifications")->headerButton()->click();
        QVERIFY(named<SettingsDisclosure>(*page, "mobile-scope")->isExpanded());
        named<QAbstractButton>(*page, "mobile-account")->click();
        QCOMPARE(Setting::settingsTab.value(*world.defaults), QStringLiteral("account"));
        QVERIFY(view.tabButton(QStringLiteral("account"))->isChecked());
        QVERIFY(!view.tabButton(QStringLiteral("mobile"))->isChecked());
        QTRY_VERIFY(shownPage<AccountSettings>(view));
        QTRY_VERIFY(!page);

        view.tabButton(QStringLiteral("mobile"))->click();
        QTRY_VERIFY(shownPage<MobileSettings>(view));
        auto* again = shownPage<MobileSettings>(view);
        auto* scope = named<SettingsDisclosure>(*again, "mobile-scope");
        QVERIFY(!scope->isExpanded());
        QVERIFY(!named<SettingsDisclosure>(*again, "mobile-notifications")->isExpanded());
        QVERIFY(!scope->content()->isVisibleTo(again));
    }
};

QTEST_MAIN(TestMobileSettings)
#include "test_mobile_settings.moc"
