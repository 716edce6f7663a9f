/*
 * Wraps a QTimer as the loop's wait: its timeout is passed on as LoopTimer's own signal.
 */
#include "platform/LoopTimer.h"

#include <QTimer>

namespace {

class SystemLoopTimer final : public LoopTimer {
public:
    SystemLoopTimer() {
        // One start() gives one tick, so the loop must call start() again for the next.
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::CoarseTimer);
        connect(&m_timer, &QTimer::timeout, this, &LoopTimer::timeout);
    }
    void start(std::chrono::milliseconds interval) override { m_timer.start(interval); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<LoopTimer> LoopTimer::create() {
    return std::make_unique<SystemLoopTimer>();
}
