#include "platform/pulse/PulseServerWatch.h"

#include "platform/Log.h"
#include "platform/pulse/PulseLoop.h"

#include <pulse/context.h>
#include <pulse/operation.h>

// The subscription: a context on libpulse's threaded loop. Its callbacks run on that thread, the loop's lock held.
struct PulseServerWatch::Link {
    PulseServerWatch* owner;
    PulseLoop pulse;
    bool ready = false; // the subscription was made (on the loop's thread)

    explicit Link(PulseServerWatch* o) : owner(o) {
        // NOFAIL: without a server yet, wait for one.
        if (!pulse.start(&Link::onState, &Link::onEvent, this, PA_CONTEXT_NOFAIL))
            qCInfo(lcApp) << "Cannot follow the sound server's changes";
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    static void onState(pa_context* context, void* userdata) {
        auto* link = static_cast<Link*>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            link->ready = true;
            if (pa_operation* subscribing =
                    pa_context_subscribe(context, link->owner->m_events, nullptr, nullptr))
                pa_operation_unref(subscribing);
            link->owner->tell(false); // what changed while nobody followed
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            if (link->ready) {
                link->owner->tell(true);
            } else {
                // libpulse waits for a session server to appear only where the server's address is not given;
                // given one (PULSE_SERVER), it gives up at once: looked for again a while later.
                PulseServerWatch* owner = link->owner;
                QMetaObject::invokeMethod(
                    owner, [owner] { owner->m_retry.start(); }, Qt::QueuedConnection);
            }
            link->ready = false;
            break;
        default:
            break;
        }
    }
    static void onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata) {
        static_cast<Link*>(userdata)->owner->tell(false);
    }
};

PulseServerWatch::PulseServerWatch(pa_subscription_mask_t events, QObject* parent)
    : QObject(parent), m_events(events), m_link(std::make_unique<Link>(this)) {
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetry);
    connect(&m_retry, &QTimer::timeout, this, &PulseServerWatch::relink);
}

void PulseServerWatch::relink() {
    m_retry.stop();
    m_link.reset();
    m_link = std::make_unique<Link>(this);
}

PulseServerWatch::~PulseServerWatch() {
    // Its loop's thread is joined here: no callback reaches this object afterwards.
    m_link.reset();
}

void PulseServerWatch::tell(bool lost) {
    if (lost)
        QMetaObject::invokeMethod(
            this, [this] { relink(); }, Qt::QueuedConnection);
    if (m_telling.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_telling = false;
            emit changed();
        },
        Qt::QueuedConnection);
}
