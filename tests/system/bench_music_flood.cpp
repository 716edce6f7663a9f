// Run by hand, not by ctest (build it with the `bench` preset, run it on a private bus):
//     dbus-run-session -- build/bench/tests/bin/bench-music-flood [count]
// A player sends PropertiesChanged as fast as the bus takes them (800,000 by default) while the MPRIS backend
// and the music controller follow it: what the main thread spent, how many reports it took, and the memory.

#include "fakes/MprisPlayerProcess.h"
#include "platform/Defaults.h"
#include "platform/dbus/MprisPlayers.h"
#include "system/MusicController.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {

double threadCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double statusMb(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 count = argc > 1 ? QByteArray(argv[1]).toLongLong() : 800'000;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || count <= 0) {
        std::fprintf(stderr, "usage: dbus-run-session -- bench-music-flood [count]\n");
        return 2;
    }
    QTemporaryDir folder;
    Defaults defaults(folder.path() + QStringLiteral("/music.json"));
    MprisPlayerProcess flooder({QStringLiteral("flooder"), QStringLiteral("Paused"), QStringLiteral("Song"),
                                QStringLiteral("Artist")});
    if (!flooder.waitFor(QStringLiteral("ready")))
        return 1;
    MprisPlayers players(bus);
    MusicController music(defaults, players);
    if (!QTest::qWaitFor([&] { return !players.players().isEmpty(); }, 10'000))
        return 1;
    qint64 reports = 0;
    QObject::connect(&players, &MediaPlayers::playerReported, [&] { ++reports; });
    qint64 changes = 0;
    QObject::connect(&music, &MusicController::changed, [&] { ++changes; });

    const double rssBefore = statusMb("VmRSS");
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    flooder.send("flood " + QByteArray::number(count));
    const QString last = QStringLiteral("Flood %1").arg(count);
    double sentAt = 0;
    const bool done = QTest::qWaitFor(
        [&] {
            if (sentAt == 0 && flooder.lines.contains(QStringLiteral("flooded")))
                sentAt = double(wall.elapsed()) / 1000.0;
            return sentAt > 0 && music.trackTitle() == last;
        },
        600'000);
    const double seconds = double(wall.elapsed()) / 1000.0;
    const double cpu = threadCpuSeconds() - cpuBefore;
    std::printf("signals %lld%s, sent in %.1f s, last one shown after %.1f s\n", qlonglong(count),
                done ? "" : " (the last one never shown)", sentAt, seconds);
    std::printf("main thread busy %.1f s of %.1f s; %lld reports taken, controller changed %lld times\n", cpu,
                seconds, qlonglong(reports), qlonglong(changes));
    std::printf("RSS %.0f MB before, %.0f MB after, peak %.0f MB\n", rssBefore, statusMb("VmRSS"),
                statusMb("VmHWM"));
    return done ? 0 : 1;
}
