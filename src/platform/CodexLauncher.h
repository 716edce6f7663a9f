#pragma once

#include "platform/SharedBackend.h"

#include <QString>

#include <QCoroTask>

#include <optional>

// What stands in for the Codex desktop app on Linux: the Codex CLI's shared background server (the process
// serving $CODEX_HOME/app-server-control/app-server-control.sock, which the interactive `codex` attaches to), and
// a session opened as `<cli> resume <id>` in the user's terminal. A service that opens sessions or needs the
// server takes one in its constructor; tests pass tests/fakes/FakeCodexLauncher.
class CodexLauncher : public SharedBackend<CodexLauncher> {
public:
    virtual ~CodexLauncher() = default;

    // Makes sure the shared background server serves the control socket: when nobody does, starts it
    // (`<cli> app-server daemon start`, off the main thread, bounded) and waits, bounded, until the socket
    // answers. True when it serves the socket at the end. Never stops it: the user's sessions live in it.
    virtual QCoro::Task<bool> ensureServer() = 0;

    // Ensures the server, then opens the thread in the user's terminal emulator, in cwd when that folder exists.
    // threadID must be a strict UUID. False when it could not be opened (no CLI, no terminal, no server).
    virtual QCoro::Task<bool> openThread(QString threadID, std::optional<QString> cwd) = 0;

    // Ensures the server, then opens the interactive CLI itself (no arguments, in the home folder) in the user's
    // terminal emulator: a Codex the user sees, attached to the server. False when it could not be opened.
    virtual QCoro::Task<bool> openCli() = 0;
};
