/*
 * Translates the bridge's state words to an enum and back, and sorts the states by whether a turn
 * runs, is still open or is over. Callers parse once and then ask the predicates.
 */
#include "codex/CodexTaskState.h"

namespace CodexTaskStates {

CodexTaskState parse(const QString& word) {
    if (word == QLatin1String("working"))
        return CodexTaskState::Working;
    if (word == QLatin1String("waiting"))
        return CodexTaskState::Waiting;
    if (word == QLatin1String("retrying"))
        return CodexTaskState::Retrying;
    if (word == QLatin1String("finished"))
        return CodexTaskState::Finished;
    if (word == QLatin1String("interrupted"))
        return CodexTaskState::Interrupted;
    if (word == QLatin1String("unknown"))
        return CodexTaskState::Unknown;
    // The word itself is lost here: "failed" parses to Other, and word() gives an empty string for
    // that, which parses to Other again.
    return CodexTaskState::Other;
}

QString word(CodexTaskState state) {
    switch (state) {
    case CodexTaskState::Working:
        return QStringLiteral("working");
    case CodexTaskState::Waiting:
        return QStringLiteral("waiting");
    case CodexTaskState::Retrying:
        return QStringLiteral("retrying");
    case CodexTaskState::Finished:
        return QStringLiteral("finished");
    case CodexTaskState::Interrupted:
        return QStringLiteral("interrupted");
    case CodexTaskState::Unknown:
        return QStringLiteral("unknown");
    case CodexTaskState::Other:
        break;
    }
    return {};
}

bool running(CodexTaskState state) {
    return state == CodexTaskState::Working || state == CodexTaskState::Retrying;
}

bool turnOpen(CodexTaskState state) {
    return running(state) || state == CodexTaskState::Waiting;
}

// Not the opposite of turnOpen(): Unknown and Other answer false to both, so a caller must not
// infer one from the other.
bool turnEnded(CodexTaskState state) {
    return state == CodexTaskState::Finished || state == CodexTaskState::Interrupted;
}

} // namespace CodexTaskStates
