/*
 * Answers idle unconditionally, so nothing asking ever waits for dictation.
 */
#include "app/NoDictation.h"

bool NoDictation::dictationIdle() const {
    return true;
}
