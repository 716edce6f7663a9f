#include "platform/codecs/LibarchiveReader.h"

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct LibarchiveReader::Source {
    FileDescriptor fd;
    QDeadlineTimer deadline;
    QByteArray block;
    bool timedOut = false;

    bool late(archive* a) {
        if (!deadline.hasExpired())
            return false;
        timedOut = true;
        archive_set_error(a, ETIMEDOUT, "the archive was not read in time");
        return true;
    }
};

namespace {

using Source = LibarchiveReader::Source;

la_ssize_t readBlock(archive* a, void* data, const void** buffer) {
    auto* source = static_cast<Source*>(data);
    if (source->late(a))
        return -1;
    for (;;) {
        const ssize_t got = ::read(source->fd.get(), source->block.data(), size_t(source->block.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            archive_set_error(a, errno, "cannot read the archive");
            return -1;
        }
        *buffer = source->block.constData();
        return got;
    }
}

la_int64_t seekTo(archive* a, void* data, la_int64_t offset, int whence) {
    auto* source = static_cast<Source*>(data);
    if (source->late(a))
        return ARCHIVE_FATAL;
    const off_t at = ::lseek(source->fd.get(), off_t(offset), whence);
    return at < 0 ? ARCHIVE_FATAL : la_int64_t(at);
}

la_int64_t skipBy(archive* a, void* data, la_int64_t request) {
    auto* source = static_cast<Source*>(data);
    if (source->late(a))
        return 0;
    const off_t from = ::lseek(source->fd.get(), 0, SEEK_CUR);
    struct stat info {};
    if (from < 0 || ::fstat(source->fd.get(), &info) != 0)
        return 0; // libarchive reads over the bytes instead
    // Never past the end: libarchive takes a short skip as the end of the data.
    const la_int64_t step = std::min<la_int64_t>(request, std::max<la_int64_t>(0, info.st_size - from));
    return ::lseek(source->fd.get(), off_t(step), SEEK_CUR) < 0 ? 0 : step;
}

} // namespace

LibarchiveReader::LibarchiveReader(Format format, QDeadlineTimer deadline)
    : m_format(format), m_source(std::make_unique<Source>()) {
    m_source->deadline = deadline;
    // Small blocks for previews: a compressed entry being skipped expands between two deadline checks.
    m_source->block.resize(format == Format::Any ? 16 * 1024 : 64 * 1024);
}

LibarchiveReader::~LibarchiveReader() {
    if (m_archive)
        archive_read_free(m_archive);
}

bool LibarchiveReader::timedOut() const {
    return m_source->timedOut;
}

void LibarchiveReader::takeError(const char* fallback) {
    const char* text = m_archive ? archive_error_string(m_archive) : nullptr;
    m_error = QString::fromUtf8(text ? text : fallback);
}

bool LibarchiveReader::enableFormats() {
    if (m_format == Format::XzTar)
        return archive_read_support_filter_xz(m_archive) == ARCHIVE_OK &&
               archive_read_support_format_tar(m_archive) == ARCHIVE_OK;
    // Each compression only where libarchive links its library: without it libarchive would run a program.
    using Enable = int (*)(archive*);
    QList<Enable> filters{archive_read_support_filter_compress, archive_read_support_filter_uu,
                          archive_read_support_filter_rpm};
    if (archive_zlib_version())
        filters << archive_read_support_filter_gzip;
    if (archive_bzlib_version())
        filters << archive_read_support_filter_bzip2;
    if (archive_liblzma_version())
        filters << archive_read_support_filter_xz << archive_read_support_filter_lzma
                << archive_read_support_filter_lzip;
    if (archive_libzstd_version())
        filters << archive_read_support_filter_zstd;
    if (archive_liblz4_version())
        filters << archive_read_support_filter_lz4;
    // Not mtree: its entries name files on this machine, which libarchive then opens.
    const QList<Enable> formats{archive_read_support_format_zip, archive_read_support_format_7zip,
                                archive_read_support_format_rar, archive_read_support_format_rar5,
                                archive_read_support_format_tar, archive_read_support_format_cpio,
                                archive_read_support_format_ar,  archive_read_support_format_iso9660,
                                archive_read_support_format_cab, archive_read_support_format_lha,
                                archive_read_support_format_xar};
    for (const Enable enable : filters) {
        if (enable(m_archive) != ARCHIVE_OK)
            return false;
    }
    // A format this libarchive was built without is simply not offered.
    for (const Enable enable : formats) {
        if (enable(m_archive) == ARCHIVE_FATAL)
            return false;
    }
    return true;
}

bool LibarchiveReader::open(const QString& path) {
    if (m_archive) {
        m_error = QStringLiteral("already open");
        return false;
    }
    // Not blocking on a FIFO put in the file's place; only a regular file is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    m_source->fd.reset(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        m_error = QStringLiteral("not a regular file");
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_archive = archive_read_new();
    if (!m_archive) {
        m_error = QStringLiteral("out of memory");
        return false;
    }
    if (!enableFormats()) {
        takeError("a format or compression is missing");
        return false;
    }
    archive_read_set_read_callback(m_archive, readBlock);
    archive_read_set_seek_callback(m_archive, seekTo);
    archive_read_set_skip_callback(m_archive, skipBy);
    archive_read_set_callback_data(m_archive, m_source.get());
    if (archive_read_open1(m_archive) != ARCHIVE_OK) {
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
    // XzTar: a warning means part of the header was not understood (a charset, an extension): not taken. A
    // preview lists such an entry (a name in another charset draws a warning).
    if (status != ARCHIVE_OK && !(m_format == Format::Any && status == ARCHIVE_WARN)) {
        takeError("a damaged entry");
        return Next::Failed;
    }
    // An archive with compression other than xz is read as a plain tar; only xz is accepted.
    if (m_format == Format::XzTar && archive_filter_code(m_archive, 0) != ARCHIVE_FILTER_XZ) {
        m_error = QStringLiteral("not xz-compressed");
        return Next::Failed;
    }
    if (m_format == Format::XzTar) {
        const char* raw = archive_entry_pathname(header);
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString path = raw ? decode(QByteArrayView(raw)) : QString();
        entry->path = decode.hasError() ? QString() : path;
    } else {
        // The name as UTF-8 where libarchive could convert it, else its bytes as they are.
        const char* utf8 = archive_entry_pathname_utf8(header);
        const char* raw = utf8 ? utf8 : archive_entry_pathname(header);
        entry->path = raw ? QString::fromUtf8(raw) : QString();
    }
    const mode_t type = archive_entry_filetype(header);
    if (type == AE_IFREG && !archive_entry_hardlink(header))
        entry->kind = Kind::File;
    else if (type == AE_IFDIR)
        entry->kind = Kind::Directory;
    else
        entry->kind = Kind::Other;
    entry->permissions = int(archive_entry_perm(header) & 07777);
    entry->sizeKnown = archive_entry_size_is_set(header);
    entry->size = entry->sizeKnown ? qint64(archive_entry_size(header)) : 0;
    return Next::Entry;
}

qint64 LibarchiveReader::read(char* data, qint64 size) {
    if (!m_archive)
        return -1;
    const la_ssize_t got = archive_read_data(m_archive, data, size_t(size));
    if (got < 0) {
        takeError("a damaged entry's data");
        return -1;
    }
    return qint64(got);
}
