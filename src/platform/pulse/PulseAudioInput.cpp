#include "platform/pulse/PulseAudioInput.h"

#include "platform/Log.h"
#include "platform/pulse/PulseCapture.h"
#include "platform/pulse/PulseLoop.h"
#include "platform/pulse/PulseServerWatch.h"

#include <QPointer>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <qcoro/qcorosignal.h>

// One context on libpulse's threaded loop (PulseLoop). Its callbacks run on the loop's thread with the loop's lock
// held; the main thread takes the lock for its own calls. What the callbacks find is handed to the main thread, to
// the owner while it has one.
struct PulseAudioInput::Link {
    Link(PulseAudioInput* owner, quint64 id) : owner(owner), id(id) {
        started = pulse.start(&Link::onState, &Link::onEvent, this, PA_CONTEXT_NOFLAGS);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // From the main thread: nothing is told any more, and the captures on it end.
    void close() {
        if (!started)
            return;
        pulse.lock();
        owner = nullptr;
        pa_context_disconnect(pulse.context());
        pulse.unlock();
    }

    // On the loop's thread from here on.
    static void onState(pa_context* context, void* userdata) {
        auto* link = static_cast<Link*>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            if (pa_operation* subscribing = pa_context_subscribe(
                    context,
                    pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                    nullptr, nullptr))
                pa_operation_unref(subscribing);
            link->list();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            if (PulseAudioInput* owner = link->owner)
                QMetaObject::invokeMethod(
                    owner, [owner, id = link->id] { owner->lost(id); }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    static void onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata) {
        static_cast<Link*>(userdata)->list();
    }
    // The default input and the inputs, one listing at a time; changes during one list again after it.
    void list() {
        if (listing) {
            again = true;
            return;
        }
        listing = true;
        reading = Listing{};
        if (pa_operation* operation = pa_context_get_server_info(pulse.context(), &Link::onServer, this))
            pa_operation_unref(operation);
        else
            listing = false;
    }
    static void onServer(pa_context* context, const pa_server_info* info, void* userdata) {
        auto* link = static_cast<Link*>(userdata);
        if (info && info->default_source_name)
            link->reading.defaultId = QString::fromUtf8(info->default_source_name);
        if (pa_operation* operation = pa_context_get_source_info_list(context, &Link::onSource, link))
            pa_operation_unref(operation);
        else
            link->listing = false;
    }
    static void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* link = static_cast<Link*>(userdata);
        if (eol == 0 && info) {
            // An output's monitor records what is played, not a microphone.
            if (info->monitor_of_sink == PA_INVALID_INDEX && info->name)
                link->reading.sources.append(
                    {{QString::fromUtf8(info->name),
                      QString::fromUtf8(info->description ? info->description : info->name)},
                     {int(info->sample_spec.rate), int(info->sample_spec.channels)}});
            return;
        }
        link->listing = false;
        if (eol > 0) {
            if (PulseAudioInput* owner = link->owner)
                QMetaObject::invokeMethod(
                    owner, [owner, id = link->id, listing = link->reading] { owner->listed(id, listing); },
                    Qt::QueuedConnection);
        }
        if (std::exchange(link->again, false))
            link->list();
    }

    PulseAudioInput* owner; // null once closed
    const quint64 id;
    bool started = false;
    bool listing = false;
    bool again = false;
    Listing reading;
    // Last, so that it goes first: its loop's thread, which the callbacks above run on, is joined before the rest
    // goes. The captures hold the link through an alias of this, the only part of it they use.
    PulseLoop pulse;
};

PulseAudioInput::PulseAudioInput(std::chrono::milliseconds timeout, QObject* parent)
    : AudioInput(parent), m_timeout(timeout) {
}

PulseAudioInput::~PulseAudioInput() {
    m_watch.reset();
    dropLink();
}

void PulseAudioInput::connectLink() {
    m_link = std::make_shared<Link>(this, ++m_links);
    if (!m_link->started) {
        qCInfo(lcVoiceInput) << "Cannot connect to the sound server";
        m_link.reset();
    }
}

void PulseAudioInput::dropLink() {
    if (!m_link)
        return;
    m_link->close();
    m_link.reset();
    m_listing.reset();
}

void PulseAudioInput::listed(quint64 link, Listing listing) {
    if (!m_link || m_link->id != link)
        return;
    const bool changed = m_listing != listing;
    m_listing = std::move(listing);
    emit settled();
    if (changed)
        emit devicesChanged();
}

void PulseAudioInput::lost(quint64 link) {
    if (!m_link || m_link->id != link)
        return;
    const bool listedBefore = m_listing.has_value();
    dropLink();
    qCInfo(lcVoiceInput) << "The sound server cannot be reached";
    emit settled();
    if (listedBefore)
        emit devicesChanged();
}

QCoro::Task<bool> PulseAudioInput::reach() {
    if (m_listing)
        co_return true;
    if (!m_link)
        connectLink();
    if (!m_link)
        co_return false;
    QPointer<PulseAudioInput> self(this);
    const quint64 link = m_link->id;
    const auto settledInTime = co_await qCoro(this, &PulseAudioInput::settled, m_timeout);
    if (!self)
        co_return false;
    if (!settledInTime && !m_listing && m_link && m_link->id == link) {
        // A server that takes the connection and never answers counts as none.
        dropLink();
        emit settled();
    }
    co_return m_listing.has_value();
}

void PulseAudioInput::setWatching(bool on) {
    if (on && !m_watch) {
        m_watch = std::make_unique<PulseServerWatch>(PA_SUBSCRIPTION_MASK_SERVER);
        // A server that is there (again) while there is no connection: connect and list it.
        connect(m_watch.get(), &PulseServerWatch::changed, this, [this] {
            if (!m_link)
                connectLink();
        });
    } else if (!on) {
        m_watch.reset();
    }
}

void PulseAudioInput::reconnect() {
    dropLink();
}

std::optional<QList<AudioDevice>> PulseAudioInput::devices() {
    if (!m_link)
        connectLink(); // answered by a later call
    if (!m_listing)
        return std::nullopt;
    QList<AudioDevice> out;
    for (const Source& source : m_listing->sources)
        out.append(source.device);
    return out;
}

std::optional<QString> PulseAudioInput::defaultDeviceId() {
    if (!m_listing || m_listing->defaultId.isEmpty())
        return std::nullopt;
    return m_listing->defaultId;
}

std::optional<AudioFormat> PulseAudioInput::format(const QString& deviceId) {
    if (!m_listing)
        return std::nullopt;
    for (const Source& source : m_listing->sources)
        if (source.device.id == deviceId)
            return source.format;
    return std::nullopt;
}

QCoro::Task<AudioInput::Started> PulseAudioInput::start(QString deviceId, AudioFormat format) {
    QPointer<PulseAudioInput> self(this);
    Started result;
    const bool reached = co_await reach();
    if (!self || !reached || !m_link) {
        result.failure = Started::Failure::NoServer;
        result.error = QStringLiteral("no sound server");
        co_return result;
    }
    if (!this->format(deviceId)) {
        result.failure = Started::Failure::NoDevice;
        result.error = QStringLiteral("the device is gone");
        co_return result;
    }
    auto capture = std::make_unique<PulseCapture>(std::shared_ptr<PulseLoop>(m_link, &m_link->pulse),
                                                  deviceId, format, kBufferFrames);
    PulseCapture* pending = capture.get();
    if (!pending->begin()) {
        result.failure = Started::Failure::Refused;
        result.error = pending->startError();
        co_return result;
    }
    const auto finished =
        co_await qCoro(pending, &PulseCapture::startFinished, std::chrono::milliseconds(kStartTimeoutMs));
    if (!finished) {
        result.failure = Started::Failure::Timeout;
        result.error = QStringLiteral("the device did not start in time");
    } else if (!pending->running()) {
        const bool refused = !pending->startError().isEmpty();
        result.failure = refused ? Started::Failure::Refused : Started::Failure::Stopped;
        result.error = refused ? pending->startError() : QStringLiteral("the device stopped");
    } else {
        result.capture = std::move(capture);
    }
    co_return result;
}
