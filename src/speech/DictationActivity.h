#pragma once

// What the model store must know of dictation, a layer above it; the layer that makes the store answers it from
// the voice controller.
class DictationActivity {
public:
    virtual ~DictationActivity() = default;
    // Dictation is idle or shows a result: an update install may swap the models under it.
    virtual bool dictationIdle() const = 0;
};
