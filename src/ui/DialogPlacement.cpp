#include "ui/DialogPlacement.h"

#include "platform/WindowFocus.h"
#include "platform/WindowTraits.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

// Brings the dialog forward each time it is shown.
class ActivateOnShow : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType())
            WindowFocus::shared().activate(static_cast<QWidget*>(watched));
        return false;
    }
};

bool floats(const QWidget* window) {
    return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

} // namespace

QWidget* userWindow() {
    QWidget* active = QApplication::activeWindow();
    if (!active || !active->isVisible())
        return nullptr;
    const Qt::WindowType type = active->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip)
        return nullptr;
    return active;
}

void presentAbove(QWidget* dialog, QWidget* over) {
    if (!dialog)
        return;
    if (dialog->isVisible()) {
        WindowFocus::shared().activate(dialog); // its place is set: only forward again
        return;
    }
    // A dialog with a parent already is transient for its parent's window (and goes with the parent).
    if (dialog->parentWidget()) {
        over = dialog->parentWidget()->window();
    } else {
        if (!over)
            over = userWindow();
        if (over == dialog)
            over = nullptr;
        if (over)
            dialog->setParent(over,
                              dialog->windowFlags()); // still a window of its own, now transient for over
    }
    // A dialog of a floating window (the island's), or one with no window under it, floats as high, or the
    // window manager could keep it below; one of a normal window stays above it as its transient only.
    const bool floating = !over || floats(over);
    if (floating != floats(dialog))
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint, floating);
    // The island's windows float above every window the window manager stacks: they step below the dialog.
    WindowTraits::shared().keepFloatingBelow(dialog);
    for (QObject* child : dialog->children()) {
        if (dynamic_cast<ActivateOnShow*>(child))
            return;
    }
    dialog->installEventFilter(new ActivateOnShow(dialog));
}
