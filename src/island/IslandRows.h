#pragma once

#include "codex/CodexRecords.h"
#include "codex/SessionLinks.h"
#include "reply/ReplyDraft.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

class CodexObserver;

// What the island's lists show of a thread, as plain functions of the thread and the stores.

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
// The state the icon shows: "unknown" while Codex reports an error, the data is stale or the thread is
// being synced; "failed" for an interrupted turn a read of the thread found failed; else the thread's state.
QString shownState(const CodexTask& task, const CodexObserver& codex);
// The thread's last turn finished and its result is still unread, and the thread does not wait on the user.
bool unread(const CodexTask& task, const CodexObserver& codex);
// Why listed rows read as unknown while Codex's background server is not running (Codex then answers from its
// files alone, and only the server confirms a state), and how to start it; empty when no listed task waits on it.
LocalizedText unconfirmedNote(const QList<CodexTask>& tasks, const CodexObserver& codex);

} // namespace TaskRows

namespace SessionBrowser {

// Newest first: by creation time (absent counting as 0) descending, then by id descending. A strict weak
// order, so the sort is well defined whatever the pages hold.
bool newerFirst(const CodexTask& a, const CodexTask& b);
// The rows of a project's pages: each thread the snapshot also lists taken from the snapshot, those whose
// name contains the query (case-insensitively; the query as typed) kept, newest first.
QList<CodexTask> rows(const QList<CodexTask>& pages, const QList<CodexTask>& snapshot, const QString& query);
// What the debounced first-page read is keyed by: the project, U+0000 and the query as typed.
QString readKey(const QString& projectID, const QString& query);
// How long typing must pause before the first page is read.
inline constexpr int kDebounceMs = 200;
inline constexpr int kListMaximumHeight = 330;

} // namespace SessionBrowser

namespace RailFigures {

inline constexpr double kRowHeight = 60;
inline constexpr double kRowSpacing = 4;
// The recent list: exactly n rows high, at most 444 and at most the rail's room less the switch.
double recentListHeight(int rows, double railMaximumHeight);
// The same for rows as they are laid out: a name on two lines in a tall font makes a row taller than 60,
// and a list sized for 60 would cut its last row.
double recentListHeightFor(double rowsHeight, double railMaximumHeight);
// The project list scrolls within this height.
double projectListMaximumHeight(double railMaximumHeight);

} // namespace RailFigures

namespace FollowedTopic {

enum class Tone { Secondary, Blue, Teal, Orange };
struct Icon {
    QString symbol;
    Tone tone = Tone::Secondary;
    bool operator==(const Icon&) const = default;
};
Icon icon(const QString& state, bool unread);
// "已完成" for a finished result already seen; else the state's sentence.
LocalizedText statusText(const QString& state, bool unread);
// "已选中，", the status text and "，有草稿", the first and last only where they hold.
QString accessibilityStatus(const QString& state, bool unread, bool selected, bool hasDraft);

} // namespace FollowedTopic
