/*
 * Builds the update rows once and then only refreshes them: the constructor and
 * buildDownloadContent() create the widgets, mostly with empty texts, and render() fills them from
 * the updater. User actions go straight to the updater, whose changed signal leads back to
 * render(), so the page holds no update state of its own. That loop is cut in render() by blocking
 * the switches' signals while it sets them.
 */
#include "update/MarluneUpdateSettings.h"

#include "l10n/Localization.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/SettingsSwitch.h"
#include "ui/SettingsViews.h"
#include "ui/TextColors.h"
#include "update/MarluneUpdater.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr qreal kCaption = 11;

// A label and its value on one line.
QWidget* valueLine(QLabel** title, QLabel** value, qreal fontSize, QWidget* parent) {
    // Both labels belong to the returned widget, so hiding or deleting it takes them along; the
    // caller gets pointers through title and value to set the texts later.
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    *title = plainLabel({}, line);
    *value = plainLabel({}, line);
    for (QLabel* label : {*title, *value}) {
        // A size of 0 keeps the labels' own font.
        if (fontSize > 0)
            label->setFont(marluneFont(fontSize));
    }
    (*value)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(*title);
    row->addStretch(1);
    row->addWidget(*value);
    return line;
}

} // namespace

MarluneUpdateSettings::MarluneUpdateSettings(MarluneUpdater& updates, QWidget* parent)
    : QWidget(parent), m_updates(updates) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* group = new SettingsGroup(tx("Marlune 更新").displayString(), QString(), this);
    stack->addWidget(group);

    m_action = new QPushButton;
    m_action->setObjectName(QStringLiteral("update-action"));
    // The detail starts non-empty, so the row keeps a detail line to re-render.
    m_versionRow = new SettingsRow(QString(), QStringLiteral(" "), m_action, group);
    m_versionRow->setObjectName(QStringLiteral("update-version"));
    group->addContent(m_versionRow);

    m_latest = valueLine(&m_latestTitle, &m_latestValue, 0, group);
    m_latest->setContentsMargins(0, 0, 0, 10);
    m_latest->setObjectName(QStringLiteral("update-latest"));
    m_latestValue->setObjectName(QStringLiteral("update-latest-version"));
    group->addContent(m_latest);
    group->addContent(settingsDivider(group));

    m_checks = new SettingsSwitch(QString());
    m_checks->setObjectName(QStringLiteral("update-automatic-checks"));
    m_checksRow = new SettingsRow(QString(), QString(), m_checks, group);
    group->addContent(m_checksRow);
    group->addContent(settingsDivider(group));

    // buildDownloadContent() also creates m_downloads, so it has to run before the connections and
    // the first render() below use that pointer.
    auto* download =
        new SettingsDisclosure(tx("下载与安装").displayString(), buildDownloadContent(), false, group);
    download->setObjectName(QStringLiteral("update-download"));
    group->addContent(download);

    connect(m_action, &QAbstractButton::clicked, &m_updates, &MarluneUpdater::check);
    // toggled fires for any change of state, also one made by code, which is why render() blocks
    // it.
    connect(m_checks, &QAbstractButton::toggled, &m_updates, &MarluneUpdater::setAutomaticChecks);
    connect(m_downloads, &QAbstractButton::toggled, &m_updates, &MarluneUpdater::setAutomaticDownloads);
    connect(&m_updates, &MarluneUpdater::changed, this, &MarluneUpdateSettings::render);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &MarluneUpdateSettings::render);
    // Fills the texts left empty above; later calls come from the signals.
    render();
}

QWidget* MarluneUpdateSettings::buildDownloadContent() {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    m_downloads = new SettingsSwitch(QString());
    m_downloads->setObjectName(QStringLiteral("update-automatic-downloads"));
    m_downloadsRow = new SettingsRow(QString(), QString(), m_downloads, content);
    stack->addWidget(m_downloadsRow);
    m_downloadNote = plainLabel({}, content);
    m_downloadNote->setObjectName(QStringLiteral("update-download-note"));
    m_downloadNote->setFont(marluneFont(kCaption));
    m_downloadNote->setWordWrap(true);
    setSecondary(m_downloadNote);
    stack->addWidget(m_downloadNote);
    m_lastSuccess = valueLine(&m_lastSuccessTitle, &m_lastSuccessValue, kCaption, content);
    m_lastSuccess->setContentsMargins(0, 8, 0, 0);
    m_lastSuccess->setObjectName(QStringLiteral("update-last-success"));
    m_lastSuccessValue->setObjectName(QStringLiteral("update-last-success-time"));
    stack->addWidget(m_lastSuccess);
    return content;
}

void MarluneUpdateSettings::render() {
    // Not translated: the product name and the version.
    m_versionRow->titleLabel()->setText(QStringLiteral("Marlune ") + m_updates.currentVersion());
    m_versionRow->detailLabel()->setText(m_updates.statusText().displayString());
    m_action->setText(m_updates.actionTitle().displayString());
    // While an install is deferred the button must work even if the engine takes no new check:
    // check() then resumes the install instead of starting a check.
    m_action->setEnabled(m_updates.installDeferred() || m_updates.canCheckForUpdates());

    m_latest->setVisible(m_updates.latest().has_value());
    m_latestTitle->setText(tx("最新版本").displayString());
    m_latestValue->setText(m_updates.latest().value_or(QString()));

    // A copy updated by where it was installed from checks and downloads nothing itself: the status line says
    // so, and its switches would change nothing, so they show off rather than a stored "on" that never acts.
    const bool updates = m_updates.updatesThisCopy();
    m_checks->setEnabled(updates);
    m_downloads->setEnabled(updates);

    const QString checks = tx("自动检查更新").displayString();
    m_checksRow->titleLabel()->setText(checks);
    m_checks->setAccessibleName(checks);
    // Without the blocker setChecked() would emit toggled and reach setAutomaticChecks(), which
    // stores the value: on a copy that does not update itself, showing "off" would overwrite a
    // stored "on". The blocker holds until render() returns.
    const QSignalBlocker quietChecks(m_checks);
    m_checks->setChecked(updates && m_updates.automaticChecks());

    const QString downloads = tx("自动下载更新").displayString();
    m_downloadsRow->titleLabel()->setText(downloads);
    m_downloads->setAccessibleName(downloads);
    // Here an unblocked toggle would go through setAutomaticDownloads() and on to the engine, so
    // merely refreshing the page could change the engine's setting.
    const QSignalBlocker quietDownloads(m_downloads);
    m_downloads->setChecked(updates && m_updates.automaticDownloads());
    // How a download is installed says nothing true of a copy that never downloads one.
    m_downloadNote->setVisible(updates);
    m_downloadNote->setText(
        tx("下载完成后，在你退出 Marlune 时安装；也可查看更新后立即重开。进行中的录音和发送会阻止退出安装。")
            .displayString());

    // The time is in seconds since the epoch with a fraction, and Qt wants milliseconds:
    // 1700000000.5 becomes 1700000000500. Multiplying before the cast keeps the half second.
    // Without a time the line is hidden, so its old text may stay.
    const std::optional<double> lastSuccess = m_updates.lastSuccess();
    m_lastSuccess->setVisible(lastSuccess.has_value());
    m_lastSuccessTitle->setText(tx("最近成功检查").displayString());
    if (lastSuccess)
        m_lastSuccessValue->setText(L10n::date(QDateTime::fromMSecsSinceEpoch(qint64(*lastSuccess * 1000)),
                                               L10n::DateStyle::Medium, L10n::DateStyle::Short));
}
