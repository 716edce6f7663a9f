/*
 * Forwards to the one instance that SharedBackend keeps for this type.
 */
#include "platform/PasteBoard.h"

#include "platform/SharedBackend.h"

PasteBoard& PasteBoard::shared() {
    return SharedBackend<PasteBoard>::shared();
}
