#include "codex/CodexTopics.h"
#include "codex/CodexSettings.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

bool topicsValid(const FollowedTopics& topics) {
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

double startTime(const CodexTask& task) {
    return task.startedAt.value_or(task.createdAt.value_or(0));
}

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

} // namespace

CodexTopics::CodexTopics(Defaults& defaults, double now, const CodexTaskSource& source, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_source(source) {
    load(now);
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
    Setting::codexFollowedTopics.set(m_topics.encode(), m_defaults);
}

void CodexTopics::setTopics(FollowedTopics topics) {
    m_topics = std::move(topics);
    m_topicIndex.reset();
    forgetViews();
    emit topicsChanged();
}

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

void CodexTopics::forgetViews() const {
    m_followed.reset();
    m_recent.reset();
}

void CodexTopics::followTask(const CodexTask& task) {
    if (m_error || task.parentId || !isStrictUuid(task.id))
        return;
    FollowedTopics next = m_topics;
    next.closed.remove(task.id);
    if (next.closedTurns)
        next.closedTurns->remove(task.id);
    const bool known = std::any_of(next.tasks.cbegin(), next.tasks.cend(),
                                   [&](const CodexTask& topic) { return topic.id == task.id; });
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
    FollowedTopics next = m_topics;
    bool changed = false;
    const QHash<QString, qsizetype>& index = topicIndex();
    QSet<QString> added;
    const QList<CodexTask>& current = m_source.tasks();
    for (auto it = current.crbegin(); it != current.crend(); ++it) {
        const CodexTask& thread = *it;
        if (!isStrictUuid(thread.id))
            continue;
        bool reopened = false;
        if (next.closed.contains(thread.id)) {
            if (thread.syncState || !thread.turnId || thread.turnId->isEmpty())
                continue;
            const std::optional<QString> recorded =
                next.closedTurns && next.closedTurns->contains(thread.id)
                    ? std::optional<QString>(next.closedTurns->value(thread.id))
                    : std::nullopt;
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
            const qsizetype at =
                existing != index.constEnd()
                    ? *existing
                    : qsizetype(std::find_if(next.tasks.cbegin(), next.tasks.cend(),
                                             [&](const CodexTask& topic) { return topic.id == thread.id; }) -
                                next.tasks.cbegin());
            // Stored again only when it differs, so an unchanged answer copies nothing.
            if (!(next.tasks.at(at) == thread)) {
                next.tasks[at] = thread;
                changed = true;
            }
            continue;
        }
        if (!reopened) {
            const QString phase = thread.lastState.value_or(thread.state);
            bool qualifies = false;
            if (phase == QLatin1String("working") || phase == QLatin1String("waiting") ||
                phase == QLatin1String("retrying"))
                qualifies = true;
            else if (phase == QLatin1String("finished") || phase == QLatin1String("interrupted"))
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
    if (!changed || next == m_topics)
        return;
    setTopics(std::move(next));
    save();
}

QList<CodexTask> CodexTopics::followedTasks() const {
    if (m_followed)
        return *m_followed;
    QList<CodexTask> result;
    result.reserve(m_topics.tasks.size());
    for (auto it = m_topics.tasks.crbegin(); it != m_topics.tasks.crend(); ++it) {
        if (const CodexTask* live = m_source.task(it->id)) {
            result.append(*live);
            continue;
        }
        CodexTask stored = *it;
        stored.lastState = it->lastState.value_or(it->state);
        stored.state = QStringLiteral("unknown");
        stored.syncState = QStringLiteral("unconfirmed");
        stored.parentId.reset();
        stored.revision.reset();
        stored.progressText.reset();
        result.append(stored);
    }
    // Positions are sorted, then the records put in that order once: a record is large.
    QList<qsizetype> order(result.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return lastActivity(result.at(a)) > lastActivity(result.at(b));
    });
    QList<CodexTask> sorted;
    sorted.reserve(result.size());
    for (const qsizetype at : std::as_const(order))
        sorted.append(std::move(result[at]));
    m_followed = sorted;
    return sorted;
}

QList<CodexTask> CodexTopics::recentTasks() const {
    if (m_recent)
        return *m_recent;
    std::optional<CodexTask> selected;
    if (m_topics.selectedID) {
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
            auto match = std::find_if(tasks.cbegin(), tasks.cend(),
                                      [&](const CodexTask& task) { return task.id == selected->id; });
            kept.append(match != tasks.cend() ? *match : *selected);
        }
    }
    sortByStart(kept);
    return kept;
}
