#pragma once

#include "platform/MotionPreference.h"

// The desktop's reduced-motion preference, set by the test.
class FakeMotionPreference final : public MotionPreference {
public:
    explicit FakeMotionPreference(bool reduce = false) { publish(reduce); }
    void set(bool reduce) { publish(reduce); }
};
