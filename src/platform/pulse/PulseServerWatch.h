#pragma once

#include <QObject>
#include <QTimer>

#include <pulse/subscribe.h>

#include <atomic>
#include <chrono>
#include <memory>

// Follows the session's PulseAudio (or PipeWire's PulseAudio) server for as long as it lives: one connection
// with libpulse's own thread subscribes to the events given and, where there is no server yet, waits for one to
// appear (libpulse looks for a session server; a server is never started). changed() tells on the main thread
// that the server was reached, that one of the events came, or that the server went; a burst of them is told
// once. A server that goes after it was reached is looked for again at once; where libpulse does not wait for
// one (the server's address is given), it is looked for again every kRetry, for as long as the watch lives.
class PulseServerWatch : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRetry{1000};

    explicit PulseServerWatch(pa_subscription_mask_t events, QObject* parent = nullptr);
    ~PulseServerWatch() override;

signals:
    void changed();

private:
    struct Link;
    // From libpulse's thread: one changed() is on its way to the main thread until it is emitted.
    void tell(bool lost);
    // A new connection in place of the last.
    void relink();

    pa_subscription_mask_t m_events;
    std::unique_ptr<Link> m_link;
    std::atomic<bool> m_telling{false};
    QTimer m_retry;
};
