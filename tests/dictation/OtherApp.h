#pragma once

#include "fakes/TestPaths.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

// The other application: fake-app with its focused line edit (or fake-gtk-app with its focused entry),
// reporting its text.
class OtherApp {
public:
    static constexpr QStringView kQt = u"/fake-app";
    static constexpr QStringView kGtk = u"/fake-gtk-app";

    // program: which of the two, in the tests' own folder. exposedAlways: a Qt application puts its fields on
    // the accessibility bus whatever the desktop's switch says; else only while the switch is on (GTK does so
    // always).
    explicit OtherApp(QStringView program = kQt, bool exposedAlways = true) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (exposedAlways)
            env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        else
            env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith("text ")) {
                    m_text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
                    m_texts.append(m_text);
                } else if (line.startsWith("ready "))
                    m_ready = true;
                else if (line == "focus in")
                    m_focused = true;
            }
        });
        m_process.start(testpaths::testBinDir(program), {});
    }
    ~OtherApp() {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool show() {
        m_process.write("show\n");
        return QTest::qWaitFor([this] { return m_ready && m_focused; }, 15'000);
    }
    qint64 pid() const { return m_process.processId(); }
    const QString& text() const { return m_text; }
    // Every text the field reported, in order.
    const QStringList& texts() const { return m_texts; }

private:
    QProcess m_process;
    QString m_text;
    QStringList m_texts;
    bool m_ready = false;
    bool m_focused = false;
};
