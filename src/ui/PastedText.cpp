/*
 * Reads the text of a paste and counts its UTF-8 bytes straight from the UTF-16 units.
 */
#include "ui/PastedText.h"

#include <QMimeData>

QString PastedText::of(const QMimeData* source) {
    return source && source->hasText() ? source->text() : QString();
}

qint64 PastedText::utf8Size(QStringView text) {
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += 4;
            // Skips the low half, already counted in the 4 bytes; it would otherwise add 3 more.
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}
