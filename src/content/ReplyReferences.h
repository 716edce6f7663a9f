#pragma once

// Codex's own markup in answers: memory citations, citation directives and visualisation markers. Answers
// are outside input of up to a megabyte, so everything here is a hand-written scan in linear (or n log n)
// time: a backtracking pattern with a back-reference for the code spans would take quadratic time on long
// unmatched runs of backticks.

#include <QString>

struct ReplyReferences {
    // Codex's citation directives and visualisation markers outside code, rewritten as markdown links
    // (links true) or as plain words; the text unchanged when nothing matches. Linear in the text's length.
    static QString contentReferences(const QString& text, bool links);
    // The text without Codex's memory citations (an unclosed one runs to the end of the text).
    static QString withoutMemoryCitations(const QString& text);
};
