/*
 * Builds paths from environment variables, falling back to folders under the user's home; nothing
 * is created or checked for existence.
 */
#include "platform/codex/CodexPaths.h"

#include <QDir>

QString codexHomePath() {
    const QString configured = qEnvironmentVariable("CODEX_HOME");
    // A CODEX_HOME set but empty counts as unset.
    return configured.isEmpty() ? QDir::homePath() + QStringLiteral("/.codex") : configured;
}

QString codexOwnerSocketPath() {
    return codexHomePath() + QStringLiteral("/app-server-control/app-server-control.sock");
}

QString marluneCacheFolder() {
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/Marlune");
}
