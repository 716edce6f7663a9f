/*
 * Builds a settings page with three switches, each showing the known state rather than the click.
 * A click goes through act(), which runs one action on the utilities object and then calls
 * refresh(). That marks the mute and icon states stale, runReads() reads them in turn, and
 * render() copies the result into the widgets. Showing the page, activating the application and
 * mute signals lead into the same reads. Reads and actions are coroutines that may resume after
 * the page is gone, so each checks a QPointer after its wait before touching a member.
 */
#include "system/SystemToolsSettings.h"

#include "l10n/Localization.h"
#include "platform/Log.h"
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

namespace {

// Starts hidden, as a row has no failure at first; render() shows it once there is a text. Plain
// text keeps a message from being read as markup.
QLabel* errorLabel(const char* name) {
    auto* label = new QLabel;
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(marluneFont(11));
    label->setContentsMargins(0, 0, 0, 10);
    label->hide();
    setSecondary(label);
    return label;
}

} // namespace

// The utilities object must outlive the page, whose destructor may still call unfollowMute() on
// it.
SystemToolsSettings::SystemToolsSettings(Defaults& defaults, UtilityControls* utilities, QWidget* parent)
    : SettingsPage(defaults, parent), m_utilities(utilities ? *utilities : UtilityControls::shared()) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* group = new SettingsGroup(tx("系统工具").displayString(), QString(), this);
    stack->addWidget(group);

    m_awake = new SettingsSwitch(tx("保持屏幕常亮").displayString());
    m_awake->setObjectName(QStringLiteral("tools-awake"));
    group->addContent(new SettingsRow(
        tx("保持屏幕常亮").displayString(),
        tx("保持屏幕亮起；仅本次运行有效，退出 Marlune 后恢复。仍可手动锁屏或合盖。").displayString(),
        m_awake));
    m_awakeRow.label = errorLabel("tools-awake-error");
    group->addContent(m_awakeRow.label);
    group->addContent(settingsDivider());
    m_mute = new SettingsSwitch(tx("系统静音").displayString());
    m_mute->setObjectName(QStringLiteral("tools-mute"));
    group->addContent(new SettingsRow(tx("系统静音").displayString(), QString(), m_mute));
    m_muteRow.label = errorLabel("tools-mute-error");
    group->addContent(m_muteRow.label);
    group->addContent(settingsDivider());
    m_icons = new SettingsSwitch(tx("隐藏桌面图标").displayString());
    m_icons->setObjectName(QStringLiteral("tools-icons"));
    // The detail says so on a desktop without such a setting, and is hidden elsewhere.
    m_iconsRow = new SettingsRow(tx("隐藏桌面图标").displayString(),
                                 tx("此桌面环境不支持切换桌面图标。").displayString(), m_icons);
    m_iconsRow->setObjectName(QStringLiteral("tools-icons-row"));
    group->addContent(m_iconsRow);
    m_iconsError.label = errorLabel("tools-icons-error");
    group->addContent(m_iconsError.label);

    // A switch shows what was read, never the flip itself: the state follows once the action is done.
    connect(m_awake, &QAbstractButton::clicked, this, [this](bool on) {
        // clicked arrives after the button has already flipped, so render() puts the known state
        // back. It uses setChecked(), which does not emit clicked, so no second action starts from
        // here.
        render();
        act(&m_awakeRow, [on](UtilityControls& utilities) { return utilities.setKeepAwake(on); });
    });
    // The flip asks for what the switch now shows: a state changed elsewhere meanwhile is not turned over.
    connect(m_mute, &QAbstractButton::clicked, this, [this](bool muted) {
        render();
        act(&m_muteRow, [muted](UtilityControls& utilities) { return utilities.setMuted(muted); });
    });
    connect(m_icons, &QAbstractButton::clicked, this, [this](bool hidden) {
        render();
        act(&m_iconsError,
            [hidden](UtilityControls& utilities) { return utilities.setDesktopHidden(hidden); });
    });
    // The keep-awake state is held by the utilities object and can be asked for at once, so a
    // render is enough; no read is needed.
    connect(&m_utilities, &UtilityControls::keepAwakeChanged, this, &SystemToolsSettings::render);
    // The signal carries no value, so it only marks the mute stale and has it read. The icons are
    // left alone. While this page does not follow, signals caused by another follower are ignored.
    connect(&m_utilities, &UtilityControls::muteChanged, this, [this] {
        if (!m_following)
            return;
        m_muteStale = true;
        runReads();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refresh();
    });
    // Before the first read the mute and icon switches are off and disabled, and no detail text
    // shows.
    render();
}

// Ends a follow still open, so that each followMute() has its one unfollowMute().
SystemToolsSettings::~SystemToolsSettings() {
    if (m_following)
        m_utilities.unfollowMute();
}

// The flag keeps repeated show events from following twice. A spontaneous event comes from the
// window system, as when a minimised window is restored, and starts no read by itself.
void SystemToolsSettings::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    if (!m_following) {
        m_following = true;
        m_utilities.followMute();
    }
    if (!event->spontaneous())
        refresh();
}

// Minimising sends a hide event too, but isVisible() stays true then, so the page goes on
// following.
void SystemToolsSettings::hideEvent(QHideEvent* event) {
    SettingsPage::hideEvent(event);
    // A hidden page follows nothing: the server's connection for it goes.
    if (m_following && !isVisible()) {
        m_following = false;
        m_utilities.unfollowMute();
    }
}

void SystemToolsSettings::refresh() {
    m_muteStale = true;
    m_iconsStale = true;
    runReads();
}

// At most one loop runs per page. If the mute changes while the icons are being read, the second
// call only leaves m_muteStale set and returns; the running loop finishes its pass, renders, finds
// the flag and makes another pass for the mute alone.
QCoro::Task<void> SystemToolsSettings::runReads() {
    if (m_reading)
        co_return; // the running reads take up what turned stale
    QPointer<SystemToolsSettings> self(this);
    UtilityControls* utilities = &m_utilities;
    m_reading = true;
    while (m_muteStale || m_iconsStale) {
        // Sampled before the flag is cleared below, because the log line after the render needs
        // it.
        const bool whole = m_iconsStale;
        if (m_muteStale) {
            // Cleared before the wait, not after: a change that arrives during the read sets it
            // again and gets its own read.
            m_muteStale = false;
            const UtilityControls::Outcome<OutputMute::State> mute = co_await utilities->muteState();
            if (!self)
                co_return;
            if (mute) {
                m_muted = mute->muted;
                m_canMute = mute->settable;
                setReadError(m_muteRow, std::nullopt);
            } else {
                m_canMute = false; // the switch keeps showing what it showed
                setReadError(m_muteRow, mute.error().message.displayString());
            }
        }
        if (m_iconsStale) {
            m_iconsStale = false;
            const UtilityControls::IconsOutcome icons = co_await utilities->desktopHidden();
            if (!self)
                co_return;
            if (icons) {
                // A good read has two forms: a value means the desktop has the setting, none means
                // it has not. With none, m_hidden becomes false.
                m_iconsAvailable = icons->has_value();
                m_hidden = icons->value_or(false);
                setReadError(m_iconsError, std::nullopt);
            } else {
                // Availability and the hidden state keep their last values here, so a switch that
                // was usable stays usable beside the error.
                setReadError(m_iconsError, icons.error().message.displayString());
            }
        }
        render();
        if (whole)
            qCDebug(lcSettings, "system tools shown: mute %s, icons %s",
                    m_canMute ? "settable" : "unsettable",
                    m_iconsAvailable.value_or(false) ? "available" : "unavailable");
    }
    m_reading = false;
}

QCoro::Task<void>
SystemToolsSettings::act(RowError* row,
                         std::function<QCoro::Task<UtilityControls::Outcome<void>>(UtilityControls&)> start) {
    QPointer<SystemToolsSettings> self(this);
    UtilityControls* utilities = &m_utilities;
    // Disables all three switches, so the page starts no second action while one is pending.
    m_acting = true;
    row->text.reset(); // a member of this page: touched only while the page is there
    render();
    QCoro::Task<UtilityControls::Outcome<void>> running = start(*utilities);
    const UtilityControls::Outcome<void> done = co_await std::move(running);
    if (!self)
        co_return;
    // Nothing renders at this point; the switches are enabled again by the next render, normally
    // at the end of a read pass, when fresh state is there to show.
    m_acting = false;
    if (!done) {
        row->text = done.error().message.displayString();
        // Marks the text as an action's, so the good read that refresh() is about to make does not
        // wipe it.
        row->fromRead = false;
    }
    // Runs after a failure as well, since the switches must show what is really set.
    refresh();
}

// A failed read replaces any text, even an action's, and from then on the next good read may clear
// it.
void SystemToolsSettings::setReadError(RowError& row, std::optional<QString> error) {
    // A good read clears only what a read said: an action's failure stays until the row's next action.
    if (error) {
        row.text = std::move(error);
        row.fromRead = true;
    } else if (row.fromRead) {
        row.text.reset();
    }
}

// The one place where state reaches the widgets; it can be called at any time, also during an
// action or a read.
void SystemToolsSettings::render() {
    m_awake->setChecked(m_utilities.keepAwake());
    m_awake->setEnabled(!m_acting);
    m_mute->setChecked(m_muted);
    m_mute->setEnabled(m_canMute && !m_acting);
    // A desktop that keeps no such setting hides no icons: the switch shows off.
    m_icons->setChecked(m_iconsAvailable.value_or(false) && m_hidden);
    m_icons->setEnabled(m_iconsAvailable.value_or(false) && !m_acting);
    // Compares an optional with false: true only after a read found no such setting. While nothing
    // has been read, none is not equal to false and the detail stays hidden.
    m_iconsRow->detailLabel()->setVisible(m_iconsAvailable == false);
    for (const RowError* row : {&m_awakeRow, &m_muteRow, &m_iconsError}) {
        row->label->setText(row->text.value_or(QString()));
        row->label->setVisible(row->text.has_value());
    }
}
