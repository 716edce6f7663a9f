#include "island/IslandPlatform.h"

#include "platform/Defaults.h"
#include "platform/GlobalPointerMonitor.h"
#include "platform/ScreenModel.h"
#include "platform/WindowList.h"
#include "platform/WindowTraits.h"

IslandPlatform IslandPlatform::system() {
    return {WindowTraits::shared(), ScreenModel::shared(), GlobalPointerMonitor::shared(),
            WindowList::shared(), Defaults::standard()};
}
