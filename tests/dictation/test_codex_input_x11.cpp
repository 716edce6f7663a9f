// The text filler on the real backends: openbox on Xvfb, a private session bus with the accessibility bus, and
// another process's Qt line edit started with accessibility on. The text goes through this process's clipboard
// and the XTest paste key, and is confirmed by reading the field back over AT-SPI.
#include "OtherApp.h"
#include "dictation/CodexInput.h"
#include "fakes/TestSupport.h"
#include "platform/Defaults.h"
#include "platform/dbus/AtspiAccessibility.h"
#include "platform/qt/QtPasteBoard.h"
#include "platform/x11/X11DesktopFocus.h"
#include "platform/x11/X11KeySender.h"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <qcoro/qcorotask.h>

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
    Defaults defaults{testsupport::testRoot() + QStringLiteral("/input-defaults.json")};
    CodexInput input{accessibility, focus, board, keys, defaults};
};

QTEST_MAIN(TestCodexInputX11)
#include "test_codex_input_x11.moc"
