/*
 * Relays the signals of the shared services as one changed(), so that a view needs a single
 * connection for almost all it shows. Values are read from the services at each call; beside them
 * only the last opened id and the draft marks are kept here. The task switches work by writing the
 * panel state, whose own signal then comes back through the same relay. openTask() and
 * composerCompleted() note the id before the panel opens the topic, and showTaskBrowser() stores
 * the reply editor's text before it clears the open task.
 */
#include "island/IslandViewContext.h"

#include "codex/CodexObserver.h"
#include "codex/SessionLinks.h"
#include "island/MarlunePanelState.h"
#include "island/TaskRows.h"
#include "newchat/ChatBrowserState.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "reply/ReplyDrafts.h"
#include "reply/ReplyTextView.h"
#include "ui/IslandSettings.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

namespace {

// What an editor still holds as an input method's composition.
QString preeditOf(QWidget* widget) {
    QTextCursor cursor;
    if (auto* edit = qobject_cast<QTextEdit*>(widget))
        cursor = edit->textCursor();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
        cursor = plain->textCursor();
    else
        return {};
    // A composition lives in the layout of the cursor's block and not in the document, so the
    // plain text does not contain it. An invalid block has no layout, hence the null test.
    const QTextLayout* layout = cursor.block().layout();
    return layout ? layout->preeditAreaText() : QString();
}

QString plainTextOf(QWidget* widget) {
    // The reply field's own accessor: toPlainText() would turn U+00A0 into a space and rewrite the draft.
    if (auto* reply = qobject_cast<ReplyTextView*>(widget))
        return reply->rawText();
    if (auto* edit = qobject_cast<QTextEdit*>(widget))
        return edit->toPlainText();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
        return plain->toPlainText();
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        return line->text();
    return {};
}

} // namespace

IslandViewContext::IslandViewContext(IslandViewServices services, QObject* parent)
    : QObject(parent), m_services(services) {
    CodexObserver& codex = services.codex;
    for (auto signal : {&CodexObserver::snapshotChanged, &CodexObserver::errorChanged})
        connect(&codex, signal, this, &IslandViewContext::changed);
    connect(&codex.followedTopics(), &CodexTopics::topicsChanged, this, &IslandViewContext::changed);
    for (auto signal : {&CodexReminders::remindersChanged, &CodexReminders::pendingCompletionsChanged})
        connect(&codex.completions(), signal, this, &IslandViewContext::changed);
    // Every periodic read begins and ends: only the few texts that say a read runs follow it.
    connect(&codex, &CodexObserver::refreshingChanged, this, &IslandViewContext::refreshingChanged);
    connect(&services.panel, &MarlunePanelState::changed, this, &IslandViewContext::changed);
    connect(&services.voice, &IslandVoice::changed, this, &IslandViewContext::changed);
    connect(&services.updates, &IslandUpdates::changed, this, &IslandViewContext::changed);
    connect(&services.defaults, &Defaults::changed, this, &IslandViewContext::changed);
    if (services.links)
        connect(services.links.get(), &SessionLinks::entriesChanged, this, &IslandViewContext::changed);
    if (services.drafts) {
        // Taken before the connection, so that the first entriesChanged() is compared with the
        // drafts as they stood at construction and not with empty sets. Typing on from "a" to "ab"
        // leaves both sets as they were and emits nothing.
        m_draftMarks = draftMarks();
        connect(services.drafts.get(), &ReplyDrafts::entriesChanged, this, [this] {
            DraftMarks marks = draftMarks();
            if (marks == m_draftMarks)
                return;
            // Stored before the signal, so that a further draft change made by a receiver is
            // compared with the new marks.
            m_draftMarks = std::move(marks);
            emit changed();
        });
    }
    if (services.chats)
        connect(services.chats.get(), &ChatBrowserState::changed, this, &IslandViewContext::changed);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &IslandViewContext::changed);
    // Colours the views compute (secondary texts, the quota colours) follow an appearance switch.
    qApp->installEventFilter(this);
}

bool IslandViewContext::eventFilter(QObject* watched, QEvent* event) {
    // The application hears of the new palette first and then posts it to its windows, which hand it to their
    // widgets: a call posted now would run before those; one posted from it runs after them.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        // Two postings in a row: the outer call runs after the application has posted the palette
        // to its windows, and the changed() it posts in turn queues behind those.
        QMetaObject::invokeMethod(
            this,
            [this] { QMetaObject::invokeMethod(this, &IslandViewContext::changed, Qt::QueuedConnection); },
            Qt::QueuedConnection);
    }
    // The filter only listens; the event goes on to its receiver. Installed on the application, it
    // sees the events of other objects too, hence the test of watched above.
    return QObject::eventFilter(watched, event);
}

// Needs the drafts service: the constructor calls it, and connects the slot that calls it, only
// when one is given.
IslandViewContext::DraftMarks IslandViewContext::draftMarks() const {
    DraftMarks marks;
    const QMap<QString, ReplyDraft>& drafts = m_services.drafts->entries();
    for (auto it = drafts.constBegin(); it != drafts.constEnd(); ++it) {
        if (TaskRows::hasTextDraft(drafts, it.key()))
            marks.text.insert(it.key());
        if (TaskRows::hasAnyDraft(drafts, it.key()))
            marks.any.insert(it.key());
    }
    return marks;
}

bool IslandViewContext::largeFont() const {
    // The settings are read from the store at each call and not cached, so a view that re-reads on
    // changed() gets the present value.
    return Setting::largeIslandFont.value(defaults());
}
bool IslandViewContext::detailedTasks() const {
    return Setting::taskDescriptionDetailed.value(defaults());
}
bool IslandViewContext::voiceToggle() const {
    return Setting::voiceToggle.value(defaults());
}
bool IslandViewContext::pinned() const {
    return Setting::pinExpandedPanel.value(defaults());
}
void IslandViewContext::setPinned(bool pinned) {
    // Emits nothing itself: the views hear of the new value through the Defaults::changed
    // connection.
    Setting::pinExpandedPanel.set(pinned, defaults());
}

void IslandViewContext::setLastOpened(const std::optional<QString>& id) {
    // The same id again stays silent, so reopening a task does not make the views render for this
    // alone.
    if (id == m_lastOpened)
        return;
    m_lastOpened = id;
    emit changed();
}

std::optional<CodexTask> IslandViewContext::focused() const {
    // The open task as the observer reads it now: the panel's record is the one it was opened with.
    if (const std::optional<CodexTask>& open = panel().replyTask()) {
        // A task the observer no longer lists gives null here; the panel's older record then
        // stands in, so the open task does not lose its place to another one.
        if (const CodexTask* now = codex().task(open->id))
            return *now;
        return open;
    }
    const std::optional<QString>& selected = codex().followedTopics().topics().selectedID;
    // A selected id that is not among the followed tasks falls through to the last opened task.
    if (selected) {
        for (const CodexTask& task : codex().followedTopics().followedTasks())
            if (task.id == *selected)
                return task;
    }
    const QList<CodexTask> tasks = codex().tasks();
    // An id whose task has left the list is passed over but kept, so it counts again if the task
    // returns.
    if (m_lastOpened) {
        for (const CodexTask& task : tasks)
            if (task.id == *m_lastOpened)
                return task;
    }
    if (tasks.isEmpty())
        return std::nullopt;
    return tasks.first();
}

bool IslandViewContext::topicSwitchLocked() const {
    return voice().busy();
}

int IslandViewContext::weekResults() const {
    return IslandFigures::weekResults(codex().tasks(), Clock::shared().now());
}

QColor IslandViewContext::quotaColor(const std::optional<CodexWindow>& window, const QWidget* widget) {
    // The tone is judged against the present time and then turned into a colour of the widget's
    // own scheme, so the same window can look different in a light and a dark view.
    const ColorScheme scheme = colorSchemeOf(widget);
    switch (IslandFigures::quotaTone(window, Clock::shared().now())) {
    case IslandFigures::QuotaTone::Red:
        return systemColor(SystemColor::Red, scheme);
    case IslandFigures::QuotaTone::Yellow:
        return systemColor(SystemColor::Yellow, scheme);
    case IslandFigures::QuotaTone::Green:
        return systemColor(SystemColor::Green, scheme);
    case IslandFigures::QuotaTone::Secondary:
        break;
    }
    return secondaryColor(widget);
}

void IslandViewContext::openTask(CodexTask task) {
    if (topicSwitchLocked())
        return;
    // Emits changed() before the panel has switched: a receiver called directly here still finds
    // the former task open.
    setLastOpened(task.id);
    panel().openTopic(task);
}

void IslandViewContext::restoreTopic() {
    MarlunePanelState& state = panel();
    // Each of these states means the user is busy with something a replaced task would disturb, so
    // the call changes nothing.
    if (state.browsingTasks() || state.creatingChat() || topicSwitchLocked())
        return;
    const QList<CodexTask> recent = codex().followedTopics().recentTasks();
    std::optional<CodexTask> shown;
    const std::optional<QString>& selected = codex().followedTopics().topics().selectedID;
    for (const CodexTask& task : recent) {
        if (selected && task.id == *selected) {
            shown = task;
            break;
        }
    }
    // With A, B and C recent, a selected B is shown; a selected D, not recent, gives A. With no
    // recent task the open one is cleared.
    if (!shown && !recent.isEmpty())
        shown = recent.first();
    state.setReplyTask(shown);
}

void IslandViewContext::recentChanged() {
    MarlunePanelState& state = panel();
    // The task is held only for a panel that is open on its page; a closed panel follows the
    // recent threads.
    if (state.expanded() && state.replyTask() && !state.browsingTasks() && !state.creatingChat()) {
        // Its record is brought up to date; the page stays.
        if (const CodexTask* open = codex().task(state.replyTask()->id)) {
            state.setReplyTask(*open);
            return;
        }
    }
    // Also reached when the observer no longer lists the open task.
    restoreTopic();
}

void IslandViewContext::composerCompleted(CodexTask task) {
    MarlunePanelState& state = panel();
    // A task without a project counts as project "", which matches a composer that has no project
    // chosen.
    if (!state.creatingChat() || state.projectID() != task.projectId.value_or(QString()) ||
        topicSwitchLocked())
        return;
    setLastOpened(task.id);
    state.openTopic(task);
}

void IslandViewContext::showTaskBrowser() {
    if (topicSwitchLocked())
        return;
    // Comes first because the editor must still have the focus and its thread when its text is
    // taken.
    commitReplyEditor();
    MarlunePanelState& state = panel();
    // A rail already in view keeps its chosen project. Otherwise the open task's project is taken,
    // so this must run before the task is cleared and before the rail is marked as shown.
    if (!state.projectRail())
        state.setProjectID(state.replyTask() ? state.replyTask()->projectId.value_or(QString()) : QString());
    state.setProjectRail(true);
    state.setCreatingChat(false);
    state.setBrowsingTasks(true);
    // Cleared last: browsing is set by now, so a restoreTopic() set off by this change returns at
    // once and does not reopen a task.
    state.setReplyTask(std::nullopt);
}

void IslandViewContext::commitReplyEditor() {
    QWidget* editor = QApplication::focusWidget();
    if (!editor)
        return;
    QGuiApplication::inputMethod()->commit();
    // An input method that does not commit on request leaves its composition in the editor: taken as typed.
    const QString left = preeditOf(editor);
    if (!left.isEmpty()) {
        // The event carries an empty composition beside the commit string, so the leftover is
        // replaced by the committed text and does not stand there twice.
        QInputMethodEvent commit;
        commit.setCommitString(left);
        QCoreApplication::sendEvent(editor, &commit);
    }
    // An editor without the property ends here: its composition is committed, but no draft is
    // stored.
    const QString threadID = editor->property("replyThreadID").toString();
    // The store changes nothing when the text is the draft's already.
    if (!threadID.isEmpty() && m_services.drafts)
        m_services.drafts->edit(threadID, plainTextOf(editor));
}
