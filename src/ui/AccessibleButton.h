#pragma once

#include "ui/TintedButton.h"

#include <QList>
#include <QPair>

#include <functional>

// A tinted button with what assistive technology needs beyond a name: a value, named actions (as a
// context menu offers them) and, when asked, no children of its own so it reads as one element.
class AccessibleButton : public TintedButton {
    Q_OBJECT
public:
    // motion null: the desktop's preference (MotionPreference::shared()).
    explicit AccessibleButton(TintedButtonStyle style, QWidget* parent = nullptr,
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
