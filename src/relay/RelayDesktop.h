#pragma once

#include "codex/CodexRecords.h"
#include "relay/RelayRecords.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class Defaults;
class LoopTimer;
class RelayClient;

// Publishes this desktop's Codex task list to the relay account every 10 s, while the stored session names a
// device that the account lists with the role "desktop"; otherwise the loop waits, with no timer running, until
// the client's session or device list changes. Failures show in the relay client's error. Main thread only.
class RelayDesktop : public QObject {
    Q_OBJECT
public:
    // The Codex snapshot to publish from (the observer's in the app; tests feed their own).
    using SnapshotSource = std::function<std::optional<CodexSnapshot>()>;

    static constexpr int kIntervalMs = 10'000;
    static constexpr int kMaxTasks = 100;
    static constexpr int kMaxProjectBytes = 1024;
    static constexpr int kNameGraphemes = 40;

    RelayDesktop(RelayClient& client, SnapshotSource snapshot, Defaults& defaults,
                 std::unique_ptr<LoopTimer> timer = nullptr, QObject* parent = nullptr);
    ~RelayDesktop() override;

    static RelayDesktop& shared();

    // A tick at once, then one every 10 s; a running loop is replaced.
    void start();
    // Ends the loop (at exit).
    void cancelLoop();
    bool running() const { return m_loop.has_value(); }
    // The loop waits for the session to name a device the account lists as a desktop.
    bool waiting() const { return m_waiting; }

    // The task entries to send: the first 100 top-level tasks of a fresh snapshot (none otherwise), without
    // those whose id is not a UUID or whose working folder is over 1,024 bytes.
    static QList<RelayTask> entries(const std::optional<CodexSnapshot>& snapshot, double now);
    // The version to send: the larger of stored + 1 and the clock in milliseconds; nothing when stored + 1
    // does not fit in 64 bits.
    static std::optional<qint64> nextVersion(qint64 stored, qint64 nowMs);
    // Whole seconds toward zero; 0 for a time that is not finite or does not fit in 64 bits.
    static qint64 wholeNumber(double value);

private:
    QCoro::Task<void> runTick(quint64 loop);
    // The device the stored session names, when the account lists it as a desktop.
    std::optional<QString> desktopDevice() const;
    // A session or device list changed: a waiting loop ticks.
    void wake();
    QCoro::Task<void> publish(QString device);
    void report(const QString& description);

    QPointer<RelayClient> m_client;
    SnapshotSource m_snapshot;
    Defaults& m_defaults;
    std::unique_ptr<LoopTimer> m_timer;
    std::optional<quint64> m_loop;
    quint64 m_nextLoop = 0;
    bool m_waiting = false;
};
