/*
 * Walks an xz-compressed tar as a stream: open() sets up libarchive, next() moves to the following
 * header, and read() takes data from the entry that next() last reached. The archive handle lives
 * from open() to the destructor, so one object reads one archive. Failures from libarchive leave
 * their text in m_error through takeError().
 */
#include "platform/LibarchiveReader.h"

#include <QFile>
#include <QStringDecoder>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

std::unique_ptr<ArchiveReader> ArchiveReader::create() {
    return std::make_unique<LibarchiveReader>();
}

LibarchiveReader::LibarchiveReader() = default;

LibarchiveReader::~LibarchiveReader() {
    if (m_archive)
        archive_read_free(m_archive);
}

// libarchive may have no text for an error, hence the fallback.
void LibarchiveReader::takeError(const char* fallback) {
    const char* text = m_archive ? archive_error_string(m_archive) : nullptr;
    m_error = QString::fromUtf8(text ? text : fallback);
}

bool LibarchiveReader::open(const QString& path) {
    // The handle is kept after a failed open too, so a retry needs a new object.
    if (m_archive) {
        m_error = QStringLiteral("already open");
        return false;
    }
    m_archive = archive_read_new();
    if (!m_archive) {
        m_error = QStringLiteral("out of memory");
        return false;
    }
    if (archive_read_support_filter_xz(m_archive) != ARCHIVE_OK ||
        archive_read_support_format_tar(m_archive) != ARCHIVE_OK) {
        takeError("xz or tar support is missing");
        return false;
    }
    if (archive_read_open_filename(m_archive, QFile::encodeName(path).constData(), 64 * 1024) != ARCHIVE_OK) {
        takeError("cannot open the archive");
        return false;
    }
    return true;
}

ArchiveReader::Next LibarchiveReader::next(Entry* entry) {
    if (!m_archive)
        return Next::Failed;
    archive_entry* header = nullptr;
    const int status = archive_read_next_header(m_archive, &header);
    if (status == ARCHIVE_EOF)
        return Next::End;
    // A warning means part of the header was not understood (a charset, an extension): not taken.
    if (status != ARCHIVE_OK) {
        takeError("a damaged entry");
        return Next::Failed;
    }
    // An archive with compression other than xz is read as a plain tar; only xz is accepted.
    if (archive_filter_code(m_archive, 0) != ARCHIVE_FILTER_XZ) {
        m_error = QStringLiteral("not xz-compressed");
        return Next::Failed;
    }
    const char* raw = archive_entry_pathname(header);
    // Stateless makes a multi-byte sequence cut off at the end of the name count as an error
    // instead of being held for more input.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString path = raw ? decode(QByteArrayView(raw)) : QString();
    // A name that is missing or not valid UTF-8 gives an empty path, with the entry still
    // returned. hasError() is meaningful only after the decoding above.
    entry->path = decode.hasError() ? QString() : path;
    const mode_t type = archive_entry_filetype(header);
    // A hard link can carry the regular file type while its content belongs to another entry, so
    // it becomes Other, as symbolic links and devices do.
    if (type == AE_IFREG && !archive_entry_hardlink(header))
        entry->kind = Kind::File;
    else if (type == AE_IFDIR)
        entry->kind = Kind::Directory;
    else
        entry->kind = Kind::Other;
    // Keeps the set-user-ID, set-group-ID and sticky bits along with the usual nine: 04755 stays
    // 04755.
    entry->permissions = int(archive_entry_perm(header) & 07777);
    // Zero may also mean that the header gave no size.
    entry->size = archive_entry_size_is_set(header) ? qint64(archive_entry_size(header)) : 0;
    return Next::Entry;
}

qint64 LibarchiveReader::read(char* data, qint64 size) {
    if (!m_archive)
        return -1;
    // Returns 0 at the end of the entry's data; a negative status, warnings included, becomes -1.
    const la_ssize_t got = archive_read_data(m_archive, data, size_t(size));
    if (got < 0) {
        takeError("a damaged entry's data");
        return -1;
    }
    return qint64(got);
}
