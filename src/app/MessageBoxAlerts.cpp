#include "app/MessageBoxAlerts.h"

#include "ui/DialogPlacement.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The least width of an alert's text: a message box sizes itself to its shortest line, and Chinese text,
// which may break after any character, then stands eight characters to a line.
constexpr int kAlertTextWidth = 320;

} // namespace

int MessageBoxAlerts::run(const shell::Alert& alert) {
    // Over the window the user is in (the settings window, for its quit): never behind it.
    QWidget* over = userWindow();
    QMessageBox box(over);
    // A fixed-size box that asks for a close button only, neither minimise nor maximise.
    box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                       Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    box.setWindowTitle(QStringLiteral("Marlune"));
    box.setText(alert.message);
    box.setInformativeText(alert.informative);
    // setTextFormat reaches only the main label; the informative one would guess rich text.
    for (QLabel* label : box.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    const char* body = alert.informative.isEmpty() ? "qt_msgbox_label" : "qt_msgbox_informativelabel";
    if (auto* text = box.findChild<QLabel*>(QLatin1String(body)))
        text->setMinimumWidth(kAlertTextWidth);
    QList<QAbstractButton*> buttons;
    if (alert.buttons.isEmpty()) {
        box.setDefaultButton(box.addButton(QMessageBox::Ok));
    } else {
        for (const QString& title : alert.buttons)
            buttons.append(box.addButton(title, QMessageBox::AcceptRole));
        // The first is the safe choice (keep working, cancel the quit): Return and Escape both pick it.
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.constFirst()));
        box.setEscapeButton(buttons.constFirst());
    }
    presentAbove(&box, over);
    box.exec();
    const int index = int(buttons.indexOf(box.clickedButton()));
    return index < 0 ? 0 : index;
}
