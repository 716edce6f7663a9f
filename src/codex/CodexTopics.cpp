#include "codex/CodexTopics.h"
#include "codex/CodexSettings.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <algorithm>
#include <cmath>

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

void sortByStart(QList<CodexTask>& tasks) {
    std::stable_sort(tasks.begin(), tasks.end(), [](const CodexTask& a, const CodexTask& b) {
        const double ta = startTime(a);
        const double tb = startTime(b);
        if (ta != tb)
            return ta > tb;
        return a.id > b.id;
    });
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
    emit topicsChanged();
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
    if (m_error || !m_source.fresh())
        return;
    FollowedTopics next = m_topics;
    const QList<CodexTask> current = m_source.tasks();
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
                continue;
            }
            if (*recorded == *thread.turnId)
                continue;
            next.closed.remove(thread.id);
            next.closedTurns->remove(thread.id);
            reopened = true;
        }
        auto existing = std::find_if(next.tasks.begin(), next.tasks.end(),
                                     [&](const CodexTask& topic) { return topic.id == thread.id; });
        if (existing != next.tasks.end()) {
            *existing = thread;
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
    }
    if (!next.selectedID && !next.tasks.isEmpty())
        next.selectedID = next.tasks.last().id;
    if (next == m_topics)
        return;
    setTopics(std::move(next));
    save();
}

QList<CodexTask> CodexTopics::followedTasks() const {
    const QList<CodexTask> current = m_source.tasks();
    QList<CodexTask> result;
    for (auto it = m_topics.tasks.crbegin(); it != m_topics.tasks.crend(); ++it) {
        auto live = std::find_if(current.cbegin(), current.cend(),
                                 [&](const CodexTask& thread) { return thread.id == it->id; });
        if (live != current.cend()) {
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
    std::stable_sort(result.begin(), result.end(), [](const CodexTask& a, const CodexTask& b) {
        return std::max(a.activityAt.value_or(0), a.eventAt.value_or(0)) >
               std::max(b.activityAt.value_or(0), b.eventAt.value_or(0));
    });
    return result;
}

QList<CodexTask> CodexTopics::recentTasks() const {
    std::optional<CodexTask> selected;
    if (m_topics.selectedID) {
        for (const CodexTask& task : followedTasks()) {
            if (task.id == *m_topics.selectedID) {
                selected = task;
                break;
            }
        }
    }
    return recentTasks(m_source.tasks(), selected);
}

QList<CodexTask> CodexTopics::recentTasks(const QList<CodexTask>& tasks,
                                          const std::optional<CodexTask>& selected) {
    QList<CodexTask> kept;
    for (const CodexTask& task : tasks) {
        if (!task.parentId)
            kept.append(task);
    }
    sortByStart(kept);
    if (kept.size() > 6)
        kept.resize(6);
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
