#include "platform/QueuedOnce.h"

QueuedOnce::QueuedOnce(QObject* context, std::function<void()> run)
    : m_context(context), m_run(std::move(run)) {
}

void QueuedOnce::request() {
    if (m_pending)
        return;
    m_pending = true;
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            // Cleared first: the run may ask again, for a turn after this one.
            m_pending = false;
            m_run();
        },
        Qt::QueuedConnection);
}
