/*
 * Runs one focus scenario for a PassiveNoticePanel and for an ordinary tool window. An editor
 * window takes the input focus first, then the panel is shown and clicked, and X11WindowFocus
 * reports which window holds the focus. The order matters, as later readings are compared with the
 * editor's window. The test needs an X display and the xdotool program.
 */
#include "platform/x11/X11WindowFocus.h"
#include "platform/x11/X11WindowTraits.h"
#include "ui/PassiveNoticePanel.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Shows that the click really arrived; otherwise unchanged focus would prove nothing.
class PressCounter : public QObject {
public:
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Adds 1 for a press and 0 for other events. Returning false lets the event go on to the
        // panel.
        presses += event->type() == QEvent::MouseButtonPress;
        return false;
    }
};

// A real click through the X server, as a user's would arrive.
bool clickAt(const QPoint& global) {
    // execute() waits for xdotool to end and returns a negative value if it cannot start, so a
    // missing program gives false.
    return QProcess::execute(QStringLiteral("xdotool"), {"mousemove", "--sync", QString::number(global.x()),
                                                         QString::number(global.y()), "click", "1"}) == 0;
}

} // namespace

// On a real X display: a passive panel, shown and then clicked, leaves keyboard focus where it was.
// The plain tool window row shows that the check would see focus move.
class TestPassivePanel : public QObject {
    Q_OBJECT
private slots:
    void focusStaysWithTheEditor_data() {
        QTest::addColumn<bool>("passive");
        QTest::newRow("passive panel") << true;
        QTest::newRow("plain tool window takes focus") << false;
    }
    void focusStaysWithTheEditor() {
        QFETCH(bool, passive);
        QWidget editor;
        auto* field = new QLineEdit(&editor);
        (new QVBoxLayout(&editor))->addWidget(field);
        editor.setGeometry(100, 300, 300, 80);
        editor.show();
        editor.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        field->setFocus();
        // The X focus may follow activation a little later, hence the retry.
        QTRY_COMPARE(X11WindowFocus::inputFocus(), quintptr(editor.winId()));

        std::unique_ptr<QWidget> panel;
        if (passive)
            panel = std::make_unique<PassiveNoticePanel>(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        else
            panel = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        auto* layout = new QVBoxLayout(panel.get());
        layout->addWidget(new QLabel("Task finished"));
        layout->addWidget(new QLineEdit);                      // something that would like focus
        panel->setGeometry(600, passive ? 100 : 400, 240, 90); // apart, so the pointer really moves
        PressCounter counter;
        panel->installEventFilter(&counter);
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));

        if (passive) {
            const X11WindowTraits::FocusHints hints = X11WindowTraits::focusHints(panel->winId());
            // Under the X conventions a window with neither the input hint nor the take-focus
            // protocol does not ask for keyboard focus.
            QVERIFY(!hints.acceptsInput);
            QVERIFY(!hints.takeFocusProtocol);
            QVERIFY(hints.skipsTaskbar);
            QVERIFY(hints.sticky);
            QCOMPARE(X11WindowFocus::inputFocus(), quintptr(editor.winId()));
        }

        // The point is above the line edit. A plain label ignores the press, so it passes on to
        // the panel that the filter watches.
        QVERIFY(clickAt(panel->mapToGlobal(QPoint(120, 20))));
        QTRY_COMPARE(counter.presses, 1);
        // Lets Qt handle focus changes already queued before the checks.
        QApplication::processEvents();
        if (passive) {
            QCOMPARE(X11WindowFocus::inputFocus(), quintptr(editor.winId()));
            QCOMPARE(QApplication::activeWindow(), &editor);
            QVERIFY(field->hasFocus());
        } else {
            QTRY_COMPARE(X11WindowFocus::inputFocus(), quintptr(panel->winId()));
        }
    }
};

QTEST_MAIN(TestPassivePanel)
#include "test_passive_panel.moc"
