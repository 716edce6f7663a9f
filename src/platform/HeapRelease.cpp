/*
 * Tunes malloc's thresholds, and trims the heap from a pool thread once calls to soon() have
 * paused.
 */
#include "platform/HeapRelease.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <malloc.h>

namespace {

constexpr int kDelayMilliseconds = 500;

} // namespace

void HeapRelease::setUp() {
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
}

void HeapRelease::soon() {
    static QTimer* const timer = [] {
        // The application object must exist by the first call, as it owns the timer.
        auto* made = new QTimer(QCoreApplication::instance());
        made->setSingleShot(true);
        made->setInterval(kDelayMilliseconds);
        QObject::connect(made, &QTimer::timeout, [] {
            // It walks the whole heap: not on the main thread.
            QThreadPool::globalInstance()->start([] { ::malloc_trim(0); });
        });
        return made;
    }();
    // Restarts a pending wait: calls at 0 and 300 ms give one trim, at about 800 ms.
    timer->start();
}
