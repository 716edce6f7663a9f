#pragma once

// The waits of dictation, one set for the voice controller and its parts. Tests shorten them or fire fakes.

#include <functional>
#include <memory>

class LoopTimer;

struct VoiceControllerTiming {
    int watchdogMs = 30'000;
    int partialMs = 500;
    int holdMs = 300;
    double maxRecordingSeconds = 600;
    // The correction watch after a confirmed fill: a sample of the field every correctionMs for
    // correctionDeadlineMs; an edit counts once it stayed the same for correctionSettleMs.
    int correctionMs = 500;
    int correctionDeadlineMs = 60'000;
    int correctionSettleMs = 1500;
    // The push-to-talk key's hold wait; empty: the system's timer. Tests fire fakes.
    std::function<std::unique_ptr<LoopTimer>()> makeTimer;
};
