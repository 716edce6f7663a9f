#pragma once

#include <memory>

class VoiceOverlayController;

// The dictation overlay, made once at start-up and kept until exit (its window goes before the application).
class VoiceOverlayService {
public:
    VoiceOverlayService();
    ~VoiceOverlayService();

    void make();

private:
    std::unique_ptr<VoiceOverlayController> m_overlay;
};
