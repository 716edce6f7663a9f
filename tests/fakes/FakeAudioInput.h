#pragma once

#include "platform/AudioInput.h"

#include <QPointer>

// A capture the test feeds with converted samples.
class FakeAudioCapture final : public AudioCapture {
public:
    FakeAudioCapture(QString id, AudioFormat format) : m_id(std::move(id)), m_format(format) {}
    QString deviceId() const override { return m_id; }
    AudioFormat format() const override { return m_format; }
    bool running() const override { return m_running; }
    void stop() override { m_running = false; }
    void feed(const QList<qint16>& converted) { emit samples(converted); }
    // The device stopped on its own.
    void fail() {
        m_running = false;
        emit stateChanged();
    }

private:
    QString m_id;
    AudioFormat m_format;
    bool m_running = true;
};

// Microphones as a test lists them. Without a list, the sound server cannot be reached.
class FakeAudioInput final : public AudioInput {
public:
    std::optional<QList<AudioDevice>> list =
        QList<AudioDevice>{{QStringLiteral("mic-1"), QStringLiteral("Desk Mic")}};
    std::optional<QString> defaultId = QStringLiteral("mic-1");
    AudioFormat deviceFormat{44100, 2};
    // Why the next captures do not start, and the server's reason; None: they start.
    Started::Failure startFailure = Started::Failure::None;
    QString startReason;
    int reconnects = 0;
    // The device the next captures run on whatever was asked (a device the system put in its place).
    std::optional<QString> runsOn;
    QPointer<FakeAudioCapture> last;
    int starts = 0;

    QCoro::Task<bool> reach() override { co_return list.has_value(); }
    void reconnect() override { ++reconnects; }
    std::optional<QList<AudioDevice>> devices() override { return list; }
    std::optional<QString> defaultDeviceId() override { return defaultId; }
    std::optional<AudioFormat> format(const QString& id) override {
        if (!list)
            return std::nullopt;
        for (const AudioDevice& d : *list)
            if (d.id == id)
                return deviceFormat;
        return std::nullopt;
    }
    QCoro::Task<Started> start(QString id, AudioFormat f) override {
        ++starts;
        Started s;
        if (startFailure != Started::Failure::None) {
            s.failure = startFailure;
            s.error = startReason;
            co_return s;
        }
        auto capture = std::make_unique<FakeAudioCapture>(runsOn.value_or(id), f);
        last = capture.get();
        s.capture = std::move(capture);
        co_return s;
    }
    void changeDevices() { emit devicesChanged(); }
    bool watching = false;

protected:
    void setWatching(bool on) override { watching = on; }
};
