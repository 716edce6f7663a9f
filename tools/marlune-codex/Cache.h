#pragma once

#include <QJsonObject>
#include <QString>

// What earlier runs learned: the last turn of each thread (valid while the thread's update time and status stay
// the same) and the usage found in each rollout (valid while the file's size and time stay the same). Kept in the
// user's cache folder, 0600; a corrupt or foreign file is ignored and rebuilt. It only answers for ids that
// Codex listed in this run; it never supplies an id.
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

private:
    QString m_codexHome;
    QJsonObject m_turns;
    QJsonObject m_rollouts;
    bool m_dirty = false;
};
