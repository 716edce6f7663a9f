#include "content/media/PreviewMediaPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QVideoWidget>

PreviewMediaPlayer::PreviewMediaPlayer(const QUrl& source) : m_player(std::make_unique<QMediaPlayer>()) {
    m_player->setAudioOutput(new QAudioOutput(m_player.get()));
    const auto tell = [this] { changed(); };
    QObject::connect(m_player.get(), &QMediaPlayer::playbackStateChanged, m_player.get(), tell);
    QObject::connect(m_player.get(), &QMediaPlayer::positionChanged, m_player.get(), tell);
    QObject::connect(m_player.get(), &QMediaPlayer::durationChanged, m_player.get(), tell);
    m_player->setSource(source);
}

PreviewMediaPlayer::~PreviewMediaPlayer() {
    // The player may still report while it goes.
    m_listener = nullptr;
    detachView();
    m_player.reset();
}

bool PreviewMediaPlayer::playing() const {
    return m_player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 PreviewMediaPlayer::position() const {
    return m_player->position();
}

qint64 PreviewMediaPlayer::duration() const {
    return m_player->duration();
}

void PreviewMediaPlayer::play() {
    m_player->play();
}

void PreviewMediaPlayer::pause() {
    m_player->pause();
}

void PreviewMediaPlayer::seek(qint64 position) {
    m_player->setPosition(position);
}

void PreviewMediaPlayer::unload() {
    m_player->pause();
    m_player->setSource(QUrl());
}

QWidget* PreviewMediaPlayer::makeView() {
    m_view = new QVideoWidget;
    m_player->setVideoOutput(m_view.data());
    return m_view;
}

bool PreviewMediaPlayer::drawsInto(const QWidget* view) const {
    return view && m_player->videoOutput() == view;
}

void PreviewMediaPlayer::detachView() {
    if (m_player->videoOutput())
        m_player->setVideoOutput(nullptr);
    m_view.clear();
}

void PreviewMediaPlayer::changed() {
    if (m_listener)
        m_listener->playerChanged();
}
