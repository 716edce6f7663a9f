#include "platform/PoolJob.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <QCoroTask>

#include <atomic>
#include <optional>

namespace {

// Counts the events that carry a call or a future's news into the main thread.
class CallCounter : public QObject {
public:
    int calls = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall || event->type() == QEvent::FutureCallOut)
            ++calls;
        return false;
    }
};

} // namespace

class TestPoolJob : public QObject {
    Q_OBJECT
private slots:
    // The worker's answer reaches the awaiting coroutine, on its own thread, in one posted event.
    void answerComesBackInOneEvent() {
        QThreadPool pool;
        QSemaphore release;
        CallCounter counter;
        std::optional<int> answer;
        QThread* resumedOn = nullptr;
        QThread* ranOn = nullptr;
        auto await = [&]() -> QCoro::Task<void> {
            PoolJob<int> job(pool, [&] {
                ranOn = QThread::currentThread();
                release.acquire();
                return 42;
            });
            answer = co_await job;
            resumedOn = QThread::currentThread();
        };
        QCoro::Task<void> task = await();
        QVERIFY(!answer);
        QCoreApplication::instance()->installEventFilter(&counter);
        release.release();
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 30000);
        QCoreApplication::instance()->removeEventFilter(&counter);
        QCOMPARE(*answer, 42);
        QCOMPARE(resumedOn, QThread::currentThread());
        QVERIFY(ranOn != QThread::currentThread());
        QCOMPARE(counter.calls, 1);
        QVERIFY(pool.waitForDone(30000));
    }

    // Work that ended before it is awaited gives its answer without waiting; work that returns nothing is
    // awaited the same way.
    void endedWorkAndWorkWithoutAnswer() {
        QThreadPool pool;
        std::optional<QString> text;
        std::atomic<bool> voidRan = false;
        bool voidAwaited = false;
        bool readyBefore = false;
        auto await = [&]() -> QCoro::Task<void> {
            PoolJob<QString> job(pool, [] { return QStringLiteral("kept"); });
            pool.waitForDone(30000);
            readyBefore = job.await_ready();
            text = co_await job;
            PoolJob<void> nothing(pool, [&] { voidRan = true; });
            co_await nothing;
            voidAwaited = true;
        };
        QCoro::Task<void> task = await();
        QTRY_VERIFY_WITH_TIMEOUT(voidAwaited, 30000);
        QVERIFY(readyBefore);
        QCOMPARE(*text, QStringLiteral("kept"));
        QVERIFY(voidRan);
    }

    // The object whose coroutine awaits goes while the work runs: the work ends, the coroutine resumes and finds
    // it gone, and nothing is touched.
    void ownerGoneWhileTheWorkRuns() {
        QThreadPool pool;
        QSemaphore release;
        auto* owner = new QObject;
        bool resumed = false;
        bool ownerSeen = true;
        auto await = [&]() -> QCoro::Task<void> {
            QPointer<QObject> self(owner);
            PoolJob<int> job(pool, [&] {
                release.acquire();
                return 1;
            });
            co_await job;
            ownerSeen = !self.isNull();
            resumed = true;
        };
        QCoro::Task<void> task = await();
        delete owner;
        release.release();
        QTRY_VERIFY_WITH_TIMEOUT(resumed, 30000);
        QVERIFY(!ownerSeen);
        QVERIFY(pool.waitForDone(30000));
    }
};

QTEST_GUILESS_MAIN(TestPoolJob)
#include "test_pool_job.moc"
