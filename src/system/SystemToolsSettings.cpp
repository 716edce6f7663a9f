#include "system/SystemToolsSettings.h"

#include "l10n/Localization.h"
#include "system/UtilityControls.h"
#include "ui/MarluneTypography.h"
#include "ui/SettingsSwitch.h"
#include "ui/SettingsViews.h"
#include "ui/TextColors.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

SystemToolsSettings::SystemToolsSettings(Defaults& defaults, UtilityControls* utilities, QWidget* parent)
    : SettingsPage(defaults, parent), m_utilities(utilities ? *utilities : UtilityControls::shared()) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* group = new SettingsGroup(tx("系统工具").displayString(), QString(), this);
    stack->addWidget(group);

    m_awake = new SettingsSwitch(tx("保持屏幕常亮").displayString());
    group->addContent(new SettingsRow(
        tx("保持屏幕常亮").displayString(),
        tx("保持屏幕亮起；仅本次运行有效，退出 Marlune 后恢复。仍可手动锁屏或合盖。").displayString(),
        m_awake));
    group->addContent(settingsDivider());
    m_mute = new SettingsSwitch(tx("系统静音").displayString());
    group->addContent(new SettingsRow(tx("系统静音").displayString(), QString(), m_mute));
    group->addContent(settingsDivider());
    m_icons = new SettingsSwitch(tx("隐藏桌面图标").displayString());
    // The detail says so on a desktop without such a setting, and is hidden elsewhere.
    m_iconsRow = new SettingsRow(tx("隐藏桌面图标").displayString(),
                                 tx("此桌面环境不支持切换桌面图标。").displayString(), m_icons);
    group->addContent(m_iconsRow);
    m_error = new QLabel;
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setFont(marluneFont(11));
    m_error->setContentsMargins(0, 0, 0, 10);
    setSecondary(m_error);
    group->addContent(m_error);

    // A switch shows what was read, never the flip itself: the state follows once the action is done.
    connect(m_awake, &QAbstractButton::clicked, this, [this](bool on) {
        render();
        act([on](UtilityControls& utilities) { return utilities.setKeepAwake(on); });
    });
    connect(m_mute, &QAbstractButton::clicked, this, [this] {
        render();
        act([](UtilityControls& utilities) { return utilities.toggleMute(); });
    });
    connect(m_icons, &QAbstractButton::clicked, this, [this](bool hidden) {
        render();
        act([hidden](UtilityControls& utilities) { return utilities.setDesktopHidden(hidden); });
    });
    connect(&m_utilities, &UtilityControls::keepAwakeChanged, this, &SystemToolsSettings::render);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refresh();
    });
    render();
}

void SystemToolsSettings::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    if (!event->spontaneous())
        refresh();
}

void SystemToolsSettings::refresh() {
    runRefresh();
}

QCoro::Task<void> SystemToolsSettings::runRefresh() {
    QPointer<SystemToolsSettings> self(this);
    UtilityControls* utilities = &m_utilities;
    const UtilityControls::Outcome<OutputMute::State> mute = co_await utilities->muteState();
    if (!self)
        co_return;
    if (mute) {
        m_muted = mute->muted;
        m_canMute = mute->settable;
    } else {
        m_canMute = false; // the switch keeps showing what it showed
        setError(mute.error().message.displayString());
    }
    const UtilityControls::IconsOutcome icons = co_await utilities->desktopHidden();
    if (!self)
        co_return;
    if (icons) {
        m_iconsAvailable = icons->has_value();
        m_hidden = icons->value_or(false);
    } else {
        setError(icons.error().message.displayString());
    }
    ++m_refreshes;
    render();
}

QCoro::Task<void>
SystemToolsSettings::act(std::function<QCoro::Task<UtilityControls::Outcome<void>>(UtilityControls&)> start) {
    QPointer<SystemToolsSettings> self(this);
    UtilityControls* utilities = &m_utilities;
    m_acting = true;
    setError(std::nullopt);
    QCoro::Task<UtilityControls::Outcome<void>> running = start(*utilities);
    const UtilityControls::Outcome<void> done = co_await std::move(running);
    if (!self)
        co_return;
    m_acting = false;
    if (!done)
        setError(done.error().message.displayString());
    refresh();
}

void SystemToolsSettings::setError(std::optional<QString> error) {
    m_errorText = std::move(error);
    render();
}

void SystemToolsSettings::render() {
    m_awake->setChecked(m_utilities.keepAwake());
    m_awake->setEnabled(!m_acting);
    m_mute->setChecked(m_muted);
    m_mute->setEnabled(m_canMute && !m_acting);
    m_icons->setChecked(m_hidden);
    m_icons->setEnabled(m_iconsAvailable.value_or(false) && !m_acting);
    m_iconsRow->detailLabel()->setVisible(m_iconsAvailable == false);
    m_error->setText(m_errorText.value_or(QString()));
    m_error->setVisible(m_errorText.has_value());
}
