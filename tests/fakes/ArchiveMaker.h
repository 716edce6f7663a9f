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

} // namespace archivemaker
