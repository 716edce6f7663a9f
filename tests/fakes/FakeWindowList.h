#pragma once

#include "platform/WindowList.h"

// The windows the test says are on the desktop; counts how often it was read.
class FakeWindowList final : public WindowList {
public:
    std::optional<QList<ListedWindow>> list = QList<ListedWindow>{};
    int reads = 0;
    bool watched = false;
    std::optional<QList<ListedWindow>> windows() override {
        ++reads;
        return list;
    }
    void setWatched(bool on) override { watched = on; }
    // The desktop now shows these windows, and says so while watched.
    void change(std::optional<QList<ListedWindow>> windows) {
        list = std::move(windows);
        if (watched)
            emit changed();
    }
};
