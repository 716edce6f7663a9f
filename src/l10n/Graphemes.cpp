/*
 * Walks a string boundary by boundary with Qt's grapheme finder to count, split or cut it, so cuts
 * fall between whole characters and not inside one made of several UTF-16 units.
 */
#include "l10n/Graphemes.h"

#include <QTextBoundaryFinder>

int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder starts at 0 and returns -1 past the end, so empty text counts 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QStringList graphemes(const QString& text) {
    QStringList parts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        parts.append(text.mid(start, end - start));
        start = end;
    }
    return parts;
}

QString firstGraphemes(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int i = 0; i < count; ++i) {
        if (finder.toNextBoundary() < 0)
            return text;
    }
    return text.left(finder.position());
}

QString firstGraphemesWithin(const QString& text, int count, qsizetype maxUtf8Bytes) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    qsizetype bytes = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype end = finder.toNextBoundary();
        if (end < 0)
            break;
        bytes += QStringView(text).mid(kept, end - kept).toUtf8().size();
        // A character that would pass the byte limit is dropped whole: with a limit of 30, two
        // 25-byte emoji keep one, since 50 exceeds it.
        if (bytes > maxUtf8Bytes)
            break;
        kept = end;
    }
    return text.left(kept);
}
