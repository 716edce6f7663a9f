#pragma once

#include <QHash>
#include <QIODevice>
#include <QString>

#include <optional>

// The metadata of an ONNX model file (the key-value pairs of ModelProto.metadata_props), read without loading the
// model: the file's top-level protobuf fields are walked and every other field is skipped unread, so a model of
// hundreds of megabytes costs a few small reads. Bounded: at most kMaxEntries pairs of at most kMaxEntryBytes.
class OnnxMetadata {
public:
    static constexpr int kMaxEntries = 4096;
    static constexpr qint64 kMaxEntryBytes = 64 * 1024;
    static constexpr int kMaxFields = 100'000;

    // None with error set when the file cannot be read or is not a protobuf message of that shape.
    static std::optional<QHash<QString, QString>> read(const QString& path, QString* error);
    // The same over an open, seekable device; name is what errors call it.
    static std::optional<QHash<QString, QString>> read(QIODevice& model, const QString& name, QString* error);
};
