#pragma once

// What a finished drag of the island asks of the island: to store its place and to place it again.
class IslandDragEnd {
public:
    virtual ~IslandDragEnd() = default;
    virtual void snapAfterDrag() = 0;
};
