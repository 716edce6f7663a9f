/*
 * Gives callers the process's screen backend: an installed override first, else the maker's.
 */
#include "platform/ScreenModel.h"

#include "platform/SharedBackend.h"

ScreenModel& ScreenModel::shared() {
    return SharedBackend<ScreenModel>::shared();
}
