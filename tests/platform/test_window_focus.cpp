// The focus chain of the application's windows, on Qt's own backend: a window that took the keyboard passes it
// on to another and has it back, as the island's panel does with the rail and the preview.
#include "platform/qt/QtWindowFocus.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

class TestWindowFocus : public QObject {
    Q_OBJECT

private slots:
    // Each step is an operation on the windows a and b and the window active after it; the windows that
    // refuse the focus at the end are listed (both take it at first). Qt names no window outside the application, so a window that
    // took the focus first and gives it up leaves it where it is.
    void passesAndGivesBack_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("refusing");
        QTest::newRow("taken") << QStringList{"take a = a"} << QString();
        QTest::newRow("passed on") << QStringList{"take a = a", "pass a b = b"} << QStringLiteral("a");
        QTest::newRow("given back by the window it was passed to")
            << QStringList{"take a = a", "pass a b = b", "return b = a"} << QStringLiteral("b");
        QTest::newRow("taken back by the first")
            << QStringList{"take a = a", "pass a b = b", "take a = a"} << QStringLiteral("b");
        QTest::newRow("given up by the first while the other has it")
            << QStringList{"take a = a", "pass a b = b", "return a = b"} << QStringLiteral("ab");
        QTest::newRow("passed back to the first")
            << QStringList{"take a = a", "pass a b = b", "pass b a = a", "return a = a"}
            << QStringLiteral("ab");
    }
    void passesAndGivesBack() {
        QFETCH(QStringList, steps);
        QFETCH(QString, refusing);
        QtWindowFocus focus;
        QWidget a;
        QWidget b;
        a.setObjectName(QStringLiteral("a"));
        b.setObjectName(QStringLiteral("b"));
        for (QWidget* window : {&a, &b}) {
            window->resize(200, 100);
            window->setAttribute(Qt::WA_ShowWithoutActivating);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
        }
        const auto named = [&](const QString& name) { return name == QLatin1String("a") ? &a : &b; };
        for (const QString& step : std::as_const(steps)) {
            const QStringList words = step.split(QLatin1Char(' '));
            if (words[0] == QLatin1String("take"))
                focus.takeFocus(named(words[1]));
            else if (words[0] == QLatin1String("return"))
                focus.returnFocus(named(words[1]));
            else
                focus.passFocus(named(words[1]), named(words[2]));
            QTRY_VERIFY2(QGuiApplication::focusWindow() == named(words.last())->windowHandle(),
                         qPrintable(step));
        }
        for (QWidget* window : {&a, &b})
            QCOMPARE(window->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus),
                     refusing.contains(window->objectName()));
    }
};

QTEST_MAIN(TestWindowFocus)
#include "test_window_focus.moc"
