#pragma once

#include "codex/CodexBridge.h"

#include <QList>

#include <initializer_list>
#include <utility>

// The cancellation of one bridge call that is cancelled with each of its parents (the caller's task, the
// owner's lifetime): a parent cancelled already cancels it at once. The links go with the object.
class LinkedCancellation {
public:
    explicit LinkedCancellation(std::initializer_list<CodexCancellation> parents)
        : m_token(CodexCancelToken::create()) {
        for (const CodexCancellation& parent : parents) {
            if (!parent)
                continue;
            const quint64 id = parent->addHandler([token = m_token] { token->cancel(); });
            m_links.append({parent, id});
        }
    }
    ~LinkedCancellation() {
        for (const auto& [parent, id] : m_links)
            parent->removeHandler(id);
    }
    LinkedCancellation(const LinkedCancellation&) = delete;
    LinkedCancellation& operator=(const LinkedCancellation&) = delete;

    const CodexCancellation& token() const { return m_token; }

private:
    CodexCancellation m_token;
    QList<std::pair<CodexCancellation, quint64>> m_links;
};
