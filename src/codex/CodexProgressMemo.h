#pragma once

#include "codex/CodexRecords.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The last progress answer a reader decoded, with the bytes it was decoded from. The task page asks for its
// thread's progress every 3 s, and while nothing changed the answer comes back as the very bytes kept before
// (CodexThreadReads): the record decoded then is given again without parsing them. Main thread only.
class CodexProgressMemo {
public:
    // The record decoded from these bytes for thread id, when they are the ones kept.
    std::optional<CodexProgress> given(const QByteArray& bytes, const QString& id);
    void keep(const QByteArray& bytes, const QString& id, const CodexProgress& progress);

    // Answers given from what was kept, since construction.
    quint64 reuses() const { return m_reuses; }

private:
    QByteArray m_bytes;
    QString m_id;
    CodexProgress m_progress;
    quint64 m_reuses = 0;
};
