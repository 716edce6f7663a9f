#pragma once

#include "platform/SharedBackend.h"

#include <QByteArray>
#include <QString>

// A screen's stable identifier for the settings: the same monitor gives the same text across restarts and
// ports. The backend is chosen at start: XRandR on X11, the output's name otherwise.
class DisplayIdentity : public SharedBackend<DisplayIdentity> {
public:
    virtual ~DisplayIdentity() = default;

    // The identifier of the monitor an output shows (outputName is QScreen::name()): a UUID text made from
    // the monitor's EDID, or the output's name when it has no EDID.
    virtual QString displayID(const QString& outputName) = 0;

    // Upper-case UUID text from a hash of the EDID; empty for an empty EDID.
    static QString idFromEdid(const QByteArray& edid);
};
