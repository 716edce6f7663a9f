#pragma once

#include "app/ShellServices.h"

// What a command-line mode prints goes to standard output, flushed at once: the process may end right after.
class StandardOutput final : public shell::Output {
public:
    void write(const QByteArray& bytes) override;
};
