#pragma once

#include <QString>

// Where Codex and Marlune keep their files. Read from the environment at each call (tests move HOME, CODEX_HOME
// and XDG_CACHE_HOME); QtCore only, so the bridge uses the same functions as the app.

// $CODEX_HOME, else ~/.codex.
QString codexHomePath();
// The Codex owner's control socket: $CODEX_HOME/app-server-control/app-server-control.sock.
QString codexOwnerSocketPath();
// The app's cache folder, $XDG_CACHE_HOME/Marlune; a relative XDG_CACHE_HOME is ignored as the XDG rules say,
// and ~/.cache is used instead.
QString marluneCacheFolder();
