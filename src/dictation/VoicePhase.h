#pragma once

#include <QString>

#include <optional>

// The dictation's phase; idle and result count as free (topics may be switched).
enum class VoicePhase { Idle, Preparing, Recording, Transcribing, Organizing, Result };
// "idle", "preparing" … "result".
QString voicePhaseName(VoicePhase phase);
// The phase with exactly that name; none for any other text.
std::optional<VoicePhase> voicePhaseFromName(const QString& name);
