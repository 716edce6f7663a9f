#pragma once

#include "content/MarkdownRuns.h"

#include <QList>

// A long text cut into parts that are laid out and painted apart, so no layout of one text grows with the
// text: at a line feed where one lies in the second half of a part's bound, else where a line may break,
// else between two characters. Cut at a line feed, the lines fall as in the whole text; elsewhere the last
// line of a part may end short.
class ReplyTextParts {
public:
    struct Part {
        ReplyText text;
        // The line feed between this part and the one before was taken out (a part never ends with one).
        bool afterLineFeed = false;
        bool operator==(const Part&) const = default;
    };

    // The characters a part holds at most.
    static constexpr qsizetype kLimit = 8000;

    // Where a part lies in the characters of the text cut.
    struct Bounds {
        qsizetype from = 0;
        qsizetype to = 0;
        bool afterLineFeed = false;
    };

    // The parts of text, in order; a text within limit is its own only part.
    static QList<Part> cut(const ReplyText& text, qsizetype limit = kLimit);
    // The same as ranges of characters (the text's, without attributes): no copy of the text is made.
    static QList<Bounds> bounds(const QString& characters, qsizetype limit = kLimit);
    // The characters of the parts joined again: the text cut.
    static QString join(const QList<Part>& parts);
};
