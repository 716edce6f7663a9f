#pragma once

#include "app/ShellServices.h"

// The music controller starts following the players at launch, so the island finds it ready.
class MusicService final : public shell::StartStep {
public:
    void start() override;
};
