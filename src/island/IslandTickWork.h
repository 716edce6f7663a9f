#pragma once

// What the island's tick does (IslandTick decides when it runs): the island controller implements it. Each tick
// calls both, in turn, unless the first says a drag runs.
class IslandTickWork {
public:
    virtual ~IslandTickWork() = default;
    // What is due before the tick compares anything: the end of what shows for a time, and a drag, which the
    // windows follow. Whether a drag runs: the tick then compares nothing and goes on, and the one after it
    // places everything.
    virtual bool startTick() = 0;
    // The rest of the tick. changed: what the tick compares differs from what the last tick that placed the
    // windows left, so they are placed again. Whether something due on time (a notice's end, a fullscreen test,
    // the greeting's end) keeps the tick running though nothing changed.
    virtual bool finishTick(bool changed) = 0;
};
