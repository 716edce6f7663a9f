/*
 * Asks for the shared music controller at launch; the returned reference isn't needed.
 */
#include "app/MusicService.h"

#include "system/MusicController.h"

void MusicService::start() {
    MusicController::shared();
}
