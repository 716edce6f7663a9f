/*
 * Collects a model's metadata pairs by walking protobuf fields one after another. Reader keeps no
 * cursor of its own: progress is the device's position, checked against a fixed end. The outer
 * read() skips fields by seeking, and copies each metadata entry into memory, where readEntry
 * walks it with a second Reader. A malformed field or an exceeded limit drops the pairs gathered
 * so far and returns nullopt with error set.
 */
#include "OnnxMetadata.h"

#include <QBuffer>
#include <QFile>

namespace {

// ModelProto.metadata_props and its StringStringEntryProto's fields.
constexpr quint64 kMetadataField = 14;
constexpr quint64 kKeyField = 1;
constexpr quint64 kValueField = 2;

enum WireType : quint64 { Varint = 0, Fixed64 = 1, Delimited = 2, Fixed32 = 5 };

// A protobuf reader over a byte range of a device: the file itself at the top level, a small buffer inside an
// entry.
class Reader {
public:
    // end is an absolute device position, not a length counted from where reading starts.
    Reader(QIODevice& device, qint64 end) : m_device(device), m_end(end) {}

    bool atEnd() const { return m_device.pos() >= m_end; }

    bool varint(quint64* value) {
        *value = 0;
        // Seven bits a byte, lowest first: 0xAC 0x02 gives 44 + (2 << 7) = 300. Ten bytes cover 64
        // bits; a tenth that still has its high bit set is refused.
        for (int shift = 0; shift < 64; shift += 7) {
            char byte = 0;
            if (m_device.pos() >= m_end || !m_device.getChar(&byte))
                return false;
            *value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }

    // The payload of a length-delimited field that follows: its length, checked against what is left.
    bool length(qint64* bytes) {
        quint64 value = 0;
        // Compared unsigned and before the cast, so a huge length cannot turn into a negative
        // qint64. The position is at most m_end here, since varint stops there.
        if (!varint(&value) || value > quint64(m_end - m_device.pos()))
            return false;
        *bytes = qint64(value);
        return true;
    }

    bool skip(quint64 wire) {
        quint64 ignored = 0;
        qint64 bytes = 0;
        switch (wire) {
        case Varint:
            return varint(&ignored);
        case Fixed64:
            return advance(8);
        case Fixed32:
            return advance(4);
        case Delimited:
            return length(&bytes) && advance(bytes);
        default: // groups are not part of ONNX
            return false;
        }
    }

    bool read(qint64 bytes, QByteArray* out) {
        *out = m_device.read(bytes);
        return out->size() == bytes;
    }

private:
    bool advance(qint64 bytes) {
        // The sum cannot overflow: bytes is 4, 8 or a length already checked against what is left.
        const qint64 to = m_device.pos() + bytes;
        return to <= m_end && m_device.seek(to);
    }

    QIODevice& m_device;
    qint64 m_end;
};

// Takes the bytes by value because QBuffer only points at them. Fields may come in either order; a
// repeated one overwrites the earlier, and a missing one leaves the caller's string as it was.
bool readEntry(QByteArray bytes, QString* key, QString* value) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    Reader entry(buffer, bytes.size());
    while (!entry.atEnd()) {
        quint64 tag = 0;
        if (!entry.varint(&tag))
            return false;
        const quint64 field = tag >> 3;
        if ((tag & 7) == Delimited && (field == kKeyField || field == kValueField)) {
            qint64 length = 0;
            QByteArray text;
            if (!entry.length(&length) || !entry.read(length, &text))
                return false;
            (field == kKeyField ? *key : *value) = QString::fromUtf8(text);
        } else if (!entry.skip(tag & 7)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<QHash<QString, QString>> OnnxMetadata::read(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return read(file, path, error);
}

std::optional<QHash<QString, QString>> OnnxMetadata::read(QIODevice& device, const QString& name,
                                                          QString* error) {
    const auto broken = [&] {
        *error = QStringLiteral("%1 is not an ONNX model").arg(name);
        return std::nullopt;
    };
    Reader model(device, device.size());
    QHash<QString, QString> metadata;
    int entries = 0;
    for (int fields = 0; !model.atEnd(); ++fields) {
        quint64 tag = 0;
        // A tag is the field number times 8 plus the wire type, so a metadata entry starts with 14
        // × 8 + 2 = 114. Field number 0 is not valid in protobuf.
        if (fields >= kMaxFields || !model.varint(&tag) || (tag >> 3) == 0)
            return broken();
        if ((tag >> 3) != kMetadataField || (tag & 7) != Delimited) {
            if (!model.skip(tag & 7))
                return broken();
            continue;
        }
        qint64 length = 0;
        QByteArray bytes;
        if (!model.length(&length))
            return broken();
        // Checked before the payload is read, so an oversized entry is never allocated. Repeated
        // keys count as entries too.
        if (++entries > kMaxEntries || length > kMaxEntryBytes) {
            *error = QStringLiteral("%1 holds more metadata than a model has").arg(name);
            return std::nullopt;
        }
        QString key;
        QString value;
        if (!model.read(length, &bytes) || !readEntry(std::move(bytes), &key, &value))
            return broken();
        // A later pair with the same key replaces the earlier one.
        metadata.insert(key, value);
    }
    return metadata;
}
