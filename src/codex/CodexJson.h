#pragma once

#include "codex/CodexError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Writes compact JSON with object keys in the order they are given (QJsonObject would sort them).
// Strings are escaped as JSON requires ('"', '\\' and control characters); '/' is left as is unless the writer
// escapes slashes. Half of a surrogate pair on its own, which has no UTF-8, is written as its \u escape, so
// every QString reads back as it was.
class JsonWriter {
public:
    enum class Slashes { Kept, Escaped };

    // Escaped: every '/' is written as "\/", so no text inside a string can spell a closing tag ("</x>")
    // where the JSON is wrapped in tags.
    explicit JsonWriter(Slashes slashes = Slashes::Kept) : m_slashes(slashes) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The key of the next value inside an object.
    void key(const QString& name);

    void string(const QString& value);
    void integer(qint64 value);
    // Whole numbers below 2^53 are written without a fraction; other finite values in the shortest form
    // that reads back to the same double. JSON has no NaN or infinity: those are written as null.
    void number(double value);
    void boolean(bool value);
    void null();

    QByteArray bytes() const { return m_out; }

private:
    void beforeValue();
    void writeEscaped(const QString& text);
    QByteArray m_out;
    QList<bool> m_first; // one entry per open container: no element written yet
    bool m_afterKey = false;
    Slashes m_slashes;
};

// Strict reading of one JSON object's fields. The first fault (a missing or mistyped required field, a
// non-integral integer) is remembered with its field path and every later read returns a default;
// the caller checks failed() once at the end. Optional fields may be missing or null. Unknown keys are
// ignored; nothing is trimmed, defaulted or range-checked.
class JsonFieldReader {
public:
    JsonFieldReader(const QJsonValue& value, QString path);

    QString string(const char* key);
    std::optional<QString> optString(const char* key);
    double number(const char* key);
    std::optional<double> optNumber(const char* key);
    qint64 integer(const char* key);
    std::optional<qint64> optInteger(const char* key);
    bool boolean(const char* key);
    std::optional<bool> optBoolean(const char* key);
    QStringList stringList(const char* key);
    std::optional<QStringList> optStringList(const char* key);
    QSet<QString> stringSet(const char* key);

    // T provides static CodexResult<T> fromJson(const QJsonValue&, const QString& path).
    template <typename T> T record(const char* key);
    template <typename T> std::optional<T> optRecord(const char* key);
    template <typename T> QList<T> list(const char* key);
    template <typename T> std::optional<QList<T>> optList(const char* key);
    template <typename T> QMap<QString, T> map(const char* key);

    bool failed() const { return m_error.has_value(); }
    const CodexError& error() const { return *m_error; }
    // The decoded record, or the first fault met while reading its fields.
    template <typename T> CodexResult<T> finish(T record) const {
        if (failed())
            return error();
        return record;
    }
    const QJsonObject& object() const { return m_object; }

    // Single-value checks shared with the record decoders; path names the value in errors.
    static std::optional<CodexError> checkInteger(const QJsonValue& v, const QString& path, qint64* out);

private:
    std::optional<QString> optString(const char* key, bool required);
    std::optional<double> optNumber(const char* key, bool required);
    std::optional<qint64> optInteger(const char* key, bool required);
    std::optional<bool> optBoolean(const char* key, bool required);
    std::optional<QStringList> optStringList(const char* key, bool required);
    // Present and not null, or nullopt (after recording the fault when required).
    std::optional<QJsonValue> take(const char* key, bool required);
    QString pathOf(const char* key) const;
    void fail(const QString& path, const QString& what);
    template <typename T> std::optional<T> decodeValue(const QJsonValue& v, const QString& path);
    template <typename T> std::optional<QList<T>> decodeList(const QJsonValue& v, const QString& path);

    QJsonObject m_object;
    QString m_path;
    std::optional<CodexError> m_error;
};

// Parses bytes as one JSON document (object or array at the top) for a record decoder.
CodexResult<QJsonValue> parseJsonDocument(const QByteArray& bytes, const QString& what);

// Decodes a record from bytes: T::fromJson on the parsed document.
template <typename T> CodexResult<T> decodeJsonBytes(const QByteArray& bytes, const QString& rootName) {
    CodexResult<QJsonValue> doc = parseJsonDocument(bytes, rootName);
    if (!doc)
        return doc.error();
    return T::fromJson(doc.value(), rootName);
}

// The record inside a one-key envelope ({"detail": …} or {"progress": …}).
template <typename T> CodexResult<T> decodeJsonEnvelope(const QByteArray& bytes, const char* key) {
    const CodexResult<QJsonValue> document = parseJsonDocument(bytes, QString::fromLatin1(key));
    if (!document.ok())
        return document.error();
    JsonFieldReader reader(document.value(), QStringLiteral("envelope"));
    T record = reader.template record<T>(key);
    if (reader.failed())
        return reader.error();
    return record;
}

template <typename T>
std::optional<T> JsonFieldReader::decodeValue(const QJsonValue& v, const QString& path) {
    CodexResult<T> r = T::fromJson(v, path);
    if (!r) {
        if (!m_error)
            m_error = r.error();
        return std::nullopt;
    }
    return std::move(r).value();
}

template <typename T>
std::optional<QList<T>> JsonFieldReader::decodeList(const QJsonValue& v, const QString& path) {
    if (!v.isArray()) {
        fail(path, QStringLiteral("expected an array"));
        return std::nullopt;
    }
    const QJsonArray array = v.toArray();
    QList<T> out;
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        std::optional<T> item =
            decodeValue<T>(array.at(i), path + QLatin1Char('[') + QString::number(i) + QLatin1Char(']'));
        if (!item)
            return std::nullopt;
        out.append(std::move(*item));
    }
    return out;
}

template <typename T> T JsonFieldReader::record(const char* key) {
    if (std::optional<QJsonValue> v = take(key, true)) {
        if (std::optional<T> r = decodeValue<T>(*v, pathOf(key)))
            return std::move(*r);
    }
    return T{};
}

template <typename T> std::optional<T> JsonFieldReader::optRecord(const char* key) {
    if (std::optional<QJsonValue> v = take(key, false))
        return decodeValue<T>(*v, pathOf(key));
    return std::nullopt;
}

template <typename T> QList<T> JsonFieldReader::list(const char* key) {
    if (std::optional<QJsonValue> v = take(key, true)) {
        if (std::optional<QList<T>> r = decodeList<T>(*v, pathOf(key)))
            return std::move(*r);
    }
    return {};
}

template <typename T> std::optional<QList<T>> JsonFieldReader::optList(const char* key) {
    if (std::optional<QJsonValue> v = take(key, false))
        return decodeList<T>(*v, pathOf(key));
    return std::nullopt;
}

template <typename T> QMap<QString, T> JsonFieldReader::map(const char* key) {
    QMap<QString, T> out;
    std::optional<QJsonValue> v = take(key, true);
    if (!v)
        return out;
    const QString path = pathOf(key);
    if (!v->isObject()) {
        fail(path, QStringLiteral("expected an object"));
        return out;
    }
    const QJsonObject object = v->toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::optional<T> item = decodeValue<T>(it.value(), path + QLatin1Char('.') + it.key());
        if (!item)
            return {};
        out.insert(it.key(), std::move(*item));
    }
    return out;
}
