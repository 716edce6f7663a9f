/*
 * Lays out the phone-link page from fixed sections and adds or removes one more as the relay
 * session changes. The constructor stacks the desktop, phones and access sections, then
 * syncLegacy() runs once directly and again on sessionChanged. That method compares the session's
 * device registration with m_legacy, whose being null or not is the record of whether the extra
 * section is on the page. The rest of the page is static text, disclosures and a disabled switch,
 * and sends nothing to the client.
 */
#include "relay/MobileSettings.h"

#include "l10n/Localization.h"
#include "relay/RelayClient.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/SettingsSwitch.h"
#include "ui/SettingsViews.h"
#include "ui/TextColors.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* smallSecondary(const QString& text) {
    QLabel* label = plainLabel(text);
    label->setFont(marluneFont(12));
    label->setWordWrap(true);
    setSecondary(label);
    return label;
}

} // namespace

// The client is held by reference and must outlive the page. The order of the sections matters:
// syncLegacy() inserts at index 1, counting on the desktop section at 0. The final call covers a
// login that was loaded before this page existed.
MobileSettings::MobileSettings(Defaults& defaults, RelayClient* relay, QWidget* parent)
    : SettingsPage(defaults, parent), m_relay(relay ? *relay : RelayClient::shared()) {
    setAccessibleName(tx("手机联动").displayString());
    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(19);
    m_stack->addWidget(desktopSection());
    m_stack->addWidget(phonesSection());
    m_stack->addWidget(accessSection());
    connect(&m_relay, &RelayClient::sessionChanged, this, &MobileSettings::syncLegacy);
    syncLegacy();
}

SettingsGroup* MobileSettings::desktopSection() {
    auto* group = new SettingsGroup(
        tx("这台电脑").displayString(),
        tx("手机联动即将开放，需要登录同一账号并在这台电脑上确认首次配对。").displayString(), this);
    // Announced only: off, and it cannot be switched.
    auto* remote = new SettingsSwitch(tx("允许手机远程访问").displayString());
    remote->setChecked(false);
    remote->setEnabled(false);
    remote->setObjectName(QStringLiteral("mobile-remote-access"));
    group->addContent(new SettingsRow(tx("允许手机远程访问").displayString(),
                                      tx("查看项目与会话，发送文字消息").displayString(), remote));
    group->addContent(settingsDivider());
    group->addContent(new SettingsRow(tx("连接状态").displayString(), QString(), comingSoonLabel()));
    return group;
}

SettingsGroup* MobileSettings::legacySection() {
    auto* group = new SettingsGroup(tx("已保存旧版设备注册").displayString(), QString(), this);
    auto* account = new QPushButton(tx("账号设置").displayString());
    account->setObjectName(QStringLiteral("mobile-account"));
    // Writing the tab setting is all the button does; this page holds no pointer to the window or
    // to the account page.
    connect(account, &QAbstractButton::clicked, this,
            [this] { Setting::settingsTab.set(QStringLiteral("account"), defaults()); });
    group->addContent(new SettingsRow(
        tx("旧版同步").displayString(),
        tx("旧版任务状态同步可能仍在运行，可在账号页退出登录以停止。").displayString(), account));
    return group;
}

SettingsGroup* MobileSettings::phonesSection() {
    auto* group = new SettingsGroup(tx("已配对手机").displayString(), QString(), this);
    group->addContent(new SettingsRow(tx("添加手机").displayString(), QString(), comingSoonLabel()));
    return group;
}

// The left margin of 19 indents both paragraphs. They wrap, so their height depends on the width
// they are given.
QWidget* MobileSettings::disclosureText(const QString& first, const QString& second) {
    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(19, 0, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(smallSecondary(first));
    stack->addWidget(smallSecondary(second));
    return body;
}

SettingsGroup* MobileSettings::accessSection() {
    auto* group = new SettingsGroup(tx("访问与同步").displayString(), QString(), this);
    auto* scope = new SettingsDisclosure(
        tx("手机可以访问哪些内容？").displayString(),
        disclosureText(
            tx("批准后可访问当前系统用户下 Marlune 能读取的全部 Codex 项目与会话。不包括任意文件、终端或其他系统用户的数据。")
                .displayString(),
            tx("内容由这台电脑提供。电脑离线时，手机只能查看已有缓存和编辑自己的草稿，不能发送。")
                .displayString()),
        false);
    scope->setObjectName(QStringLiteral("mobile-scope"));
    group->addContent(scope);
    group->addContent(settingsDivider());
    auto* notifications = new SettingsDisclosure(
        tx("通知与首版范围").displayString(),
        disclosureText(
            tx("通知开关在每部手机上设置。仅通知任务完成、明确失败和需要你处理，不推送普通进度。")
                .displayString(),
            tx("首版支持在手机上查看和发送文字；新建、附件、审批和停止任务需回电脑处理。").displayString()),
        false);
    notifications->setObjectName(QStringLiteral("mobile-notifications"));
    group->addContent(notifications);
    return group;
}

void MobileSettings::syncLegacy() {
    const std::optional<RelaySession>& session = m_relay.session();
    const bool registered = session && session->device;
    // Page and session already agree, so a sessionChanged that leaves the registration as it was
    // neither adds a second section nor rebuilds the first.
    if (registered == (m_legacy != nullptr))
        return;
    if (registered) {
        m_legacy = legacySection();
        m_stack->insertWidget(1, m_legacy);
        return;
    }
    // Its button may be the one whose click led here: the section goes after this event.
    m_stack->removeWidget(m_legacy);
    // removeWidget() leaves the section a child of the page, so without hiding it would stay
    // visible until its deletion.
    m_legacy->hide();
    m_legacy->deleteLater();
    // Cleared at once, not when the deletion happens: a registration that returns in between then
    // gets a new section.
    m_legacy = nullptr;
}
