// The one strict UUID parser against the grammar it stands for: 8-4-4-4-12 ASCII hex digits of either case,
// nothing else (no braces, no digits of other scripts). The input is read as UTF-8, as Latin-1 and as raw
// UTF-16, so text of every kind reaches the parser.

#include "platform/Uuid.h"

#include <QString>

#include <cstdlib>
#include <cstring>

namespace {

bool matchesGrammar(QStringView text) {
    static const char hex[] = "0123456789abcdefABCDEF";
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != u'-' : (c == 0 || c > 0x7f || !std::strchr(hex, char(c))))
            return false;
    }
    return true;
}

void check(const QString& text) {
    const bool expected = matchesGrammar(text);
    const std::optional<QUuid> parsed = parseStrictUuid(text);
    if (isStrictUuid(text) != expected || parsed.has_value() != expected)
        std::abort();
    // A valid text names exactly the UUID it spells.
    if (parsed && parsed->toString(QUuid::WithoutBraces) != text.toLower())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* chars = reinterpret_cast<const char*>(data);
    check(QString::fromUtf8(chars, qsizetype(size)));
    check(QString::fromLatin1(chars, qsizetype(size)));
    QString utf16(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(utf16.data(), data, size / 2 * 2);
    check(utf16);
    return 0;
}
