/*
 * Forwards shared() to the SharedBackend base, out of line.
 */
#include "platform/FileThumbnails.h"

#include "platform/SharedBackend.h"

FileThumbnails& FileThumbnails::shared() {
    return SharedBackend<FileThumbnails>::shared();
}
