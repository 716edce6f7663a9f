#pragma once

#include "l10n/Localization.h"

#include <QString>

// Why Codex says a turn failed, in the user's words: the reason it gives (its turn's error message, in English)
// sorted into the kinds a user can act on, each said in the interface language with Codex's own text after it.
namespace CodexFailureReasons {

enum class Kind {
    UsageLimit,     // the account's usage or rate limit (429)
    Network,        // the connection dropped or timed out
    Authentication, // not signed in, or the sign-in is no longer accepted (401)
    Unknown,
};

// By the words of the reason, case-insensitively; the first kind that matches in the order above, but an
// authentication failure wins over the network words that often come with it.
Kind kindOf(const QString& reason);
// The kind's sentence with the trimmed reason after it; an unknown reason as Codex wrote it, trimmed.
LocalizedText described(const QString& reason);

} // namespace CodexFailureReasons
