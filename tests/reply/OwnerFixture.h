#pragma once

// The real Codex CLI's background server over a private CODEX_HOME of mock-model threads, with the mock model on
// 127.0.0.1. The bridge inherits the app's environment, so CODEX_HOME points it there as it would at the user's.

#include "fakes/TestSupport.h"
#include "platform/ChildProcess.h"
#include "platform/codex/CodexCliLocator.h"
#include "tools/marlune-codex/CodexFixture.h"
#include "tools/marlune-codex/MockModelServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace replyfixture {

struct OwnerFixture {
    QString codex;
    QString home;
    QList<codexfixture::FixtureThread> threads;
    std::unique_ptr<MockModelServer> model;
    std::unique_ptr<ChildProcess> owner;

    // False when the app's bridge is missing or the owner did not start; the caller skips first when
    // `codex` is empty (the pinned CLI not installed).
    bool start(int threadCount) {
        if (!QFileInfo(codexfixture::appBridge()).isFile())
            return false;
        Setting::codexCLIPath.set(codex);
        model = std::make_unique<MockModelServer>();
        const QString work = testsupport::testRoot() + QStringLiteral("/work");
        if (!QDir().mkpath(work))
            return false;
        threads = codexfixture::mockModelThreads(threadCount, work);
        home = testsupport::testRoot() + QStringLiteral("/codex");
        codexfixture::writeCodexHome(home, threads, codexfixture::mockModelConfig(model->port(), work));
        owner = codexfixture::startOwner(codex, home);
        if (!owner)
            return false;
        qputenv("CODEX_HOME", QFile::encodeName(home));
        return true;
    }

    void end() {
        if (owner)
            owner->end();
        model.reset();
    }
};

} // namespace replyfixture
