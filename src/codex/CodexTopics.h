#pragma once

#include "codex/CodexStores.h"
#include "codex/CodexTaskSource.h"
#include "l10n/Localization.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <optional>

class Defaults;

// The followed topics and the selected one, kept in the user defaults. Each fresh snapshot adds the threads
// that are active (or finished after the first run's baseline) and refreshes the stored copies. A stored record
// that fails its checks is never overwritten: the topics stay empty for the run and error() says so.
// Main thread only.
class CodexTopics : public QObject {
    Q_OBJECT
public:
    // now is the baseline of a first run: threads that finished before it are not followed automatically.
    CodexTopics(Defaults& defaults, double now, const CodexTaskSource& source, QObject* parent = nullptr);

    const FollowedTopics& topics() const { return m_topics; }
    const std::optional<QString>& selectedID() const { return m_topics.selectedID; }
    const std::optional<LocalizedText>& error() const { return m_error; }

    // Follows a top-level thread (reopening it when it was closed) and selects it.
    void followTask(const CodexTask& task);
    // Brings the topics up to date with the source's snapshot when it is fresh.
    void reconcile();
    // The source has a new snapshot: the views made from the one before go (before anyone is told of it).
    void sourceChanged() const { forgetViews(); }
    // Stores the record still being encoded aside (at the end of a run).
    void finishSaving();

    // From this many topics on the record is encoded off the main thread.
    static constexpr qsizetype kEncodeAsideFrom = 1000;
    // Every topic: its live thread where the snapshot has it, else its stored copy marked unconfirmed; latest
    // activity first. Made once per snapshot and change of the topics.
    QList<CodexTask> followedTasks() const;
    // The six most recently started threads of the snapshot, with the selected topic added when missing. Made
    // once per snapshot and change of the topics.
    QList<CodexTask> recentTasks() const;
    static QList<CodexTask> recentTasks(const QList<CodexTask>& tasks,
                                        const std::optional<CodexTask>& selected);

signals:
    void topicsChanged();

private:
    void load(double now);
    void save();
    void store(quint64 serial, const QByteArray& encoded);
    void setTopics(FollowedTopics topics);
    // Where each topic's id is among m_topics.tasks, made once per change of the topics.
    const QHash<QString, qsizetype>& topicIndex() const;
    void forgetViews() const;
    // Each topic's stored copy as it is shown when Codex does not list its thread, made once per change.
    const QList<CodexTask>& storedViews() const;

    Defaults& m_defaults;
    const CodexTaskSource& m_source;
    FollowedTopics m_topics;
    std::optional<LocalizedText> m_error;
    mutable std::optional<QHash<QString, qsizetype>> m_topicIndex;
    mutable std::optional<QList<CodexTask>> m_storedViews;
    mutable std::optional<QList<CodexTask>> m_followed;
    mutable std::optional<QList<CodexTask>> m_recent;
    quint64 m_saves = 0;
    quint64 m_stored = 0;
    QFuture<QByteArray> m_encoded;
    QThreadPool m_encoder;
};
