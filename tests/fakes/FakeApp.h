#pragma once

#include "fakes/TestPaths.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <optional>

// Drives fake-app (tests/fakes/fake_app.cpp), another application's window on a real X server: commands go
// to its standard input, its reports are collected line by line as they come.
class FakeApp {
public:
    QProcess process;
    QStringList lines;
    quintptr window = 0; // its X window, once it reported "ready"

    FakeApp() {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            m_pending += process.readAllStandardOutput();
            for (qsizetype end; (end = m_pending.indexOf('\n')) >= 0; m_pending.remove(0, end + 1)) {
                const QString line = QString::fromUtf8(m_pending.left(end));
                lines << line;
                if (line.startsWith(QLatin1String("ready ")))
                    window = line.mid(6).toULongLong();
            }
        });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(testpaths::testBinDir(u"/fake-app"), {});
    }
    ~FakeApp() {
        send(QStringLiteral("quit"));
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void send(const QString& command) { process.write((command + '\n').toUtf8()); }
    bool saw(const QString& line) const { return lines.contains(line); }
    qsizetype count(const QString& prefix) const {
        return std::count_if(lines.cbegin(), lines.cend(),
                             [&](const QString& l) { return l.startsWith(prefix); });
    }

private:
    QByteArray m_pending;
};
