#pragma once

#include <QWidget>

class AccessibleButton;
class QLabel;
class TaskReplyPage;

// Under the questions: "提交回答" when every question can be answered here, else the way to answer in
// Codex. Follows the page.
class QuestionControlsView : public QWidget {
    Q_OBJECT
public:
    QuestionControlsView(TaskReplyPage& page, bool large, QWidget* parent = nullptr);

    AccessibleButton* submitButton() const { return m_submit; }
    AccessibleButton* openButton() const { return m_open; }
    QString note() const;

signals:
    // "回原会话作答": the app opens the thread in Codex.
    void openRequested();

private:
    void refresh();

    TaskReplyPage& m_page;
    AccessibleButton* m_submit = nullptr;
    AccessibleButton* m_open = nullptr;
    QLabel* m_note = nullptr;
};
