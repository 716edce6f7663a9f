#pragma once

#include "island/IslandWidgets.h"
#include "ui/KeyedRows.h"

#include <QHash>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class BusyIndicator;
class CodexCancelToken;
class IslandViewContext;
class QLineEdit;
class QPushButton;
class QScrollArea;
class TaskRow;

// The sessions of one Codex project: its name with "新建" and collapse, a search field, the task rows
// (the pages read so far, each thread as the snapshot has it, filtered by the search text, newest first),
// and the texts and controls for an empty list, a page being read, a further page and a failed read. The
// first page is read 0.2 s after the browser shows or its project or search text changes, so typing reads
// once, after the last keystroke.
class SessionBrowserView : public QWidget {
    Q_OBJECT
public:
    explicit SessionBrowserView(IslandViewContext& context, QWidget* parent = nullptr);
    ~SessionBrowserView() override;

    ElidedLabel* title() const { return m_title; }
    AccessibleButton* newButton() const { return m_new; }
    AccessibleButton* collapseButton() const { return m_collapse; }
    QLineEdit* searchField() const { return m_search; }
    QList<TaskRow*> rows() const { return m_rows->rows(); }
    QLabel* emptyText() const { return m_empty; }
    BusyIndicator* progress() const { return m_progress; }
    AccessibleButton* loadMoreButton() const { return m_more; }
    QLabel* errorText() const { return m_error; }
    QPushButton* retryButton() const { return m_retry; }
    // The panel shows the browser: from then on it reads pages; hidden, its wait and its read end.
    void setActive(bool active);
    bool active() const { return m_active; }
    // A first-page read waits for typing to pause.
    bool readPending() const { return m_debounce.isActive(); }

private:
    QWidget* titleRow();
    void render();
    void renderRows(const QString& projectID, const QString& query);
    void scheduleRead();
    void readFirstPage();
    void cancelRead();

    IslandViewContext& m_context;
    ElidedLabel* m_title = nullptr;
    AccessibleButton* m_new = nullptr;
    QLabel* m_newTitle = nullptr;
    AccessibleButton* m_collapse = nullptr;
    QLineEdit* m_search = nullptr;
    QScrollArea* m_list = nullptr;
    QWidget* m_rowsHolder = nullptr;
    std::optional<KeyedRows<TaskRow>> m_rows;
    QLabel* m_empty = nullptr;
    QLabel* m_unconfirmed = nullptr;
    BusyIndicator* m_progress = nullptr;
    AccessibleButton* m_more = nullptr;
    QLabel* m_moreTitle = nullptr;
    QWidget* m_errorRow = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_retry = nullptr;
    QTimer m_debounce;
    QString m_readKey;
    bool m_active = false;
    std::shared_ptr<CodexCancelToken> m_read;
};
