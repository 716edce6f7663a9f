#pragma once

// Shared by the reader tests: the reader's reads through a bridge executable, and JSON records to feed it.

#include "codex/CodexBridge.h"
#include "codex/KeptReadsFixture.h"
#include "reply/TaskReplyReader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

namespace readerfixture {

// The reader's reads as the app makes them (the kept thread reads), run with the given executable in place of
// the app's bridge. Each holds its own kept answers and failures. ownHome: as KeptReads's.
struct BridgeReads {
    explicit BridgeReads(const QString& executable, bool ownHome = true)
        : kept(CodexBridge{executable}, ownHome) {}
    keptreadsfixture::KeptReads kept;
    TaskReplyReads calls() { return TaskReplyReads::kept(kept.reads); }
};

inline QJsonObject answer(const QString& id, const QString& turn, const QString& text,
                          const QJsonObject& extra = {}) {
    QJsonObject a{{"id", id}, {"turnId", turn}, {"text", text}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        a.insert(it.key(), it.value());
    return a;
}

// A detail record (without its envelope); extra adds or replaces fields.
inline QJsonObject detail(const QString& id, const QString& latestTurn, const QJsonObject& extra = {}) {
    QJsonObject d{{"id", id},
                  {"name", "topic"},
                  {"updatedAt", 1.0},
                  {"latestTurnId", latestTurn},
                  {"latestTurnStatus", "completed"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        d.insert(it.key(), it.value());
    return d;
}

inline QJsonObject progress(const QString& id, const QString& turn, const QString& state,
                            const QJsonObject& extra = {}) {
    QJsonObject p{
        {"id", id}, {"turnId", turn}, {"state", state}, {"updatedAt", 1.0}, {"messages", QJsonArray()}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        p.insert(it.key(), it.value());
    return p;
}

// Waits until the reader's detail read has ended.
inline bool waitUntilLoaded(TaskReplyReader& reader, int timeoutMs = 10000) {
    if (!reader.loading())
        return true;
    QSignalSpy spy(&reader, &TaskReplyReader::loadingChanged);
    return spy.wait(timeoutMs) && !reader.loading();
}

} // namespace readerfixture
