#pragma once

#include "speech/DictationActivity.h"

// No dictation runs in a command-line mode's process.
class NoDictation final : public DictationActivity {
public:
    bool dictationIdle() const override;
};
