#pragma once

#include "fakes/TestPaths.h"

#include <QProcess>
#include <QStringList>
#include <QTest>

// Drives fake-mpris-player (tests/fakes/fake_mpris_player.cpp), a media player of its own process on the session
// bus: commands go to its standard input, its reports are kept line by line as they come. Ended when it goes.
class MprisPlayerProcess {
public:
    explicit MprisPlayerProcess(const QStringList& arguments) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                lines << QString::fromUtf8(m_process.readLine().trimmed());
        });
        m_process.start(testpaths::testBinDir(u"/fake-mpris-player"), arguments);
    }
    ~MprisPlayerProcess() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    void send(const QByteArray& command) { m_process.write(command + '\n'); }
    // Through the event loop.
    bool waitFor(const QString& line) {
        return QTest::qWaitFor([&] { return lines.contains(line); }, 10'000);
    }
    // Without the event loop: this thread stays busy meanwhile, as one that a flood of events holds up.
    bool waitBlockingFor(const QString& line) {
        while (!lines.contains(line)) {
            if (!m_process.waitForReadyRead(60'000))
                return false;
        }
        return true;
    }
    bool waitForEnd() { return m_process.waitForFinished(10'000); }

    QStringList lines;

private:
    QProcess m_process;
};
