/*
 * Shows long code as a stack of parts whose tops and heights come from counting lines, not from
 * laying text out. The constructor cuts the text, places every part and hands the pieces to the
 * base canvas. paintEvent() then lays out the parts it needs just before the base class paints
 * them, and clears the distant ones. This works only while a laid-out line is exactly as high as
 * the pitch used in the count.
 */
#include "content/ReplyCodeText.h"

#include "content/ReplyTextLayout.h"
#include "content/ReplyTextParts.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QtMath>

#include <algorithm>

namespace {

ReplyTextFormat codeFormat(MarluneTypography typography) {
    return ReplyTextFormat{typography, 0, true, false, QFont::Normal};
}

qreal pitch(const ReplyTextFormat& format) {
    const QFontMetricsF metrics(format.font(ReplyRun::Plain));
    return qCeil(metrics.ascent() + metrics.descent()) + format.extraLeading();
}

// The lines characters take unwrapped, and the most characters one of them holds.
std::pair<qsizetype, qsizetype> rows(QStringView characters) {
    // An empty line still takes one row, and so does a line of exactly kLineCharacters; one
    // character more makes two. Empty text counts as one row, since split() then returns a single
    // empty line.
    qsizetype count = 0;
    qsizetype widest = 0;
    for (const QStringView line : characters.split(u'\n')) {
        count += qMax<qsizetype>(1, (line.size() + ReplyTextLayout::kLineCharacters - 1) /
                                        ReplyTextLayout::kLineCharacters);
        widest = qMax(widest, qMin<qsizetype>(line.size(), ReplyTextLayout::kLineCharacters));
    }
    return {count, widest};
}

// A character's width in the code font, the widest of the common ones.
qreal advance(const ReplyTextFormat& format) {
    // Only an estimate for the width: characters wider than an M exceed it, and paintEvent()
    // corrects the size once it meets them.
    return QFontMetricsF(format.font(ReplyRun::Plain)).horizontalAdvance(QLatin1Char('M'));
}

} // namespace

ReplyCodeText::ReplyCodeText(const ReplyText& code, MarluneTypography typography, PasteBoard* pasteBoard,
                             QWidget* parent)
    : ReplyTextCanvas(pasteBoard, parent), m_format(codeFormat(typography)) {
    const qreal step = pitch(m_format);
    const qreal characterWidth = advance(m_format);
    qreal y = 0;
    qreal width = 0;
    QList<Piece> pieces;
    for (const ReplyTextParts::Part& cut : ReplyTextParts::cut(code)) {
        Part part;
        part.layout = std::make_unique<ReplyTextLayout>(cut.text, m_format, false);
        // Gives the layout the same pitch the heights are counted with; otherwise the lines would
        // drift away from the computed tops.
        part.layout->setLinePitch(step);
        const auto [count, widest] = rows(::plainText(cut.text));
        part.top = y;
        // Parts abut and their tops ascend, which the binary search in paintEvent() relies on.
        // With a pitch of 18, parts of 40 and 25 lines start at 0 and 720, and the total height is
        // 1170.
        part.height = count * step;
        y += part.height;
        width = qMax(width, widest * characterWidth);
        // The piece borrows the layout, which stays in place on the heap when the part is moved.
        // It is built before the push, so that m_parts is still empty for the first piece alone.
        pieces.append(
            Piece{part.layout.get(), QPointF(0, part.top), true, !m_parts.empty(), cut.afterLineFeed});
        m_parts.push_back(std::move(part));
    }
    m_size = QSizeF(width, y);
    setPieces(pieces);
    resize(sizeHint());
}

// Defined here because the header only declares ReplyTextLayout, and destroying the parts needs
// the whole type.
ReplyCodeText::~ReplyCodeText() = default;

bool ReplyCodeText::isLong(const ReplyText& code) {
    qsizetype size = 0;
    for (const ReplyRun& run : code)
        size += run.text.size();
    return size > ReplyTextParts::kLimit;
}

QSizeF ReplyCodeText::measure(const ReplyText& code, MarluneTypography typography) {
    const ReplyTextFormat format = codeFormat(typography);
    const auto [count, widest] = rows(::plainText(code));
    return QSizeF(widest * advance(format), count * pitch(format));
}

qsizetype ReplyCodeText::laidOutParts() const {
    return std::count_if(m_parts.cbegin(), m_parts.cend(),
                         [](const Part& part) { return part.layout->isLaidOut(); });
}

QSize ReplyCodeText::sizeHint() const {
    return QSize(qCeil(m_size.width()) + 1, qCeil(m_size.height()));
}

void ReplyCodeText::paintEvent(QPaintEvent* event) {
    // The parts painted are laid out; those more than a part away from them give their layouts back.
    const QRect exposed = event->rect();
    // Finds the first part that reaches below the exposed top; one that ends exactly there is
    // skipped.
    const auto first =
        std::lower_bound(m_parts.begin(), m_parts.end(), qreal(exposed.top()),
                         [](const Part& part, qreal top) { return part.top + part.height <= top; });
    const qsizetype from = first - m_parts.begin();
    qsizetype to = from;
    while (to < qsizetype(m_parts.size()) && m_parts[std::size_t(to)].top <= exposed.bottom())
        ++to;
    bool wider = false;
    for (qsizetype i = 0; i < qsizetype(m_parts.size()); ++i) {
        ReplyTextLayout& layout = *m_parts[std::size_t(i)].layout;
        if (i >= from && i < to) {
            layout.layout(0);
            if (layout.naturalWidth() > m_size.width()) {
                m_size.setWidth(layout.naturalWidth());
                wider = true;
            }
        } else if ((i < from - 1 || i > to) && layout.isLaidOut()) {
            // The direct neighbours keep a layout they have, so small scrolls do not redo it. If
            // parts 3 and 4 are painted, from is 3 and to is 5: parts 2 and 5 are left alone, 0, 1
            // and 6 onwards are cleared.
            layout.clear();
        }
    }
    ReplyTextCanvas::paintEvent(event);
    if (wider) {
        // Lines wider than their characters told (wide characters): the view grows to show them whole, once
        // the paint is over.
        QMetaObject::invokeMethod(
            this,
            [this] {
                updateGeometry();
                resize(sizeHint());
            },
            Qt::QueuedConnection);
    }
}
