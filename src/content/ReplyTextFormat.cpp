/*
 * Derives pixel sizes, line heights and fonts from a format's flags, with table taking precedence
 * over heading for size and line height. ReplyTextLayout takes each run's font from font() and
 * spreads extraLeading() around each line to bring regular text up to lineHeight().
 */
#include "content/ReplyTextFormat.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

const QString ReplyTextFormat::kChineseFamily = QStringLiteral("Noto Sans CJK SC");

qreal ReplyTextFormat::size() const {
    if (table)
        return typography.large ? 14 : 13;
    const qreal b = base();
    switch (heading) {
    case 1:
        return 1.5 * b;
    case 2:
        return 1.25 * b;
    case 3:
        return 1.125 * b;
    default:
        return b;
    }
}

qreal ReplyTextFormat::lineHeight() const {
    const qreal b = base();
    // Follows the base size and not the smaller table size: 13 pixel text sits on lines of 1.625 *
    // 14 = 22.75.
    if (table)
        return 1.625 * b;
    switch (heading) {
    case 1:
        return 2.0 * b;
    case 2:
    case 3:
        return 1.75 * b;
    case 4:
        return 1.5 * b;
    default:
        return 1.625 * b;
    }
}

QFont ReplyTextFormat::font(unsigned style) const {
    const bool inlineCode = (style & ReplyRun::InlineCode) != 0;
    // Code within prose shrinks, at base 14 to 12.88; inside a code block the flag changes
    // nothing, so the size is not reduced there.
    const qreal points = inlineCode && !code ? 0.92 * size() : size();
    const bool semibold = (style & ReplyRun::Strong) || heading >= 1 || weight == QFont::DemiBold;
    QFont result = answerFont(points, semibold ? QFont::DemiBold : QFont::Normal, code || inlineCode);
    if (style & ReplyRun::Emphasis)
        result.setItalic(true);
    if (style & ReplyRun::Strikethrough)
        result.setStrikeOut(true);
    result.setKerning(false);
    return result;
}

qreal ReplyTextFormat::extraLeading() const {
    // A line height of 22.75 over a default spacing of 19 leaves 3.75. When the platform's spacing
    // is already larger, 0 keeps lines from being pushed into each other.
    return qMax<qreal>(0, lineHeight() - defaultLineHeight(size()));
}

QFont ReplyTextFormat::answerFont(qreal pixelSize, QFont::Weight weight, bool monospaced) {
    // Family lists hold real families only: an alias such as "monospace" or "Sans Serif" is skipped, and the
    // CJK family behind it would then set Latin text too. So the alias is resolved once.
    static const QString regular = QFontInfo(marluneFont(14)).family();
    // Both families are resolved at the first call and kept; a later change of the system's fixed
    // font is not picked up.
    static const QString fixed = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
    QFont result = marluneFont(pixelSize, weight);
    result.setFamilies({monospaced ? fixed : regular, kChineseFamily});
    if (monospaced)
        result.setStyleHint(QFont::TypeWriter);
    return result;
}

qreal ReplyTextFormat::defaultLineHeight(qreal pixelSize) {
    return QFontMetricsF(answerFont(pixelSize, QFont::Normal, false)).lineSpacing();
}
