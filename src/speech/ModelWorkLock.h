#pragma once

// Marks a model preparation or install under way in a model root, across processes: the command-line preparation
// may run beside the app. Each holds a shared flock on the root folder itself (so nothing is created there) for as
// long as it works. Whoever gets it exclusively first (without waiting) knows that nobody else works there, so
// every download temporary it finds ("<name>.download-<UUID>" beside a model file, ".download-<UUID>" staging
// folders under "model-releases") was left by a run that was killed: those are removed before the work starts.
// Blocking: run take() on the store's worker thread. The lock goes with the object.

#include "platform/FileDescriptor.h"

#include <QString>

#include <memory>

class ModelWorkLock {
public:
    // At most this many entries of the model folders are looked at for temporaries.
    static constexpr int kMaxEntries = 10'000;

    // Holds the work lock on root, removing stale temporaries first when no other process works there. A root
    // that cannot be opened (not there yet) gives a lock that holds nothing, and nothing is removed.
    static std::shared_ptr<ModelWorkLock> take(const QString& root);

private:
    explicit ModelWorkLock(FileDescriptor fd) : m_fd(std::move(fd)) {}
    // Removes the temporaries under root; answers how many went.
    static int removeStale(const QString& root);

    FileDescriptor m_fd;
};
