/*
 * Translates moods to lowercase words and back by scanning one shared table, and tells which moods
 * are animated.
 */
#include "codex/OctopusMood.h"

namespace {

struct MoodName {
    OctopusMood mood;
    const char* raw;
};

// Both lookups depend on this table: a mood without an entry gets a null string and cannot be read
// back. A new mood needs an entry here and one in the array below, whose length is part of its
// type.
constexpr MoodName kNames[] = {
    {OctopusMood::Idle, "idle"},
    {OctopusMood::Working, "working"},
    {OctopusMood::Waiting, "waiting"},
    {OctopusMood::Finished, "finished"},
    {OctopusMood::Disconnected, "disconnected"},
    {OctopusMood::Recording, "recording"},
    {OctopusMood::Organizing, "organizing"},
    {OctopusMood::Greeting, "greeting"},
    {OctopusMood::Recap, "recap"},
};

} // namespace

const std::array<OctopusMood, 9>& allOctopusMoods() {
    static const std::array<OctopusMood, 9> moods = {
        OctopusMood::Idle,       OctopusMood::Working,      OctopusMood::Waiting,
        OctopusMood::Finished,   OctopusMood::Disconnected, OctopusMood::Recording,
        OctopusMood::Organizing, OctopusMood::Greeting,     OctopusMood::Recap,
    };
    return moods;
}

QString rawValue(OctopusMood mood) {
    for (const MoodName& name : kNames) {
        if (name.mood == mood)
            return QString::fromLatin1(name.raw);
    }
    return {};
}

std::optional<OctopusMood> octopusMoodFromRaw(const QString& raw) {
    for (const MoodName& name : kNames) {
        // The match is exact and case-sensitive: "idle" gives Idle, "Idle" gives nothing.
        if (raw == QLatin1String(name.raw))
            return name.mood;
    }
    return std::nullopt;
}

bool animates(OctopusMood mood) {
    switch (mood) {
    case OctopusMood::Working:
    case OctopusMood::Recording:
    case OctopusMood::Organizing:
    case OctopusMood::Greeting:
        return true;
    // A mood added to the enum counts as still until it is listed above.
    default:
        return false;
    }
}
