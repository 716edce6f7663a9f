#pragma once

#include "content/MarkdownRuns.h"
#include "content/ReplyTextFormat.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>

#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

// One text of an answer laid out for painting: its runs become character formats of a QTextLayout (never
// markup, so answer text cannot inject any), set at the format's fixed line height. Laid out once per width.
// The shaped text exists only while the text is laid out: clear() gives it back, and a text that was never
// laid out holds little more than its characters.
//
// Qt's line breaking costs the square of a stretch without a break opportunity (a hex dump, a digest, base64):
// such a stretch, longer than a line can hold, is broken anywhere, line by line, and an unwrapped line (code)
// longer than kLineCharacters continues on the next line. The cost of a layout is then linear in its length.
class ReplyTextLayout {
public:
    // The characters an unwrapped line holds at most.
    static constexpr int kLineCharacters = 2000;
    // A stretch without a break opportunity that is longer than this (and than a line's width in pixels) is
    // broken anywhere.
    static constexpr int kLongRun = 256;

    // A stretch of the characters with its attributes.
    struct Span {
        int start = 0;
        int length = 0;
        unsigned style = ReplyRun::Plain;
        QString link; // empty when none
    };

    // wrap false: lines break only at line feeds (code), and after kLineCharacters.
    ReplyTextLayout(const ReplyText& text, const ReplyTextFormat& format, bool wrap = true);
    // The same from characters (line feeds as they are) and their spans, in order and within them: the text of a
    // block read in place.
    ReplyTextLayout(QString characters, const QList<Span>& spans, const ReplyTextFormat& format,
                    bool wrap = true);
    ~ReplyTextLayout();
    ReplyTextLayout(const ReplyTextLayout&) = delete;
    ReplyTextLayout& operator=(const ReplyTextLayout&) = delete;

    // Where lines sit within the width laid out: leading unless set (a table column's alignment).
    void setAlignment(Qt::Alignment alignment);
    // Places the lines every pitch pixels, whatever their fonts, instead of at their own heights: the height of
    // an unwrapped text then follows from its lines without laying it out. 0 (as made): their own heights.
    void setLinePitch(qreal pitch) { m_pitch = pitch; }
    // Lays the text out for width (ignored without wrapping); nothing happens for the width laid out last.
    void layout(qreal width);
    // Drops the lines laid out and the shaped text: the text draws nothing and has no height until it is laid
    // out again.
    void clear();
    bool isLaidOut() const { return m_layout != nullptr; }
    // The number of characters.
    int length() const { return int(m_characters.size()); }
    // The number of lines laid out.
    int lineCount() const;
    // Where each line laid out starts and how many characters it holds.
    QList<std::pair<int, int>> lines() const;
    qreal height() const { return m_height; }
    // The baseline of the first line laid out, from the layout's top; 0 when nothing is laid out.
    qreal firstBaseline() const;
    // The widest line as laid out.
    qreal naturalWidth() const { return m_naturalWidth; }
    // The widest stretch between two break opportunities (its trailing spaces left out): the least width that
    // wraps the text at its word boundaries only. Lays the text out on unbounded lines (naturalWidth() is then
    // its longest line's).
    qreal widestWord();
    QString text() const;
    // The characters as laid out: line separators in place of line feeds.
    QStringView characters() const { return m_characters; }
    const ReplyTextFormat& format() const { return m_format; }

    // Draws at origin (the layout's top left) in color; links in linkColor; selection is a [from, to) range of
    // characters drawn selected (empty when from == to). clip (painter coordinates) limits the work to what is exposed.
    void draw(QPainter& painter, QPointF origin, const QColor& color, const QColor& linkColor,
              std::pair<int, int> selection, const QColor& highlight, const QColor& highlightedText,
              const QRectF& clip) const;
    // The character position nearest to point (relative to the layout's top left).
    int cursorAt(QPointF point) const;
    // The link target under point, empty when none.
    QString linkAt(QPointF point) const;

private:
    struct Run {
        int start = 0;
        int length = 0;
        unsigned style = ReplyRun::Plain;
        bool link = false;
    };
    struct Link {
        int start = 0;
        int length = 0;
        QString target;
    };
    void build();
    void findLongRuns();
    // The end of the stretch without a break opportunity that position lies in; position itself when none.
    int longRunEnd(int position) const;

    QString m_characters; // line feeds as line separators
    QList<Run> m_runs;
    QList<Link> m_links;
    ReplyTextFormat m_format;
    bool m_wrap;
    bool m_longRunsFound = false;
    std::vector<std::pair<int, int>> m_longRuns; // [start, end) of each stretch over kLongRun
    std::unique_ptr<QTextLayout> m_layout;
    qreal m_pitch = 0;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    qreal m_width = -1;
    qreal m_height = 0;
    qreal m_naturalWidth = 0;
};
