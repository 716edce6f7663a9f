// The microphones on a real PulseAudio server of the test's own (a sine source "mic"): listed, captured, and found
// again after the server stopped and started anew on the same socket; no server at all; a capture the server
// refuses.

#include "fakes/PulseServer.h"
#include "fakes/TestSupport.h"
#include "platform/pulse/PulseAudioInput.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <QCoroTask>

using Failure = AudioInput::Started::Failure;

namespace {

template <typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

// Samples arrive, and one of them is not silence.
bool hears(AudioCapture& capture) {
    bool heard = false;
    const QMetaObject::Connection connection =
        QObject::connect(&capture, &AudioCapture::samples, [&heard](const QList<qint16>& samples) {
            for (qint16 sample : samples)
                heard = heard || sample != 0;
        });
    const bool ok = QTest::qWaitFor([&] { return heard; }, 10'000);
    QObject::disconnect(connection);
    return ok;
}

} // namespace

class TestPulseAudioInput : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            QSKIP("pulseaudio is not installed (scripts/bootstrap)");
    }

    // Listed and captured; the server stops: the capture ends, the list is gone, a start says there is no
    // server; the server starts again: the running input lists it and captures anew, without being told.
    void capturesAgainAfterTheServerRestarts() {
        PulseServer server(testsupport::testRoot() + QStringLiteral("/pulse-restart"),
                           PulseServer::Devices::Microphone);
        QVERIFY(server.waitUp());
        PulseAt at(server.address());
        PulseAudioInput input;
        QVERIFY(!input.devices()); // nothing before the connection answers
        QVERIFY(await(input.reach()));
        QCOMPARE(input.defaultDeviceId(), std::optional<QString>(QStringLiteral("mic")));
        const std::optional<QList<AudioDevice>> devices = input.devices();
        QVERIFY(devices);
        bool listed = false;
        for (const AudioDevice& device : *devices) {
            QVERIFY2(!device.id.endsWith(QLatin1String(".monitor")), qPrintable(device.id));
            listed = listed || device.id == QLatin1String("mic");
        }
        QVERIFY(listed);
        QCOMPARE(input.format(QStringLiteral("mic")), std::optional<AudioFormat>(AudioFormat{16000, 1}));

        AudioInput::Started first = await(input.start(QStringLiteral("mic"), AudioFormat{16000, 1}));
        QVERIFY2(first.capture, qPrintable(first.error));
        QVERIFY(first.capture->running());
        QVERIFY(hears(*first.capture));

        QSignalSpy stopped(first.capture.get(), &AudioCapture::stateChanged);
        QSignalSpy changed(&input, &AudioInput::devicesChanged);
        server.stop();
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10'000);
        QVERIFY(!first.capture->running());
        QTRY_VERIFY(changed.count() >= 1);
        QVERIFY(!input.devices());
        const AudioInput::Started down = await(input.start(QStringLiteral("mic"), AudioFormat{16000, 1}));
        QVERIFY(!down.capture);
        QCOMPARE(down.failure, Failure::NoServer);
        first.capture.reset();

        server.start();
        QVERIFY(server.waitUp());
        AudioInput::Started again = await(input.start(QStringLiteral("mic"), AudioFormat{16000, 1}));
        QVERIFY2(again.capture, qPrintable(again.error));
        QVERIFY(hears(*again.capture));
        QVERIFY(input.devices());
    }

    // Dropping the connection stops its captures; the next start connects anew.
    void reconnectStartsAfresh() {
        PulseServer server(testsupport::testRoot() + QStringLiteral("/pulse-reconnect"),
                           PulseServer::Devices::Microphone);
        QVERIFY(server.waitUp());
        PulseAt at(server.address());
        PulseAudioInput input;
        AudioInput::Started first = await(input.start(QStringLiteral("mic"), AudioFormat{16000, 1}));
        QVERIFY2(first.capture, qPrintable(first.error));
        QSignalSpy stopped(first.capture.get(), &AudioCapture::stateChanged);
        input.reconnect();
        QTRY_COMPARE(stopped.count(), 1);
        QVERIFY(!input.devices()); // the connection's list went with it
        AudioInput::Started second = await(input.start(QStringLiteral("mic"), AudioFormat{16000, 1}));
        QVERIFY2(second.capture, qPrintable(second.error));
        QVERIFY(hears(*second.capture));
    }

    // What a start answers when there is no capture: no server, no such device, a format the server refuses
    // (with its reason).
    void startFailures_data() {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("failure");
        QTest::newRow("no server") << false << "mic" << 16000 << int(Failure::NoServer);
        QTest::newRow("no such device") << true << "nothing" << 16000 << int(Failure::NoDevice);
        QTest::newRow("a rate the server refuses") << true << "mic" << 100'000'000 << int(Failure::Refused);
    }
    void startFailures() {
        QFETCH(bool, server);
        QFETCH(QString, device);
        QFETCH(int, rate);
        QFETCH(int, failure);
        static int n = 0;
        const QString folder = testsupport::testRoot() + QStringLiteral("/pulse-failure-%1").arg(n++);
        std::optional<PulseServer> running;
        QByteArray address = "unix:" + QFile::encodeName(folder) + "/no-such-socket";
        if (server) {
            running.emplace(folder, PulseServer::Devices::Microphone);
            QVERIFY(running->waitUp());
            address = running->address();
        }
        PulseAt at(address);
        PulseAudioInput input;
        QCOMPARE(await(input.reach()), server);
        const AudioInput::Started started = await(input.start(device, AudioFormat{rate, 1}));
        QVERIFY(!started.capture);
        QCOMPARE(int(started.failure), failure);
        if (failure == int(Failure::Refused))
            QVERIFY(!started.error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPulseAudioInput)
#include "test_pulse_audio_input.moc"
