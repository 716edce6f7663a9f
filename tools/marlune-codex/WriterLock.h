#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Codex lets one process at a time write a thread: the writer holds an flock on
// <CODEX_HOME>/thread-writer-locks/<thread id>.lock. Whether some process holds it can be read from
// /proc/locks without taking the lock (taking it, even for a moment, could refuse Codex's own resume).
// /proc/locks names a file by its file system's device and its inode. stat gives that device on most file
// systems, but another on btrfs (each subvolume answers with a device of its own); the file system's device
// is the one /proc/self/mountinfo gives for the mount the file is on, so the inode is looked for under both.
// Answers: true when held, false when the file is missing or not locked, none when it cannot be told (no
// /proc/locks, an unreadable lock file, a mount that cannot be found).
std::optional<bool> threadWriterLockHeld(const QString& codexHome, const QString& threadId);

// The same check against a given /proc/locks text (tests).
bool locksListHolds(const QByteArray& locks, quint64 device, quint64 inode);
// The device of a mount, as /proc/locks names it, from a /proc/self/mountinfo text: by the mount's id, or (none
// given) the mount whose point is the longest that holds path (an absolute path without symlinks).
std::optional<quint64> mountDevice(const QByteArray& mountinfo, std::optional<quint64> mountId,
                                   const QByteArray& path);
