#pragma once

#include "BridgeFixture.h"
#include "codex/CodexObserver.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeCodexAppProcess.h"
#include "fakes/FakeCodexLauncher.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorosignal.h>

#include <memory>

// Thread ids used across the observer tests (valid UUIDs, sorted: A < B < C …).
namespace ids {
inline const QString A = QStringLiteral("00000000-0000-4000-8000-00000000000a");
inline const QString B = QStringLiteral("00000000-0000-4000-8000-00000000000b");
inline const QString C = QStringLiteral("00000000-0000-4000-8000-00000000000c");
inline const QString D = QStringLiteral("00000000-0000-4000-8000-00000000000d");
inline QString nth(int n) {
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}
} // namespace ids

// base with the fields of extra added (or replaced).
inline QJsonObject withFields(QJsonObject base, const QJsonObject& extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

inline QJsonObject taskJson(const QString& id, const QString& state, const QJsonObject& extra = {}) {
    return withFields({{"id", id}, {"name", "Topic " + id.right(2)}, {"cwd", "/work"}, {"state", state}},
                      extra);
}

inline CodexTask taskOf(const QJsonObject& json) {
    return CodexTask::fromJson(json).value();
}

inline QJsonObject windowJson(double remaining, double minutes, double resetsAt) {
    return QJsonObject{{"remainingPercent", remaining}, {"durationMinutes", minutes}, {"resetsAt", resetsAt}};
}

struct SnapshotFixture {
    double observedAt = 0;
    QList<QJsonObject> threads;
    QJsonObject limits;
    bool hasMore = false;
    std::optional<double> limitsObservedAt;
    QJsonObject readState; // empty: absent

    SnapshotFixture(double observed = 0, QList<QJsonObject> list = {}, QJsonObject limitsObject = {},
                    bool more = false, std::optional<double> limitsAt = std::nullopt, QJsonObject read = {})
        : observedAt(observed), threads(std::move(list)), limits(std::move(limitsObject)), hasMore(more),
          limitsObservedAt(limitsAt), readState(std::move(read)) {}
};

inline QByteArray snapshotBytes(const SnapshotFixture& snapshot) {
    QJsonArray threads;
    for (const QJsonObject& t : snapshot.threads)
        threads.append(t);
    QJsonObject root{{"observedAt", snapshot.observedAt},
                     {"threads", threads},
                     {"limits", snapshot.limits},
                     {"hasMore", snapshot.hasMore}};
    if (snapshot.limitsObservedAt)
        root.insert("limitsObservedAt", *snapshot.limitsObservedAt);
    if (!snapshot.readState.isEmpty())
        root.insert("codexReadState", snapshot.readState);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// A read that answers at once with the given result.
inline CodexObserver::Read fixedRead(CodexResult<QByteArray> result) {
    return
        [result](CodexObserver::Cancellation) -> QCoro::Task<CodexResult<QByteArray>> { co_return result; };
}

inline CodexObserver::Read fixedRead(const SnapshotFixture& snapshot) {
    return fixedRead(CodexResult<QByteArray>(snapshotBytes(snapshot)));
}

inline CodexObserver::Read failingRead() {
    return fixedRead(CodexResult<QByteArray>(CodexError::make(CodexError::Kind::FileReadUnknown)));
}

// Holds a read open until the test releases it.
class ReadGate : public QObject {
    Q_OBJECT
public:
    CodexObserver::Read read() {
        QPointer<ReadGate> self(this);
        return [self](CodexObserver::Cancellation) -> QCoro::Task<CodexResult<QByteArray>> {
            const QByteArray bytes = co_await qCoro(self.data(), &ReadGate::released);
            co_return bytes;
        };
    }
    void release(const QByteArray& bytes) { emit released(bytes); }
signals:
    void released(const QByteArray& bytes);
};

// Base of the observer test classes: texts in Chinese and a fresh fake clock at m_t0 for each test function.
// A class that needs more in a hook defines its own and calls these.
class ObserverTestCase : public QObject {
    Q_OBJECT
protected:
    std::unique_ptr<FakeClock> m_clock;
    const double m_t0 = 1'700'000'000.0;

protected slots:
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }
    void init() { m_clock = std::make_unique<FakeClock>(m_t0); }
    void cleanup() { m_clock.reset(); }
};

// An observer on its own defaults file, built at the fake clock's time. Its bridge is the fake bridge, its
// Codex app the fake one (none running until set) and its launcher opens nothing until told to.
struct ObserverFixture {
    std::unique_ptr<Defaults> defaults;
    FakeCodexAppProcess app;
    FakeCodexLauncher launcher;
    std::unique_ptr<CodexObserver> observer;
    QString path;

    explicit ObserverFixture(const QString& name) {
        launcher.opens = false;
        path = testsupport::testRoot() + "/defaults-" + name + "-" + QString::number(counter()++) + ".json";
        defaults = std::make_unique<Defaults>(path);
    }
    CodexObserver& make(CodexObserver::Periods periods = {}) {
        observer =
            std::make_unique<CodexObserver>(*defaults, Clock::shared().now(),
                                            CodexBridge{bridgefixture::fakeBridge()}, app, launcher, periods);
        return *observer;
    }
    // Accepts a full snapshot through the observer's own read path.
    void feed(const SnapshotFixture& snapshot) {
        observer->refresh(fixedRead(snapshot));
        QVERIFY(!observer->refreshing());
    }
    static int& counter() {
        static int n = 0;
        return n;
    }
};
