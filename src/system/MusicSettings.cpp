/*
 * Shows the settings page for music: the followed player, a button that reads its track, and the
 * waiting, error and refusal notes. The constructor builds the widgets once through content();
 * after that render() copies the controller's whole state into them whenever it emits changed().
 * Clicks only start a request on the controller, and its effect comes back through that signal.
 */
#include "system/MusicSettings.h"

#include "l10n/Localization.h"
#include "system/MusicController.h"
#include "ui/MarluneTypography.h"
#include "ui/SettingsViews.h"
#include "ui/TextColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* secondaryText() {
    auto* label = new QLabel;
    // A QLabel otherwise detects rich text by itself, and an error text may contain a player's own
    // name, which must appear literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setSecondary(label);
    return label;
}

} // namespace

// A null controller means the shared one; a given one is kept by reference and must outlive the
// page.
MusicSettings::MusicSettings(Defaults& defaults, MusicController* music, QWidget* parent)
    : SettingsPage(defaults, parent), m_music(music ? *music : MusicController::shared()) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* group = new SettingsGroup(tx("实验功能").displayString(), QString(), this);
    // content() has to run before render(), which writes to the labels and buttons created there.
    auto* players = new SettingsDisclosure(tx("音乐播放器").displayString(), content(), false);
    players->setObjectName(QStringLiteral("music-players"));
    group->addContent(players);
    stack->addWidget(group);
    connect(&m_music, &MusicController::changed, this, &MusicSettings::render);
    // The signal reports changes only, so the state at opening is taken over by hand.
    render();
}

QWidget* MusicSettings::content() {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 11);
    stack->setSpacing(6);
    m_player = new QLabel;
    m_player->setTextFormat(Qt::PlainText);
    stack->addWidget(new SettingsRow(tx("播放器").displayString(), QString(), m_player));
    m_read = new QPushButton(tx("读取当前播放").displayString());
    m_read->setObjectName(QStringLiteral("music-read"));
    connect(m_read, &QAbstractButton::clicked, this, [this] { m_music.fetchAndApply(); });
    // The detail, made now and filled by render(): the track read, as the island shows it.
    m_nowPlaying = new SettingsRow(tx("当前播放").displayString(), QStringLiteral(" "), m_read);
    m_nowPlaying->detailLabel()->setObjectName(QStringLiteral("music-track"));
    stack->addWidget(m_nowPlaying);
    m_waiting = secondaryText();
    stack->addWidget(m_waiting);
    m_error = secondaryText();
    m_error->setObjectName(QStringLiteral("music-error"));
    stack->addWidget(m_error);

    // One container for the advice and its button, so that render() shows or hides both with a
    // single call.
    m_denied = new QWidget;
    auto* denied = new QVBoxLayout(m_denied);
    denied->setContentsMargins(0, 0, 0, 0);
    denied->setSpacing(6);
    QLabel* advice = secondaryText();
    advice->setText(tx("请在系统设置的自动化权限中允许控制音乐。").displayString());
    denied->addWidget(advice);
    m_request = new QPushButton(tx("请求音乐权限").displayString());
    connect(m_request, &QAbstractButton::clicked, this, [this] { m_music.requestAutomation(); });
    denied->addWidget(m_request, 0, Qt::AlignLeft);
    stack->addWidget(m_denied);
    return content;
}

void MusicSettings::render() {
    const QString player = m_music.playerName();
    m_player->setText(player);
    // The controller drops a request made while it is busy, so the button is disabled instead of
    // ignoring clicks.
    m_read->setEnabled(!m_music.busy());
    QStringList track;
    // Missing parts leave no separator behind: title and artist give "Song · Artist", a title
    // alone gives "Song", and with neither the label is hidden.
    for (const std::optional<QString>& part : {m_music.trackTitle(), m_music.artist()})
        if (part && !part->isEmpty())
            track << *part;
    m_nowPlaying->detailLabel()->setText(track.join(QStringLiteral(" · ")));
    m_nowPlaying->detailLabel()->setVisible(!track.isEmpty());
    m_waiting->setText(tx("正在等待 {0} 或系统确认…", player).displayString());
    m_waiting->setVisible(m_music.busy());
    m_error->setText(m_music.error().value_or(QString()));
    m_error->setVisible(m_music.error().has_value());
    // Stays visible after a refusal until a request succeeds, since the controller clears the flag
    // only then.
    m_denied->setVisible(m_music.musicAutomationDenied());
    m_request->setEnabled(!m_music.busy());
}
