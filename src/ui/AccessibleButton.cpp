/*
 * Gives a button its own accessibility interface, so that assistive technology sees one element
 * with a role, value, state and actions. The button holds the data; the interface keeps no copy
 * and asks the button at each query. The constructor registers a factory through which Qt makes
 * the interface. Actions come back the other way, through doAction(), as a click or as one of the
 * button's named callbacks.
 */
#include "ui/AccessibleButton.h"

#include <QAccessibleWidget>

namespace {

class AccessibleButtonInterface final : public QAccessibleWidget {
public:
    explicit AccessibleButtonInterface(AccessibleButton* button)
        : QAccessibleWidget(button, button->accessibleRole()) {}

    AccessibleButton* button() const { return static_cast<AccessibleButton*>(widget()); }

    // Read from the button each time, so a role set after this interface was made still counts.
    QAccessible::Role role() const override { return button()->accessibleRole(); }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return button()->accessibleName();
        case QAccessible::Value:
            return button()->accessibleValue();
        case QAccessible::Help:
            return button()->toolTip();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    // One element: the label's pieces are not read one by one.
    int childCount() const override { return 0; }
    // No child and index -1 must go with the count of 0, or a client would find children by
    // another way.
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    // Adds to the widget's own state. A page tab reports selected and not checked, even when it is
    // checkable; other checkable buttons report checked.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = true;
        if (button()->accessibleRole() == QAccessible::PageTab) {
            s.selectable = true;
            s.selected = button()->isChecked();
        } else if (button()->isCheckable()) {
            s.checkable = true;
            s.checked = button()->isChecked();
        }
        return s;
    }
    // The press comes first, then the named actions in the order they were set.
    QStringList actionNames() const override {
        return QStringList{pressAction()} + button()->accessibleActionNames();
    }
    // A disabled button does nothing for either kind of action. The press name is tested first, so
    // a named action with the same name would not be reached; an unknown name has no effect.
    void doAction(const QString& name) override {
        if (!button()->isEnabled())
            return;
        if (name == pressAction())
            button()->click();
        else
            button()->triggerAccessibleAction(name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// Qt asks with the object's class name and then with those of its base classes, so a subclass gets
// this interface too. Null leaves other objects to other factories.
QAccessibleInterface* islandButtonFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("AccessibleButton") && object && object->isWidgetType())
        return new AccessibleButtonInterface(static_cast<AccessibleButton*>(object));
    return nullptr;
}

} // namespace

AccessibleButton::AccessibleButton(TintedButtonStyle style, QWidget* parent, MotionPreference* motion)
    : TintedButton(style, parent, motion) {
    // A static local runs its initialiser once, so the factory is installed with the first button
    // and not again for each one.
    static const bool installed = [] {
        QAccessible::installFactory(islandButtonFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void AccessibleButton::setAccessibleValue(const QString& value) {
    if (value == m_value)
        return;
    // Stored before the event goes out, since a client may ask for the value in answer to it.
    m_value = value;
    QAccessibleValueChangeEvent event(this, value);
    QAccessible::updateAccessibility(&event);
}

void AccessibleButton::setAccessibleActions(QList<QPair<QString, std::function<void()>>> actions) {
    m_actions = std::move(actions);
}

QStringList AccessibleButton::accessibleActionNames() const {
    QStringList names;
    for (const auto& action : m_actions)
        names.append(action.first);
    return names;
}

void AccessibleButton::triggerAccessibleAction(const QString& name) {
    for (const auto& action : std::as_const(m_actions)) {
        // An entry with an empty function is passed over, as calling it would throw.
        if (action.first == name && action.second) {
            // A copy runs: the action may re-render the button's owner, which sets new actions.
            const std::function<void()> run = action.second;
            // Return follows at once: if the action replaced m_actions, the loop's iterators and
            // the entry are no longer valid.
            run();
            return;
        }
    }
}
