#pragma once

#include "app/ShellServices.h"

// The keep-awake inhibition is released at exit, unawaited; a utility nobody used holds none.
class KeepAwakeService final : public shell::KeepAwake {
public:
    bool release() override;
};
