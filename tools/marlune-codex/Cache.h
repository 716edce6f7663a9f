#pragma once

#include "platform/ClockReading.h"
#include "platform/FileDescriptor.h"
#include "platform/codex/CodexHomeFingerprint.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The bridge's cache folder ($XDG_CACHE_HOME/Marlune), opened once per run (created 0700 when missing) and
// checked on the open folder: a real folder, not a symlink, owned by this user and writable by nobody else.
// One that fails the check is refused and the bridge goes without what it keeps there. Files in it are reached
// through the open folder, so the folder cannot be swapped between the check and a use. Only our own private
// regular files are read: no symlink is followed and nothing is opened that could block (a FIFO, a device).
class CacheFolder {
public:
    enum class Read {
        Done,
        Missing, // no such file in a usable folder
        Refused, // the folder is refused, or the file is not our own private regular file within the cap
    };

    static CacheFolder& shared();
    CacheFolder(const CacheFolder&) = delete;
    CacheFolder& operator=(const CacheFolder&) = delete;

    bool usable() const { return m_fd.isOpen(); }
    // Why the folder is refused (empty when it is usable).
    QString problem() const { return m_problem; }
    QString path() const { return m_path; }

    Read read(const QString& name, qint64 maxBytes, QByteArray* bytes) const;
    // Replaces the file whole: a temporary file (0600) renamed over it. durable: synced to the disk first, and
    // the rename after it.
    bool write(const QString& name, const QByteArray& bytes, bool durable) const;
    void remove(const QString& name) const;

private:
    explicit CacheFolder(const QString& path);

    FileDescriptor m_fd;
    QString m_path;
    QString m_problem;
};

// What earlier runs learned: the last turn of each thread (valid while the thread's update time and status
// stay the same), the threads whose turns could not be read (while that key and the rollout's size and time
// stay the same) and the usage found in each rollout (valid while the file's size and time stay the same).
// Kept in the cache folder, 0600; a corrupt or foreign file is ignored and rebuilt. It only answers for ids
// that Codex listed in this run; it never supplies an id.
class BridgeCache {
public:
    void load(const QString& codexHome);
    void save();

    bool lastTurn(const QString& threadId, const QString& key, QJsonObject* turn) const;
    void setLastTurn(const QString& threadId, const QString& key, const QJsonObject& turn);

    // A thread whose turns Codex refused or did not give in time; size and mtimeNs are its rollout's (-1 when
    // it has none), so the thread is asked about again as soon as its rollout changes.
    bool turnsFailed(const QString& threadId, const QString& key, qint64 size, qint64 mtimeNs) const;
    void setTurnsFailed(const QString& threadId, const QString& key, qint64 size, qint64 mtimeNs);

    // entry: {"usage": {...}|absent, "rateLimits": {...}|absent}
    bool rollout(const QString& path, qint64 size, qint64 mtimeNs, QJsonObject* entry) const;
    void setRollout(const QString& path, qint64 size, qint64 mtimeNs, const QJsonObject& entry);

    static constexpr const char* kFileName = "codex-bridge.json";

private:
    QString m_codexHome;
    QJsonObject m_turns;
    QJsonObject m_rollouts;
    bool m_dirty = false;
};

// The last answer of a read and what it was made from: the exact bytes of each list page Codex sent (by
// digest), the transport, and the size and time of every rollout the answer read usage from. For the "--tasks"
// poll: when the pages come back byte for byte the same and no rollout moved, the answer is the same, so it is
// given without rebuilding the tasks; its ids are still checked against the pages of this run. Only an answer
// in which no thread is running and every last turn is known is kept whole.
// An answer made without an owner also keeps the fingerprint of CODEX_HOME taken before its app-server
// started, and when: while that fingerprint and every rollout stay as they were and the answer is young, the
// read (the poll, or the full snapshot with its own memo) gives it again without starting an app-server.
class TasksMemo {
public:
    // The poll's answer ("--tasks") or the full snapshot's; each has a file of its own.
    enum class Kind { Tasks, Full };
    explicit TasksMemo(Kind kind = Kind::Tasks) : m_kind(kind) {}

    struct Page {
        QByteArray digest; // SHA-256 of the answer's bytes
        QString nextCursor;
    };
    struct Rollout {
        QString path;
        qint64 size = -1; // -1: the file was not there
        qint64 mtimeNs = -1;
        qint64 device = -1;
        qint64 inode = -1;
    };

    bool load(const QString& codexHome, bool live);
    void save(const QString& codexHome, bool live) const;
    void remove() const;
    Kind kind() const { return m_kind; }
    // True when every rollout still has the size and time it had.
    bool rolloutsUnchanged() const;
    // The same, with lstat only and the inode too: a rollout that became a symlink is a change.
    bool rolloutsUnchangedExactly() const;
    // Every task's id names one of the rollouts (their file names end in the thread's id): the kept answer
    // gives no id that is not on disk.
    bool idsNameRollouts() const;

    // What each task of `threads` was built from, in order: the digest of its thread's bytes in the list page
    // and its rollout's stamp. A later poll reuses a task whose thread came back byte for byte the same and
    // whose rollout did not move, and builds only the others.
    struct TaskKey {
        QByteArray thread; // SHA-256 of the thread's bytes, hex
        QString id;
        Rollout rollout;       // path empty: the thread has none
        bool reusable = false; // not running, its last turn known
    };
    QList<TaskKey> taskKeys; // what save writes
    // The keys of a loaded memo, read on first use (a poll that gives the kept answer whole never needs them).
    const QList<TaskKey>& keptTaskKeys();
    // False when the answer had a thread running or a last turn unknown: its tasks may be reused one by one
    // but the answer is never given again whole.
    bool whole = true;

    // Without an owner: CODEX_HOME as it was before the answer was made, and when.
    bool hasFingerprint = false;
    QString home; // the CODEX_HOME the fingerprint is of
    CodexHomeFingerprint fingerprint;
    ClockReading madeAt;

    QList<Page> pages;
    QList<Rollout> rollouts;
    QByteArray
        head; // the answer without "observedAt" and "threads" (a full one's windows' read time stays), compact
    QByteArray threads; // the "threads" array, compact

    static constexpr const char* kFileName = "codex-bridge-tasks";
    static constexpr const char* kFullFileName = "codex-bridge-snapshot";

private:
    QLatin1String fileName() const;

    Kind m_kind = Kind::Tasks;
    QByteArray m_bytes; // the file as read: head and threads point into it
    QByteArray m_keys;
    bool m_keysRead = true;
};
