/*
 * Releases the utilities' hold at exit if they were ever created, and reports true either way.
 */
#include "app/KeepAwakeService.h"

#include "system/UtilityControls.h"

bool KeepAwakeService::release() {
    if (UtilityControls* utilities = UtilityControls::existing())
        utilities->releaseAtExit();
    return true;
}
