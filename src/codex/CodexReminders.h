#pragma once

#include "codex/CodexStores.h"
#include "codex/CodexTaskSource.h"
#include "l10n/Localization.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class Defaults;

// Completion reminders: which finished turns are still unread (not handled here, not read in Codex, finished
// after the first run's baseline), the reminders pending for this run in order of their event, and Codex's own
// read state. Handled turns are kept in the user defaults; a stored record that does not decode is never
// overwritten, and then no turn counts as unread for the run (error() says so). Main thread only.
class CodexReminders : public QObject {
    Q_OBJECT
public:
    // now is the baseline of a first run; an older record of seen turns is migrated once.
    CodexReminders(Defaults& defaults, double now, const CodexTaskSource& source, QObject* parent = nullptr);

    const CompletionReminders& reminders() const { return m_reminders; }
    const std::optional<LocalizedText>& error() const { return m_error; }
    const QList<CodexCompletionReminder>& pendingCompletions() const { return m_pendingCompletions; }
    // The pending reminders whose thread is there, finished and still on that turn.
    QList<CodexCompletionReminder> readyCompletions() const;
    bool hasUnreadResult(const QString& threadID, const std::optional<QString>& turnID) const;
    // The reminder a finished thread with an unread turn stands for; none while the thread waits on the user.
    std::optional<CodexCompletionReminder> completionReminder(const CodexTask& task) const;
    // Handled for good: stored, and no longer pending.
    void markResultSeen(const QString& threadID, const QString& turnID);
    void clearCompletionReminders(const QList<CodexCompletionReminder>& reminders);
    // Gone for this run only; not stored and not announced again.
    void dismissCompletion(const CodexCompletionReminder& reminder);
    // A page shows the thread (or no longer): a turn of it that ends meanwhile is seen there, not announced.
    // Counted, so that a page that comes before the previous one goes leaves the thread looked at.
    void lookAt(const QString& threadID);
    void lookAway(const QString& threadID);
    bool lookedAt(const QString& threadID) const { return m_lookedAt.value(threadID) > 0; }

    // Called with each new snapshot: takes over Codex's read state of a fresh snapshot.
    void syncCodexReadState();
    // Called with each new snapshot: prunes the pending list and announces new completions.
    void collectCompletions();

signals:
    void remindersChanged();
    void pendingCompletionsChanged();

private:
    void load(double now);
    void save();
    void setPendingCompletions(QList<CodexCompletionReminder> pending);

    Defaults& m_defaults;
    const CodexTaskSource& m_source;
    CompletionReminders m_reminders;
    std::optional<LocalizedText> m_error;
    QList<CodexCompletionReminder> m_pendingCompletions;
    QSet<CodexCompletionReminder> m_announcedCompletions;
    QHash<QString, int> m_lookedAt;
};
