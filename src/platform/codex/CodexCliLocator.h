#pragma once

#include "platform/SettingValue.h"

#include <QString>

#include <optional>

// Finds the Codex CLI that the bridge is told to use ("--codex <path>").
//
// A path configured under the user default "codexCLIPath" wins (it must be absolute; a configured path that
// fails the checks gives none rather than some other binary). Otherwise the `codex` launcher of an npm
// install on PATH is followed through its symlinks to the @openai/codex package, and the native binary is
// looked up where that launcher looks for it: the platform package (@openai/codex-linux-x64 or -arm64,
// found as Node finds modules), else the package's own vendor folder.
// A result is the canonical path of an executable regular file that is neither group- nor world-writable.
namespace Setting {
// An absolute path to the Codex CLI; empty means "find it".
inline const SettingValue<QString> codexCLIPath{"codexCLIPath", QString()};
} // namespace Setting

class CodexCliLocator {
public:
    // The configured path from the standard user defaults (main thread only); nullopt when unset or empty.
    static std::optional<QString> configuredPath();
    // Blocking file checks: call off the main thread. pathVariable is a PATH value ("a:b:c").
    static std::optional<QString> locate(const std::optional<QString>& configuredPath,
                                         const QString& pathVariable);
    // The checks applied to every candidate; returns the canonical path.
    static std::optional<QString> checkedExecutable(const QString& path);
};
