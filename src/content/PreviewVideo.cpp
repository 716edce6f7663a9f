#include "content/PreviewVideo.h"

#include "l10n/Localization.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace {

QString clock(qint64 ms) {
    const qint64 seconds = qMax<qint64>(ms, 0) / 1000;
    const qint64 hours = seconds / 3600;
    const QString rest = QStringLiteral("%1:%2")
                             .arg(seconds / 60 % 60, hours ? 2 : 1, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours ? QString::number(hours) + QLatin1Char(':') + rest : rest;
}

} // namespace

PreviewVideo::PreviewVideo(QMediaPlayer* player, QWidget* parent)
    : QWidget(parent), m_player(player), m_video(new QVideoWidget), m_play(new QToolButton),
      m_position(new QSlider(Qt::Horizontal)), m_time(new QLabel) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(m_video, 1);
    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(8, 0, 8, 6);
    controls->addWidget(m_play);
    controls->addWidget(m_position, 1);
    controls->addWidget(m_time);
    column->addLayout(controls);
    m_play->setAutoRaise(true);
    m_play->setIconSize({16, 16});
    m_time->setTextFormat(Qt::PlainText);
    m_time->setFont([] {
        QFont font;
        font.setStyleHint(QFont::Monospace);
        font.setFamily(QStringLiteral("monospace"));
        return font;
    }());
    m_position->setRange(0, 0);
    if (!m_player)
        return;
    m_player->setVideoOutput(m_video);
    connect(m_play, &QToolButton::clicked, this, [this] {
        if (m_player && m_player->playbackState() == QMediaPlayer::PlayingState)
            m_player->pause();
        else if (m_player)
            m_player->play();
    });
    // Dragging seeks once, where it is let go.
    connect(m_position, &QSlider::sliderReleased, this, [this] {
        if (m_player)
            m_player->setPosition(m_position->value());
    });
    connect(m_position, &QSlider::actionTriggered, this, [this](int action) {
        if (m_player && action != QAbstractSlider::SliderMove)
            m_player->setPosition(m_position->sliderPosition());
    });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &PreviewVideo::renderState);
    connect(m_player, &QMediaPlayer::positionChanged, this, &PreviewVideo::renderPosition);
    connect(m_player, &QMediaPlayer::durationChanged, this, &PreviewVideo::renderPosition);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &PreviewVideo::renderState);
    renderState();
    renderPosition();
}

PreviewVideo::~PreviewVideo() {
    if (!m_player)
        return;
    m_player->disconnect(this);
    m_player->pause();
    if (m_player->videoOutput() == m_video)
        m_player->setVideoOutput(nullptr);
}

QString PreviewVideo::timeText() const {
    return m_time->text();
}

void PreviewVideo::renderState() {
    const bool playing = m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
    const QString name = playing ? QStringLiteral("pause-fill") : QStringLiteral("play-fill");
    m_play->setIcon(
        QIcon(symbolPixmap(name, 16, palette().color(QPalette::WindowText), devicePixelRatioF())));
    const QString label = L10n::text(playing ? tx("暂停") : tx("播放"));
    m_play->setToolTip(label);
    m_play->setAccessibleName(label);
}

void PreviewVideo::renderPosition() {
    if (!m_player)
        return;
    const qint64 duration = m_player->duration();
    const qint64 position = m_player->position();
    m_position->setRange(0, int(qMin<qint64>(duration, INT_MAX)));
    if (!m_position->isSliderDown())
        m_position->setValue(int(qMin<qint64>(position, INT_MAX)));
    m_time->setText(clock(position) + QStringLiteral(" / ") + clock(duration));
}
