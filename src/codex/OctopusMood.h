#pragma once

#include <QString>

#include <array>
#include <optional>

// The mascot's state; each caller maps its own state (Codex tasks, dictation) to one of these.
enum class OctopusMood {
    Idle,
    Working,
    Waiting,
    Finished,
    Disconnected,
    Recording,
    Organizing,
    Greeting,
    Recap
};

// All moods in their declared order.
const std::array<OctopusMood, 9>& allOctopusMoods();
QString rawValue(OctopusMood mood);
std::optional<OctopusMood> octopusMoodFromRaw(const QString& raw);
// True only for the moods that mean work is under way; the others are drawn once per change.
bool animates(OctopusMood mood);
