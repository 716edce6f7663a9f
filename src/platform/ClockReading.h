#pragma once

#include <QString>

// The two clocks a kept answer's age is read on: the wall clock, and the time since boot (which a clock change
// does not move) with the boot's id. An age the two disagree on, or from another boot, is no age.
struct ClockReading {
    qint64 wallMs = 0;
    qint64 bootMs = 0;
    QString bootId;

    static ClockReading now();
    // Milliseconds since `earlier`, or -1 when the clocks disagree by more than a second, went backwards or
    // the machine was booted since.
    qint64 msSince(const ClockReading& earlier) const;
};
