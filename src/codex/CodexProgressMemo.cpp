#include "codex/CodexProgressMemo.h"

std::optional<CodexProgress> CodexProgressMemo::given(const QByteArray& bytes, const QString& id) {
    // A kept answer shares its bytes with what was kept here, so the comparison rarely reads them.
    if (m_bytes.isNull() || id != m_id || bytes.size() != m_bytes.size() ||
        (bytes.constData() != m_bytes.constData() && bytes != m_bytes))
        return std::nullopt;
    ++m_reuses;
    return m_progress;
}

void CodexProgressMemo::keep(const QByteArray& bytes, const QString& id, const CodexProgress& progress) {
    m_bytes = bytes;
    m_id = id;
    m_progress = progress;
}
