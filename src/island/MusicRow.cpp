/*
 * Builds the player's row once and from then on refreshes it in place. Changes of the music
 * controller and of the island's context both end in render(), which reads title, artist, playing
 * state and the shown page afresh, so the row keeps no copy that could go stale. Clicks run the
 * other way, to the controller, and touch nothing here: a new symbol or title appears when a
 * changed signal calls render() again.
 */
#include "island/MusicRow.h"

#include "island/IslandPages.h"
#include "island/IslandViewContext.h"
#include "island/IslandWidgets.h"
#include "l10n/Localization.h"
#include "system/MusicController.h"
#include "ui/MarluneTypography.h"
#include "ui/SettingsViews.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

MusicRow::MusicRow(IslandViewContext& context, MusicController& music, QWidget* parent)
    : QWidget(parent), m_context(context), m_music(music) {
    setObjectName(QStringLiteral("music-row"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    // The divider belongs to this widget, so it disappears together with the row when render()
    // hides it.
    stack->addWidget(settingsDivider(this));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* note = new SymbolView(QStringLiteral("music-note"), 14, this);
    note->setPrimary(true);
    row->addWidget(note);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_title = new ElidedLabel(this);
    m_title->setObjectName(QStringLiteral("music-title"));
    m_artist = new ElidedLabel(this);
    m_artist->setObjectName(QStringLiteral("music-artist"));
    texts->addWidget(m_title);
    texts->addWidget(m_artist);
    row->addLayout(texts, 1);
    m_previous = transportButton(QStringLiteral("backward-end-fill"), tx("上一首").displayString());
    m_play = transportButton(QStringLiteral("play-fill"), tx("播放或暂停").displayString());
    // transportButton() returns just the button, so the symbol is fetched back from its content
    // for render() to swap. The cast yields null for any other content, hence the test there.
    m_playSymbol = qobject_cast<SymbolView*>(m_play->content());
    m_next = transportButton(QStringLiteral("forward-end-fill"), tx("下一首").displayString());
    for (AccessibleButton* button : {m_previous, m_play, m_next})
        row->addWidget(button);
    stack->addLayout(row);
    // Each click asks the controller, which does nothing while no player runs.
    connect(m_previous, &QAbstractButton::clicked, this, [this] { m_music.previousTrack(); });
    connect(m_play, &QAbstractButton::clicked, this, [this] { m_music.playPause(); });
    connect(m_next, &QAbstractButton::clicked, this, [this] { m_music.nextTrack(); });
    connect(&m_music, &MusicController::changed, this, &MusicRow::render);
    connect(&m_context, &IslandViewContext::changed, this, &MusicRow::render);
    render();
}

AccessibleButton* MusicRow::transportButton(const QString& symbol, const QString& name) {
    auto* button = new AccessibleButton({false, 32}, this);
    auto* view = new SymbolView(symbol, 13);
    view->setPrimary(true);
    button->setContent(view);
    button->setAccessibleName(name);
    button->setToolTip(name);
    return button;
}

QString MusicRow::playSymbol() const {
    return m_music.musicPlaying() ? QStringLiteral("pause-fill") : QStringLiteral("play-fill");
}

void MusicRow::render() {
    const MarluneTypography type{m_context.largeFont()};
    m_title->setFont(type.font(14, 15));
    // A missing title or artist becomes an empty text, which clears the words of the track before.
    m_title->setFullText(m_music.trackTitle().value_or(QString()));
    m_artist->setFont(type.font(11, 12));
    m_artist->setFullText(m_music.artist().value_or(QString()));
    setSecondary(m_artist);
    if (m_playSymbol)
        m_playSymbol->setSymbol(playSymbol());
    // Disabling the row disables its three buttons with it, so no second request can be clicked
    // while one runs.
    setEnabled(!m_music.busy());
    setVisible(m_music.trackTitle().has_value() && IslandPages::showsMusic(m_context.panel()));
}
