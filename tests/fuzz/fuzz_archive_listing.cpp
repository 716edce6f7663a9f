// The preview's archive listing on any bytes, in every format it reads: it ends without fault within its
// bounds (count, name length, time), its text form reads back as the same listing, and reading one entry's
// data never gives more than was asked for.

#include "platform/ArchiveListing.h"
#include "platform/codecs/LibarchiveReader.h"

#include <QFile>

#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader opens files by path, as the preview does; the file goes with the process.
    static const QString path = QStringLiteral("/tmp/fuzz-archive-listing-%1").arg(::getpid());
    static const struct Removal {
        ~Removal() { QFile::remove(path); }
    } removal;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        std::abort();
    file.close();
    LibarchiveReader listed(ArchiveReader::Format::Any, QDeadlineTimer(2000));
    const ArchiveListing listing = ArchiveListing::read(listed, path, 50);
    if (listing.entries.size() > 50)
        std::abort();
    for (const ArchiveListing::Entry& entry : listing.entries) {
        if (entry.name.size() > ArchiveListing::kNameLength || entry.name.contains(u'\n') ||
            (entry.folder && entry.size != -1))
            std::abort();
    }
    if (listing.outcome == ArchiveListing::Outcome::Unreadable && !listing.entries.isEmpty())
        std::abort();
    QByteArray text;
    for (const ArchiveListing::Entry& entry : listing.entries)
        text += ArchiveListing::entryLine(entry);
    text += ArchiveListing::outcomeLine(listing.outcome);
    const ArchiveListing read = ArchiveListing::parse(text, 50, ArchiveListing::Outcome::Damaged);
    if (read.outcome != listing.outcome || read.entries != listing.entries)
        std::abort();
    LibarchiveReader entries(ArchiveReader::Format::Any, QDeadlineTimer(2000));
    const std::optional<QByteArray> thumbnail =
        ArchiveListing::entryData(entries, path, QStringLiteral("Thumbnails/thumbnail.png"), 4096, 1000);
    if (thumbnail && thumbnail->size() > 4096)
        std::abort();
    return 0;
}
