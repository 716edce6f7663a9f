#pragma once

#include "platform/SharedBackend.h"

#include <QString>

#include <optional>

// Free space on the volume that holds a path, for the rule that a download must leave room to spare. The model
// store takes one in its constructor (the app's by default); tests pass tests/fakes/FakeStorage.
class Storage : public SharedBackend<Storage> {
public:
    struct Space {
        std::optional<qint64> available; // bytes an ordinary user may still write; none: the system gave none
        int error = 0;                   // errno when the volume could not be asked
    };

    virtual ~Storage() = default;
    // Blocking (a file-system call): call it off the main thread.
    virtual Space available(const QString& path) const = 0;
};

class StatvfsStorage final : public Storage {
public:
    Space available(const QString& path) const override;
};
