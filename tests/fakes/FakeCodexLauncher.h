/*
 * Each call is tallied before it is answered, and the answers come from serverRuns and opens,
 * which a test may change between calls.
 */
#pragma once

#include "platform/CodexLauncher.h"

#include <QStringList>

// Records what it was asked; answers with the set outcomes, at once.
class FakeCodexLauncher final : public CodexLauncher {
public:
    QCoro::Task<bool> ensureServer() override {
        ++ensured;
        co_return serverRuns;
    }
    QCoro::Task<bool> openThread(QString threadID, std::optional<QString> cwd) override {
        opened << threadID;
        // A missing folder is stored as an empty string, so openedIn keeps the same indexes as
        // opened.
        openedIn << cwd.value_or(QString());
        co_return serverRuns&& opens;
    }
    QCoro::Task<bool> openCli() override {
        ++cliOpened;
        co_return serverRuns&& opens;
    }

    bool serverRuns = true;
    bool opens = true;
    int ensured = 0;
    int cliOpened = 0;
    QStringList opened;
    QStringList openedIn;
};
