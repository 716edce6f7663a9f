/*
 * Holds a streaming JSON writer and a strict field reader, plus the parser that turns bytes into a
 * value for the reader. In the writer, each value or key first passes through beforeValue, which
 * places commas from a stack with one flag per open container. In the reader, the typed getters go
 * through take and the first fault sticks, so later reads give defaults until the caller checks
 * failed(). Begin and end calls must pair up, and each key must be followed by its value.
 */
#include "codex/CodexJson.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <charconv>
#include <cmath>

// Puts a comma before every element but the first of the innermost container. For {"a":1,"b":2},
// key a clears the first flag, the 1 only consumes m_afterKey, and key b finds the flag cleared
// and adds the comma.
void JsonWriter::beforeValue() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    // The stack is empty for the top-level value, which takes no comma.
    if (!m_first.isEmpty()) {
        if (!m_first.last())
            m_out += ',';
        m_first.last() = false;
    }
}

void JsonWriter::beginObject() {
    beforeValue();
    m_out += '{';
    // Pushed after beforeValue, so the comma decision used the parent's flag and not the new
    // container's.
    m_first.append(true);
}

void JsonWriter::endObject() {
    m_out += '}';
    // Uncovers the parent's flag again; it needs the matching begin call, since removeLast
    // requires a non-empty list.
    m_first.removeLast();
}

void JsonWriter::beginArray() {
    beforeValue();
    m_out += '[';
    m_first.append(true);
}

void JsonWriter::endArray() {
    m_out += ']';
    m_first.removeLast();
}

void JsonWriter::key(const QString& name) {
    beforeValue();
    writeEscaped(name);
    m_out += ':';
    // Set last, because the beforeValue call above would consume it and the value would then get a
    // comma after the colon.
    m_afterKey = true;
}

void JsonWriter::string(const QString& value) {
    beforeValue();
    writeEscaped(value);
}

void JsonWriter::writeEscaped(const QString& text) {
    static const char hex[] = "0123456789abcdef";
    const auto escape = [&](char16_t unit) {
        m_out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            m_out += hex[(unit >> shift) & 0xf];
    };
    m_out += '"';
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        // A full pair becomes one four-byte UTF-8 sequence, and the ++i below skips its low half.
        // D83D DE00 is U+1F600 and is written as F0 9F 98 80.
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            const char32_t code = QChar::surrogateToUcs4(c, text[++i].unicode());
            m_out += char(0xf0 | (code >> 18));
            m_out += char(0x80 | ((code >> 12) & 0x3f));
            m_out += char(0x80 | ((code >> 6) & 0x3f));
            m_out += char(0x80 | (code & 0x3f));
            continue;
        }
        // Half of a pair on its own has no UTF-8 (it would come back as U+FFFD): only an escape keeps it, and a
        // stored record reads back as it was written.
        if (QChar::isSurrogate(c)) {
            escape(c);
            continue;
        }
        switch (c) {
        case u'"':
            m_out += "\\\"";
            break;
        case u'\\':
            m_out += "\\\\";
            break;
        case u'/':
            m_out += m_slashes == Slashes::Escaped ? "\\/" : "/";
            break;
        case u'\n':
            m_out += "\\n";
            break;
        case u'\r':
            m_out += "\\r";
            break;
        case u'\t':
            m_out += "\\t";
            break;
        case u'\b':
            m_out += "\\b";
            break;
        case u'\f':
            m_out += "\\f";
            break;
        default:
            if (c < 0x20) {
                escape(c);
            } else if (c < 0x80) {
                m_out += char(c);
            } else if (c < 0x800) {
                // Two bytes, for example U+00E9 as C3 A9.
                m_out += char(0xc0 | (c >> 6));
                m_out += char(0x80 | (c & 0x3f));
            } else {
                // Three bytes, for example U+20AC as E2 82 AC. Surrogates were handled above and
                // cannot reach this branch.
                m_out += char(0xe0 | (c >> 12));
                m_out += char(0x80 | ((c >> 6) & 0x3f));
                m_out += char(0x80 | (c & 0x3f));
            }
        }
    }
    m_out += '"';
}

void JsonWriter::integer(qint64 value) {
    beforeValue();
    m_out += QByteArray::number(value);
}

void JsonWriter::number(double value) {
    beforeValue();
    if (!std::isfinite(value)) {
        m_out += "null";
        return;
    }
    // 3.0 is written as 3. Below 2^53 the cast to qint64 is exact and in range; larger whole
    // numbers take the general path below.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        m_out += QByteArray::number(static_cast<qint64>(value));
        return;
    }
    char buffer[64];
    // to_chars ignores the locale, so the decimal separator is always a point. It writes no
    // terminating null, hence the length taken from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_out.append(buffer, result.ptr - buffer);
}

void JsonWriter::boolean(bool value) {
    beforeValue();
    m_out += value ? "true" : "false";
}

void JsonWriter::null() {
    beforeValue();
    m_out += "null";
}

// A value that is not an object records a fault at once, so every later getter returns its default
// or nullopt.
JsonFieldReader::JsonFieldReader(const QJsonValue& value, QString path) : m_path(std::move(path)) {
    if (value.isObject())
        m_object = value.toObject();
    else
        fail(m_path, QStringLiteral("expected an object"));
}

QString JsonFieldReader::pathOf(const char* key) const {
    return m_path + QLatin1Char('.') + QLatin1String(key);
}

void JsonFieldReader::fail(const QString& path, const QString& what) {
    // Only the first fault is kept; later ones are dropped.
    if (!m_error)
        m_error = CodexError::decoding(path + QStringLiteral(": ") + what);
}

std::optional<QJsonValue> JsonFieldReader::take(const char* key, bool required) {
    if (m_error)
        return std::nullopt;
    // A missing key comes back as undefined and a JSON null as null. Both mean absent for an
    // optional field, while a required one gets a different message for each.
    const QJsonValue v = m_object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        if (required)
            fail(pathOf(key), v.isNull() ? QStringLiteral("required value is null")
                                         : QStringLiteral("required key missing"));
        return std::nullopt;
    }
    return v;
}

QString JsonFieldReader::string(const char* key) {
    // The empty string stands in after a fault, so it counts as data only when failed() is false.
    // The other required getters follow the same pattern.
    return optString(key, true).value_or(QString());
}

std::optional<QString> JsonFieldReader::optString(const char* key) {
    return optString(key, false);
}

std::optional<QString> JsonFieldReader::optString(const char* key, bool required) {
    std::optional<QJsonValue> v = take(key, required);
    if (!v)
        return std::nullopt;
    if (!v->isString()) {
        fail(pathOf(key), QStringLiteral("expected a string"));
        return std::nullopt;
    }
    return v->toString();
}

double JsonFieldReader::number(const char* key) {
    return optNumber(key, true).value_or(0.0);
}

std::optional<double> JsonFieldReader::optNumber(const char* key) {
    return optNumber(key, false);
}

std::optional<double> JsonFieldReader::optNumber(const char* key, bool required) {
    std::optional<QJsonValue> v = take(key, required);
    if (!v)
        return std::nullopt;
    if (!v->isDouble()) {
        fail(pathOf(key), QStringLiteral("expected a number"));
        return std::nullopt;
    }
    return v->toDouble();
}

// Returns the fault instead of recording it, as it is static and has no reader to record it in.
// out is written only on success. A value of 2.5 gives 0 and 1 and is refused; 7 gives 7 twice and
// is accepted.
std::optional<CodexError> JsonFieldReader::checkInteger(const QJsonValue& v, const QString& path,
                                                        qint64* out) {
    if (!v.isDouble())
        return CodexError::decoding(path + QStringLiteral(": expected an integer"));
    // toInteger() gives its fallback for a fraction or a value outside qint64: two fallbacks tell that apart.
    const qint64 a = v.toInteger(0);
    const qint64 b = v.toInteger(1);
    if (a != b)
        return CodexError::decoding(path + QStringLiteral(": expected an integral number within 64 bits"));
    *out = a;
    return std::nullopt;
}

qint64 JsonFieldReader::integer(const char* key) {
    return optInteger(key, true).value_or(0);
}

std::optional<qint64> JsonFieldReader::optInteger(const char* key) {
    return optInteger(key, false);
}

std::optional<qint64> JsonFieldReader::optInteger(const char* key, bool required) {
    std::optional<QJsonValue> v = take(key, required);
    if (!v)
        return std::nullopt;
    qint64 value = 0;
    if (std::optional<CodexError> e = checkInteger(*v, pathOf(key), &value)) {
        // Stores the ready-made error directly, under the same first-fault rule as fail, which
        // would build a new one from a path and a text.
        if (!m_error)
            m_error = std::move(*e);
        return std::nullopt;
    }
    return value;
}

bool JsonFieldReader::boolean(const char* key) {
    return optBoolean(key, true).value_or(false);
}

std::optional<bool> JsonFieldReader::optBoolean(const char* key) {
    return optBoolean(key, false);
}

std::optional<bool> JsonFieldReader::optBoolean(const char* key, bool required) {
    std::optional<QJsonValue> v = take(key, required);
    if (!v)
        return std::nullopt;
    if (!v->isBool()) {
        fail(pathOf(key), QStringLiteral("expected a boolean"));
        return std::nullopt;
    }
    return v->toBool();
}

QStringList JsonFieldReader::stringList(const char* key) {
    return optStringList(key, true).value_or(QStringList());
}

std::optional<QStringList> JsonFieldReader::optStringList(const char* key) {
    return optStringList(key, false);
}

std::optional<QStringList> JsonFieldReader::optStringList(const char* key, bool required) {
    std::optional<QJsonValue> v = take(key, required);
    if (!v)
        return std::nullopt;
    const QString path = pathOf(key);
    if (!v->isArray()) {
        fail(path, QStringLiteral("expected an array"));
        return std::nullopt;
    }
    const QJsonArray array = v->toArray();
    QStringList out;
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue item = array.at(i);
        if (!item.isString()) {
            // The path names the element, counted from zero: the third entry of "names" under
            // "envelope" reads envelope.names[2].
            fail(path + QLatin1Char('[') + QString::number(i) + QLatin1Char(']'),
                 QStringLiteral("expected a string"));
            // One bad element discards the whole list, including the strings already collected.
            return std::nullopt;
        }
        out.append(item.toString());
    }
    return out;
}

QSet<QString> JsonFieldReader::stringSet(const char* key) {
    const std::optional<QStringList> list = optStringList(key, true);
    if (!list)
        return {};
    // Duplicates in the array merge silently and the order is lost; a repeated string is not a
    // fault.
    return QSet<QString>(list->begin(), list->end());
}

// what serves only to name the document in the error text, next to the parser's message and byte
// offset.
CodexResult<QJsonValue> parseJsonDocument(const QByteArray& bytes, const QString& what) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return CodexError::decoding(QStringLiteral("%1: not JSON (%2 at offset %3)")
                                        .arg(what, error.errorString())
                                        .arg(error.offset));
    if (doc.isObject())
        return QJsonValue(doc.object());
    // A document parsed without error that is not an object is treated as an array.
    return QJsonValue(doc.array());
}
