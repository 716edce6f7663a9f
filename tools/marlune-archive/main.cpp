// marlune-archive: reads an archive for the preview. Usage:
//
//     marlune-archive list <path> <count> <milliseconds>
//         writes the listing's text form (ArchiveListing::entryLine, outcomeLine) of the first count entries,
//         each line as soon as its entry is read, within the time given
//     marlune-archive entry <path> <name> <max bytes> <max entries> <milliseconds>
//         writes the data of the entry named exactly name (ArchiveListing::entryData)
//
// Exit status: 0 done, 1 no such entry (or larger than asked, or not read in time), 64 bad arguments, 74 writing
// failed. The app stops this process whenever it no longer wants the answer or its time is up; it also ends on
// its own shortly after its time, and when the thread of the app that started it goes. Its memory is bounded: a
// read that needs more fails (a listing as unreadable or damaged).
#include "platform/ArchiveListing.h"
#include "platform/HelperBounds.h"
#include "platform/codecs/LibarchiveReader.h"

#include <QFile>

#include <clocale>
#include <cstdio>
#include <optional>

namespace {

constexpr int kNotFound = 1;
constexpr int kUsage = 64;
constexpr int kIoFailed = 74;
constexpr qint64 kMaxMilliseconds = 10 * 60 * 1000;
// The address space a read may add to what is mapped at the start: an archive may declare a dictionary of
// gigabytes (an xz header asking for 1.5 GiB), which the decompressor allocates and fills as the data expands;
// bounded, the allocation fails and the read with it.
constexpr qint64 kAddressSpace = 512LL * 1024 * 1024;

std::optional<qint64> wholeNumber(const char* text, qint64 max) {
    bool ok = false;
    const qint64 value = QByteArray(text).toLongLong(&ok);
    if (!ok || value < 0 || value > max)
        return std::nullopt;
    return value;
}

int usage() {
    std::fputs(
        "usage: marlune-archive list <path> <count> <ms> | entry <path> <name> <max bytes> <max entries> "
        "<ms>\n",
        stderr);
    return kUsage;
}

} // namespace

int main(int argc, char** argv) {
    HelperBounds::endWithParent();
    HelperBounds::limitAddressSpace(kAddressSpace);
    // libarchive converts entry names through the locale's character set: in the C locale a name that is not
    // ASCII comes back empty. The app read them in its own process, where Qt had set a UTF-8 locale.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        std::setlocale(LC_CTYPE, "");
    const QByteArray verb = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (verb == "list" && argc == 5) {
        const std::optional<qint64> count = wholeNumber(argv[3], 1'000'000);
        const std::optional<qint64> ms = wholeNumber(argv[4], kMaxMilliseconds);
        if (!count || !ms)
            return usage();
        HelperBounds::endAfter(*ms);
        bool written = true;
        LibarchiveReader reader(ArchiveReader::Format::Any, QDeadlineTimer(*ms));
        const ArchiveListing listing = ArchiveListing::read(
            reader, QFile::decodeName(argv[2]), int(*count), [&written](const ArchiveListing::Entry& entry) {
                written = written && HelperBounds::writeAll(ArchiveListing::entryLine(entry));
            });
        return written && HelperBounds::writeAll(ArchiveListing::outcomeLine(listing.outcome)) ? 0
                                                                                               : kIoFailed;
    }
    if (verb == "entry" && argc == 7) {
        const std::optional<qint64> maxBytes = wholeNumber(argv[4], 256LL * 1024 * 1024);
        const std::optional<qint64> maxEntries = wholeNumber(argv[5], 1'000'000);
        const std::optional<qint64> ms = wholeNumber(argv[6], kMaxMilliseconds);
        if (!maxBytes || !maxEntries || !ms)
            return usage();
        HelperBounds::endAfter(*ms);
        LibarchiveReader reader(ArchiveReader::Format::Any, QDeadlineTimer(*ms));
        const std::optional<QByteArray> data = ArchiveListing::entryData(
            reader, QFile::decodeName(argv[2]), QString::fromUtf8(argv[3]), *maxBytes, int(*maxEntries));
        if (!data)
            return kNotFound;
        return HelperBounds::writeAll(*data) ? 0 : kIoFailed;
    }
    return usage();
}
