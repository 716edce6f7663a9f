#pragma once

#include "ui/TintedButton.h"

#include <QAccessible>
#include <QList>
#include <QPair>

#include <functional>

// A tinted button with what assistive technology needs beyond a name: a value, named actions (as a
// context menu offers them) and, when asked, no children of its own so it reads as one element. Its first action
// is always the press, which clicks it as the mouse does, checkable or not (a checkable button's "toggle" would
// only flip its state, and whoever follows its clicks would never know). A page tab reads as one: selected
// while checked.
class AccessibleButton : public TintedButton {
    Q_OBJECT
public:
    // motion null: the desktop's preference (MotionPreference::shared()).
    explicit AccessibleButton(TintedButtonStyle style, QWidget* parent = nullptr,
                              MotionPreference* motion = nullptr);

    // Button by default; PageTab for a tab of a window's tab bar.
    void setAccessibleRole(QAccessible::Role role) { m_role = role; }
    QAccessible::Role accessibleRole() const { return m_role; }
    QString accessibleValue() const { return m_value; }
    void setAccessibleValue(const QString& value);
    // Named accessibility actions, offered after the press.
    void setAccessibleActions(QList<QPair<QString, std::function<void()>>> actions);
    QStringList accessibleActionNames() const;
    void triggerAccessibleAction(const QString& name);

private:
    QAccessible::Role m_role = QAccessible::Button;
    QString m_value;
    QList<QPair<QString, std::function<void()>>> m_actions;
};
