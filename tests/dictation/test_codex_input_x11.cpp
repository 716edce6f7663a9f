// The text filler on the real backends: openbox on Xvfb, a private session bus with the accessibility bus, and
// another process's Qt line edit started with accessibility on. The text goes through this process's clipboard
// and the XTest paste key, and is confirmed by reading the field back over AT-SPI.
#include "dictation/CodexInput.h"
#include "platform/dbus/AtspiAccessibility.h"
#include "platform/qt/QtPasteBoard.h"
#include "platform/x11/X11DesktopFocus.h"
#include "platform/x11/X11KeySender.h"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <qcoro/qcorotask.h>

namespace {

// The other application: fake-app with its focused line edit, reporting its text.
class OtherApp {
public:
    OtherApp() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith("text "))
                    m_text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
                else if (line.startsWith("ready "))
                    m_ready = true;
                else if (line == "focus in")
                    m_focused = true;
            }
        });
        m_process.start(QStringLiteral(MARLUNE_TEST_BIN_DIR "/fake-app"), {});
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

private:
    QProcess m_process;
    QString m_text;
    bool m_ready = false;
    bool m_focused = false;
};

} // namespace

class TestCodexInputX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X display");
        if (!accessibility.available())
            QSKIP("no accessibility bus on this session bus");
    }

    void fillsAnotherProcessesField() {
        OtherApp other;
        QVERIFY(other.show());
        // The other process registers on the accessibility bus as it starts.
        CodexInputResult<CodexInputTarget> target = CodexInputError::Focus;
        QVERIFY(QTest::qWaitFor(
            [&] {
                target = input.capture();
                return target.ok();
            },
            15'000));
        QCOMPARE(target->pid, other.pid());
        QCOMPARE(target->text, QString());
        QCOMPARE(target->appName, QStringLiteral("fake-app"));

        const QString dictated = QStringLiteral("你好 world 😀");
        const CodexInputResult<VoiceSpan> span = QCoro::waitFor(input.fill(dictated, *target));
        QVERIFY2(span, qPrintable(span ? QString() : codexInputErrorName(span.error())));
        QTRY_COMPARE(other.text(), dictated);

        // Typed into after its capture: refused, and nothing more is pasted.
        target = input.capture();
        QVERIFY(target);
        QCOMPARE(target->text, dictated);
        QCOMPARE(target->location, dictated.size()); // the emoji counts two UTF-16 units
        QVERIFY(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("x")}) ==
                0);
        QTRY_COMPARE(other.text(), dictated + QStringLiteral("x"));
        const CodexInputResult<VoiceSpan> refused =
            QCoro::waitFor(input.fill(QStringLiteral("again"), *target));
        QCOMPARE(refused.error(), CodexInputError::Changed);
        QTest::qWait(300);
        QCOMPARE(other.text(), dictated + QStringLiteral("x"));
    }

private:
    AtspiAccessibility accessibility;
    X11DesktopFocus focus;
    QtPasteBoard board;
    X11KeySender keys;
    CodexInput input{accessibility, focus, board, keys};
};

QTEST_MAIN(TestCodexInputX11)
#include "test_codex_input_x11.moc"
