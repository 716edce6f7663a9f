#include "content/ReplyTextLayout.h"

#include <QPainter>
#include <QTextLayout>

namespace {

constexpr qreal kUnbounded = 1'000'000;

} // namespace

ReplyTextLayout::ReplyTextLayout(const ReplyText& text, const ReplyTextFormat& format, bool wrap)
    : m_layout(std::make_unique<QTextLayout>()), m_format(format), m_wrap(wrap) {
    QString characters;
    QList<QTextLayout::FormatRange> formats;
    for (const ReplyRun& run : text) {
        if (run.text.isEmpty())
            continue;
        QTextLayout::FormatRange range;
        range.start = int(characters.size());
        range.length = int(run.text.size());
        range.format.setFont(format.font(run.style));
        if (!run.link.isEmpty()) {
            range.format.setFontUnderline(true);
            m_links.append({range.start, range.length, run.link});
        }
        formats.append(range);
        characters += run.text;
    }
    // Line feeds in answer text are line breaks; QTextLayout wants the line separator for them.
    characters.replace(u'\n', QChar::LineSeparator);
    m_layout->setText(characters);
    m_layout->setFont(format.font(ReplyRun::Plain));
    m_layout->setFormats(formats);
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setUseDesignMetrics(true);
    m_layout->setTextOption(option);
    m_layout->setCacheEnabled(true);
}

ReplyTextLayout::~ReplyTextLayout() = default;

void ReplyTextLayout::setAlignment(Qt::Alignment alignment) {
    QTextOption option = m_layout->textOption();
    if (option.alignment() == alignment)
        return;
    option.setAlignment(alignment);
    m_layout->setTextOption(option);
    clear();
}

QString ReplyTextLayout::text() const {
    QString characters = m_layout->text();
    characters.replace(QChar::LineSeparator, u'\n');
    return characters;
}

void ReplyTextLayout::layout(qreal width) {
    if (!m_wrap)
        width = 0;
    if (width == m_width)
        return;
    m_width = width;
    const qreal extra = m_format.extraLeading();
    qreal y = 0;
    m_naturalWidth = 0;
    m_layout->beginLayout();
    for (QTextLine line = m_layout->createLine(); line.isValid(); line = m_layout->createLine()) {
        // Without wrapping a line still needs a width: it ends only at a line break.
        line.setLineWidth(m_wrap ? qMax<qreal>(1, width) : kUnbounded);
        line.setPosition(QPointF(0, y + extra / 2));
        y += line.height() + extra;
        m_naturalWidth = qMax(m_naturalWidth, line.naturalTextWidth());
    }
    m_layout->endLayout();
    m_height = y;
}

void ReplyTextLayout::clear() {
    m_layout->clearLayout();
    m_width = -1;
    m_height = 0;
    m_naturalWidth = 0;
}

int ReplyTextLayout::length() const {
    return int(m_layout->text().size());
}

void ReplyTextLayout::draw(QPainter& painter, QPointF origin, const QColor& color, const QColor& linkColor,
                           std::pair<int, int> selection, const QColor& highlight,
                           const QColor& highlightedText, const QRectF& clip) const {
    QList<QTextLayout::FormatRange> overlays;
    for (const Link& link : m_links) {
        QTextLayout::FormatRange range;
        range.start = link.start;
        range.length = link.length;
        range.format.setForeground(linkColor);
        overlays.append(range);
    }
    if (selection.first != selection.second) {
        QTextLayout::FormatRange range;
        range.start = qMin(selection.first, selection.second);
        range.length = qAbs(selection.second - selection.first);
        range.format.setBackground(highlight);
        range.format.setForeground(highlightedText);
        overlays.append(range);
    }
    painter.setPen(color);
    m_layout->draw(&painter, origin, overlays, clip);
}

int ReplyTextLayout::cursorAt(QPointF point) const {
    const int count = m_layout->lineCount();
    if (count == 0)
        return 0;
    if (point.y() < 0)
        return 0;
    for (int i = 0; i < count; ++i) {
        const QTextLine line = m_layout->lineAt(i);
        const qreal bottom = i + 1 < count ? m_layout->lineAt(i + 1).y() : m_height;
        if (point.y() < bottom)
            return line.xToCursor(point.x());
    }
    return int(m_layout->text().size());
}

QString ReplyTextLayout::linkAt(QPointF point) const {
    if (m_links.isEmpty() || point.y() < 0 || point.y() >= m_height || point.x() < 0)
        return {};
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        const QTextLine line = m_layout->lineAt(i);
        const qreal bottom = i + 1 < m_layout->lineCount() ? m_layout->lineAt(i + 1).y() : m_height;
        if (point.y() >= bottom)
            continue;
        const QRectF inked = line.naturalTextRect();
        if (point.x() < inked.left() || point.x() > inked.right())
            return {};
        const int cursor = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
        for (const Link& link : m_links) {
            if (cursor >= link.start && cursor < link.start + link.length)
                return link.target;
        }
        return {};
    }
    return {};
}
