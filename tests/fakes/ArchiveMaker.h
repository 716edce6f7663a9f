#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

// Writes archives at test time with libarchive's writer (a test using it links LibArchive::LibArchive).
namespace archivemaker {

struct Item {
    QByteArray name;
    QByteArray data;
    bool folder = false;
};

// format: a libarchive format name ("zip", "pax", "7zip"); filter: a filter name ("gzip", "xz") or empty.
inline bool write(const QString& path, const char* format, const char* filter, const QList<Item>& items) {
    archive* out = archive_write_new();
    bool ok = archive_write_set_format_by_name(out, format) == ARCHIVE_OK &&
              (!filter || !*filter || archive_write_add_filter_by_name(out, filter) == ARCHIVE_OK) &&
              archive_write_open_filename(out, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const Item& item : items) {
        if (!ok)
            break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.constData());
        archive_entry_set_filetype(entry, item.folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, item.folder ? 0755 : 0644);
        archive_entry_set_size(entry, item.folder ? 0 : item.data.size());
        ok = archive_write_header(out, entry) == ARCHIVE_OK &&
             (item.data.isEmpty() ||
              archive_write_data(out, item.data.constData(), size_t(item.data.size())) == item.data.size());
        archive_entry_free(entry);
    }
    ok = archive_write_close(out) == ARCHIVE_OK && ok;
    archive_write_free(out);
    return ok;
}

// data as one stream of a compressing program (filter: "bzip2", "gzip"), made with libarchive's writer.
inline QByteArray compressed(const char* filter, const QByteArray& data) {
    QByteArray out;
    const auto append = [](archive*, void* into, const void* bytes, size_t size) -> la_ssize_t {
        static_cast<QByteArray*>(into)->append(static_cast<const char*>(bytes), qsizetype(size));
        return la_ssize_t(size);
    };
    archive* writer = archive_write_new();
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "data");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_size(entry, data.size());
    const bool ok = archive_write_set_format_raw(writer) == ARCHIVE_OK &&
                    archive_write_add_filter_by_name(writer, filter) == ARCHIVE_OK &&
                    archive_write_set_bytes_in_last_block(writer, 1) == ARCHIVE_OK &&
                    archive_write_open(writer, &out, nullptr, append, nullptr) == ARCHIVE_OK &&
                    archive_write_header(writer, entry) == ARCHIVE_OK &&
                    archive_write_data(writer, data.constData(), size_t(data.size())) == data.size() &&
                    archive_write_close(writer) == ARCHIVE_OK;
    archive_entry_free(entry);
    archive_write_free(writer);
    return ok ? out : QByteArray();
}

// The 512-byte ustar header of a regular file of size bytes (any size: stored in base 256).
inline QByteArray tarHeader(const QByteArray& name, qint64 size) {
    QByteArray header(512, '\0');
    header.replace(0, name.size(), name);
    header.replace(100, 8, QByteArray("0000644\0", 8));
    header.replace(108, 8, QByteArray("0000000\0", 8));
    header.replace(116, 8, QByteArray("0000000\0", 8));
    header[124] = char(0x80);
    for (int i = 0; i < 8; ++i)
        header[135 - i] = char((size >> (8 * i)) & 0xff);
    header.replace(136, 12, QByteArray("00000000000\0", 12));
    header[156] = '0';
    header.replace(257, 6, QByteArray("ustar", 6)); // with its NUL
    header.replace(263, 2, "00");
    header.replace(148, 8, QByteArray(8, ' '));
    int sum = 0;
    for (const char c : header)
        sum += quint8(c);
    header.replace(148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    return header;
}

// A small compressed tar whose one file, zeros.bin, expands to far more than anyone could read in seconds: its
// header, then one small compressed stream of chunk zeros over and over (a reader takes the streams as one).
// bzip2: 1,700 streams of 45 MB (76.5 GB) in about 85 KB. gzip, nested: 4,096 streams of 16 MiB (64 GiB) in
// one gzip layer, that layer gzipped twice more: about 1 KB.
inline QByteArray expandingTar(const char* filter, qint64 chunk, int copies, int layers = 1) {
    const QByteArray zeros = compressed(filter, QByteArray(chunk, '\0'));
    QByteArray bytes = compressed(filter, tarHeader("zeros.bin", chunk * copies));
    bytes.reserve(bytes.size() + zeros.size() * copies);
    for (int i = 0; i < copies; ++i)
        bytes += zeros;
    for (int layer = 1; layer < layers; ++layer)
        bytes = compressed(filter, bytes);
    return bytes;
}
// An .xz stream (one block, LZMA2, as libarchive's writer makes it) whose block header declares another
// dictionary: code n stands for (2 + n % 2) << (n / 2 + 11) bytes (37: 1.5 GiB). The data still decodes, with a
// decoder that first allocates the whole dictionary. Empty when the stream is not of that shape.
inline QByteArray withDictionary(QByteArray xz, quint8 code) {
    const auto crc32 = [](QByteArrayView bytes) {
        quint32 crc = 0xffffffffu;
        for (const char c : bytes) {
            crc ^= quint8(c);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    const auto skipNumber =
        [&xz](qsizetype at) { // a multibyte integer: 7 bits a byte, the last without bit 7
            while (at < xz.size() && (quint8(xz[at]) & 0x80))
                ++at;
            return at + 1;
        };
    constexpr qsizetype kBlock = 12; // after the stream header
    if (xz.size() < kBlock + 16 || !xz.startsWith("\xfd"
                                                  "7zXZ"))
        return {};
    const qsizetype headerSize = (qsizetype(quint8(xz[kBlock])) + 1) * 4;
    const quint8 flags = quint8(xz[kBlock + 1]);
    if ((flags & 0x03) != 0 || xz.size() < kBlock + headerSize)
        return {}; // more than one filter
    qsizetype at = kBlock + 2;
    if (flags & 0x40)
        at = skipNumber(at); // compressed size
    if (flags & 0x80)
        at = skipNumber(at); // uncompressed size
    if (at + 3 > kBlock + headerSize - 4 || xz[at] != 0x21 || xz[at + 1] != 0x01)
        return {}; // not LZMA2 with its one byte of properties
    xz[at + 2] = char(code);
    const quint32 crc = crc32(QByteArrayView(xz).sliced(kBlock, headerSize - 4));
    for (int i = 0; i < 4; ++i)
        xz[kBlock + headerSize - 4 + i] = char((crc >> (8 * i)) & 0xff);
    return xz;
}

inline QByteArray bzip2Bomb() {
    return expandingTar("bzip2", 45'000'000, 1700);
}
inline QByteArray nestedGzipBomb() {
    return expandingTar("gzip", 16 * 1024 * 1024, 4096, 3);
}

} // namespace archivemaker
