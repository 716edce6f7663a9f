#include "content/ReplyTextParts.h"

#include <QTextBoundaryFinder>

namespace {

// The last boundary of type in characters (lo, hi], -1 when none. Only the stretch around it is looked at: the
// rules need a few characters of context after hi.
qsizetype lastBoundary(QTextBoundaryFinder::BoundaryType type, const QString& characters, qsizetype lo,
                       qsizetype hi) {
    const qsizetype end = qMin(characters.size(), hi + 16);
    QTextBoundaryFinder finder(type, characters.constData() + lo, end - lo);
    finder.setPosition(hi - lo);
    const qsizetype found = finder.isAtBoundary() ? hi - lo : finder.toPreviousBoundary();
    return found > 0 ? lo + found : -1;
}

// Where the part that starts at start ends (its bound reached), and whether a line feed is taken out there.
std::pair<qsizetype, bool> cutPoint(const QString& characters, qsizetype start, qsizetype limit) {
    const qsizetype hi = start + limit;
    const qsizetype lo = start + limit / 2;
    if (const qsizetype feed = QStringView(characters).sliced(lo, hi - lo).lastIndexOf(u'\n'); feed >= 0)
        return {lo + feed, true};
    if (const qsizetype space = lastBoundary(QTextBoundaryFinder::Line, characters, lo, hi); space > lo)
        return {space, false};
    if (const qsizetype grapheme = lastBoundary(QTextBoundaryFinder::Grapheme, characters, start, hi);
        grapheme > start)
        return {grapheme, false};
    // One cluster over the whole bound: never between the halves of a surrogate pair at least.
    return {characters.at(hi - 1).isHighSurrogate() ? hi - 1 : hi, false};
}

// The runs of text in characters [from, to), cut where the range cuts them.
ReplyText slice(const ReplyText& text, qsizetype from, qsizetype to) {
    ReplyText result;
    qsizetype offset = 0;
    for (const ReplyRun& run : text) {
        const qsizetype end = offset + run.text.size();
        if (end > from && offset < to) {
            ReplyRun piece = run;
            const qsizetype a = qMax(from, offset) - offset;
            const qsizetype b = qMin(to, end) - offset;
            if (a != 0 || b != run.text.size())
                piece.text = run.text.mid(a, b - a);
            result.append(piece);
        }
        offset = end;
        if (offset >= to)
            break;
    }
    return result;
}

} // namespace

QList<ReplyTextParts::Bounds> ReplyTextParts::bounds(const QString& characters, qsizetype limit) {
    if (characters.size() <= limit || limit < 2)
        return {Bounds{0, characters.size(), false}};
    QList<Bounds> parts;
    qsizetype start = 0;
    bool afterLineFeed = false;
    while (characters.size() - start > limit) {
        const auto [end, feed] = cutPoint(characters, start, limit);
        parts.append(Bounds{start, end, afterLineFeed});
        start = feed ? end + 1 : end;
        afterLineFeed = feed;
    }
    parts.append(Bounds{start, characters.size(), afterLineFeed});
    return parts;
}

QList<ReplyTextParts::Part> ReplyTextParts::cut(const ReplyText& text, qsizetype limit) {
    qsizetype size = 0;
    for (const ReplyRun& run : text)
        size += run.text.size();
    if (size <= limit || limit < 2)
        return {Part{text, false}};
    QList<Part> parts;
    for (const Bounds& part : bounds(plainText(text), limit))
        parts.append(Part{slice(text, part.from, part.to), part.afterLineFeed});
    return parts;
}

QString ReplyTextParts::join(const QList<Part>& parts) {
    QString result;
    for (const Part& part : parts) {
        if (part.afterLineFeed)
            result += u'\n';
        result += plainText(part.text);
    }
    return result;
}
