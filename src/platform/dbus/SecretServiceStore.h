#pragma once

#include "platform/SecretStore.h"

// The freedesktop Secret Service on the session bus (gnome-keyring, KWallet's or KeePassXC's service). An item
// carries the attributes "server" (the service), "user" (the key) and "type" ("plaintext", or "base64" for bytes
// kept as base64 text), as qtkeychain writes them, so an item stored by either is found by both.
//
// Nothing here unlocks a collection or shows a prompt: items are found with SearchItems, which never unlocks;
// an item whose collection is locked reads as Locked and is left alone, and a delete or write the service would
// only do after a prompt is dismissed and reported as Locked. Secrets cross the bus encrypted (SecretCipher);
// in the clear only when the service refuses the encrypted transport.
class SecretServiceStore final : public SecretStore {
public:
    SecretServiceStore();

    QCoro::Task<Result> read(QString service, QString key) override;
    QCoro::Task<Result> write(QString service, QString key, QByteArray data) override;
    QCoro::Task<Result> remove(QString service, QString key) override;
};
