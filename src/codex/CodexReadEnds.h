#pragma once

#include <QFuture>
#include <QPromise>

#include <optional>
#include <vector>

// How the observer's full reads ended, for callers waiting for one read's end: a waiter is fulfilled where the
// read ends, so neither a read that ends before the caller resumes nor several reads ending at once are missed.
// A waiter still waiting when this goes learns that its read produced nothing. Main thread only.
class CodexReadEnds {
public:
    CodexReadEnds() = default;
    CodexReadEnds(const CodexReadEnds&) = delete;
    CodexReadEnds& operator=(const CodexReadEnds&) = delete;
    ~CodexReadEnds();

    // The read ended; accepted says whether it produced a snapshot.
    void ended(quint64 readID, bool accepted);
    // How the read ended, when it was the last to end.
    std::optional<bool> endedAs(quint64 readID) const;
    // Whether the read, not ended yet, produces a snapshot, once it ends.
    QFuture<bool> waitFor(quint64 readID);

private:
    struct Waiter {
        quint64 readID = 0;
        QPromise<bool> accepted;
    };

    quint64 m_lastEnded = 0;
    bool m_lastAccepted = false;
    std::vector<Waiter> m_waiters;
};
