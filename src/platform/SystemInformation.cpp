/*
 * Gathers machine facts from Qt, sysconf and two bounded file reads below a root folder. Text from
 * the files passes through cleaned(), so a missing or blank source becomes an absent value and not
 * an empty string. Only the file reads follow the root; the other facts always describe the
 * running machine.
 */
#include "platform/SystemInformation.h"

#include <QFile>
#include <QSysInfo>

#include <unistd.h>

namespace {

// The processor's name is near the start of cpuinfo; a machine with hundreds of cores repeats it.
constexpr qint64 kMaxCpuinfoBytes = 256 * 1024;
constexpr qint64 kMaxDmiBytes = 4096;

// An unreadable file gives empty bytes, which the callers turn into an absent fact.
QByteArray readHead(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

// One line of printable text, bounded; none when nothing is left.
std::optional<QString> cleaned(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes).simplified();
    // Runs before the cut, so the length limit counts only characters that are kept.
    text.removeIf([](QChar c) { return !c.isPrint(); });
    text.truncate(SystemInformation::kMaxTextLength);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<QString> SystemInformation::processorName(const QByteArray& cpuinfo) {
    for (const QByteArray& line : cpuinfo.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // Trimming drops the padding before the colon: "model name\t: X" gives "X". The first
        // match ends the search, even if its value is blank.
        if (colon > 0 && line.left(colon).trimmed() == "model name")
            return cleaned(line.mid(colon + 1));
    }
    return std::nullopt;
}

SystemInformation::Facts SystemInformation::read(const QString& root) {
    // "/" becomes an empty base, so the appended paths do not start with two slashes.
    const QString base = root.endsWith(QLatin1Char('/')) ? root.chopped(1) : root;
    Facts facts;
    facts.systemName = QSysInfo::prettyProductName();
    facts.kernelRelease = QSysInfo::kernelVersion();
    facts.model =
        cleaned(readHead(base + QStringLiteral("/sys/devices/virtual/dmi/id/product_name"), kMaxDmiBytes));
    facts.processor = processorName(readHead(base + QStringLiteral("/proc/cpuinfo"), kMaxCpuinfoBytes));
    // sysconf() returns -1 on failure, which is reported as one processor.
    facts.onlineProcessors = int(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // Zero stands for unknown when either query fails.
    facts.memoryBytes = pages > 0 && pageSize > 0 ? qint64(pages) * qint64(pageSize) : 0;
    return facts;
}
