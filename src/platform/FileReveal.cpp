/*
 * Delegates to SharedBackend, so callers need only the FileReveal interface.
 */
#include "platform/FileReveal.h"

#include "platform/SharedBackend.h"

FileReveal& FileReveal::shared() {
    return SharedBackend<FileReveal>::shared();
}
