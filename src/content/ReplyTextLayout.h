#pragma once

#include "content/MarkdownRuns.h"
#include "content/ReplyTextFormat.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>

#include <memory>

class QPainter;
class QTextLayout;

// One text of an answer laid out for painting: its runs become character formats of a QTextLayout (never
// markup, so answer text cannot inject any), set at the format's fixed line height. Laid out once per width.
class ReplyTextLayout {
public:
    // wrap false: lines break only at line feeds (code).
    ReplyTextLayout(const ReplyText& text, const ReplyTextFormat& format, bool wrap = true);
    ~ReplyTextLayout();
    ReplyTextLayout(const ReplyTextLayout&) = delete;
    ReplyTextLayout& operator=(const ReplyTextLayout&) = delete;

    // Where lines sit within the width laid out: leading unless set (a table column's alignment).
    void setAlignment(Qt::Alignment alignment);
    // Lays the text out for width (ignored without wrapping); nothing happens for the width laid out last.
    void layout(qreal width);
    // Drops the lines laid out: the text draws nothing and has no height until it is laid out again.
    void clear();
    // The number of characters.
    int length() const;
    qreal height() const { return m_height; }
    // The widest line as laid out.
    qreal naturalWidth() const { return m_naturalWidth; }
    QString text() const;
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
    struct Link {
        int start = 0;
        int length = 0;
        QString target;
    };
    std::unique_ptr<QTextLayout> m_layout;
    ReplyTextFormat m_format;
    QList<Link> m_links;
    bool m_wrap;
    qreal m_width = -1;
    qreal m_height = 0;
    qreal m_naturalWidth = 0;
};
