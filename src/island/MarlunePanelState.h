#pragma once

#include "codex/CodexRecords.h"

#include <QObject>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

class CodexObserver;
class Defaults;
class TaskReplyReader;

// What the island shows and how large it may be: the one observable state of the island. The controller
// writes the screen facts and places its windows from the derived sizes; the views observe it, write the
// heights they measure and call the transitions. Main thread only.
class MarlunePanelState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(bool quotaExpanded READ quotaExpanded WRITE setQuotaExpanded NOTIFY quotaExpandedChanged)
    Q_PROPERTY(bool quickSettingsExpanded READ quickSettingsExpanded WRITE setQuickSettingsExpanded NOTIFY
                   quickSettingsExpandedChanged)
    Q_PROPERTY(bool projectRail READ projectRail WRITE setProjectRail NOTIFY projectRailChanged)
    Q_PROPERTY(double topicHeight READ topicHeight WRITE setTopicHeight NOTIFY topicHeightChanged)
public:
    MarlunePanelState(Defaults& defaults, CodexObserver& codex, QObject* parent = nullptr);

    bool floating() const { return m_floating; }
    QSizeF floatingHeaderSize() const { return m_floatingHeaderSize; }
    double floatingViewportHeight() const { return m_floatingViewportHeight; }
    double floatingRailHeight() const { return m_floatingRailHeight; }
    bool expanded() const { return m_expanded; }
    bool quotaExpanded() const { return m_quotaExpanded; }
    bool quickSettingsExpanded() const { return m_quickSettingsExpanded; }
    bool browsingTasks() const { return m_browsingTasks; }
    bool projectRail() const { return m_projectRail; }
    QString projectID() const { return m_projectID; }
    bool creatingChat() const { return m_creatingChat; }
    // Island mode: the height of the band along the screen's top the capsule fills (the top panel's,
    // PlacementGeometry::topBandHeight).
    double topBandHeight() const { return m_topBandHeight; }
    bool greeting() const { return m_greeting; }
    const std::optional<CodexTask>& replyTask() const { return m_replyTask; }
    // The reader of the open task's detail and progress, through the observer's bridge. Shared: the task
    // page keeps the reader it was built with, and stops it, while it lives.
    std::shared_ptr<TaskReplyReader> replyReader() const { return m_replyReader; }
    bool wideDetail() const { return m_wideDetail; }
    double contentHeight() const { return m_contentHeight; }
    double detailMinimumHeight() const { return m_detailMinimumHeight; }
    double topicHeight() const { return m_topicHeight; }
    QSizeF availableSize() const { return m_availableSize; }

    void setFloating(bool value);
    void setFloatingHeaderSize(QSizeF value);
    void setFloatingViewportHeight(double value);
    void setFloatingRailHeight(double value);
    void setExpanded(bool value);
    void setQuotaExpanded(bool value);
    void setQuickSettingsExpanded(bool value);
    void setBrowsingTasks(bool value);
    void setProjectRail(bool value);
    void setProjectID(const QString& value);
    void setCreatingChat(bool value);
    void setTopBandHeight(double value);
    void setGreeting(bool value);
    // Another task (by id), or none, renews the task's reader before the change is announced, so a page
    // built on replyTaskChanged or changed gets the new task's reader; a newer record of the same task keeps
    // it.
    void setReplyTask(const std::optional<CodexTask>& task);
    // Stored under "wideConversationDetail" at every assignment.
    void setWideDetail(bool value);
    void setContentHeight(double value);
    void setDetailMinimumHeight(double value);
    void setTopicHeight(double value);
    void setAvailableSize(QSizeF value);

    // Transitions of the header buttons, the rows and the composer.
    void toggle(bool quota);
    void toggleQuickSettings();
    void showQuickSettings();
    void openTopic(CodexTask task);
    void browseProject(QString id);
    void beginChat();

    // Derived layout values, in logical pixels, computed on every read.
    bool detailSelected() const;
    double bodyWidth() const;
    bool showsTopics() const;
    bool stacksTopics() const;
    double sideRailWidth() const;
    double topicOffset() const;
    double railMaximumHeight() const;
    QSizeF windowSize() const;

signals:
    void expandedChanged();
    void quotaExpandedChanged();
    void quickSettingsExpandedChanged();
    void projectRailChanged();
    void replyTaskChanged();
    // The open task's id changed: replyReader() is a fresh reader (already in place when replyTaskChanged
    // and changed were sent).
    void replyReaderRenewed();
    void topicHeightChanged();
    // After any field changed, for views that re-render on every change.
    void changed();

private:
    // Sets field and, when it changed, sends signal (where one is given) and changed().
    template <typename T>
    void assign(T& field, const T& value, void (MarlunePanelState::*signal)() = nullptr);
    bool pageOverlay() const { return m_quotaExpanded || m_quickSettingsExpanded; }
    std::shared_ptr<TaskReplyReader> makeReader() const;

    Defaults& m_defaults;
    CodexObserver& m_codex;
    bool m_floating = false;
    QSizeF m_floatingHeaderSize{320, 44};
    double m_floatingViewportHeight = 600;
    double m_floatingRailHeight = 600;
    bool m_expanded = false;
    bool m_quotaExpanded = false;
    bool m_quickSettingsExpanded = false;
    bool m_browsingTasks = false;
    bool m_projectRail = false;
    QString m_projectID;
    bool m_creatingChat = false;
    double m_topBandHeight = 32; // until the island is placed
    bool m_greeting = false;
    std::optional<CodexTask> m_replyTask;
    std::shared_ptr<TaskReplyReader> m_replyReader;
    bool m_wideDetail = true;
    double m_contentHeight = 0;
    double m_detailMinimumHeight = 0;
    double m_topicHeight = 0;
    QSizeF m_availableSize{1440, 900};
};
