#pragma once

#include "codex/CodexRecords.h"
#include "island/IslandFigures.h"
#include "island/IslandServices.h"
#include "platform/OptionalService.h"

#include <QColor>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class ChatBrowserState;
class CodexObserver;
class Defaults;
class MarlunePanelState;
class MarluneUpdater;
class TrayMonitor;
class MotionPreference;
class MusicController;
class ReplyDrafts;
class SessionLinks;
class QWidget;

// What the island's views are built over: the shared objects they observe and the services of later
// subsystems (through their interfaces). Every member is given: a service given as noService leaves that part
// out (no labels, no drafts, no status-icon warning).
struct IslandViewServices {
    Defaults& defaults;
    MarlunePanelState& panel;
    CodexObserver& codex;
    IslandVoice& voice;
    IslandUpdates& updates;
    IslandSettingsWindow& settingsWindow;
    MotionPreference& motion;
    OptionalService<SessionLinks> links;
    OptionalService<ReplyDrafts> drafts;
    OptionalService<TrayMonitor> tray;
    // The projects, session pages and new-session drafts (none: no project list and no browser pages).
    OptionalService<ChatBrowserState> chats;
    // What the desktop's media players play (none: no music row).
    OptionalService<MusicController> music;
    // The update driver, for the new-version reminder under the status-icon warning (none: no reminder).
    OptionalService<MarluneUpdater> updater;
};

// The state and the operations the island's three hostings share: the task last opened from the island's
// lists, the task the mascot follows, the topic-switch lock, and the actions that switch the open task.
// changed() follows every change of what the views show but whether a read of Codex runs, which
// refreshingChanged() tells (a read that finds nothing new changes nothing else). Main thread only.
class IslandViewContext : public QObject {
    Q_OBJECT
public:
    explicit IslandViewContext(IslandViewServices services, QObject* parent = nullptr);

    const IslandViewServices& services() const { return m_services; }
    Defaults& defaults() const { return m_services.defaults; }
    MarlunePanelState& panel() const { return m_services.panel; }
    CodexObserver& codex() const { return m_services.codex; }
    IslandVoice& voice() const { return m_services.voice; }
    IslandUpdates& updates() const { return m_services.updates; }
    ChatBrowserState* chats() const { return m_services.chats.get(); }

    // The settings the views read.
    bool largeFont() const;
    bool detailedTasks() const;
    bool voiceToggle() const;
    bool pinned() const;
    void setPinned(bool pinned);

    const std::optional<QString>& lastOpened() const { return m_lastOpened; }
    void setLastOpened(const std::optional<QString>& id);

    // The task whose state the capsule's mascot shows: the open task (as the observer now reads it), else the
    // selected followed topic, else the task last opened here, else the first task.
    std::optional<CodexTask> focused() const;
    // A dictation is under way: the lists refuse to switch the open task.
    bool topicSwitchLocked() const;
    // Tasks finished since Monday 00:00 (Asia/Shanghai).
    int weekResults() const;
    // The colour of a quota window in the scheme widget is drawn in.
    static QColor quotaColor(const std::optional<CodexWindow>& window, const QWidget* widget);

    // Opens a task's page from a list, unless a dictation is under way. The task is taken by value: the
    // changes this makes re-render the lists, which may drop the record a caller's reference points at.
    void openTask(CodexTask task);
    // Puts back the recent thread: the selected followed topic when it is recent, else the first recent one
    // (or none). Not while browsing, creating a session or dictating.
    void restoreTopic();
    // The recent threads or the selected topic changed: a task page open in the open panel stays while Codex
    // lists its task (a turn that starts on another session, which then becomes the selected topic, does not
    // replace it: only the user leaves it); otherwise as restoreTopic().
    void recentChanged();
    // The composer started a session: its task page opens, unless the user left the composer, it was
    // another project's or a dictation is under way.
    void composerCompleted(CodexTask task);
    // Back from the task page to the project session browser.
    void showTaskBrowser();
    // Commits an input method's uncommitted text of the focused editor; for the task page's reply editor
    // (a text editor with the property "replyThreadID") the whole text is then stored as that thread's draft.
    void commitReplyEditor();

signals:
    void changed();
    void refreshingChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The drafts as the island's lists mark them: the threads with a draft text, and those with a draft of any
    // kind. The lists show no more of a draft, so a keystroke in the composer changes nothing of theirs.
    struct DraftMarks {
        QSet<QString> text;
        QSet<QString> any;
        bool operator==(const DraftMarks&) const = default;
    };
    DraftMarks draftMarks() const;

    IslandViewServices m_services;
    std::optional<QString> m_lastOpened;
    DraftMarks m_draftMarks;
};
