#pragma once

#include "codex/CodexError.h"
#include "codex/CodexRecords.h"

#include <QByteArray>

// One answer of the bridge to a full read or a task poll, decoded, with digests of what it says apart from its
// read times: the observer sees from them that an answer says what the one before said, without comparing
// records. Decoding is a pure function, so it runs off the main thread.
struct CodexSnapshotRead {
    CodexSnapshot snapshot;
    // SHA-256 of every top-level member but "observedAt", "limitsObservedAt" and "limits" (the threads, hasMore,
    // the read state), and of "limits" alone; empty when the bytes were not one JSON object.
    QByteArray contentKey;
    QByteArray limitsKey;

    static CodexResult<CodexSnapshotRead> decode(const QByteArray& bytes);
    // The same answer given again at another time: its threads vouched for until then, its quota windows still
    // as read when the answer was made (nothing here sees them move), so limitsObservedAt stays; unless the
    // figures are those recorded in the rollouts (limitsFromRollouts), which move only with the rollouts.
    CodexSnapshotRead at(double observedAt) const;
};
