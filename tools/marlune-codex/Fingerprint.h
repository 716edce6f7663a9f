#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// One path as lstat saw it: device, inode, size and modification time. A path that is not there has kind
// Missing; a symlink or another special file has kind Other, which never counts as unchanged (what it points
// at can change without it).
struct FileStamp {
    enum class Kind { Missing, File, Folder, Other };
    QString path;
    Kind kind = Kind::Missing;
    qint64 device = 0;
    qint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0;

    static FileStamp of(const QString& path);
    // Same kind and same numbers; an Other stamp equals nothing.
    bool sameAs(const FileStamp& other) const;
    QJsonArray toJson() const;
    static bool fromJson(const QJsonValue& value, FileStamp* stamp);
};

// What, under CODEX_HOME, can change the answer of a poll without an owner, taken with lstat only (nothing is
// opened): the Codex CLI, the state databases and their write-ahead logs, the session index, and the session
// folders (a new rollout changes its folder's time). Bounded: a home with more folders than the cap, or a
// symlink among the session folders, gives an incomplete fingerprint, which matches nothing.
class HomeFingerprint {
public:
    static HomeFingerprint take(const QString& codexHome, const QString& cliPath);

    // The files are looked at again by name (a new database or log is a change); the folders are those this
    // fingerprint recorded, each looked at again.
    bool filesUnchanged(const QString& codexHome, const QString& cliPath) const;
    bool foldersUnchanged() const;
    bool complete() const { return m_complete; }

    QJsonObject toJson() const;
    // False for a damaged or over-large record.
    static bool fromJson(const QJsonObject& json, HomeFingerprint* fingerprint);

    static constexpr int kMaxFolders = 4096;

private:
    static QList<FileStamp> files(const QString& codexHome, const QString& cliPath);

    QList<FileStamp> m_files;
    QList<FileStamp> m_folders;
    bool m_complete = false;
};

// The two clocks a kept answer's age is read on: the wall clock, and the time since boot (which a clock change
// does not move) with the boot's id. An age the two disagree on, or from another boot, is no age.
struct ClockReading {
    qint64 wallMs = 0;
    qint64 bootMs = 0;
    QString bootId;

    static ClockReading now();
    // Milliseconds since `earlier`, or -1 when the clocks disagree by more than a second, went backwards or
    // the machine was booted since.
    qint64 msSince(const ClockReading& earlier) const;
};
