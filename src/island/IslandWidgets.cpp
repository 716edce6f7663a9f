#include "island/IslandWidgets.h"

#include "l10n/Localization.h"
#include "ui/Symbols.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

QLabel* plainLabel(QWidget* parent, const QString& text) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidedLabel::setFullText(const QString& text) {
    m_full = text;
    elide();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

QSize ElidedLabel::sizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(m_full) + 2, QLabel::sizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(width(), 0)));
}

FittedLabel::FittedLabel(const QFont& font, QWidget* parent) : QLabel(parent), m_base(font) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setFont(font);
}

void FittedLabel::setFullText(const QString& text) {
    setText(text);
    fit();
    updateGeometry();
}

QSize FittedLabel::minimumSizeHint() const {
    return QSize(0, QFontMetrics(m_base).height());
}

QSize FittedLabel::sizeHint() const {
    return QSize(QFontMetrics(m_base).horizontalAdvance(text()) + 1, QFontMetrics(m_base).height());
}

void FittedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void FittedLabel::fit() {
    QFont font = m_base;
    const int room = contentsRect().width();
    while (font.pixelSize() > kSmallestPixelSize && QFontMetrics(font).horizontalAdvance(text()) > room)
        font.setPixelSize(font.pixelSize() - 1);
    if (font != this->font())
        setFont(font);
}

void clearLayout(QBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        if (QLayout* child = item->layout())
            clearLayout(qobject_cast<QBoxLayout*>(child));
        delete item;
    }
}

ClampedText::ClampedText(int maxLines, QWidget* parent) : QWidget(parent), m_maxLines(std::max(maxLines, 1)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedText::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void ClampedText::setMaxLines(int lines) {
    m_maxLines = std::max(lines, 1);
    updateGeometry();
    update();
}

QStringList ClampedText::lines(int width) const {
    QStringList result;
    if (m_text.isEmpty() || width <= 0)
        return result;
    const QFontMetricsF metrics(font());
    const QStringList paragraphs = m_text.split(QLatin1Char('\n'));
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString& paragraph = paragraphs[p];
        QTextLayout layout(paragraph, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (int(result.size()) == m_maxLines - 1) {
                // The last line allowed takes the rest of the text, cut to fit.
                QString rest = paragraph.mid(line.textStart());
                for (qsizetype q = p + 1; q < paragraphs.size(); ++q)
                    rest += QLatin1Char(' ') + paragraphs[q];
                result.append(metrics.elidedText(rest, Qt::ElideRight, width));
                layout.endLayout();
                return result;
            }
            result.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
        if (paragraph.isEmpty())
            result.append(QString());
    }
    return result;
}

int ClampedText::heightForWidth(int width) const {
    const int count = std::max(int(lines(width).size()), 1);
    return qCeil(QFontMetricsF(font()).lineSpacing() * count);
}

QSize ClampedText::sizeHint() const {
    const QFontMetricsF metrics(font());
    int widest = 0;
    for (const QString& paragraph : m_text.split(QLatin1Char('\n')))
        widest = std::max(widest, qCeil(metrics.horizontalAdvance(paragraph)));
    widest = std::max(widest + 1, 1);
    return {widest, heightForWidth(widest)};
}

QSize ClampedText::minimumSizeHint() const {
    return {0, qCeil(QFontMetricsF(font()).lineSpacing())};
}

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    qreal y = 0;
    for (const QString& line : lines(width())) {
        painter.drawText(QPointF(0, y + metrics.ascent()), line);
        y += metrics.lineSpacing();
    }
}

void ClampedText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

DotView::DotView(const QColor& color, int side, QWidget* parent) : QWidget(parent), m_color(color) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(side, side);
}

void DotView::setColor(const QColor& color) {
    m_color = color;
    update();
}

void DotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()));
}

IslandProgress::IslandProgress(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("busy-indicator"));
    setFixedSize(16, 16);
    setAccessibleName(tx("正在读取").displayString());
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

void IslandProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(secondaryColor(this), 2, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.drawArc(ring, -m_step * 30 * 16, 270 * 16);
}

void IslandProgress::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer->start();
}

void IslandProgress::hideEvent(QHideEvent* event) {
    m_timer->stop();
    QWidget::hideEvent(event);
}
