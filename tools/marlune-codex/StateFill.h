#pragma once

#include <QString>

// How far Codex has come filling its state database from the rollouts, as the pinned CLI (0.171) records it:
// the one row of backfill_state in state_5.sqlite says "running" from the moment a fill starts and "complete"
// once it is done. A fill cut short (killed, or failed past the bridge's bound on its memory) stays "running":
// every later start waits 30 s for it and gives up, until its stamp is 15 minutes old and a start takes it over.
// Another version's database (state_4.sqlite of an older CLI) is not this one's: a start there fills anew.
struct StateFill {
    enum class Status {
        None, // no database of this version, no row, another status, or one that could not be read
        Running,
        Complete,
    };
    Status status = Status::None;

    // Reads it read-only, in two seconds at most: a database another process holds that long, or one whose
    // table was made to take long, reads as None.
    static StateFill read(const QString& codexHome);
};
