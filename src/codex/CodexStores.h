#pragma once

#include "codex/CodexRecords.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

// One finished, unread turn to announce.
struct CodexCompletionReminder {
    QString id;
    QString turnID;
    bool operator==(const CodexCompletionReminder&) const = default;
};
size_t qHash(const CodexCompletionReminder& reminder, size_t seed = 0);

// The followed topics as stored under "codexFollowedTopicsV1".
struct FollowedTopics {
    double baselineAt = 0;
    QList<CodexTask> tasks;
    QSet<QString> closed;
    std::optional<QMap<QString, QString>> closedTurns;
    std::optional<QString> selectedID;

    bool operator==(const FollowedTopics&) const = default;
    QByteArray encode() const;
    // Only the shape is checked here; the observer checks the content.
    static std::optional<FollowedTopics> decode(const QByteArray& bytes);
};

// Handled turns and Codex's read state as stored under "codexCompletionRemindersV1".
struct CompletionReminders {
    double baselineAt = 0;
    QMap<QString, QSet<QString>> handled;
    std::optional<QString> codexReadScope;
    std::optional<QMap<QString, QString>> codexReadTurns;

    bool operator==(const CompletionReminders&) const = default;
    QByteArray encode() const;
    static std::optional<CompletionReminders> decode(const QByteArray& bytes);
};
