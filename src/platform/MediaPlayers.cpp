/*
 * Passes the call on to SharedBackend, which keeps the players' backend.
 */
#include "platform/MediaPlayers.h"

#include "platform/SharedBackend.h"

MediaPlayers& MediaPlayers::shared() {
    return SharedBackend<MediaPlayers>::shared();
}
