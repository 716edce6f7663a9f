/*
 * Paints one clickable row for a resource: a picture box at the left, the title above the
 * subtitle, an arrow at the right. Showing the card starts a load through m_facts for a local
 * target; its loaded signal repaints the card and is passed on, and hiding the card clears
 * m_facts. Painting uses whatever m_facts holds at that moment, so the card works before a load
 * ends, with the kind's symbol for a picture and no size in the subtitle.
 */
#include "content/ReplyResourceCard.h"

#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneTypography.h"
#include "ui/RoundedTint.h"
#include "ui/Symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr qreal kPadding = 9;
// In a card 60 high the box leaves (60 - 42) / 2 = 9 above and below, the same as kPadding at its
// left.
constexpr QSizeF kBox(52, 42);

QColor primary(const QWidget* widget, qreal opacity) {
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(float(opacity));
    return color;
}

// Skipping empty sections lets a folder's trailing slash pass: "/a/b/" gives "b". The root "/" has
// no section left and is shown as the path itself. A URL that is neither local nor has a host gets
// a generic localised word.
QString nameOf(const QUrl& url) {
    if (url.isLocalFile()) {
        const QString path = url.path(QUrl::FullyDecoded);
        const QString name = path.section(u'/', -1, -1, QString::SectionSkipEmpty);
        return name.isEmpty() ? path : name;
    }
    if (!url.host().isEmpty())
        return url.host();
    return L10n::text(tx("链接"));
}

} // namespace

// The settings store is kept by reference, so it must outlive the card.
ReplyResourceCard::ReplyResourceCard(ReplyResource resource, std::function<void()> open, Defaults* defaults,
                                     QWidget* parent)
    : TintedButton(TintedButtonStyle{false, 32}, parent), m_resource(std::move(resource)),
      m_defaults(defaults ? *defaults : Defaults::standard()) {
    m_large = Setting::largeIslandFont.value(m_defaults);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(
        L10n::text(tx("预览{0}：{1}", ReplyResource::kindTitle(m_resource.kind), m_resource.title)));
    connect(this, &QAbstractButton::clicked, this, [open = std::move(open)] {
        if (open)
            open();
    });
    connect(&m_facts, &ReplyFileFacts::loaded, this, [this] {
        update();
        emit loaded();
    });
    // The signal reports other keys too, hence the filter. A repaint is enough for a new text
    // size, since the card's height does not depend on it.
    connect(&m_defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key != Setting::largeIslandFont.key())
            return;
        m_large = Setting::largeIslandFont.value(m_defaults);
        update();
    });
}

ReplyResourceCard::~ReplyResourceCard() = default;

QString ReplyResourceCard::subtitle() const {
    return ReplyResource::kindTitle(m_resource.kind) + QStringLiteral(" · ") + nameOf(m_resource.url) +
           sizeText();
}

QSize ReplyResourceCard::sizeHint() const {
    return QSize(320, kHeight);
}

QSize ReplyResourceCard::minimumSizeHint() const {
    return QSize(120, kHeight);
}

void ReplyResourceCard::showEvent(QShowEvent* event) {
    TintedButton::showEvent(event);
    startLoad();
}

void ReplyResourceCard::hideEvent(QHideEvent* event) {
    TintedButton::hideEvent(event);
    m_facts.clear(); // a load under way writes nothing now
}

// The text colours are read from the palette at each paint, so a palette change needs only a
// repaint.
void ReplyResourceCard::changeEvent(QEvent* event) {
    TintedButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        update();
}

// Clearing first drops the facts of an earlier showing. A web target stops there and keeps its
// symbol, without a size.
void ReplyResourceCard::startLoad() {
    m_facts.clear();
    update();
    if (!m_resource.url.isLocalFile())
        return;
    m_facts.load(m_resource.url, m_resource.kind == ReplyResource::Kind::Image ? kThumbnailPixels : 0,
                 kSizeLimit);
}

// The separator belongs to this text, so subtitle() can append it as it is and shows no dangling
// dot while the size is unknown.
QString ReplyResourceCard::sizeText() const {
    return m_facts.size() ? QStringLiteral(" · ") + L10n::bytes(*m_facts.size()) : QString();
}

void ReplyResourceCard::paintEvent(QPaintEvent* event) {
    TintedButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Half a pixel inwards puts the outline, 1 wide, on whole pixels and keeps it from being cut
    // at the widget's edge.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, 9, 9);
    painter.fillPath(shape, primary(this, 0.045));
    painter.setPen(QPen(primary(this, 0.09), 1));
    painter.drawPath(shape);

    const QRectF box(QPointF(kPadding, (height() - kBox.height()) / 2), kBox);
    fillRoundedTint(painter, box, 5, palette().color(QPalette::WindowText), 0.04);
    const QColor secondary = secondaryColor(this);
    const std::optional<QImage>& thumbnail = m_facts.thumbnail();
    if (thumbnail && !thumbnail->isNull()) {
        // The whole image stays visible, centred in the box: 120 × 60 becomes 52 × 26. One smaller
        // than the box is enlarged.
        const QSizeF fitted = QSizeF(thumbnail->size()).scaled(box.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), fitted);
        target.moveCenter(box.center());
        painter.drawImage(target, *thumbnail);
    } else {
        const qreal side = 21;
        QRectF target(0, 0, side, side);
        target.moveCenter(box.center());
        // symbolPixmap() is given hyphenated names, as for the arrow below, so the dots of the
        // kind's symbol are replaced.
        painter.drawPixmap(target.topLeft(), symbolPixmap(m_resource.symbol().replace(u'.', u'-'), side,
                                                          secondary, devicePixelRatioF()));
    }

    const MarluneTypography typography{m_large};
    const qreal arrow = typography.size(11, 12);
    const QRectF arrowRect(width() - kPadding - arrow, (height() - arrow) / 2, arrow, arrow);
    painter.drawPixmap(arrowRect.topLeft(),
                       symbolPixmap(QStringLiteral("arrow-up-right"), arrow, secondary, devicePixelRatioF()));

    const qreal left = box.right() + 10;
    // At a width of 320 with an arrow of 12, the text runs from 71 to 289, which is 218. The lower
    // bound of 0 keeps a very narrow card from passing a negative width to the eliding.
    const qreal textWidth = qMax<qreal>(0, arrowRect.left() - 10 - left);
    const QFont titleFont = typography.font(14, 15, QFont::Medium);
    const QFont subtitleFont = typography.font(11, 12);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF subtitleMetrics(subtitleFont);
    // Both lines and the gap of 4 are centred as one block. drawText() at a point takes the
    // baseline, hence the ascent added to each line's top.
    const qreal total = titleMetrics.height() + 4 + subtitleMetrics.height();
    qreal y = (height() - total) / 2;
    painter.setFont(titleFont);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QPointF(left, y + titleMetrics.ascent()),
                     titleMetrics.elidedText(m_resource.title, Qt::ElideRight, textWidth));
    y += titleMetrics.height() + 4;
    painter.setFont(subtitleFont);
    painter.setPen(secondary);
    painter.drawText(QPointF(left, y + subtitleMetrics.ascent()),
                     subtitleMetrics.elidedText(subtitle(), Qt::ElideRight, textWidth));
}
