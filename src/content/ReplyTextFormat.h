#pragma once

#include "content/MarkdownRuns.h"
#include "ui/MarluneTypography.h"

#include <QFont>

// How one text of an answer is set: its size, its fixed line height and the font of each run. The base size B
// is 15 with the larger text setting and 14 without.
struct ReplyTextFormat {
    MarluneTypography typography;
    int heading = 0; // 1 to 6, or 0
    bool code = false;
    bool table = false;
    QFont::Weight weight = QFont::Normal; // of runs nothing else makes semibold

    static qreal base(bool large) { return large ? 15 : 14; }
    qreal base() const { return base(typography.large); }
    qreal size() const;
    qreal lineHeight() const;
    // The font of a run with these ReplyRun::Style flags.
    QFont font(unsigned style) const;
    // Added to the platform's own line spacing of the regular font at size(), split above and below.
    qreal extraLeading() const;

    // The answer's font: the application family with a CJK family behind it for Chinese characters.
    static QFont answerFont(qreal pixelSize, QFont::Weight weight, bool monospaced);
    // The platform's default line height of the regular answer font.
    static qreal defaultLineHeight(qreal pixelSize);
    static const QString kChineseFamily;
};
