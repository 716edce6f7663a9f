#pragma once

#include <QByteArray>

#include <zlib.h>

// Streams that inflate to far more than they store, made at test time with zlib (a test using it links
// ZLIB::ZLIB).
namespace deflated {

// chunk repeated copies times, deflated as one zlib stream (a PDF's /FlateDecode); empty when zlib fails.
inline QByteArray repeated(const QByteArray& chunk, qint64 copies) {
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK)
        return {};
    QByteArray out;
    char buffer[1 << 16];
    int status = Z_OK;
    for (qint64 i = 0; i <= copies && status != Z_STREAM_ERROR; ++i) {
        const bool last = i == copies;
        stream.next_in = last ? nullptr : reinterpret_cast<Bytef*>(const_cast<char*>(chunk.constData()));
        stream.avail_in = last ? 0 : uInt(chunk.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0 && status != Z_STREAM_ERROR);
    }
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : QByteArray();
}

} // namespace deflated
