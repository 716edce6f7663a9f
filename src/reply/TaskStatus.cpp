/*
 * Derives the one state that the app shows for a thread, and the words and icon for it. of()
 * translates Codex's parsed state and shown() refines it with what the observer has read about the
 * turn. The other functions depend on nothing but their arguments.
 */
#include "reply/TaskStatus.h"

#include "codex/CodexObserver.h"

namespace TaskStatus {

State of(CodexTaskState state) {
    switch (state) {
    case CodexTaskState::Working:
        return State::Working;
    case CodexTaskState::Waiting:
        return State::Waiting;
    case CodexTaskState::Retrying:
        return State::Retrying;
    case CodexTaskState::Finished:
        return State::Finished;
    case CodexTaskState::Interrupted:
        return State::Interrupted;
    // Both leave the switch for the return below. With no default case, a compiler that checks
    // switches can point out an enumerator added later.
    case CodexTaskState::Unknown:
    case CodexTaskState::Other:
        break;
    }
    return State::Unknown;
}

State shown(const CodexTask& task, const CodexObserver& codex) {
    const State state = of(codex.liveState(task).parsed());
    // Failed needs both conditions: a failure reading beside Working, for example, still gives
    // Working.
    if (state == State::Interrupted && codex.turnReadings().failure(task))
        return State::Failed;
    return state;
}

// Error and Unknown are neither open nor ended, so the negation of turnOpen() does not mean that
// the turn is over.
bool turnOpen(State state) {
    return state == State::Working || state == State::Retrying || state == State::Waiting;
}

bool turnEnded(State state) {
    return state == State::Finished || state == State::Interrupted || state == State::Failed;
}

LocalizedText label(State state) {
    switch (state) {
    case State::Working:
        return tx("正在处理");
    case State::Retrying:
        return tx("模型繁忙，等待重试");
    case State::Finished:
        return tx("有新结果");
    case State::Waiting:
        return tx("待回应");
    case State::Interrupted:
        return tx("本轮已中断，展开查看");
    case State::Failed:
        return tx("本轮失败，展开查看");
    case State::Error:
        return tx("更新失败，展开查看");
    case State::Unknown:
        break;
    }
    return tx("状态未知");
}

std::optional<QString> symbol(State state, bool unread) {
    switch (state) {
    case State::Working:
        return QStringLiteral("hourglass");
    case State::Retrying:
        return QStringLiteral("clock-arrow-circlepath");
    case State::Finished:
        // Only this state looks at unread. The optional is spelled out because QString and
        // std::nullopt have no common type for the conditional.
        return unread ? std::optional<QString>(QStringLiteral("doc-text")) : std::nullopt;
    case State::Waiting:
        return QStringLiteral("bubble-left");
    case State::Interrupted:
    case State::Failed:
    case State::Error:
        return QStringLiteral("exclamationmark-circle");
    case State::Unknown:
        break;
    }
    return QStringLiteral("questionmark-circle");
}

} // namespace TaskStatus
