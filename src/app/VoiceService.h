#pragma once

#include "app/ShellServices.h"

// The delegate's dictation: the controller is made by its first start, so a command-line mode never makes it on
// the way out.
class VoiceService final : public shell::Voice {
public:
    void start() override;
    void stop() override;
    bool updateBusy() const override;
    void interrupt(const LocalizedText& message) override;
    bool preserveForUpdate() override;
    void resetInput() override;
    LocalizedText recoveryMessageText() const override;

private:
    bool m_started = false;
};
