/*
 * Breaks plain text into wrapped lines for a given width and paints them, cutting the last one
 * allowed with an ellipsis. lines() does all the wrapping; heightForWidth(), sizeHint(),
 * paintEvent() and shownLines() each run it afresh, with nothing cached, so the reserved height
 * and the drawn lines come from the same breaks. A new text, limit or font must therefore call
 * updateGeometry(), so that the layout asks for the height again.
 */
#include "ui/ClampedText.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

// At least 1: with 0, the test against m_maxLines - 1 in lines() would never match and nothing
// would be cut.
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
    // QTextLayout does not break at a line feed, so each paragraph gets a layout of its own.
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
            // With m_maxLines 2, "a\nb\nc" gives "a", then "b c": the last line joins the
            // paragraphs left with spaces, and elidedText() cuts only what is too wide.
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
    // Empty text or a width of 0 yields no lines but still takes the height of one.
    const int count = std::max(int(lines(width).size()), 1);
    return qCeil(QFontMetricsF(font()).lineSpacing() * count);
}

QSize ClampedText::sizeHint() const {
    const QFontMetricsF metrics(font());
    int widest = 0;
    for (const QString& paragraph : m_text.split(QLatin1Char('\n')))
        widest = std::max(widest, qCeil(metrics.horizontalAdvance(paragraph)));
    // The spare pixel keeps the widest paragraph from wrapping at its own hint.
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
        // drawText() takes the baseline, not the top: with ascent 12 and spacing 15 the baselines
        // lie at 12, 27 and 42.
        painter.drawText(QPointF(0, y + metrics.ascent()), line);
        y += metrics.lineSpacing();
    }
}

void ClampedText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}
