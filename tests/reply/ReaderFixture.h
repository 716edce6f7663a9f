#pragma once

// Shared by the reader tests: the reader's reads through a bridge executable, and JSON records to feed it.

#include "codex/BridgeFixture.h"
#include "codex/CodexBridge.h"
#include "codex/KeptReadsFixture.h"
#include "reply/TaskReplyReader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <optional>

namespace readerfixture {

// The reader's reads as the app makes them (the kept thread reads), run with the given executable in place of
// the app's bridge. Each holds its own kept answers and failures. ownHome: as KeptReads's.
struct BridgeReads {
    explicit BridgeReads(const QString& executable, bool ownHome = true)
        : kept(CodexBridge{executable}, ownHome) {}
    keptreadsfixture::KeptReads kept;
    CodexThreadReads& reads() { return kept.reads; }
};

// One thread's detail and progress as the fake bridge answers the kept thread reads: the record set, or a
// failed run when none is. The fake runs behind a wrapper that names a scenario and a record of their own, so
// the test's other bridge runs (sends, renames) keep their scenario and their count. No answer is kept (the
// home is an empty one of the test's): each read the reads do not hold back runs the fake once.
class ThreadReads {
public:
    explicit ThreadReads(QString thread) : m_thread(std::move(thread)), m_bridge(wrapper()) { write(); }

    CodexThreadReads& reads() { return m_bridge.reads(); }

    void setDetail(std::optional<QJsonObject> record) {
        m_detail = std::move(record);
        write();
    }
    void setProgress(std::optional<QJsonObject> record) {
        m_progress = std::move(record);
        write();
    }
    const std::optional<QJsonObject>& detail() const { return m_detail; }
    const std::optional<QJsonObject>& progress() const { return m_progress; }

    // While held, a progress run waits (once started and recorded) until the hold ends.
    void holdProgress(bool held) {
        if (held)
            QFile::remove(path("gate"));
        m_held = held;
        write();
        if (!held)
            testsupport::writeAll(path("gate"), "go");
    }

    // The fake's runs of each read so far.
    int detailRuns() const { return runsOf(detailKey()); }
    int progressRuns() const { return runsOf(progressKey()); }

private:
    static int& serial() {
        static int n = 0;
        return n;
    }
    QString path(const char* name) const {
        return testsupport::testRoot() + QStringLiteral("/thread-reads-%1-%2").arg(m_serial).arg(name);
    }
    QString wrapper() {
        m_serial = ++serial();
        const QString script = path("bridge");
        testsupport::writeAll(
            script, QStringLiteral("#!/bin/sh\nMARLUNE_FAKE_BRIDGE_SCENARIO='%1' exec '%2' \"$@\"\n")
                        .arg(path("scenario.json"), bridgefixture::fakeBridge())
                        .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return script;
    }
    QString detailKey() const { return QStringLiteral("--thread ") + m_thread; }
    QString progressKey() const { return detailKey() + QStringLiteral(" --progress"); }
    static QJsonObject action(const char* kind, const std::optional<QJsonObject>& record) {
        if (!record)
            return QJsonObject{{"exit", 1}};
        return QJsonObject{{"stdout", QJsonObject{{QLatin1String(kind), *record}}}};
    }
    void write() {
        QJsonObject progress = action("progress", m_progress);
        if (m_held) {
            progress.insert("waitForFiles", QJsonArray{path("gate")});
            progress.insert("waitTimeoutMs", 60000);
        }
        const QJsonObject verbs{{detailKey(), action("detail", m_detail)}, {progressKey(), progress}};
        const QJsonObject scenario{{"record", path("runs.jsonl")}, {"verbs", verbs}};
        testsupport::writeAll(path("scenario.json"), QJsonDocument(scenario).toJson());
    }
    int runsOf(const QString& key) const {
        int n = 0;
        for (const QByteArray& line : testsupport::readAll(path("runs.jsonl")).split('\n')) {
            if (!line.trimmed().isEmpty() &&
                QJsonDocument::fromJson(line).object().value(QStringLiteral("verb")).toString() == key)
                ++n;
        }
        return n;
    }

    QString m_thread;
    int m_serial = 0;
    BridgeReads m_bridge;
    std::optional<QJsonObject> m_detail;
    std::optional<QJsonObject> m_progress;
    bool m_held = false;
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
