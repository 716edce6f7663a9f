/*
 * Reads and replaces the shared launch listener through SharedBackend<LaunchedWindows>.
 */
#include "platform/LaunchedWindows.h"

#include "platform/SharedBackend.h"

LaunchedWindows& LaunchedWindows::shared() {
    return SharedBackend<LaunchedWindows>::shared();
}

void LaunchedWindows::setShared(LaunchedWindows* backend) {
    SharedBackend<LaunchedWindows>::setShared(backend);
}
