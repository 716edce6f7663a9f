#pragma once

// Shared by the bridge tests: writes fake-bridge scenarios and reads what the fake recorded.

#include "codex/CodexBridge.h"
#include "codex/CodexBridgeRunner.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QCoroTask>

namespace bridgefixture {

inline QString fakeBridge() {
    return testpaths::testBinDir(u"/fake-bridge");
}

// The request a command line stands for, as the bridge reads it back: the tests name a run by what the bridge
// receives, and the fake records that.
inline CodexRequest requestOf(const QStringList& arguments) {
    return CodexRequest::parse(arguments).request.value();
}

// The fake bridge as the bridge of a service or call.
inline CodexBridge bridge() {
    return CodexBridge{fakeBridge()};
}

inline QString recordPath() {
    return testsupport::testRoot() + QStringLiteral("/runs.jsonl");
}

inline QString scenarioPath() {
    return testsupport::testRoot() + QStringLiteral("/scenario.json");
}

// Replaces the scenario (verbs: key → action) and forgets earlier runs.
inline void setScenario(const QJsonObject& verbs) {
    QJsonObject scenario;
    scenario.insert(QStringLiteral("record"), recordPath());
    scenario.insert(QStringLiteral("verbs"), verbs);
    testsupport::writeAll(scenarioPath(), QJsonDocument(scenario).toJson());
    QFile::remove(recordPath());
    qputenv("MARLUNE_FAKE_BRIDGE_SCENARIO", QFile::encodeName(scenarioPath()));
}

// The runs recorded so far. A line the fake is still writing (a long request makes a long line) is not one yet.
inline QList<QJsonObject> runs() {
    QList<QJsonObject> out;
    const QByteArray recorded = testsupport::readAll(recordPath());
    const QList<QByteArray> lines = recorded.left(recorded.lastIndexOf('\n') + 1).split('\n');
    for (const QByteArray& line : lines) {
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    }
    return out;
}

// Not running: gone, or a zombie that some other parent has still to collect.
inline bool notRunning(qint64 pid) {
    const QByteArray stat = testsupport::readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return true;
    const char state = stat.mid(stat.lastIndexOf(')') + 2, 1).at(0);
    return state == 'Z' || state == 'X';
}

// "ok", or the name of the error's kind.
template <typename T> QString outcome(const CodexResult<T>& result) {
    return result.ok() ? QStringLiteral("ok") : codexErrorKindName(result.error().kind);
}

inline QJsonObject json(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

// One call through the runner with the fake as the helper, waited for.
inline CodexResult<QByteArray> run(const QStringList& arguments,
                                   std::optional<QByteArray> input = std::nullopt, bool cancellable = true,
                                   std::shared_ptr<CodexCancelToken> task = {},
                                   CodexBridgeRunner::Timings timings = {}) {
    return QCoro::waitFor(CodexBridgeRunner::run(requestOf(arguments), std::move(input), cancellable,
                                                 fakeBridge(), std::move(task), timings));
}

} // namespace bridgefixture
