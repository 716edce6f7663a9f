/*
 * Resolves the secret store at each call, so an override installed later takes effect.
 */
#include "platform/SecretStore.h"

#include "platform/SharedBackend.h"

SecretStore& SecretStore::shared() {
    return SharedBackend<SecretStore>::shared();
}
