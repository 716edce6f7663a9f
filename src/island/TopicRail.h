#pragma once

#include "island/IslandWidgets.h"
#include "ui/KeyedRows.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class FollowedTopicRow;
class SymbolView;
class IslandViewContext;
class QScrollArea;
class QVBoxLayout;

// One of the rail's two mode segments ("最近", "项目"): plain, with its selection (checked) drawn behind it.
// The rail decides which segment is checked: a click only asks for it.
class RailSegment : public AccessibleButton {
    Q_OBJECT
public:
    RailSegment(const QString& objectName, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override {}
};

// One project entry of the rail: a folder, the name (two lines at most), checked (and highlighted) while it
// is the project browsed. The rail decides which entry is checked: a click only asks for it.
class ProjectButton : public AccessibleButton {
    Q_OBJECT
public:
    ProjectButton(const QString& id, QWidget* parent = nullptr);
    const QString& projectID() const { return m_id; }
    void setName(const QString& name);
    QString name() const;
    // As tall as the name's lines at width need (at least 40), worked out from the name itself: the rail
    // sizes its list from it, and a layout's cached answer could lag a line behind.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override {}

private:
    QString m_id;
    SymbolView* m_folder;
    ClampedText* m_name;
};

// The column beside or above the expanded panel from which the user switches what it shows: the recent
// threads as followed-topic rows, or the Codex projects (and the sessions without one). Its laid-out height
// goes to the panel state's topicHeight while it shows. stacked: the rail above the body, as wide as it.
class TopicRail : public QWidget {
    Q_OBJECT
public:
    // Its parts go by these object names: the mode switch with its two segments; in the recent mode the line
    // shown while there are no threads, the list of rows and the note on threads not yet confirmed; in the
    // project mode the list of projects, and the error with its retry when they could not be read.
    static constexpr char kSwitchName[] = "rail-switch";
    static constexpr char kRecentName[] = "rail-recent";
    static constexpr char kProjectsName[] = "rail-projects";
    static constexpr char kEmptyName[] = "rail-empty";
    static constexpr char kRecentListName[] = "rail-recent-list";
    static constexpr char kUnconfirmedName[] = "rail-unconfirmed-note";
    static constexpr char kProjectListName[] = "rail-project-list";
    static constexpr char kProjectErrorName[] = "rail-project-error";
    static constexpr char kProjectRetryName[] = "rail-project-retry";

    // Inactive: hidden, with no rows until it is activated (the island's rails, which show only in the open
    // panel).
    enum class Start { Active, Inactive };

    TopicRail(IslandViewContext& context, bool stacked, QWidget* parent = nullptr,
              Start start = Start::Active);

    // The rail takes part in the layout: it shows, follows the context and writes topicHeight only then.
    void setActive(bool active);

    // The rows and the project entries in the order the rail shows them (a lookup by name has no order).
    QList<FollowedTopicRow*> rows() const { return m_rows->rows(); }
    FollowedTopicRow* row(const QString& id) const { return m_rows->row(id); }
    QList<ProjectButton*> projectButtons() const { return m_projects->rows(); }

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void renderRecent();
    void buildProjectArea();
    void renderProjects();
    // The entry of one project (the empty id: the sessions without a project), button when it has one.
    ProjectButton* projectButton(const QString& id, const QString& name, ProjectButton* button);
    void activate(bool projects);
    void scrollToSelected();
    void centreSelectedRow();
    // A list's width: the rail's less its margins.
    int listWidth() const;
    // The height of a list's rows at that width.
    int listContentHeight(const QWidget* rows, int width) const;
    int recentListHeight() const;
    void measure();

    IslandViewContext& m_context;
    bool m_stacked;
    bool m_active;
    QWidget* m_surface;
    QVBoxLayout* m_stack;
    QWidget* m_switch;
    RailSegment* m_recent;
    RailSegment* m_project;
    QLabel* m_empty;
    QScrollArea* m_recentList;
    QWidget* m_recentRows;
    QLabel* m_unconfirmed;
    std::optional<KeyedRows<FollowedTopicRow>> m_rows;
    QWidget* m_projectArea;
    QScrollArea* m_projectList = nullptr;
    QWidget* m_projectRows = nullptr;
    std::optional<KeyedRows<ProjectButton>> m_projects;
    BusyIndicator* m_projectProgress = nullptr;
    QLabel* m_projectError = nullptr;
    AccessibleButton* m_projectRetry = nullptr;
    QLabel* m_projectRetryTitle = nullptr;
    std::optional<QString> m_scrolledTo;
    bool m_centrePending = false;
    bool m_centring = false;
};
