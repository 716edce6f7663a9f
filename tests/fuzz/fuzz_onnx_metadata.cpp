// The speech engine's reader of an ONNX model's metadata on any bytes: it ends without fault, within its bounds,
// and a metadata entry written in front of any readable model is found.

#include "OnnxMetadata.h"

#include <QBuffer>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QString error;
    const std::optional<QHash<QString, QString>> metadata =
        OnnxMetadata::read(buffer, QStringLiteral("input"), &error);
    if (metadata ? metadata->size() > OnnxMetadata::kMaxEntries : error.isEmpty())
        std::abort();
    if (!metadata)
        return 0;
    // Field 14 (metadata_props) holding {1: "model_type", 2: "lstm"}.
    const QByteArray entry = QByteArray("\x0a\x0amodel_type\x12\x04lstm", 18);
    QByteArray prefixed = QByteArray("\x72", 1) + char(entry.size()) + entry + bytes;
    QBuffer again(&prefixed);
    again.open(QIODevice::ReadOnly);
    const std::optional<QHash<QString, QString>> found =
        OnnxMetadata::read(again, QStringLiteral("input"), &error);
    if (metadata->size() < OnnxMetadata::kMaxEntries &&
        (!found || !found->contains(QStringLiteral("model_type"))))
        std::abort();
    return 0;
}
