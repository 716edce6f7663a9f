#pragma once

#include "codex/CodexRecords.h"

#include <QList>
#include <QString>

#include <optional>

// A snapshot younger than this many seconds is fresh; older data only says what was last known.
inline constexpr double kCodexFreshSeconds = 120.0;

// The observer's current picture as its parts read it. The observer implements it and hands itself to the
// parts it owns; a part asks at each use, so it always judges by the latest snapshot.
class CodexTaskSource {
public:
    virtual ~CodexTaskSource() = default;
    // The merged snapshot, once one was accepted.
    virtual const std::optional<CodexSnapshot>& snapshot() const = 0;
    // The snapshot's top-level threads (sub-agent threads left out), in snapshot order; made once per snapshot.
    virtual const QList<CodexTask>& tasks() const = 0;
    // The top-level thread with this id, or null; valid until the snapshot changes.
    virtual const CodexTask* task(const QString& id) const = 0;
    // The snapshot is younger than kCodexFreshSeconds on the shared clock.
    virtual bool fresh() const = 0;
    // A thread's state as the app may show it: "unknown" while the picture is stale or failed, or the thread
    // has a sync state.
    virtual CodexStateWord liveState(const CodexTask& task) const = 0;
};
