#include "platform/SecretStore.h"

#include "platform/dbus/SecretServiceStore.h"

SecretStore& SecretStore::shared() {
    static SecretServiceStore store;
    return store;
}
