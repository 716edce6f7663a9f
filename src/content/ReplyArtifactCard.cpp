/*
 * Paints one artifact as a clickable tile and computes the tile's height from the same fonts and
 * paddings. Each show starts a fresh load of the file's thumbnail and size, and hiding cancels it.
 * A thumbnail makes the tile taller, so whatever adds or drops one must renew the geometry and not
 * just repaint. heightForWidth() and paintEvent() lay out the same rows independently, so a change
 * to one has to be made in the other.
 */
#include "content/ReplyArtifactCard.h"

#include "l10n/Localization.h"
#include "ui/MarluneTypography.h"
#include "ui/RoundedTint.h"
#include "ui/Surfaces.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QtMath>

namespace {

// Used by both the height calculation and the painting; the thumbnail row adds 90 + 9 = 99 pixels.
constexpr qreal kPadding = 12;
constexpr qreal kSpacing = 9;
constexpr qreal kThumbnailHeight = 90;
constexpr qreal kIconSide = 14;

QColor primary(const QWidget* widget, qreal opacity) {
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(float(opacity));
    return color;
}

QFont titleFont() {
    return marluneFont(12, QFont::Medium);
}

QFont lineFont() {
    return marluneFont(11);
}

} // namespace

ReplyArtifactCard::ReplyArtifactCard(ReplyArtifact artifact, bool selected, std::function<void()> open,
                                     QWidget* parent)
    : TintedButton(TintedButtonStyle{false, 32}, parent), m_artifact(std::move(artifact)),
      m_selected(selected) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(
        L10n::text(tx("预览{0}：{1}，{2}", m_artifact.label(), m_artifact.title(), m_artifact.detail())));
    QString help = m_artifact.title();
    if (m_artifact.change)
        help = m_artifact.change->path; // as Codex reported it, not the resolved URL
    else if (m_artifact.resource)
        help = m_artifact.resource->id();
    // Qt shows a tooltip that looks like markup as rich text: the path goes in escaped.
    setToolTip(Qt::convertFromPlainText(help, Qt::WhiteSpaceNormal));
    // The arrival of a thumbnail changes heightForWidth(), so the layout has to ask again; a
    // repaint alone would squeeze the new row into the old height.
    connect(&m_facts, &ReplyFileFacts::loaded, this, [this] {
        updateGeometry();
        update();
        emit loaded();
    });
    // The card is the connection's context, so the callback goes away with it. An empty function
    // is accepted and leaves the click without effect.
    connect(this, &QAbstractButton::clicked, this, [open = std::move(open)] {
        if (open)
            open();
    });
}

ReplyArtifactCard::~ReplyArtifactCard() = default;

void ReplyArtifactCard::setSelected(bool selected) {
    if (selected == m_selected)
        return;
    m_selected = selected;
    // Selection changes only the highlight, never the size, so a repaint is enough.
    update();
}

// Kinds without a case of their own, such as Text and File, end up blue. A changed file reports
// Code as its kind and is therefore mint whatever its type.
SystemColor ReplyArtifactCard::kindColor(ReplyResource::Kind kind) {
    using Kind = ReplyResource::Kind;
    switch (kind) {
    case Kind::Image:
        return SystemColor::Purple;
    case Kind::Video:
    case Kind::Audio:
    case Kind::Presentation:
        return SystemColor::Orange;
    case Kind::Web:
        return SystemColor::Cyan;
    case Kind::Code:
        return SystemColor::Mint;
    case Kind::Spreadsheet:
        return SystemColor::Green;
    case Kind::Model:
        return SystemColor::Indigo;
    default:
        return SystemColor::Blue;
    }
}

// An image whose name starts with "exec-" is shown under a general title. The accessible name is
// still built from the artifact's own title.
QString ReplyArtifactCard::titleText() const {
    const QString title = m_artifact.title();
    if (m_artifact.kind() == ReplyResource::Kind::Image && title.startsWith(QLatin1String("exec-")))
        return L10n::text(tx("图片"));
    return title;
}

// Tests that both counts are present, not that they are above zero: a file with 0 removed lines
// still shows its counts.
bool ReplyArtifactCard::showsCounts() const {
    return m_artifact.change && m_artifact.change->added && m_artifact.change->removed;
}

// The number of entries tells paintEvent() how to draw them: three are coloured counts, two are
// kind and size at opposite edges, one is a plain detail. The size entry stays, as an empty
// string, until the size is known.
QStringList ReplyArtifactCard::lastLine() const {
    if (showsCounts()) {
        return {QStringLiteral("+%1").arg(*m_artifact.change->added),
                QStringLiteral("\u2212%1").arg(*m_artifact.change->removed), L10n::text(tx("行 · 累计"))};
    }
    if (!m_artifact.change && !m_artifact.block)
        return {m_artifact.label(), sizeText()};
    return {m_artifact.detail()};
}

// Measures the wrapped title but caps it at two lines: with a line spacing of 15, a three-line
// title gives 30, not 45. The height of 1000 is only room to wrap in, and the width is kept at 1
// or more for very narrow tiles.
qreal ReplyArtifactCard::titleHeight(qreal width) const {
    const QFontMetricsF metrics(titleFont());
    const QRectF bounds =
        metrics.boundingRect(QRectF(0, 0, qMax<qreal>(1, width), 1000), Qt::TextWordWrap, titleText());
    return qMin(bounds.height(), 2 * metrics.lineSpacing());
}

int ReplyArtifactCard::heightForWidth(int width) const {
    const qreal inner = width - 2 * kPadding;
    // Without a thumbnail the symbol and its gap of 7 share the title's row. A tile 220 wide has
    // 196 inside, which leaves 196 - 14 - 7 = 175 for the title.
    const qreal textWidth = m_facts.thumbnail() ? inner : inner - kIconSide - 7;
    qreal h = 2 * kPadding + qMax(kIconSide, titleHeight(textWidth)) + kSpacing +
              QFontMetricsF(lineFont()).height();
    if (m_facts.thumbnail())
        h += kThumbnailHeight + kSpacing;
    return qCeil(h);
}

QSize ReplyArtifactCard::sizeHint() const {
    return QSize(220, heightForWidth(220));
}

QSize ReplyArtifactCard::minimumSizeHint() const {
    return QSize(120, heightForWidth(120));
}

void ReplyArtifactCard::showEvent(QShowEvent* event) {
    TintedButton::showEvent(event);
    startLoad();
}

void ReplyArtifactCard::hideEvent(QHideEvent* event) {
    TintedButton::hideEvent(event);
    m_facts.cancel(); // the tile keeps its thumbnail until its next load
}

// Colours are read from the palette while painting, so a palette change needs only a repaint.
bool ReplyArtifactCard::event(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        update();
    return TintedButton::event(event);
}

void ReplyArtifactCard::startLoad() {
    // Read before clear(), which drops the thumbnail; the tile shrinks only if there was one.
    const bool hadThumbnail = m_facts.thumbnail().has_value();
    m_facts.clear();
    if (hadThumbnail)
        updateGeometry();
    update();
    const std::optional<ReplyResource>& resource = m_artifact.resource;
    // Web targets, blocks and changed files load nothing: a changed file's last line shows its
    // counts or its detail, never a size. Only images ask for thumbnail pixels.
    if (resource && resource->isLocal() && !m_artifact.change)
        m_facts.load(resource->url, resource->kind == ReplyResource::Kind::Image ? kThumbnailPixels : 0,
                     kSizeLimit);
}

QString ReplyArtifactCard::sizeText() const {
    return m_facts.size() ? L10n::bytes(*m_facts.size()) : QString();
}

void ReplyArtifactCard::paintEvent(QPaintEvent* event) {
    const ColorScheme scheme = colorSchemeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(shape, MarluneReadingSurface::fill(scheme, false));
    // A widget can have only one active painter, so this one ends before the base class paints.
    // begin() resets the painter's state, which is why the render hints are set again afterwards.
    painter.end();
    TintedButton::paintEvent(event);
    painter.begin(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const qreal inner = width() - 2 * kPadding;
    qreal y = kPadding;
    const std::optional<QImage>& thumbnail = m_facts.thumbnail();
    if (thumbnail) {
        const QRectF box(kPadding, y, inner, kThumbnailHeight);
        fillRoundedTint(painter, box, 6, palette().color(QPalette::WindowText), 0.04);
        // Fits the whole image into the box without distortion. On a tile 220 wide the box is 196
        // by 90, so a 480 by 240 image becomes 180 by 90, with 8 pixels free on each side.
        QRectF target(QPointF(), QSizeF(thumbnail->size()).scaled(box.size(), Qt::KeepAspectRatio));
        target.moveCenter(box.center());
        painter.drawImage(target, *thumbnail);
        y += kThumbnailHeight + kSpacing;
    }
    qreal x = kPadding;
    const qreal textWidth = thumbnail ? inner : inner - kIconSide - 7;
    const qreal rowHeight = qMax(kIconSide, titleHeight(textWidth));
    if (!thumbnail) {
        const QColor color = systemColor(kindColor(m_artifact.kind()), scheme);
        const QString symbol = m_artifact.symbol().replace(u'.', u'-');
        // Centred on the title's row: when a two-line title makes it 30 high, the symbol starts
        // (30 - 14) / 2 = 8 below its top.
        painter.drawPixmap(QPointF(x, y + (rowHeight - kIconSide) / 2),
                           symbolPixmap(symbol, kIconSide, color, devicePixelRatioF()));
        x += kIconSide + 7;
    }
    painter.setFont(titleFont());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(x, y, textWidth, rowHeight), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter,
                     titleText());
    y += rowHeight + kSpacing;

    painter.setFont(lineFont());
    const QFontMetricsF metrics(lineFont());
    const QColor secondary = secondaryColor(this);
    const QStringList line = lastLine();
    // drawText() with a point takes the baseline, not the top of the line, hence the ascent.
    const qreal baseline = y + metrics.ascent();
    if (showsCounts()) {
        qreal cx = kPadding;
        // One colour for each of the three texts lastLine() returns when showsCounts() is true. A
        // further text there needs a further colour here, or the loop reads past the array.
        const QColor colors[] = {systemColor(SystemColor::Green, scheme),
                                 systemColor(SystemColor::Red, scheme), secondary};
        for (qsizetype i = 0; i < line.size(); ++i) {
            painter.setPen(colors[i]);
            painter.drawText(QPointF(cx, baseline), line.at(i));
            cx += metrics.horizontalAdvance(line.at(i)) + 6;
        }
    } else if (line.size() == 2) {
        painter.setPen(secondary);
        // The size is measured first and keeps its full width; the kind is elided to what remains.
        // With 196 inside and a size 40 wide, the kind gets 196 - 40 - 4 = 152.
        const qreal sizeWidth = metrics.horizontalAdvance(line.at(1));
        painter.drawText(
            QPointF(kPadding, baseline),
            metrics.elidedText(line.at(0), Qt::ElideRight, qMax<qreal>(0, inner - sizeWidth - 4)));
        painter.drawText(QPointF(width() - kPadding - sizeWidth, baseline), line.at(1));
    } else {
        painter.setPen(secondary);
        painter.drawText(QPointF(kPadding, baseline),
                         metrics.elidedText(line.value(0), Qt::ElideRight, inner));
    }
    // Painted last, so the highlight tints the thumbnail and the texts as well as the surface.
    if (m_selected)
        painter.fillPath(shape, primary(this, highlightOpacity()));
}
