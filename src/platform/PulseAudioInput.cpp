/*
 * Lists the sound server's inputs and records from one of them through libpulse. A Link holds the
 * connection and its thread; its callbacks gather a Listing and post it to the main thread, where
 * listed() and lost() update the copy that devices(), defaultDeviceId() and format() answer from.
 * start() waits for a listing through reach(), then opens a PulseCapture, which converts whole
 * buffers on the loop's thread and posts the samples. Listings and losses carry their link's id,
 * so those of a dropped connection are ignored.
 */
#include "platform/PulseAudioInput.h"

#include "platform/AudioConverter.h"
#include "platform/Log.h"

#include <QPointer>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <qcoro/qcorosignal.h>

// One context on libpulse's threaded loop. Its callbacks run on the loop's thread with the loop's lock held; the
// main thread takes the lock for its own calls. What the callbacks find is handed to the main thread, to the owner
// while it has one.
struct PulseAudioInput::Link {
    Link(PulseAudioInput* owner, quint64 id) : owner(owner), id(id) {
        loop = pa_threaded_mainloop_new();
        if (!loop)
            return;
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Marlune");
        if (!context)
            return;
        pa_context_set_state_callback(context, &Link::onState, this);
        pa_context_set_subscribe_callback(context, &Link::onEvent, this);
        // The connection is asked for before the loop's thread exists, so no callback can run yet
        // and no lock is needed. PA_CONTEXT_NOAUTOSPAWN keeps libpulse from launching a server.
        started = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                  pa_threaded_mainloop_start(loop) >= 0;
    }
    // On the main thread, once no capture holds the connection.
    ~Link() {
        if (loop)
            pa_threaded_mainloop_stop(loop); // joins the thread: no callback runs after this
        // With the thread gone the context needs no lock. It uses the loop's API, so the loop is
        // freed last.
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop)
            pa_threaded_mainloop_free(loop);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    void lock() const { pa_threaded_mainloop_lock(loop); }
    void unlock() const { pa_threaded_mainloop_unlock(loop); }

    // From the main thread: nothing is told any more, and the captures on it end.
    void close() {
        if (!started)
            return;
        lock();
        // Cleared under the lock and before the disconnect, which itself moves the context to
        // PA_CONTEXT_TERMINATED: onState() would otherwise report a loss that the owner asked for.
        owner = nullptr;
        pa_context_disconnect(context);
        unlock();
    }

    // The context's last error belongs to the loop, so callers hold its lock or run on its thread.
    QString reason() const { return QString::fromUtf8(pa_strerror(pa_context_errno(context))); }

    // On the loop's thread from here on.
    static void onState(pa_context* context, void* userdata) {
        auto* link = static_cast<Link*>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            // Subscribing before the first listing leaves no gap: a change made after the server
            // answered the listing comes as an event. Dropping the operation's reference does not
            // cancel the request.
            if (pa_operation* subscribing = pa_context_subscribe(
                    context,
                    pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                    nullptr, nullptr))
                pa_operation_unref(subscribing);
            link->list();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // The owner is read with the loop's lock held, which close() also takes, so it cannot
            // go away between the test and the posting.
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
        // However many events come during a listing, they set one flag: five changes lead to one
        // more listing, not five.
        if (listing) {
            again = true;
            return;
        }
        listing = true;
        reading = Listing{};
        // A round is a chain: onServer() asks for the sources and the last onSource() call ends
        // it. A request that cannot be made clears the flag, or later events would wait for a
        // round that never ends.
        if (pa_operation* operation = pa_context_get_server_info(context, &Link::onServer, this))
            pa_operation_unref(operation);
        else
            listing = false;
    }
    static void onServer(pa_context* context, const pa_server_info* info, void* userdata) {
        auto* link = static_cast<Link*>(userdata);
        // A failed query brings a null info. The default then stays empty, which defaultDeviceId()
        // answers as nothing, and the sources are asked for all the same.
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
        // The closing call carries no source: eol is above 0 at the end of the list and below 0 on
        // an error. After an error the partial reading is not posted, and the owner keeps the
        // listing it had.
        link->listing = false;
        if (eol > 0) {
            if (PulseAudioInput* owner = link->owner)
                QMetaObject::invokeMethod(
                    owner, [owner, id = link->id, listing = link->reading] { owner->listed(id, listing); },
                    Qt::QueuedConnection);
        }
        // The posted call holds its own copy of the reading, so list() may reset it at once.
        if (std::exchange(link->again, false))
            link->list();
    }

    PulseAudioInput* owner; // null once closed
    const quint64 id;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool started = false;
    bool listing = false;
    bool again = false;
    Listing reading;
};

namespace {

// One recording stream on a connection. The stream's callbacks run on the loop's thread, where each buffer is
// converted; what they find reaches this object on the main thread.
class PulseCapture final : public AudioCapture {
    Q_OBJECT
public:
    PulseCapture(std::shared_ptr<PulseAudioInput::Link> link, QString id, AudioFormat format)
        : m_link(std::move(link)), m_id(std::move(id)), m_format(format),
          m_converter(format.sampleRate, format.channels, AudioConverter::SampleType::Int16),
          m_bufferBytes(qint64(PulseAudioInput::kBufferFrames) * m_converter.bytesPerFrame()) {}
    ~PulseCapture() override { stop(); }

    // Asks the server for the stream; false when it refused at once (startError says why).
    bool begin() {
        // Checking the channel count here also keeps it from being cut short by the cast to
        // uint8_t below.
        if (!m_converter.valid() || m_format.channels > int(PA_CHANNELS_MAX)) {
            m_error = QStringLiteral("unsupported format");
            return false;
        }
        m_link->lock();
        const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, uint32_t(m_format.sampleRate),
                                          uint8_t(m_format.channels)};
        m_stream = pa_stream_new(m_link->context, "Marlune dictation", &sampleFormat, nullptr);
        bool asked = false;
        if (m_stream) {
            // Both callbacks are set before connecting, so no state change is missed; the lock
            // held here keeps them from running until begin() is done.
            pa_stream_set_state_callback(m_stream, &PulseCapture::onState, this);
            pa_stream_set_read_callback(m_stream, &PulseCapture::onRead, this);
            pa_buffer_attr attributes{};
            // The value -1 leaves a field to the server. Only fragsize is chosen: pieces of about
            // one conversion buffer, to which PA_STREAM_ADJUST_LATENCY lets the server fit the
            // device's latency.
            attributes.maxlength = uint32_t(-1);
            attributes.tlength = uint32_t(-1);
            attributes.prebuf = uint32_t(-1);
            attributes.minreq = uint32_t(-1);
            attributes.fragsize = uint32_t(m_bufferBytes);
            const QByteArray device = m_id.toUtf8();
            asked = pa_stream_connect_record(m_stream, device.constData(), &attributes,
                                             PA_STREAM_ADJUST_LATENCY) >= 0;
        }
        if (!asked) {
            // Read before release(), because disconnecting the stream may put another error in its
            // place.
            m_error = m_link->reason();
            release();
        }
        m_link->unlock();
        return asked;
    }
    const QString& startError() const { return m_error; }

    QString deviceId() const override { return m_id; }
    AudioFormat format() const override { return m_format; }
    bool running() const override { return m_running; }
    void stop() override {
        // Samples already queued for the main thread are dropped from here on, and m_stopped keeps
        // a Ready still on its way from setting m_running again. A second call, as from the
        // destructor, finds no stream and does nothing more.
        m_running = false;
        m_stopped = true;
        if (m_stream) {
            m_link->lock();
            release();
            m_link->unlock();
        }
        // Let go only after unlocking: this may be the last hold on the link, and its destructor
        // joins the loop's thread, which must not be done with the lock held.
        m_link.reset();
    }

signals:
    void startFinished();

private:
    enum class Event { Ready, Failed, Ended };

    // With the loop's lock held: no callback of the stream runs afterwards.
    void release() {
        if (!m_stream)
            return;
        // The callbacks go before the disconnect, so the stream's own termination is not told as
        // an end.
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }

    // On the loop's thread.
    static void onState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseCapture*>(userdata);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            self->tell(Event::Ready);
            break;
        case PA_STREAM_FAILED:
            self->tell(Event::Failed, self->m_link->reason());
            break;
        case PA_STREAM_TERMINATED:
            self->tell(Event::Ended);
            break;
        default:
            break;
        }
    }
    static void onRead(pa_stream* stream, size_t, void* userdata) {
        auto* self = static_cast<PulseCapture*>(userdata);
        for (;;) {
            const void* data = nullptr;
            size_t size = 0;
            // Size 0 means that nothing is left to read, and then there is nothing to drop.
            if (pa_stream_peek(stream, &data, &size) < 0 || size == 0)
                return;
            if (data) // else a hole in the stream: nothing was recorded there
                self->m_pending.append(static_cast<const char*>(data), qsizetype(size));
            // The same piece would be returned again until dropped, and that goes for a hole too.
            // No silence is put in for a hole: the sound after it joins the sound before it.
            pa_stream_drop(stream);
            self->convert();
        }
    }
    void convert() {
        qsizetype offset = 0;
        // Only whole buffers are converted. If a buffer took 4096 bytes, 10000 pending bytes would
        // give two conversions and leave 1808 for the next call. With a buffer size of 0 the
        // offset would never move, hence the first test.
        while (m_bufferBytes > 0 && m_pending.size() - offset >= m_bufferBytes) {
            QList<qint16> out = m_converter.convert(m_pending.constData() + offset, m_bufferBytes);
            offset += m_bufferBytes;
            if (!out.isEmpty())
                QMetaObject::invokeMethod(
                    this,
                    [this, out] {
                        // Tested when the call arrives rather than when it was queued, so nothing
                        // is emitted after stop().
                        if (m_running)
                            emit samples(out);
                    },
                    Qt::QueuedConnection);
        }
        m_pending.remove(0, offset);
    }
    void tell(Event event, QString reason = {}) {
        QMetaObject::invokeMethod(
            this, [this, event, reason] { told(event, reason); }, Qt::QueuedConnection);
    }

    // On the main thread.
    void told(Event event, const QString& reason) {
        // The first event answers the start, good or bad, and wakes start() through
        // startFinished(). Later events matter only when they end a running capture, which is told
        // once, as m_running is false afterwards.
        if (!m_finished) {
            m_finished = true;
            m_running = event == Event::Ready && !m_stopped;
            if (event == Event::Failed)
                m_error = reason;
            emit startFinished();
            return;
        }
        if (event != Event::Ready && m_running) {
            m_running = false;
            emit stateChanged();
        }
    }

    // Shared with the owner: after its dropLink() the loop and context stay allocated until
    // stop(), so the stream can still be released under the lock.
    std::shared_ptr<PulseAudioInput::Link> m_link;
    const QString m_id;
    const AudioFormat m_format;
    pa_stream* m_stream = nullptr;
    // The loop thread's.
    AudioConverter m_converter;
    // Computed from m_converter in the constructor, so it must stay declared after it.
    const qint64 m_bufferBytes;
    QByteArray m_pending;
    // The main thread's.
    bool m_running = false;
    // Kept apart from m_running, which is also false before the stream is ready.
    bool m_stopped = false;
    bool m_finished = false;
    // Empty unless the start was refused or failed; start() tells a refusal from a plain stop by
    // it.
    QString m_error;
};

} // namespace

// Connects nothing: the first devices(), reach() or start() does.
PulseAudioInput::PulseAudioInput(std::chrono::milliseconds timeout, QObject* parent)
    : AudioInput(parent), m_timeout(timeout) {
}

PulseAudioInput::~PulseAudioInput() {
    dropLink();
}

// Callers make sure that no link is held, and look at m_link afterwards, since it is null again
// when the connection could not be started. The growing number sets each link apart from those
// before it.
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
    // Resetting the pointer alone would not end the connection while a capture shares the link, so
    // it is closed first.
    m_link->close();
    m_link.reset();
    m_listing.reset();
}

void PulseAudioInput::listed(quint64 link, Listing listing) {
    if (!m_link || m_link->id != link)
        return;
    // The first listing differs from having none, so it counts as a change. settled() is emitted
    // even without one, for a reach() that is waiting.
    const bool changed = m_listing != listing;
    m_listing = std::move(listing);
    emit settled();
    if (changed)
        emit devicesChanged();
}

void PulseAudioInput::lost(quint64 link) {
    if (!m_link || m_link->id != link)
        return;
    // Noted before dropLink() clears the listing: devicesChanged() is told only when there was a
    // list to lose, while settled() lets a waiting reach() answer false at once.
    const bool listedBefore = m_listing.has_value();
    dropLink();
    qCInfo(lcVoiceInput) << "The sound server cannot be reached";
    emit settled();
    if (listedBefore)
        emit devicesChanged();
}

// Answers true at once when a listing is there; otherwise connects if needed and waits for
// settled(), up to the timeout.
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
    // The object may have been destroyed during the wait, so this comes before any member is
    // touched.
    if (!self)
        co_return false;
    // The id is compared because another link may have taken this one's place during the wait, and
    // that one must keep its own time to answer.
    if (!settledInTime && !m_listing && m_link && m_link->id == link) {
        // A server that takes the connection and never answers counts as none.
        dropLink();
        // Wakes other calls waiting on the same link, which find no listing and need not sit out
        // their own timeouts.
        emit settled();
    }
    co_return m_listing.has_value();
}

void PulseAudioInput::reconnect() {
    dropLink();
}

// Does not wait: without a listing it answers nothing, and devicesChanged() tells when one has
// come. An empty list is a different answer: the server has no inputs.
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

// The source's own rate and channel count as last listed; start() also uses it to see whether the
// device is still there.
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
    // The order matters: m_link may only be read once self shows that the object still exists.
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
    // Owned by this coroutine until the start succeeds: each failing return destroys the capture,
    // which stops its stream.
    auto capture = std::make_unique<PulseCapture>(m_link, deviceId, format);
    PulseCapture* pending = capture.get();
    if (!pending->begin()) {
        result.failure = Started::Failure::Refused;
        result.error = pending->startError();
        co_return result;
    }
    // The stream's events are queued to this thread, so none can be delivered before this wait is
    // set up. After it only local values are used, so self needs no second check.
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

// Made at the first call, with the constructor's default timeout, and kept until the process ends.
AudioInput& AudioInput::shared() {
    static PulseAudioInput input;
    return input;
}

#include "PulseAudioInput.moc"
