#pragma once

// What a short press of the dictation key does (the island's short-press action); filled by the app.
class ShortPressHandler {
public:
    virtual ~ShortPressHandler() = default;
    virtual void shortPress() = 0;
};
