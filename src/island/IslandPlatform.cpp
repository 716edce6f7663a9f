/*
 * Bundles references to the desktop services the process shares, for the island's code to take as
 * one value.
 */
#include "island/IslandPlatform.h"

#include "platform/Defaults.h"
#include "platform/GlobalPointerMonitor.h"
#include "platform/ScreenModel.h"
#include "platform/UserPresence.h"
#include "platform/WindowFocus.h"
#include "platform/WindowList.h"
#include "platform/WindowShape.h"
#include "platform/WindowTraits.h"

IslandPlatform IslandPlatform::system() {
    // Order matters: each entry binds the member declared at the same position in the struct.
    return {WindowTraits::shared(), WindowShape::shared(),          WindowFocus::shared(),
            ScreenModel::shared(),  GlobalPointerMonitor::shared(), WindowList::shared(),
            Defaults::standard(),   UserPresence::shared()};
}
