// The push-to-talk key on a private Xvfb: keys are typed through the X server (XTest, by xdotool) into a focused
// line edit that stands in for another application.
#include "platform/x11/X11ShortcutKeys.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr quint32 kSpace = 0x20;
constexpr quint32 kControlR = 0xffe4;

bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace

class TestShortcutKeysX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X display");
    }

    // The grabbed combination reaches the monitor, once down and once up, and never the focused field; other
    // keys still do. A second client asking for the same combination is told it is taken.
    void grabbedCombinationIsTakenFromTheFocusedApp() {
        QLineEdit edit;
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QVERIFY(xdotool({"windowfocus", "--sync", QString::number(edit.winId())}));
        QTRY_VERIFY(edit.hasFocus());

        X11ShortcutKeys keys;
        QCOMPARE(keys.grab(kSpace, KeyModifier::Control | KeyModifier::Alt), ShortcutKeys::Grab::Grabbed);
        QSignalSpy spy(&keys, &ShortcutKeys::grabbedKey);

        X11ShortcutKeys other;
        QCOMPARE(other.grab(kSpace, KeyModifier::Control | KeyModifier::Alt), ShortcutKeys::Grab::Taken);

        QVERIFY(xdotool({"key", "ctrl+alt+space"}));
        QTRY_COMPARE(spy.size(), 2);
        QCOMPARE(spy.at(0), (QVariantList{true, false}));
        QCOMPARE(spy.at(1).at(0).toBool(), false);

        // With Caps Lock on the combination is still taken.
        QVERIFY(xdotool({"key", "Caps_Lock"}));
        QVERIFY(xdotool({"key", "ctrl+alt+space"}));
        QTRY_COMPARE(spy.size(), 4);
        QVERIFY(xdotool({"key", "Caps_Lock"}));

        QVERIFY(xdotool({"type", "ab"}));
        QTRY_COMPARE(edit.text(), QStringLiteral("ab"));

        keys.ungrab();
        QCOMPARE(other.grab(kSpace, KeyModifier::Control | KeyModifier::Alt), ShortcutKeys::Grab::Grabbed);
    }

    // A held combination gives one press and one release (detectable auto-repeat on the private connection).
    void holdGivesOnePressAndOneRelease() {
        X11ShortcutKeys keys;
        QCOMPARE(keys.grab(kSpace, KeyModifier::Super), ShortcutKeys::Grab::Grabbed);
        QSignalSpy spy(&keys, &ShortcutKeys::grabbedKey);
        QVERIFY(xdotool({"keydown", "super+space"}));
        QTest::qWait(1200); // long enough for the server's auto-repeat
        QVERIFY(xdotool({"keyup", "space"}));
        QVERIFY(xdotool({"keyup", "super"}));
        QTRY_VERIFY(!spy.isEmpty() && !spy.constLast().at(0).toBool());
        int presses = 0;
        int releases = 0;
        for (const QList<QVariant>& event : spy) {
            presses += event.at(0).toBool() && !event.at(1).toBool();
            releases += !event.at(0).toBool();
        }
        QCOMPARE(presses, 1);
        QCOMPARE(releases, 1);
    }

    // The watched key is seen without being taken: the focused field still gets it. A key held with it makes
    // it a combination.
    void watchedKeyStillReachesTheApp() {
        QLineEdit edit;
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QVERIFY(xdotool({"windowfocus", "--sync", QString::number(edit.winId())}));
        QTRY_VERIFY(edit.hasFocus());
        X11ShortcutKeys keys;
        QVERIFY(!keys.keycodes(kControlR).isEmpty());
        QVERIFY(keys.watch(kControlR));
        QSignalSpy watched(&keys, &ShortcutKeys::watchedKey);
        // Control_R with a: the application sees Ctrl+A (select all) and the monitor sees the key.
        edit.setText(QStringLiteral("xyz"));
        edit.setCursorPosition(3);
        QVERIFY(xdotool({"key", "Control_R+a"}));
        QTRY_VERIFY(watched.size() >= 3 && !watched.constLast().at(0).toBool());
        QTRY_COMPARE(edit.selectedText(), QStringLiteral("xyz"));
        // The key alone and with Left Ctrl held are test_push_to_talk_x11's (xdotool adds modifiers of its own).
        QVERIFY(watched.constFirst().at(0).toBool());
        QCOMPARE(watched.constLast(), (QVariantList{false, true}));
    }
};

QTEST_MAIN(TestShortcutKeysX11)
#include "test_shortcut_keys_x11.moc"
