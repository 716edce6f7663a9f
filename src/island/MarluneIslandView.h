#pragma once

#include "codex/CodexRecords.h"
#include "island/ExpandedContent.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class ExpandedContent;
class MarluneIslandController;
class FloatingHeaderView;
class IslandCapsule;
class IslandViewContext;
class QScrollArea;
class TopicRail;

// The island's root view, hosted three times by the controller over the same context: the header window
// shows only the header (the capsule in island mode, the glass bar in floating mode), the panel window the
// body (in island mode under a copy of the capsule, in floating mode in a scroll view), the rail window only
// the topic rail (nothing while the rail is stacked above the body). The body's instance also keeps the open
// task in step: it restores the recent topic when the panel opens and when the recent threads or the
// selected topic change, and tells the updater that the panel opened.
// The collapsed island shows only the header: the body builds its content when the panel first opens, and the
// rails build and follow their rows only while they show. Both get ready as the panel opens or changes page,
// before the island places its windows from what they measure.
class MarluneIslandView : public QWidget {
    Q_OBJECT
public:
    enum class Variant { Header, Body, Rail };

    // isolatedBody: the body's instance in a window of its own (the header window carries the interactive
    // capsule and the rail window the rail).
    MarluneIslandView(IslandViewContext& context, Variant variant, bool isolatedBody = true,
                      QWidget* parent = nullptr);

    IslandCapsule* capsule() const { return m_capsule; }
    // The body's content: none before the panel first opened.
    ExpandedContent* expandedContent() const { return m_content; }
    // The task page and composer the body's content hosts (none: their title rows).
    void setPageFactories(const IslandPageFactories& pages);
    TopicRail* topicRail() const { return m_rail; }
    QScrollArea* scrollView() const { return m_scroll; }

    // The shared operations, as the views call them.
    std::optional<CodexTask> focused() const;
    bool topicSwitchLocked() const;
    int weekResults() const;
    void restoreTopic();
    void showTaskBrowser();
    void commitReplyEditor();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildHeader();
    void buildBody();
    void buildContent();
    // The panel opened, closed or changed page: what it shows is built and measured now.
    void followPanel();
    void render();
    void relayout();
    void watchBody();
    void readProjectList();

    IslandViewContext& m_context;
    Variant m_variant;
    bool m_isolated;
    IslandCapsule* m_capsule = nullptr;
    FloatingHeaderView* m_floatingHeader = nullptr;
    ExpandedContent* m_content = nullptr;
    IslandPageFactories m_pages;
    TopicRail* m_rail = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_scrolled = nullptr;
    bool m_shownOnce = false;
    bool m_wasExpanded = false;
    bool m_projectsWanted = false;
    bool m_projectsAsked = false; // the list was asked for once the rail showed it
    QList<CodexTask> m_recent;
    std::optional<QString> m_selectedID;
};

// Puts the three hostings into the controller's windows, all over context (which is built over the
// controller's panel state).
// pages: the task page and the composer the body hosts (none: their title rows).
void installIslandViews(MarluneIslandController& controller, IslandViewContext& context,
                        const IslandPageFactories& pages = {});
