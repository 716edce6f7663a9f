#pragma once

#include "codex/CodexTaskState.h"

#include <QString>

#include <utility>

// A state as a record carries it: the bridge's word, parsed once when the word is set. Code decides by
// parsed(); word() is what the record writes back, exactly as it came (a word this app does not know
// included), so a record read and written again is unchanged.
class CodexStateWord {
public:
    CodexStateWord() = default;
    explicit CodexStateWord(QString word)
        : m_word(std::move(word)), m_state(CodexTaskStates::parse(m_word)) {}
    // The bridge's own word for a state this app sets itself.
    CodexStateWord(CodexTaskState state) : m_word(CodexTaskStates::word(state)), m_state(state) {}

    CodexTaskState parsed() const { return m_state; }
    const QString& word() const { return m_word; }

    bool operator==(const CodexStateWord&) const = default;

private:
    QString m_word;
    CodexTaskState m_state = CodexTaskState::Other;
};
