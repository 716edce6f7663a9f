/*
 * Shows a shared player with its controls and keeps the two in step. Clicks and slider moves go to
 * the player as calls; the player answers through playerChanged(), which redraws the button and
 * the time from the player's own state. The widgets therefore follow the player and never run
 * ahead of it.
 */
#include "content/PreviewVideo.h"

#include "l10n/Localization.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Minutes are padded only behind hours: 65000 ms gives 1:05, 3725000 ms gives 1:02:05, and a
// negative time counts as 0:00.
QString clock(qint64 ms) {
    const qint64 seconds = qMax<qint64>(ms, 0) / 1000;
    const qint64 hours = seconds / 3600;
    const QString rest = QStringLiteral("%1:%2")
                             .arg(seconds / 60 % 60, hours ? 2 : 1, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours ? QString::number(hours) + QLatin1Char(':') + rest : rest;
}

} // namespace

PreviewVideo::PreviewVideo(std::shared_ptr<PreviewPlayer> player, QWidget* parent)
    : QWidget(parent), m_player(std::move(player)), m_video(m_player ? m_player->makeView() : new QWidget),
      m_play(new QToolButton), m_position(new QSlider(Qt::Horizontal)), m_time(new QLabel) {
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
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &PreviewVideo::renderState);
    renderState();
    // Without a player nothing below is connected, which is why those handlers and
    // renderPosition() can use m_player unchecked.
    if (!m_player)
        return;
    connect(m_play, &QToolButton::clicked, this, [this] {
        if (m_player->playing())
            m_player->pause();
        else
            m_player->play();
    });
    // Dragging seeks once, where it is let go.
    connect(m_position, &QSlider::sliderReleased, this, [this] { m_player->seek(m_position->value()); });
    // Groove clicks and keys arrive here before the slider's value is updated, so the new place is
    // read from sliderPosition(); value() would still be the old one. SliderMove is left to the
    // release handler above.
    connect(m_position, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove)
            m_player->seek(m_position->sliderPosition());
    });
    m_player->setListener(this);
    // The player is shared and may already be playing or part way through, so its state is taken
    // over at once.
    playerChanged();
}

PreviewVideo::~PreviewVideo() {
    if (!m_player)
        return;
    // The listener goes first, so that pausing cannot call back into a host being destroyed.
    m_player->setListener(nullptr);
    m_player->pause();
    // The player may have been given another view since; detaching then would take the picture
    // from that one.
    if (m_player->drawsInto(m_video))
        m_player->detachView();
}

QString PreviewVideo::timeText() const {
    return m_time->text();
}

void PreviewVideo::playerChanged() {
    // Positions come many times a second: the symbol is drawn again only when playing turns.
    if (m_player->playing() != m_playing)
        renderState();
    renderPosition();
}

void PreviewVideo::renderState() {
    // Also reached without a player, from the constructor and on a language change, hence the null
    // check.
    m_playing = m_player && m_player->playing();
    const QString name = m_playing ? QStringLiteral("pause-fill") : QStringLiteral("play-fill");
    m_play->setIcon(
        QIcon(symbolPixmap(name, 16, palette().color(QPalette::WindowText), devicePixelRatioF())));
    const QString label = L10n::text(m_playing ? tx("暂停") : tx("播放"));
    m_play->setToolTip(label);
    m_play->setAccessibleName(label);
}

void PreviewVideo::renderPosition() {
    const qint64 duration = m_player->duration();
    const qint64 position = m_player->position();
    // The slider counts in int, so milliseconds are capped at INT_MAX, a little under 25 days; the
    // text beside it keeps the full value.
    m_position->setRange(0, int(qMin<qint64>(duration, INT_MAX)));
    // A handle the user holds stays where it is while playback goes on; the time text still moves.
    if (!m_position->isSliderDown())
        m_position->setValue(int(qMin<qint64>(position, INT_MAX)));
    m_time->setText(clock(position) + QStringLiteral(" / ") + clock(duration));
}
