/*
 * Each instance builds the child widgets of its one variant and then keeps them in step with the
 * panel state. Changes arrive as signals from the context and the panel and end in render(), which
 * decides what is visible and hands over to relayout(), which places it. The body instance does
 * more: it builds its content late, notices when the panel goes from closed to open, and moves
 * that one content widget between the plain canvas and the scroll view as the floating mode
 * changes. The flags set in watchBody() are the baseline against which later signals are judged.
 */
#include "island/MarluneIslandView.h"

#include "codex/CodexObserver.h"
#include "island/ExpandedContent.h"
#include "island/IslandHeaders.h"
#include "island/IslandViewContext.h"
#include "island/MarluneIslandController.h"
#include "island/MarlunePanelState.h"
#include "island/TopicRail.h"
#include "newchat/ChatBrowserState.h"
#include "ui/MarluneTypography.h"

#include <QScrollArea>
#include <QScrollBar>

MarluneIslandView::MarluneIslandView(IslandViewContext& context, Variant variant, bool isolatedBody,
                                     QWidget* parent)
    : QWidget(parent), m_context(context), m_variant(variant), m_isolated(isolatedBody) {
    // Without this the window would paint an opaque background around the capsule and the body.
    setAttribute(Qt::WA_TranslucentBackground);
    switch (variant) {
    case Variant::Header:
        setObjectName(QStringLiteral("island-header-view"));
        buildHeader();
        break;
    case Variant::Body:
        setObjectName(QStringLiteral("island-body-view"));
        buildBody();
        break;
    case Variant::Rail:
        setObjectName(QStringLiteral("island-rail-view"));
        m_rail = new TopicRail(context, false, this, TopicRail::Start::Inactive);
        break;
    }
    connect(&context, &IslandViewContext::changed, this, &MarluneIslandView::render);
    // The header's visibility rests on the floating mode alone, so opening the panel or changing
    // its page needs no reaction there.
    if (variant != Variant::Header)
        for (auto signal : {&MarlunePanelState::expandedChanged, &MarlunePanelState::quotaExpandedChanged,
                            &MarlunePanelState::quickSettingsExpandedChanged})
            connect(&context.panel(), signal, this, &MarluneIslandView::followPanel);
    // A body made while the panel is already open gets no expandedChanged for that opening, so its
    // content has to be built here.
    if (variant == Variant::Body && context.panel().expanded())
        buildContent();
    // This comes last because render() uses the variant's own widgets without checking them for
    // null.
    render();
}

void MarluneIslandView::buildHeader() {
    m_capsule = new IslandCapsule(m_context, false, this);
    m_floatingHeader = new FloatingHeaderView(m_context, this);
}

void MarluneIslandView::buildBody() {
    // The copy of the capsule lies above the part of the canvas the panel window shows.
    m_capsule = new IslandCapsule(m_context, m_isolated, this);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("island-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // relayout() sizes the scrolled widget itself; a resizable one would be stretched to the
    // viewport by the scroll area.
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    // The floating panel's scrolled page: owned by the view from the start (hidden until the scroll view takes
    // it), so a panel that never floats still frees it with the view.
    m_scrolled = new QWidget(this);
    m_scrolled->setObjectName(QStringLiteral("island-scrolled"));
    m_scrolled->hide();
    m_scrolled->setAttribute(Qt::WA_TranslucentBackground);
    // An isolated body has no rail, so m_rail stays null and render() and relayout() test it.
    if (!m_isolated)
        m_rail = new TopicRail(m_context, false, this, TopicRail::Start::Inactive);
    watchBody();
}

// Call this only while m_content is null; both callers check that. The new content is shown and
// placed by the render() that follows.
void MarluneIslandView::buildContent() {
    m_content = new ExpandedContent(m_context, this);
    // Factories given before the panel first opened have waited in m_pages until now.
    if (m_pages.task)
        m_content->setTaskPageFactory(m_pages.task, m_pages.taskUpdate);
    if (m_pages.composer)
        m_content->setComposerPageFactory(m_pages.composer);
    // The content's size hint decides its geometry, so a new measurement needs a new layout but no
    // change of visibility.
    connect(m_content, &ExpandedContent::measured, this, &MarluneIslandView::relayout);
}

void MarluneIslandView::setPageFactories(const IslandPageFactories& pages) {
    m_pages = pages;
    if (!m_content)
        return;
    m_content->setTaskPageFactory(pages.task, pages.taskUpdate);
    m_content->setComposerPageFactory(pages.composer);
}

// The content is rendered before the view itself, so that the relayout() at the end reads its size
// hint afterwards.
void MarluneIslandView::followPanel() {
    if (m_variant == Variant::Body) {
        const bool expanded = m_context.panel().expanded();
        if (expanded && !m_content)
            buildContent();
        // Page changes arrive here too, so only the step from closed to open counts. Opening a
        // closed panel on the quota page calls this twice, first with expanded still false and
        // then with it true, and the topic is restored once.
        if (expanded && !m_wasExpanded) {
            restoreTopic();
            m_context.updates().panelOpened();
        }
        m_wasExpanded = expanded;
        if (m_content)
            m_content->render();
    }
    render();
}

void MarluneIslandView::watchBody() {
    MarlunePanelState& panel = m_context.panel();
    // The project list is read when the project rail shows in an open panel.
    auto readProjects = [this] {
        // The list is read each time the condition turns from false to true. Switching the project
        // rail off and on in an open panel reads it again, while a repeated signal with the rail
        // still showing does not.
        const bool wanted = m_context.panel().expanded() && m_context.panel().projectRail();
        if (wanted && !m_projectsWanted)
            readProjectList();
        m_projectsWanted = wanted;
    };
    connect(&panel, &MarlunePanelState::expandedChanged, this, readProjects);
    connect(&panel, &MarlunePanelState::projectRailChanged, this, readProjects);
    CodexObserver& codex = m_context.codex();
    // Both connections below can report the same change, so the values are compared first. They
    // are stored before recentChanged() is called, so a signal raised from within it finds nothing
    // new.
    auto followRecent = [this] {
        const QList<CodexTask> recent = m_context.codex().followedTopics().recentTasks();
        const std::optional<QString> selected = m_context.codex().followedTopics().topics().selectedID;
        if (recent == m_recent && selected == m_selectedID)
            return;
        m_recent = recent;
        m_selectedID = selected;
        m_context.recentChanged();
    };
    connect(&codex, &CodexObserver::snapshotChanged, this, followRecent);
    connect(&codex.followedTopics(), &CodexTopics::topicsChanged, this, followRecent);
    // These starting values keep the state found at construction from counting as a change. With a
    // project rail already showing, readProjects stays quiet and the first showEvent() asks for
    // the list.
    m_recent = codex.followedTopics().recentTasks();
    m_selectedID = codex.followedTopics().topics().selectedID;
    m_wasExpanded = panel.expanded();
    m_projectsWanted = panel.expanded() && panel.projectRail();
}

void MarluneIslandView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window can be hidden and shown many times; the topic is restored here only on the first
    // show.
    if (m_variant == Variant::Body && !m_shownOnce) {
        m_shownOnce = true;
        restoreTopic();
        // Only a project rail on screen needs the list: "最近" alone reads nothing (each read starts Codex).
        if (m_projectsWanted && !m_projectsAsked)
            readProjectList();
    }
}

void MarluneIslandView::readProjectList() {
    // Set for reads from either caller, so a rail that opened before the first show does not cause
    // a second read there.
    m_projectsAsked = true;
    if (ChatBrowserState* chats = m_context.chats())
        chats->loadProjects(false);
}

void MarluneIslandView::render() {
    const MarlunePanelState& panel = m_context.panel();
    setFont(MarluneTypography{m_context.largeFont()}.font(14, 15));
    switch (m_variant) {
    case Variant::Header:
        m_capsule->setVisible(!panel.floating());
        m_floatingHeader->setVisible(panel.floating());
        break;
    case Variant::Body:
        m_capsule->setVisible(!panel.floating());
        if (m_content)
            m_content->setVisible(panel.expanded());
        m_scroll->setVisible(panel.floating() && panel.expanded());
        if (m_rail) {
            // The rail stands beside the body only on the topic pages and only while there is room
            // for it at the side.
            const bool side =
                !panel.quotaExpanded() && !panel.quickSettingsExpanded() && !panel.stacksTopics();
            m_rail->setActive(side && panel.expanded());
        }
        break;
    case Variant::Rail:
        m_rail->setActive(panel.showsTopics() && !panel.stacksTopics());
        break;
    }
    relayout();
}

void MarluneIslandView::relayout() {
    const MarlunePanelState& panel = m_context.panel();
    if (m_variant == Variant::Rail) {
        m_rail->move(0, 0);
        return;
    }
    if (m_variant == Variant::Header) {
        // The floating header takes the whole window, while the capsule keeps its own width and is
        // centred: 200 wide in a window of 500, it starts at 150.
        if (panel.floating())
            m_floatingHeader->setGeometry(rect());
        else
            m_capsule->move((width() - m_capsule->width()) / 2, 0);
        return;
    }
    m_capsule->move((width() - m_capsule->width()) / 2, 0);
    if (panel.floating())
        m_scroll->setGeometry(rect());
    if (!m_content)
        return;
    const QSize size = m_content->sizeHint();
    if (panel.floating()) {
        if (m_content->parentWidget() != m_scrolled) {
            // setParent() hides a widget, so its visibility has to be set again after the move.
            m_content->setParent(m_scrolled);
            m_content->setVisible(panel.expanded());
        }
        // The body starts after the side rail's room; the scroll view holds at least the rail's height.
        const double least = panel.stacksTopics() ? 0
                             : (panel.quotaExpanded() || panel.quickSettingsExpanded())
                                 ? panel.contentHeight()
                                 : std::max(panel.contentHeight(), panel.topicHeight());
        m_content->setGeometry(int(panel.sideRailWidth()), 0, size.width(), size.height());
        // The height is rounded up so that no fraction is cut off. Content 300 high beside topics
        // of 480.5 gives 481.
        m_scrolled->resize(std::max(width(), int(panel.sideRailWidth()) + size.width()),
                           std::max(size.height(), int(std::ceil(least))));
        if (m_scroll->widget() != m_scrolled)
            m_scroll->setWidget(m_scrolled);
        return;
    }
    // Back in island mode the content leaves the scrolled widget, which stays in the scroll area
    // for the next time the panel floats.
    if (m_content->parentWidget() != this) {
        m_content->setParent(this);
        m_content->setVisible(panel.expanded());
    }
    // The content is centred below the top band. At 500 wide in a canvas of 1334 it starts at 417,
    // and a rail inside the body starts 217 to its left, at 200.
    const QPoint origin((width() - size.width()) / 2, int(panel.topBandHeight()));
    m_content->setGeometry(QRect(origin, size));
    if (m_rail)
        m_rail->move(origin.x() - 217, origin.y() + (panel.floating() ? 0 : 12));
}

// Size affects only the geometry, so render() is not needed.
void MarluneIslandView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

std::optional<CodexTask> MarluneIslandView::focused() const {
    return m_context.focused();
}

bool MarluneIslandView::topicSwitchLocked() const {
    return m_context.topicSwitchLocked();
}

int MarluneIslandView::weekResults() const {
    return m_context.weekResults();
}

void MarluneIslandView::restoreTopic() {
    m_context.restoreTopic();
}

void MarluneIslandView::showTaskBrowser() {
    m_context.showTaskBrowser();
}

void MarluneIslandView::commitReplyEditor() {
    m_context.commitReplyEditor();
}

void installIslandViews(MarluneIslandController& controller, IslandViewContext& context,
                        const IslandPageFactories& pages) {
    controller.setVoice(&context.voice());
    controller.setHeaderView(new MarluneIslandView(context, MarluneIslandView::Variant::Header));
    auto* body = new MarluneIslandView(context, MarluneIslandView::Variant::Body);
    // With the panel already open, the constructor has built the content without factories and
    // this passes them on; otherwise they wait for buildContent().
    body->setPageFactories(pages);
    controller.setContentView(body);
    controller.setRailView(new MarluneIslandView(context, MarluneIslandView::Variant::Rail));
}
