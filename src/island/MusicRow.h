#pragma once

#include <QWidget>

class ElidedLabel;
class AccessibleButton;
class IslandViewContext;
class MusicController;
class SymbolView;

// The expanded panel's small player, under a divider: the followed player's track and artist, and previous,
// play or pause, next. Shown only while a track title is known and the panel shows no quota page, quick
// settings, composer or task page; disabled while a music request runs. The buttons wait for nothing: the
// controller publishes what the player reports.
class MusicRow : public QWidget {
    Q_OBJECT
public:
    MusicRow(IslandViewContext& context, MusicController& music, QWidget* parent = nullptr);

    ElidedLabel* title() const { return m_title; }
    ElidedLabel* artist() const { return m_artist; }
    AccessibleButton* playButton() const { return m_play; }
    // "pause-fill" while playing, else "play-fill".
    QString playSymbol() const;

    void render();

private:
    AccessibleButton* transportButton(const QString& symbol, const QString& name);

    IslandViewContext& m_context;
    MusicController& m_music;
    ElidedLabel* m_title;
    ElidedLabel* m_artist;
    AccessibleButton* m_previous;
    AccessibleButton* m_play;
    SymbolView* m_playSymbol = nullptr;
    AccessibleButton* m_next;
};
