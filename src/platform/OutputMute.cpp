#include "platform/OutputMute.h"

#include "platform/PulseOutputMute.h"

OutputMute& OutputMute::shared() {
    static PulseOutputMute mute;
    return mute;
}
