/*
 * Turns runs or spans into one string with character formats, breaks it into lines with
 * QTextLayout, and answers painting, cursor and link queries from those lines. The constructors
 * only store characters and attributes; the first layout() builds the shaped text, and without it
 * drawing does nothing and hit tests find 0 or no link. Line feeds are swapped one for one with
 * line separators, so run, link and selection offsets are the same in both forms. Link and
 * selection colours come in at draw time and need no new layout.
 */
#include "content/ReplyTextLayout.h"

#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

namespace {

constexpr qreal kUnbounded = 1'000'000;

} // namespace

ReplyTextLayout::ReplyTextLayout(const ReplyText& text, const ReplyTextFormat& format, bool wrap)
    : m_format(format), m_wrap(wrap) {
    qsizetype size = 0;
    for (const ReplyRun& run : text)
        size += run.text.size();
    m_characters.reserve(size);
    for (const ReplyRun& run : text) {
        if (run.text.isEmpty())
            continue;
        // Taken before the run is added, so each run starts where the last ended: "ab", "" and
        // "cd" give {0, 2} and {2, 2}.
        const int start = int(m_characters.size());
        const int length = int(run.text.size());
        m_runs.append({start, length, run.style, !run.link.isEmpty()});
        if (!run.link.isEmpty())
            m_links.append({start, length, run.link});
        m_characters += run.text;
    }
    // Line feeds in answer text are line breaks; QTextLayout wants the line separator for them.
    m_characters.replace(u'\n', QChar::LineSeparator);
}

ReplyTextLayout::ReplyTextLayout(QString characters, const QList<Span>& spans, const ReplyTextFormat& format,
                                 bool wrap)
    : m_characters(std::move(characters)), m_format(format), m_wrap(wrap) {
    m_runs.reserve(spans.size());
    for (const Span& span : spans) {
        if (span.length <= 0)
            continue;
        m_runs.append({span.start, span.length, span.style, !span.link.isEmpty()});
        if (!span.link.isEmpty())
            m_links.append({span.start, span.length, span.link});
    }
    m_characters.replace(u'\n', QChar::LineSeparator);
}

ReplyTextLayout::~ReplyTextLayout() = default;

// The QTextLayout of the text with its formats, made when the text is laid out.
void ReplyTextLayout::build() {
    m_layout = std::make_unique<QTextLayout>();
    QList<QTextLayout::FormatRange> formats;
    formats.reserve(m_runs.size());
    for (const Run& run : std::as_const(m_runs)) {
        QTextLayout::FormatRange range;
        range.start = run.start;
        range.length = run.length;
        range.format.setFont(m_format.font(run.style));
        if (run.link)
            range.format.setFontUnderline(true);
        formats.append(range);
    }
    m_layout->setText(m_characters);
    // Applies to characters that no span covers.
    m_layout->setFont(m_format.font(ReplyRun::Plain));
    m_layout->setFormats(formats);
    m_layout->setCacheEnabled(true);
}

void ReplyTextLayout::setAlignment(Qt::Alignment alignment) {
    if (alignment == m_alignment)
        return;
    m_alignment = alignment;
    m_width = -1; // laid out anew at the next layout()
}

QString ReplyTextLayout::text() const {
    QString characters = m_characters;
    characters.replace(QChar::LineSeparator, u'\n');
    return characters;
}

int ReplyTextLayout::lineCount() const {
    return m_layout ? m_layout->lineCount() : 0;
}

qreal ReplyTextLayout::firstBaseline() const {
    if (lineCount() == 0)
        return 0;
    const QTextLine line = m_layout->lineAt(0);
    return line.y() + line.ascent();
}

QList<std::pair<int, int>> ReplyTextLayout::lines() const {
    QList<std::pair<int, int>> result;
    for (int i = 0; i < lineCount(); ++i) {
        const QTextLine line = m_layout->lineAt(i);
        result.append({line.textStart(), line.textLength()});
    }
    return result;
}

void ReplyTextLayout::findLongRuns() {
    // Set even when nothing is found: the characters do not change after construction, so one
    // search serves every width.
    m_longRunsFound = true;
    if (m_characters.size() <= kLongRun)
        return;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, m_characters);
    qsizetype previous = 0;
    // For "see " followed by 300 unbreakable characters the boundaries are 4 and 304, and {4, 304}
    // is kept.
    for (qsizetype next = breaks.toNextBoundary(); next >= 0; next = breaks.toNextBoundary()) {
        if (next - previous > kLongRun)
            m_longRuns.emplace_back(int(previous), int(next));
        previous = next;
    }
}

int ReplyTextLayout::longRunEnd(int position) const {
    // Finds the first stretch that starts after position, so only the one before it can contain
    // position. With {4, 304}, position 100 gives 304, while 2 and 304 give themselves.
    auto it = std::upper_bound(m_longRuns.cbegin(), m_longRuns.cend(), position,
                               [](int p, const std::pair<int, int>& run) { return p < run.first; });
    if (it == m_longRuns.cbegin())
        return position;
    --it;
    return position < it->second ? it->second : position;
}

void ReplyTextLayout::layout(qreal width) {
    // One fixed value makes every later call count as the same width, so unwrapped text is not
    // laid out again.
    if (!m_wrap)
        width = 0;
    if (width == m_width && m_layout)
        return;
    if (!m_layout)
        build();
    if (m_wrap && !m_longRunsFound)
        findLongRuns();
    m_width = width;
    const qreal extra = m_format.extraLeading();
    qreal y = 0;
    m_naturalWidth = 0;
    QTextOption option;
    option.setUseDesignMetrics(true);
    const QTextOption::WrapMode normal =
        m_wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap;
    option.setWrapMode(normal);
    option.setAlignment(m_alignment);
    m_layout->setTextOption(option);
    // A stretch this long cannot end on the line it starts: no glyph is narrower than a pixel.
    const int longRun = qMax(kLongRun, int(qCeil(width)));
    m_layout->beginLayout();
    for (QTextLine line = m_layout->createLine(); line.isValid(); line = m_layout->createLine()) {
        // The wrap mode is read line by line: a line that starts inside a long stretch breaks it anywhere,
        // where breaking at word boundaries would measure the rest of the stretch for every line.
        const int start = line.textStart();
        QTextOption::WrapMode mode = normal;
        if (m_wrap) {
            // At width 600, a line starting with 900 characters of the stretch left breaks
            // anywhere; once 600 or fewer remain, normal wrapping returns.
            if (!m_longRuns.empty() && longRunEnd(start) - start > longRun)
                mode = QTextOption::WrapAnywhere;
        } else {
            // A line of 4500 characters becomes lines of 2000, 2000 and 500; the last is short
            // enough to be set unbroken.
            qsizetype end = m_characters.indexOf(QChar::LineSeparator, start);
            if (end < 0)
                end = m_characters.size();
            if (end - start > kLineCharacters)
                mode = QTextOption::WrapAnywhere;
        }
        // Must be set before the line gets its width or columns below, as that is when it is
        // broken.
        if (mode != option.wrapMode()) {
            option.setWrapMode(mode);
            m_layout->setTextOption(option);
        }
        if (!m_wrap && mode == QTextOption::WrapAnywhere)
            line.setNumColumns(kLineCharacters);
        else
            line.setLineWidth(m_wrap ? qMax<qreal>(1, width) : kUnbounded);
        line.setPosition(QPointF(0, y + extra / 2));
        // Without a pitch this needs the line's height, which is known only once its width is set.
        // With a pitch of 20, three lines are 60 high whatever their fonts.
        y += m_pitch > 0 ? m_pitch : line.height() + extra;
        m_naturalWidth = qMax(m_naturalWidth, line.naturalTextWidth());
    }
    m_layout->endLayout();
    m_height = y;
}

qreal ReplyTextLayout::widestWord() {
    // Replaces any earlier lines, so the caller has to call layout() with the real width before
    // painting.
    layout(kUnbounded);
    qreal widest = 0;
    // Moves only forward, as the stretches do, so the lines are not searched from the start for
    // each one.
    int lineIndex = 0;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, m_characters);
    qsizetype previous = 0;
    for (qsizetype next = breaks.toNextBoundary(); next >= 0; next = breaks.toNextBoundary()) {
        qsizetype end = next;
        // Also drops a line separator at the end, which counts as a space.
        while (end > previous && m_characters.at(end - 1).isSpace())
            --end;
        // Unbounded, the lines end only at line feeds, which are break opportunities: a stretch lies on one.
        while (lineIndex + 1 < lineCount() && m_layout->lineAt(lineIndex + 1).textStart() <= previous)
            ++lineIndex;
        if (end > previous && lineIndex < lineCount()) {
            const QTextLine line = m_layout->lineAt(lineIndex);
            // In right-to-left text x falls as the position rises, hence qAbs.
            widest = qMax(widest, qAbs(line.cursorToX(int(end)) - line.cursorToX(int(previous))));
        }
        previous = next;
    }
    return widest;
}

void ReplyTextLayout::clear() {
    // Characters, runs and the long stretches found stay, so layout() can rebuild the lines from
    // them.
    m_layout.reset();
    m_width = -1;
    m_height = 0;
    m_naturalWidth = 0;
}

void ReplyTextLayout::draw(QPainter& painter, QPointF origin, const QColor& color, const QColor& linkColor,
                           std::pair<int, int> selection, const QColor& highlight,
                           const QColor& highlightedText, const QRectF& clip) const {
    if (!m_layout)
        return;
    QList<QTextLayout::FormatRange> overlays;
    for (const Link& link : m_links) {
        QTextLayout::FormatRange range;
        range.start = link.start;
        range.length = link.length;
        range.format.setForeground(linkColor);
        overlays.append(range);
    }
    // Added after the links so that selected link text takes the highlight's colour. A reversed
    // range is accepted.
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
    const int count = lineCount();
    if (count == 0)
        return 0;
    if (point.y() < 0)
        return 0;
    for (int i = 0; i < count; ++i) {
        const QTextLine line = m_layout->lineAt(i);
        // A line reaches down to the next one's top, so the leading between them belongs to the
        // upper line: with tops at 2 and 25, y 24 is on the first.
        const qreal bottom = i + 1 < count ? m_layout->lineAt(i + 1).y() : m_height;
        if (point.y() < bottom)
            return line.xToCursor(point.x());
    }
    return length();
}

QString ReplyTextLayout::linkAt(QPointF point) const {
    if (m_links.isEmpty() || !m_layout || point.y() < 0 || point.y() >= m_height || point.x() < 0)
        return {};
    const int count = lineCount();
    for (int i = 0; i < count; ++i) {
        const QTextLine line = m_layout->lineAt(i);
        const qreal bottom = i + 1 < count ? m_layout->lineAt(i + 1).y() : m_height;
        if (point.y() >= bottom)
            continue;
        // Blank space beside a line's text is no link, although cursorAt() does give a position
        // there.
        const QRectF inked = line.naturalTextRect();
        if (point.x() < inked.left() || point.x() > inked.right())
            return {};
        // Takes the character under the point, not the nearest gap. For a link over characters 4
        // to 6, the right half of 6 would otherwise give 7 and miss it.
        const int cursor = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
        for (const Link& link : m_links) {
            if (cursor >= link.start && cursor < link.start + link.length)
                return link.target;
        }
        return {};
    }
    return {};
}
