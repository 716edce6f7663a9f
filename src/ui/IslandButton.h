#pragma once

#include "ui/TaskNavigationButton.h"

#include <QList>
#include <QPair>

#include <functional>

// A navigation button of the island: the shared look, with what assistive technology needs beyond a
// name: a value, named actions (as a context menu offers them) and, when asked, no children of its own so
// it reads as one element.
class IslandButton : public TaskNavigationButton {
    Q_OBJECT
public:
    // motion null: the desktop's preference (MotionPreference::shared()).
    explicit IslandButton(TaskNavigationButtonStyle style, QWidget* parent = nullptr,
                          MotionPreference* motion = nullptr);

    QString accessibleValue() const { return m_value; }
    void setAccessibleValue(const QString& value);
    // Named accessibility actions, offered after the press.
    void setAccessibleActions(QList<QPair<QString, std::function<void()>>> actions);
    QStringList accessibleActionNames() const;
    void triggerAccessibleAction(const QString& name);

private:
    QString m_value;
    QList<QPair<QString, std::function<void()>>> m_actions;
};
