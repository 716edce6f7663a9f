#pragma once

#include "platform/DisplayIdentity.h"

// The EDID of the output's monitor through XRandR.
class X11DisplayIdentity final : public DisplayIdentity {
public:
    static bool available();
    QString displayID(const QString& outputName) override;
    // The EDID bytes of the output (at most 1 KiB), empty when it has none.
    static QByteArray edid(const QString& outputName);
};
