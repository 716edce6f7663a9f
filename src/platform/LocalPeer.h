#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The user id of the process at the other end of a connected local socket (SO_PEERCRED), or nothing
// when the kernel does not say.
std::optional<uint> localPeerUid(qintptr socketDescriptor);
uint currentUid();

// The user's runtime folder ($XDG_RUNTIME_DIR), accepted only when it is a real folder owned by this user
// with no access for group or others; error says why not.
struct RuntimeFolder {
    QString path;
    QString error;
    bool ok() const { return error.isEmpty(); }
};
RuntimeFolder privateRuntimeFolder();
