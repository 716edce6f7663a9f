#pragma once

#include "platform/WindowList.h"

// The windows the test says are on the desktop; counts how often it was read.
class FakeWindowList final : public WindowList {
public:
    std::optional<QList<ListedWindow>> list = QList<ListedWindow>{};
    int reads = 0;
    std::optional<QList<ListedWindow>> windows() override {
        ++reads;
        return list;
    }
};
