#pragma once

#include "platform/FileStamp.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

// What, under CODEX_HOME, can change what Codex answers without an owner, taken with lstat only (nothing is
// opened): the Codex CLI, the state databases and their write-ahead logs, the session index, the configuration
// and the login, and the session folders (a new rollout changes its folder's time). Bounded: a home with more
// folders than the cap, or a symlink among the session folders, gives an incomplete fingerprint, which matches
// nothing.
class CodexHomeFingerprint {
public:
    // rolloutIds: thread ids whose rollout files (rollout-<time>-<id>.jsonl among the session folders) are
    // stamped as well, found on the same walk.
    static CodexHomeFingerprint take(const QString& codexHome, const QString& cliPath,
                                     const QSet<QString>& rolloutIds = {});

    // The files are looked at again by name (a new database or log is a change); the folders are those this
    // fingerprint recorded, each looked at again.
    bool filesUnchanged(const QString& codexHome, const QString& cliPath) const;
    bool foldersUnchanged() const;
    // Each rollout stamped is as it was.
    bool rolloutsUnchanged() const;
    // Every one of ids has a stamped rollout.
    bool hasRolloutsOf(const QSet<QString>& ids) const;
    bool complete() const { return m_complete; }
    // Incomplete for a reason that lasts: a symlink among the session folders, or more folders than the cap (not
    // a home or folder that could not be read, which may be there at the next look).
    bool uncoverable() const { return m_uncoverable; }

    // The files and folders (rollout stamps are not written: the bridge keeps its own).
    QJsonObject toJson() const;
    // False for a damaged or over-large record.
    static bool fromJson(const QJsonObject& json, CodexHomeFingerprint* fingerprint);

    // After a Codex process of our own that only read has ended: what it did to the state databases and their
    // write-ahead logs (SQLite folds a log into its database as the last connection closes, and makes or empties
    // a log) changes nothing Codex answers. The databases' stamps of now take the place of those taken before it
    // started, provided nothing else stamped moved meanwhile (false otherwise, and the fingerprint is kept).
    bool adoptOwnDatabaseWrites(const QString& codexHome, const QString& cliPath);

    // Whether a file of this name right under CODEX_HOME is one the fingerprint stamps.
    static bool stampsName(const QString& name);
    // The CLI's stamp alone looked at again.
    bool cliUnchanged(const QString& cliPath) const;

    static constexpr int kMaxFolders = 4096;

private:
    static QList<FileStamp> files(const QString& codexHome, const QString& cliPath);

    QList<FileStamp> m_files;
    QList<FileStamp> m_folders;
    QHash<QString, FileStamp> m_rollouts; // by thread id
    bool m_complete = false;
    bool m_uncoverable = false;
};
