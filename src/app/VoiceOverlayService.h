#pragma once

#include "app/ShellServices.h"

#include <memory>

class VoiceOverlayController;

// The dictation overlay, made once at start-up and kept until exit (its window goes before the application).
class VoiceOverlayService final : public shell::StartStep {
public:
    VoiceOverlayService();
    ~VoiceOverlayService() override;

    void start() override;

private:
    std::unique_ptr<VoiceOverlayController> m_overlay;
};
