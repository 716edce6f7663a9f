#pragma once

#include "app/ShellServices.h"

// The quit guard asks whether a new session is being created; a store nobody used creates nothing.
class NewSessionsService final : public shell::NewSessions {
public:
    bool submitting() const override;
};
