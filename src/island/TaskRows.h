#pragma once

#include "codex/CodexRecords.h"
#include "codex/SessionLinks.h"
#include "l10n/Localization.h"
#include "reply/ReplyDraft.h"

#include <QList>
#include <QMap>
#include <QString>

class CodexObserver;

// What the island's lists show of a thread beside its state (TaskStatus::shown), as plain functions of the
// thread and the stores.
namespace TaskRows {

// The session label, " · " and the name when links label the thread; else the name.
QString title(const CodexTask& task, const QList<SessionLink>& links);
// A status line without Codex's memory citations (an unclosed one cuts the line there) and with file
// citations and visualisation markers as plain words.
QString status(const QString& listText);
// The compact layout's status: on one line, each line feed a space.
QString compactStatus(const QString& status);
// A task row's pencil: the draft has text (attachments alone do not count).
bool hasTextDraft(const QMap<QString, ReplyDraft>& drafts, const QString& threadID);
// A rail row's draft mark: the draft has text or attachments.
bool hasAnyDraft(const QMap<QString, ReplyDraft>& drafts, const QString& threadID);
// The thread's last turn finished and its result is still unread, and the thread does not wait on the user.
bool unread(const CodexTask& task, const CodexObserver& codex);
// Why listed rows read as unknown while Codex's background server is not running (Codex then answers from its
// files alone, and only the server confirms a state), and how to start it; empty when no listed task waits on it.
LocalizedText unconfirmedNote(const QList<CodexTask>& tasks, const CodexObserver& codex);

} // namespace TaskRows
