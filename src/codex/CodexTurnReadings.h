#pragma once

#include "codex/CodexRecords.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

// What the task page's own read of a thread says of its last turn beyond the snapshot's words: a finished turn
// whose question still waits for the user's answer, or a turn that failed, with Codex's reason (empty when it
// gave none). The snapshot's poll words such turns as finished or interrupted ones; it marks a failed turn with
// the task's failureReason, which the page may read first.
struct CodexTurnReading {
    QString turnId;
    bool awaitsAnswer = false;
    std::optional<QString> failure;
    bool operator==(const CodexTurnReading&) const = default;
};

// The open task pages' readings of their threads' last turns, by thread, so that the rail, the capsule, the
// notices and the page read a task alike. A reading holds only while the snapshot's turn is the turn it read.
// Main thread only.
class CodexTurnReadings : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Takes over a page's reading of the thread (none: it says nothing the snapshot does not); changed() when
    // it differs from the one kept.
    void note(const QString& threadID, std::optional<CodexTurnReading> reading);
    // The task's finished turn waits for the user's answer: the task is a "waiting" one, never a result to remind
    // of.
    bool awaitsAnswer(const CodexTask& task) const;
    // Why the task's interrupted last turn failed, when the poll's record or a read of the thread said it failed
    // (empty: no reason).
    std::optional<QString> failure(const CodexTask& task) const;

signals:
    void changed();

private:
    QHash<QString, CodexTurnReading> m_readings;
};
