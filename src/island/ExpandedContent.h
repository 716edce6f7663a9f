#pragma once

#include "codex/CodexRecords.h"
#include "island/IslandWidgets.h"
#include "newchat/ComposerPageArguments.h"
#include "reply/TaskPageArguments.h"
#include "ui/TrayVisibilityView.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class IslandViewContext;
class MusicRow;
class MarluneUpdateReminder;
class QuickSettingsView;
class SessionBrowserView;
class QuotaDetailView;
class QuotaTitleRow;
class QVBoxLayout;
class ReplyVoice;
class TaskReplyReader;
class TopicRail;

using TaskPageFactory = std::function<QWidget*(const TaskPageArguments&)>;
// Hands the arguments of a render to the live page the factory built.
using TaskPageUpdate = std::function<void(QWidget* page, const TaskPageArguments&)>;

using ComposerPageFactory = std::function<QWidget*(const ComposerPageArguments&)>;

// The task and composer pages the island hosts, built by the app (the island does not include them); empty:
// the island alone shows a title row in its place.
struct IslandPageFactories {
    TaskPageFactory task;
    TaskPageUpdate taskUpdate;
    ComposerPageFactory composer;
};

// The task page's place where no task page is installed (the island alone, as its tests run it): the task's
// title row, with back and collapse.
class TaskTitleRow : public QWidget {
    Q_OBJECT
public:
    // It and its parts go by these object names: back, the task's name and collapse.
    static constexpr char kName[] = "task-title-row";
    static constexpr char kBackName[] = "task-title-back";
    static constexpr char kTitleName[] = "task-title-name";
    static constexpr char kCloseName[] = "task-title-close";

    TaskTitleRow(IslandViewContext& context, const TaskPageArguments& arguments, QWidget* parent = nullptr);
};

// The new-session composer's place where no composer is installed: the project's title row, with back to its
// session browser and collapse.
class ComposerTitleRow : public QWidget {
    Q_OBJECT
public:
    ComposerTitleRow(IslandViewContext& context, const QString& projectID, QWidget* parent = nullptr);
};

// The island's rounded body while the panel is open: one page chosen by the panel state (quick settings,
// the new-session composer, the task page, the quota page, the project session browser or the idle row; a
// task page is built only while the panel is open),
// under them the error lines, and over its 16-point edges the island's drag handles. It measures its own
// height into the panel state's contentHeight. The topic rail stacks above it when the two do not fit
// side by side.
class ExpandedContent : public QWidget {
    Q_OBJECT
public:
    // Its parts go by these object names: the rounded body; over the pages the tray warning (with a tray
    // monitor) and the line shown while the settings could not be written (Defaults::saveFailing); the quota
    // page and the idle row with its line and its close button; under the pages the followed topics' error
    // line and Codex's. The pages of their own go by theirs ("quick-settings", "session-browser", the update
    // reminder "update-reminder"); the task and composer pages are the factories'.
    static constexpr char kBodyName[] = "expanded-body";
    static constexpr char kTrayWarningName[] = "expanded-tray-warning";
    static constexpr char kSettingsErrorName[] = "expanded-settings-error";
    static constexpr char kQuotaPageName[] = "expanded-quota-page";
    static constexpr char kIdleRowName[] = "expanded-idle-row";
    static constexpr char kIdleTextName[] = "expanded-idle-text";
    static constexpr char kIdleCloseName[] = "expanded-idle-close";
    static constexpr char kTopicErrorName[] = "expanded-topic-error";
    static constexpr char kCodexErrorName[] = "expanded-codex-error";

    ExpandedContent(IslandViewContext& context, QWidget* parent = nullptr);

    // The task page to host (none: the task's title row), and what hands it the arguments of later renders.
    void setTaskPageFactory(TaskPageFactory factory, TaskPageUpdate update = {});
    TaskPageArguments taskPageArguments() const;
    // The new-session composer to host (none: the project's title row).
    void setComposerPageFactory(ComposerPageFactory factory);
    ComposerPageArguments composerPageArguments(const QString& projectID) const;

    // The pages the factories made, which have no name the island gives them (none: not made yet, or gone).
    QWidget* taskPage() const { return m_task; }
    QWidget* composer() const { return m_composer; }
    // The page now shown, whichever made it.
    QWidget* currentPage() const;

    QSize sizeHint() const override;

    // Renders what the context holds now. It follows every change of the context by itself; its host also
    // calls it as the panel opens or changes page, ahead of the island's placement, which reads its height.
    void render();

signals:
    // Its measured size changed: the host places it again.
    void measured();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildIdleRow();
    // The idle row's line, which says whether a read of Codex runs.
    void renderIdleText();
    void renderTaskPage();
    void renderComposer();
    void measure();

    IslandViewContext& m_context;
    TaskPageFactory m_taskPageFactory;
    TaskPageUpdate m_taskPageUpdate;
    ComposerPageFactory m_composerPageFactory;
    QVBoxLayout* m_outer;
    TopicRail* m_rail;
    QWidget* m_body;
    QWidget* m_surface;
    QWidget* m_margins;
    QVBoxLayout* m_stack;
    TrayVisibilityView* m_tray = nullptr;
    MarluneUpdateReminder* m_updateReminder = nullptr;
    QLabel* m_settingsError = nullptr;
    QuickSettingsView* m_quick;
    QWidget* m_quotaPage;
    QuotaTitleRow* m_quotaTitle;
    QuotaDetailView* m_quota;
    QPointer<QWidget> m_task;
    QString m_taskID;
    QPointer<QWidget> m_composer;
    std::optional<QString> m_composerProject;
    SessionBrowserView* m_browser;
    QWidget* m_idle;
    QLabel* m_idleText;
    QLabel* m_topicError;
    QLabel* m_error;
    MusicRow* m_music = nullptr; // none without a music controller
    bool m_measuring = false;
};
