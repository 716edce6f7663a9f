#pragma once

#include "speech/DictationActivity.h"

// Dictation as the model store sees it: idle, or busy when a test says so.
class FakeDictationActivity final : public DictationActivity {
public:
    bool idle = true;
    bool dictationIdle() const override { return idle; }
};
