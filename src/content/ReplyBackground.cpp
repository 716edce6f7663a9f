/*
 * Runs parsing, artifact building and file size lookups on worker threads and hands the results to
 * awaiting coroutines. Parsing has a thread pool of its own, so slow artifact or size jobs cannot
 * hold up an answer. Each coroutine gets its job from a plain start function, keeps it in a local
 * and awaits it.
 */
#include "content/ReplyBackground.h"

#include "platform/PoolJob.h"

#include <QThreadPool>

namespace ReplyBackground {

namespace {

QThreadPool* pool(QThread::Priority priority) {
    auto* pool = new QThreadPool; // kept for the process's life
    // Two jobs run at a time in each pool; further ones wait in its queue.
    pool->setMaxThreadCount(2);
    pool->setThreadPriority(priority);
    return pool;
}

// Made on first use; the language guarantees that simultaneous first calls still create only one
// pool.
QThreadPool* userPool() {
    static QThreadPool* const shared = pool(QThread::NormalPriority);
    return shared;
}

QThreadPool* utilityPool() {
    static QThreadPool* const shared = pool(QThread::LowPriority);
    return shared;
}

// Without a token the result is an empty function, which users must test before calling. Otherwise
// the lambda shares ownership of the token, so it lives as long as the job that polls it.
ReplyMarkdown::Cancelled check(const Cancellation& cancellation) {
    if (!cancellation)
        return {};
    return [cancellation] { return cancellation->isCancelled(); };
}

// The job is made in a plain function: GCC 12 destroys a lambda's captures twice when the lambda is a
// temporary inside a co_await expression.
PoolJob<ReplyMarkdown> startMarkdown(QString text, QString cwd, QStringList images,
                                     Cancellation cancellation) {
    // Everything is captured by value because the job runs on another thread and must not refer to
    // the caller's variables.
    return PoolJob<ReplyMarkdown>(*userPool(), [text, cwd, images, cancellation] {
        return ReplyMarkdown(text, cwd, images, check(cancellation));
    });
}

PoolJob<QList<ReplyArtifact>> startArtifacts(ReplyArtifactInput input, Cancellation cancellation) {
    return PoolJob<QList<ReplyArtifact>>(
        *utilityPool(), [input, cancellation] { return input.artifacts(check(cancellation)); });
}

PoolJob<std::optional<qint64>> startLocalSize(QUrl url, qint64 limit) {
    return PoolJob<std::optional<qint64>>(*utilityPool(), [url, limit]() -> std::optional<qint64> {
        const PreviewResult<qint64> size = ReplyResource::localSize(url, limit);
        return size.ok() ? std::optional<qint64>(size.value()) : std::nullopt;
    });
}

} // namespace

// Takes no cancellation: once started, the lookup runs to its end, and a caller that has lost
// interest has to ignore the result.
QCoro::Task<std::optional<qint64>> localSize(QUrl url, qint64 limit) {
    // The job is a named local so that it stays in the coroutine's frame while the coroutine is
    // suspended.
    PoolJob<std::optional<qint64>> job = startLocalSize(std::move(url), limit);
    std::optional<qint64> size = co_await job;
    co_return size;
}

QCoro::Task<ReplyMarkdown> markdown(QString text, QString cwd, QStringList images,
                                    Cancellation cancellation) {
    PoolJob<ReplyMarkdown> job =
        startMarkdown(std::move(text), std::move(cwd), std::move(images), std::move(cancellation));
    ReplyMarkdown model = co_await job;
    co_return model;
}

QCoro::Task<QList<ReplyArtifact>> artifacts(ReplyArtifactInput input, Cancellation cancellation) {
    PoolJob<QList<ReplyArtifact>> job = startArtifacts(std::move(input), std::move(cancellation));
    QList<ReplyArtifact> list = co_await job;
    co_return list;
}

} // namespace ReplyBackground
