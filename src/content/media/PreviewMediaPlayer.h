#pragma once

#include "content/PreviewPlayer.h"

#include <QPointer>

#include <memory>

class QMediaPlayer;
class QVideoWidget;

// The media module's side of PreviewPlayer: QtMultimedia's QMediaPlayer with the system's audio output,
// drawing into a QVideoWidget. The app never names it: it asks the module's factories (MediaModule).
class PreviewMediaPlayer final : public PreviewPlayer {
public:
    explicit PreviewMediaPlayer(const QUrl& source);
    ~PreviewMediaPlayer() override;

    bool playing() const override;
    qint64 position() const override;
    qint64 duration() const override;
    void play() override;
    void pause() override;
    void seek(qint64 position) override;
    void unload() override;
    QWidget* makeView() override;
    bool drawsInto(const QWidget* view) const override;
    void detachView() override;
    void setListener(Listener* listener) override { m_listener = listener; }

    // The player itself, for whoever checks what it does.
    QMediaPlayer& mediaPlayer() const { return *m_player; }

private:
    void changed();

    std::unique_ptr<QMediaPlayer> m_player;
    QPointer<QVideoWidget> m_view;
    Listener* m_listener = nullptr;
};
