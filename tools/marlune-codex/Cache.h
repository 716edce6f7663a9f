#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// What earlier runs learned: the last turn of each thread (valid while the thread's update time and status
// stay the same) and the usage found in each rollout (valid while the file's size and time stay the same).
// Kept in the user's cache folder, 0600; a corrupt or foreign file is ignored and rebuilt. It only answers
// for ids that Codex listed in this run; it never supplies an id.
class BridgeCache {
public:
    void load(const QString& codexHome);
    void save();

    bool lastTurn(const QString& threadId, const QString& key, QJsonObject* turn) const;
    void setLastTurn(const QString& threadId, const QString& key, const QJsonObject& turn);

    // entry: {"usage": {...}|absent, "rateLimits": {...}|absent}
    bool rollout(const QString& path, qint64 size, qint64 mtimeNs, QJsonObject* entry) const;
    void setRollout(const QString& path, qint64 size, qint64 mtimeNs, const QJsonObject& entry);

    static QString filePath();

    // Reads and writes only our own private regular file, bounded.
    static bool readPrivate(const QString& path, QByteArray* bytes);
    static bool writePrivate(const QString& path, const QByteArray& bytes);

private:
    QString m_codexHome;
    QJsonObject m_turns;
    QJsonObject m_rollouts;
    bool m_dirty = false;
};

// The last "--tasks" answer and what it was made from: the exact bytes of each list page Codex sent (by
// digest), the transport, and the size and time of every rollout the answer read usage from. When the pages
// come back byte for byte the same and no rollout moved, the answer is the same, so it is given without
// rebuilding the tasks; its ids are still checked against the pages of this run. Only an answer in which no
// thread is running and every last turn is known is kept.
class TasksMemo {
public:
    struct Page {
        QByteArray digest; // SHA-256 of the answer's bytes
        QString nextCursor;
    };
    struct Rollout {
        QString path;
        qint64 size = -1; // -1: the file was not there
        qint64 mtimeNs = -1;
    };

    bool load(const QString& codexHome, bool live);
    void save(const QString& codexHome, bool live) const;
    static void remove();
    // True when every rollout still has the size and time it had.
    bool rolloutsUnchanged() const;

    QList<Page> pages;
    QList<Rollout> rollouts;
    QByteArray head;    // the answer without "observedAt" and "threads", compact
    QByteArray threads; // the "threads" array, compact

    static QString filePath();
};
