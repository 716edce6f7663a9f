#pragma once

#include <QWidget>

class AccessibleButton;
class TaskReplyPage;

// Shown while a submitted answer is unconfirmed (not while its own send is still with the bridge): says so, and
// offers to check it and, when Codex did not get it, release it. Follows the page.
class QuestionRecoveryView : public QWidget {
    Q_OBJECT
public:
    QuestionRecoveryView(TaskReplyPage& page, bool large, QWidget* parent = nullptr);

    AccessibleButton* recoverButton() const { return m_recover; }

private:
    void refresh();

    TaskReplyPage& m_page;
    AccessibleButton* m_recover = nullptr;
};
