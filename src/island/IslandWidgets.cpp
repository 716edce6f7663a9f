/*
 * Empties a layout recursively, hiding each widget at once because deleteLater() leaves it
 * standing until the event loop runs.
 */
#include "island/IslandWidgets.h"

#include <QBoxLayout>

void clearLayout(QBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        if (QLayout* child = item->layout())
            clearLayout(qobject_cast<QBoxLayout*>(child));
        delete item;
    }
}
