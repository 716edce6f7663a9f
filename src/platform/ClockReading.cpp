/*
 * Takes both clocks and the boot id as one reading, and gives the time between two readings only
 * when they agree.
 */
#include "platform/ClockReading.h"

#include <QFile>

#include <cstdlib>
#include <time.h>

namespace {

qint64 clockMs(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The boot's id does not change while the process runs: read once.
QString thisBoot() {
    static const QString id = [] {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.read(64).trimmed()) : QString();
    }();
    return id;
}

} // namespace

ClockReading ClockReading::now() {
    ClockReading reading;
    reading.wallMs = clockMs(CLOCK_REALTIME);
    reading.bootMs = clockMs(CLOCK_BOOTTIME);
    reading.bootId = thisBoot();
    return reading;
}

qint64 ClockReading::msSince(const ClockReading& earlier) const {
    // An id that could not be read is empty, and two empty ids would compare equal, so that case
    // is refused first.
    if (bootId.isEmpty() || bootId != earlier.bootId)
        return -1;
    const qint64 wall = wallMs - earlier.wallMs;
    const qint64 boot = bootMs - earlier.bootMs;
    // With wall 5000 and boot 3500 the gap is 1500, so there is no age; a gap of exactly 1000
    // still passes.
    if (wall < 0 || boot < 0 || std::abs(wall - boot) > 1000)
        return -1;
    return boot;
}
