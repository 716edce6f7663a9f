#pragma once

#include <QString>

#include <optional>

// Codex lets one process at a time write a thread: the writer holds an flock on
// <CODEX_HOME>/thread-writer-locks/<thread id>.lock. Whether some process holds it can be read from
// /proc/locks without taking the lock (taking it, even for a moment, could refuse Codex's own resume).
// Answers: true when held, false when the file is missing or not locked, none when it cannot be told (no
// /proc/locks, an unreadable lock file).
std::optional<bool> threadWriterLockHeld(const QString& codexHome, const QString& threadId);

// The same check against a given /proc/locks text (tests).
bool locksListHolds(const QByteArray& locks, quint64 device, quint64 inode);
