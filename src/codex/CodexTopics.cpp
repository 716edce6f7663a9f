/*
 * Keeps a persisted record of followed threads and merges it with the snapshots of a task source.
 * Construction loads the record from the settings and writes it back; afterwards following a task
 * or reconciling a snapshot changes the record, announces it and saves it. Readers get lists made
 * on demand and cached, so each change to the record or the snapshot must drop or patch the caches
 * made from it. While the error from a failed load is set, following, merging and saving do
 * nothing, which leaves the stored record as it was.
 */
#include "codex/CodexTopics.h"
#include "codex/CodexSettings.h"
#include "codex/CodexTaskState.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// One broken rule rejects the whole record, since the code below leans on these: ids are unique,
// topics have no parent, and no id is both followed and closed.
bool topicsValid(const FollowedTopics& topics) {
    // With a NaN baseline the comparison in reconcile() would be false for each ended turn, so
    // none would ever be followed.
    if (!std::isfinite(topics.baselineAt))
        return false;
    QSet<QString> ids;
    for (const CodexTask& task : topics.tasks) {
        if (ids.contains(task.id))
            return false;
        ids.insert(task.id);
    }
    for (const CodexTask& task : topics.tasks) {
        if (!isStrictUuid(task.id) || task.parentId || topics.closed.contains(task.id))
            return false;
    }
    for (const QString& id : topics.closed) {
        if (!isStrictUuid(id))
            return false;
    }
    // A recorded turn needs its closed id, and an empty one would differ from any real turn and
    // reopen the thread at the next snapshot.
    if (topics.closedTurns) {
        for (auto it = topics.closedTurns->cbegin(); it != topics.closedTurns->cend(); ++it) {
            if (!topics.closed.contains(it.key()) || it.value().isEmpty())
                return false;
        }
    }
    if (topics.selectedID && !ids.contains(*topics.selectedID))
        return false;
    return true;
}

// A task with neither time counts as 0 and so sorts after those with a positive time.
double startTime(const CodexTask& task) {
    return task.startedAt.value_or(task.createdAt.value_or(0));
}

// Latest start first. Equal times, including two missing ones, fall back to the greater id, so the
// order does not depend on the order of the input.
bool startedLater(const CodexTask& a, const CodexTask& b) {
    const double ta = startTime(a);
    const double tb = startTime(b);
    if (ta != tb)
        return ta > tb;
    return a.id > b.id;
}

void sortByStart(QList<CodexTask>& tasks) {
    std::stable_sort(tasks.begin(), tasks.end(), startedLater);
}

double lastActivity(const CodexTask& task) {
    return std::max(task.activityAt.value_or(0), task.eventAt.value_or(0));
}

// A topic as shown when Codex does not list its thread: its stored copy, unconfirmed.
CodexTask storedView(const CodexTask& topic) {
    CodexTask stored = topic;
    // A last state already there wins over the state, which the next line overwrites with Unknown.
    stored.lastState = topic.lastState.value_or(topic.state);
    stored.state = CodexTaskState::Unknown;
    stored.syncState = QStringLiteral("unconfirmed");
    stored.parentId.reset();
    stored.revision.reset();
    stored.progressText.reset();
    return stored;
}

} // namespace

CodexTopics::CodexTopics(Defaults& defaults, double now, const CodexTaskSource& source, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_source(source) {
    // One thread, so records encoded aside are encoded one after another.
    m_encoder.setMaxThreadCount(1);
    load(now);
    // Stores the baseline of a first run at once; otherwise each start would take a new one until
    // something else was saved.
    save();
}

void CodexTopics::load(double now) {
    m_topics = FollowedTopics{};
    m_topics.baselineAt = now;
    const std::optional<QByteArray> stored = Setting::codexFollowedTopics.value(m_defaults);
    // Something stored under the key that is not data cannot be a valid record either.
    if (!stored && !Setting::codexFollowedTopics.isSet(m_defaults))
        return;
    std::optional<FollowedTopics> decoded;
    if (stored)
        decoded = FollowedTopics::decode(*stored);
    if (decoded && topicsValid(*decoded)) {
        m_topics = std::move(*decoded);
        return;
    }
    qCWarning(lcCodex) << "The followed topics record" << Setting::codexFollowedTopics.key()
                       << "does not pass its checks; it is kept as stored and not followed this run";
    m_error = tx("跟进话题无法读取，原记录已保留。仍可从项目列表打开会话。");
}

void CodexTopics::save() {
    if (m_error)
        return;
    // Counted for each save, encoded here or aside. If save 5 is still encoding aside when save 6
    // is stored directly, 5 finishes with an old serial and store() drops it.
    const quint64 serial = ++m_saves;
    if (m_topics.tasks.size() < kEncodeAsideFrom) {
        store(serial, m_topics.encode());
        return;
    }
    // Thousands of topics take tens of milliseconds to encode: done aside, the latest stored once it is done.
    const FollowedTopics topics = m_topics;
    // The lambda holds its own copy, as m_topics may change on this thread while the worker
    // encodes.
    m_encoded = QtConcurrent::run(&m_encoder, [topics] { return topics.encode(); });
    auto* watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcher<QByteArray>::finished, this, [this, watcher, serial] {
        watcher->deleteLater();
        store(serial, watcher->result());
    });
    // Set after the connection, so that the end of a quick encoding is not missed.
    watcher->setFuture(m_encoded);
}

// The same serial can come twice: finishSaving() stores it first, then the watcher's finished
// signal arrives.
void CodexTopics::store(quint64 serial, const QByteArray& encoded) {
    // Only the latest record, and only once.
    if (m_error || serial != m_saves || m_stored == serial)
        return;
    m_stored = serial;
    Setting::codexFollowedTopics.set(encoded, m_defaults);
}

// Blocks until the latest record is stored. A save encoded directly has already set m_stored to
// its serial, so past this check the pending one is the encoding in m_encoded.
void CodexTopics::finishSaving() {
    if (m_stored == m_saves || !m_encoded.isValid())
        return;
    // The latest record is the one encoding aside.
    m_encoded.waitForFinished();
    store(m_saves, m_encoded.result());
}

// Replaces the record as a whole, so positions and views made from the old one all go, before the
// signal lets listeners read again. Saving is left to the caller.
void CodexTopics::setTopics(FollowedTopics topics) {
    m_topics = std::move(topics);
    m_topicIndex.reset();
    m_storedViews.reset();
    forgetViews();
    emit topicsChanged();
}

// Holds positions, which stay right while topics are only replaced in place or appended; any other
// change has to reset it.
const QHash<QString, qsizetype>& CodexTopics::topicIndex() const {
    if (!m_topicIndex) {
        m_topicIndex.emplace();
        m_topicIndex->reserve(m_topics.tasks.size());
        for (qsizetype i = 0; i < m_topics.tasks.size(); ++i) {
            if (!m_topicIndex->contains(m_topics.tasks.at(i).id))
                m_topicIndex->insert(m_topics.tasks.at(i).id, i);
        }
    }
    return *m_topicIndex;
}

// Drops only the two lists that mix in the source's live tasks. The index and the stored views
// depend on the record alone and outlive a snapshot.
void CodexTopics::forgetViews() const {
    m_followed.reset();
    m_recent.reset();
}

// Entry i belongs to topic i of the record; followedTasks() relies on the two lists running in
// step.
const QList<CodexTask>& CodexTopics::storedViews() const {
    if (!m_storedViews) {
        m_storedViews.emplace();
        m_storedViews->reserve(m_topics.tasks.size());
        for (const CodexTask& topic : m_topics.tasks)
            m_storedViews->append(storedView(topic));
    }
    return *m_storedViews;
}

void CodexTopics::followTask(const CodexTask& task) {
    if (m_error || task.parentId || !isStrictUuid(task.id))
        return;
    FollowedTopics next = m_topics;
    // The closed mark and its turn go together: a turn left without its closed id would make the
    // record fail topicsValid() at the next load.
    next.closed.remove(task.id);
    if (next.closedTurns)
        next.closedTurns->remove(task.id);
    const bool known = std::any_of(next.tasks.cbegin(), next.tasks.cend(),
                                   [&](const CodexTask& topic) { return topic.id == task.id; });
    // A topic already followed keeps its stored copy and is only selected.
    if (!known)
        next.tasks.append(task);
    next.selectedID = task.id;
    setTopics(std::move(next));
    save();
}

void CodexTopics::reconcile() {
    // The source has a new snapshot: what was made from the one before goes.
    forgetViews();
    if (m_error || !m_source.fresh())
        return;
    // Built before the record is moved out. From there until it is moved back, on both ways out,
    // m_topics must not be read.
    const QHash<QString, qsizetype>& index = topicIndex();
    // Taken, not copied: with thousands of topics a copy to change one would cost more than the merge.
    FollowedTopics next = std::move(m_topics);
    // Positions below this were there before the merge; those from it on are added by it.
    const qsizetype known = next.tasks.size();
    QList<qsizetype> refreshed;
    bool changed = false;
    QSet<QString> added;
    const QList<CodexTask>& current = m_source.tasks();
    // Walked from the back, so of several threads added together the source's first ends up last,
    // and is the one selected below when nothing was.
    for (auto it = current.crbegin(); it != current.crend(); ++it) {
        const CodexTask& thread = *it;
        if (!isStrictUuid(thread.id))
            continue;
        bool reopened = false;
        if (next.closed.contains(thread.id)) {
            // A closed thread can only reopen on an answer without a syncState that names a turn.
            if (thread.syncState || !thread.turnId || thread.turnId->isEmpty())
                continue;
            const std::optional<QString> recorded =
                next.closedTurns && next.closedTurns->contains(thread.id)
                    ? std::optional<QString>(next.closedTurns->value(thread.id))
                    : std::nullopt;
            // The first turn seen after closing is only noted. With nothing recorded, "t1" is
            // noted and the thread stays closed, "t1" again changes nothing, and "t2" reopens it.
            if (!recorded) {
                if (!next.closedTurns)
                    next.closedTurns = QMap<QString, QString>();
                next.closedTurns->insert(thread.id, *thread.turnId);
                changed = true;
                continue;
            }
            if (*recorded == *thread.turnId)
                continue;
            next.closed.remove(thread.id);
            next.closedTurns->remove(thread.id);
            changed = true;
            reopened = true;
        }
        // Topics are found by id through the index: with thousands of them a search per thread would cost more
        // than the rest of the merge.
        const auto existing = index.constFind(thread.id);
        if (existing != index.constEnd() || added.contains(thread.id)) {
            // The index knows only topics from before the merge; one added in this pass and listed
            // twice by the source is searched for.
            const qsizetype at =
                existing != index.constEnd()
                    ? *existing
                    : qsizetype(std::find_if(next.tasks.cbegin(), next.tasks.cend(),
                                             [&](const CodexTask& topic) { return topic.id == thread.id; }) -
                                next.tasks.cbegin());
            // Stored again only when it differs, so an unchanged answer copies nothing.
            if (!(next.tasks.at(at) == thread)) {
                next.tasks[at] = thread;
                // Topics added in this pass are left out, as their stored views are made when they
                // are appended below.
                if (at < known)
                    refreshed.append(at);
                changed = true;
            }
            continue;
        }
        // A new thread joins when its turn is open, or ended strictly after the baseline: with a
        // baseline of 100, an event at 100 is left out and one at 101 joins. A reopened thread
        // skips this test.
        if (!reopened) {
            bool qualifies = false;
            const CodexTaskState state = thread.lastState.value_or(thread.state).parsed();
            if (CodexTaskStates::turnOpen(state))
                qualifies = true;
            else if (CodexTaskStates::turnEnded(state))
                qualifies = thread.eventAt.value_or(0) > next.baselineAt;
            if (!qualifies)
                continue;
        }
        next.tasks.append(thread);
        added.insert(thread.id);
        changed = true;
    }
    if (!next.selectedID && !next.tasks.isEmpty()) {
        next.selectedID = next.tasks.last().id;
        changed = true;
    }
    if (!changed) {
        m_topics = std::move(next);
        return;
    }
    // Topics were refreshed in place and added at the end: what was made of the others stays.
    m_topics = std::move(next);
    if (m_topicIndex) {
        for (qsizetype i = known; i < m_topics.tasks.size(); ++i) {
            if (!m_topicIndex->contains(m_topics.tasks.at(i).id))
                m_topicIndex->insert(m_topics.tasks.at(i).id, i);
        }
    }
    // Patched only if already built; the appended views follow in the order of the topics, which
    // keeps both lists in step.
    if (m_storedViews) {
        for (const qsizetype at : std::as_const(refreshed))
            (*m_storedViews)[at] = storedView(m_topics.tasks.at(at));
        for (qsizetype i = known; i < m_topics.tasks.size(); ++i)
            m_storedViews->append(storedView(m_topics.tasks.at(i)));
    }
    forgetViews();
    emit topicsChanged();
    save();
}

QList<CodexTask> CodexTopics::followedTasks() const {
    if (m_followed)
        return *m_followed;
    // Each topic's live thread, or its stored copy as unconfirmed; ordered by reference, each copied once.
    const QList<CodexTask>& stored = storedViews();
    QList<const CodexTask*> entries;
    entries.reserve(m_topics.tasks.size());
    // Gathered from the last topic to the first, so with the stable sort the later added of two
    // equally active topics comes first.
    for (qsizetype i = m_topics.tasks.size() - 1; i >= 0; --i) {
        const CodexTask* live = m_source.task(m_topics.tasks.at(i).id);
        entries.append(live ? live : &stored.at(i));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const CodexTask* a, const CodexTask* b) {
        return lastActivity(*a) > lastActivity(*b);
    });
    QList<CodexTask> result;
    result.reserve(entries.size());
    for (const CodexTask* entry : std::as_const(entries))
        result.append(*entry);
    m_followed = result;
    return result;
}

QList<CodexTask> CodexTopics::recentTasks() const {
    if (m_recent)
        return *m_recent;
    std::optional<CodexTask> selected;
    if (m_topics.selectedID) {
        // Taken from the followed list, so a selected topic the source does not list still
        // appears, as its stored view.
        for (const CodexTask& task : followedTasks()) {
            if (task.id == *m_topics.selectedID) {
                selected = task;
                break;
            }
        }
    }
    m_recent = recentTasks(m_source.tasks(), selected);
    return *m_recent;
}

// The six latest started tasks without a parent, plus the selected one when it is not among them,
// so at most seven.
QList<CodexTask> CodexTopics::recentTasks(const QList<CodexTask>& tasks,
                                          const std::optional<CodexTask>& selected) {
    // The six are picked by position, so only they are copied.
    QList<qsizetype> order;
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        if (!tasks.at(i).parentId)
            order.append(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return startedLater(tasks.at(a), tasks.at(b)); });
    QList<CodexTask> kept;
    for (qsizetype i = 0; i < order.size() && i < 6; ++i)
        kept.append(tasks.at(order.at(i)));
    if (selected) {
        const bool present = std::any_of(kept.cbegin(), kept.cend(),
                                         [&](const CodexTask& task) { return task.id == selected->id; });
        if (!present) {
            // The copy in tasks is preferred to the one passed in, which serves only when the list
            // lacks that id.
            auto match = std::find_if(tasks.cbegin(), tasks.cend(),
                                      [&](const CodexTask& task) { return task.id == selected->id; });
            kept.append(match != tasks.cend() ? *match : *selected);
        }
    }
    // Sorted again because the selected task was appended at the end, whatever its start time.
    sortByStart(kept);
    return kept;
}
