#pragma once

#include "platform/SharedBackend.h"

#include <QObject>

// Tells when the colours the tray asks its icons to be drawn in may have changed: the tray set or removed them,
// another tray took its place, or the tray went. Where no tray publishes colours it never fires. Main thread
// only.
class TrayColorsNotifier : public QObject, public SharedBackend<TrayColorsNotifier> {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void changed();
};
