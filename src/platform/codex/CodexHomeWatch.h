#pragma once

#include "platform/FileDescriptor.h"
#include "platform/FileStamp.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>

#include <optional>

// Whether anything under CODEX_HOME that a kept answer is made from may have changed, told without looking at
// each file: an inotify instance watches the names in CODEX_HOME, each of its files an answer is made from (its
// state databases and their logs, the session index, the configuration and the login:
// CodexHomeFingerprint::stampsName) and every folder under its sessions folder (a
// rollout written, added, removed or renamed, a folder added). Between two looks nothing runs: the kernel keeps
// the events, and a look reads them without blocking.
// Where inotify cannot vouch for a home it says so, and the caller compares stamps as before: no instance or
// watch to be had, more folders than CodexHomeFingerprint::kMaxFolders, a symlink among the session folders, a file
// system another machine may change (NFS, SMB, FUSE and the like), or the kernel's queue overflowing.
// Every Codex process opens the state databases for writing and closes them (and SQLite sets its logs' owner
// and mode) also when it only reads: such a close or change of attributes alone is no change unless the file's
// stamp moved, which is looked at off the main thread.
// Thread-safe: the observer's reads and the task page's look at it from their own workers.
// descriptor() stays the same for the watch's life and is readable while the kernel holds events the watch has
// not read, or after another thread saw a change or made the watch anew (a mark moved), until the main thread
// looks (unchangedSinceNow): it waits on it (a QSocketNotifier) instead of looking every few seconds.
class CodexHomeWatch {
public:
    CodexHomeWatch();
    CodexHomeWatch(const CodexHomeWatch&) = delete;
    CodexHomeWatch& operator=(const CodexHomeWatch&) = delete;

    // Watches home from now on, and answers the mark a later look compares with; none when inotify cannot vouch
    // for it. While nothing watched changed the watch stays as it is and the same mark is answered; after a
    // change, or for another home, it is made again (the folders walked anew). Call it before taking the stamps
    // that the mark is to stand for.
    std::optional<quint64> arm(const QString& home);
    // Whether nothing watched changed since arm() answered mark.
    bool unchangedSince(quint64 mark);
    // The same without waiting, for the main thread (it reads the kernel's events, never a file): none while
    // another thread holds the watch (arming it walks the folders), or while a file closed after writing or
    // with its attributes changed has still to be looked at. Once answered, descriptor() is no longer readable
    // for what was read.
    std::optional<bool> unchangedSinceNow(quint64 mark);
    // Readable while there is news for unchangedSinceNow(); -1 when none can be had.
    int descriptor() const { return m_epoll.get(); }

private:
    // Reads what the kernel kept; a change among it marks the watch changed. Called with the mutex held.
    void drain();
    // drain(), telling the main thread's descriptor when that marked the watch changed.
    void look();
    // Tells the main thread's descriptor that a mark no longer holds.
    void tell();
    // Looks at the files only closed or touched since: one whose stamp moved marks the watch changed.
    void recheck();
    bool build(const QString& home);

    QMutex m_mutex;
    FileDescriptor m_epoll;
    FileDescriptor m_news; // an eventfd in the epoll set
    FileDescriptor m_fd;
    QString m_home;
    int m_homeWatch = -1;
    quint64 m_mark = 0;
    bool m_changed = true;
    // The stamped files right under the home as the watch was made, and those closed or touched since.
    QHash<QString, FileStamp> m_stamps;
    QSet<QString> m_recheck;
    // The stamped files' own watches, by watch descriptor.
    QHash<int, QString> m_fileWatches;
};
