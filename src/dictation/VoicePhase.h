#pragma once

#include <QString>

// The dictation's phase; idle and result count as free (topics may be switched).
enum class VoicePhase { Idle, Preparing, Recording, Transcribing, Organizing, Result };
QString voicePhaseName(VoicePhase phase);
