#pragma once

#include "fakes/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

// A sound server of the test's own, in a folder of its own, ended by pid. It can be stopped and started again on
// the same socket, as a session's server that restarts.
class PulseServer {
public:
    enum class Devices {
        None,       // neither output nor input
        Sink,       // a null sink, the default output
        Microphone, // a sine source "mic" at 16 kHz mono, the default input, beside a null sink
    };

    PulseServer(const QString& folder, Devices devices) : m_folder(folder) {
        QDir().mkpath(folder);
        QByteArray script =
            "load-module module-native-protocol-unix auth-anonymous=1 socket=" + folder.toUtf8() +
            "/native\n";
        if (devices != Devices::None)
            script += "load-module module-null-sink sink_name=speakers\nset-default-sink speakers\n";
        if (devices == Devices::Microphone)
            script += "load-module module-sine-source source_name=mic rate=16000 frequency=440\n"
                      "set-default-source mic\n";
        testsupport::writeAll(folder + QStringLiteral("/default.pa"), script);
        start();
    }
    PulseServer(const QString& folder, bool withSink)
        : PulseServer(folder, withSink ? Devices::Sink : Devices::None) {}
    ~PulseServer() { stop(); }

    void start() {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("pulseaudio"),
                        {QStringLiteral("-n"), QStringLiteral("-F"), m_folder + QStringLiteral("/default.pa"),
                         QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                         QStringLiteral("--log-level=error")});
    }
    // Ends the server and waits until it is gone, its socket with it.
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        QFile::remove(m_folder + QStringLiteral("/native"));
    }
    // Up once it answers a client: the socket is there before the server has read its script and serves it.
    bool waitUp() {
        return m_process.waitForStarted(5000) &&
               QTest::qWaitFor([this] { return QFileInfo::exists(m_folder + QStringLiteral("/native")); },
                               15'000) &&
               QTest::qWaitFor([this] { return pactl({QStringLiteral("info")}); }, 15'000);
    }
    QByteArray address() const { return "unix:" + m_folder.toUtf8() + "/native"; }
    // What pactl reads of the default output's mute.
    QByteArray pactlMute() const {
        QByteArray out;
        pactl({"get-sink-mute", "@DEFAULT_SINK@"}, &out);
        return out.trimmed();
    }
    // Runs pactl on this server: whether it succeeded.
    bool pactl(const QStringList& arguments, QByteArray* out = nullptr) const {
        QProcess pactl;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(address()));
        pactl.setProcessEnvironment(env);
        pactl.start(QStringLiteral("pactl"), arguments);
        const bool done = pactl.waitForFinished(10'000);
        if (out)
            *out = pactl.readAllStandardOutput();
        return done && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
    }

private:
    QString m_folder;
    QProcess m_process;
};

// Points libpulse at a server for the scope of a case.
class PulseAt {
public:
    explicit PulseAt(const QByteArray& address) : m_previous(qgetenv("PULSE_SERVER")) {
        qputenv("PULSE_SERVER", address);
    }
    ~PulseAt() { qputenv("PULSE_SERVER", m_previous); }

private:
    QByteArray m_previous;
};
