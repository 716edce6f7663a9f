#pragma once

#include "platform/SharedBackend.h"

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>

// One screen in Qt's global coordinates (y grows downward).
struct ScreenInfo {
    QRectF frame;
    QRectF visibleFrame;       // without the desktop's panels and docks
    double topPanelHeight = 0; // thickness of a panel along the screen's top edge; 0 when there is none
    QString displayID;         // the identifier the screen is stored under (DisplayIdentity)
    QString screenNumber;      // its position in the screen list, as decimal text
    QString name;              // the system's name for it (the output's, such as "HDMI-1"), shown to users

    bool operator==(const ScreenInfo&) const = default;
};

// The screens, in Qt's global coordinates.
class ScreenModel : public QObject, public SharedBackend<ScreenModel> {
    Q_OBJECT
public:
    using QObject::QObject;

    // The primary screen first.
    virtual QList<ScreenInfo> screens() const = 0;

signals:
    // A screen came or went, or one changed its geometry or its available area.
    void screensChanged();
};
