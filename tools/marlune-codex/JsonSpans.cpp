#include "JsonSpans.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

constexpr int kMaxDepth = 512;

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

qsizetype skipSpace(QByteArrayView s, qsizetype i) {
    while (i < s.size() && isSpace(s[i]))
        ++i;
    return i;
}

// Just past the string starting at s[i] (a quote), or -1.
qsizetype skipString(QByteArrayView s, qsizetype i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return -1;
}

// Just past the value starting at s[i], or -1. Nesting and strings are followed; the rest is checked by the
// parser of whatever is parsed, and bytes that are not parsed are only ever compared with bytes that were.
qsizetype skipValue(QByteArrayView s, qsizetype i) {
    i = skipSpace(s, i);
    if (i >= s.size())
        return -1;
    if (s[i] == '"')
        return skipString(s, i);
    if (s[i] == '{' || s[i] == '[') {
        int depth = 0;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            if (c == '"') {
                i = skipString(s, i);
                if (i < 0)
                    return -1;
                --i;
            } else if (c == '{' || c == '[') {
                if (++depth > kMaxDepth)
                    return -1;
            } else if (c == '}' || c == ']') {
                if (--depth == 0)
                    return i + 1;
            }
        }
        return -1;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !isSpace(s[i]))
        ++i;
    return i;
}

// The member named key (quoted, as it stands in the text) of the object at s[at], read as a parser reads it:
// *begin and *end bound its value (-1 when there is none), *close is the object's closing brace. False when
// the object is not one as far as nesting and strings go, or names the key twice.
bool findMember(QByteArrayView s, qsizetype at, QByteArrayView key, qsizetype* begin, qsizetype* end,
                qsizetype* close) {
    *begin = *end = -1;
    if (at >= s.size() || s[at] != '{')
        return false;
    qsizetype i = skipSpace(s, at + 1);
    while (i < s.size() && s[i] != '}') {
        if (s[i] != '"')
            return false;
        const qsizetype keyEnd = skipString(s, i);
        if (keyEnd < 0)
            return false;
        const QByteArrayView name = s.sliced(i, keyEnd - i);
        i = skipSpace(s, keyEnd);
        if (i >= s.size() || s[i] != ':')
            return false;
        const qsizetype valueBegin = skipSpace(s, i + 1);
        const qsizetype valueEnd = skipValue(s, valueBegin);
        if (valueEnd < 0)
            return false;
        if (name == key) {
            if (*begin >= 0)
                return false;
            *begin = valueBegin;
            *end = valueEnd;
        }
        i = skipSpace(s, valueEnd);
        if (i < s.size() && s[i] == ',')
            i = skipSpace(s, i + 1);
    }
    if (i >= s.size())
        return false;
    *close = i;
    return true;
}

} // namespace

bool splitObjectArray(QByteArrayView array, QList<QByteArrayView>* elements) {
    qsizetype i = skipSpace(array, 0);
    if (i >= array.size() || array[i] != '[')
        return false;
    i = skipSpace(array, i + 1);
    if (i < array.size() && array[i] == ']')
        return skipSpace(array, i + 1) == array.size();
    for (;;) {
        i = skipSpace(array, i);
        if (i >= array.size() || array[i] != '{')
            return false;
        const qsizetype end = skipValue(array, i);
        if (end < 0)
            return false;
        elements->append(array.sliced(i, end - i));
        i = skipSpace(array, end);
        if (i >= array.size())
            return false;
        if (array[i] == ']')
            return skipSpace(array, i + 1) == array.size();
        if (array[i] != ',')
            return false;
        ++i;
    }
}

bool splitListPage(const QByteArray& raw, PageSpans* spans) {
    const QByteArrayView s(raw);
    // "result" as a member of the answer itself, as a parser reads it: a key of the same name nested in an
    // earlier member, or a second one, would make the cut disagree with the parser.
    const qsizetype top = skipSpace(s, 0);
    qsizetype open = -1;
    qsizetype resultEnd = -1;
    qsizetype topClose = -1;
    if (!findMember(s, top, "\"result\"", &open, &resultEnd, &topClose) || open < 0 || s[open] != '{' ||
        skipSpace(s, topClose + 1) != s.size())
        return false;
    qsizetype dataBegin = -1;
    qsizetype dataEnd = -1;
    qsizetype close = -1;
    if (!findMember(s, open, "\"data\"", &dataBegin, &dataEnd, &close) || dataBegin < 0)
        return false;
    QList<QByteArrayView> threads;
    if (!splitObjectArray(s.sliced(dataBegin, dataEnd - dataBegin), &threads))
        return false;
    // The answer with an empty list in place of the threads: small, parsed as usual.
    const QByteArray rest = raw.mid(open, dataBegin - open) + "[]" + raw.mid(dataEnd, close + 1 - dataEnd);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(rest, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject() ||
        !doc.object().value(QStringLiteral("data")).isArray())
        return false;
    spans->threads = std::move(threads);
    spans->rest = doc.object();
    return true;
}
