// fake-app: another application's window for the island's tests on a real X server: a window with a
// focused text field, driven line by line on standard input, reporting on standard output.
//
// Commands (one per line):
//   geometry <x> <y> <w> <h>   place the window (before or after it shows)
//   frameless                  no window-manager frame (before it shows)
//   desktop-type               an EWMH desktop window, as a desktop manager's (before it shows)
//   show                       show and activate it; answers "ready <window id>" once it is exposed
//   fullscreen | normal        change its state; every state change answers "state <Qt::WindowStates>"
//   activate                   raise and activate it
//   ping                       answers "pong": it is up and reads its commands
//   quit
// Started with arguments, it runs each as a command and reads no standard input (a program another one
// launches, which a test ends by its pid).
// Reports: "press <x> <y>" for every mouse press in the window (window coordinates), "focus in|out" when
// the text field gains or loses focus, "text <base64 of the UTF-8 text>" whenever the field's text changes.
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

void say(const QString& line) {
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

class Window : public QWidget {
public:
    QLineEdit* field = new QLineEdit(this);
    bool announced = false;
    Window() {
        setWindowTitle(QStringLiteral("fake-app"));
        (new QVBoxLayout(this))->addWidget(field);
        field->installEventFilter(this);
        QObject::connect(field, &QLineEdit::textChanged, field, [](const QString& text) {
            say(QStringLiteral("text ") + QString::fromLatin1(text.toUtf8().toBase64()));
        });
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        say(QStringLiteral("press %1 %2").arg(event->position().x()).arg(event->position().y()));
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == windowHandle()) {
            if (event->type() == QEvent::Expose && windowHandle()->isExposed() && !announced) {
                announced = true;
                say(QStringLiteral("ready %1").arg(winId()));
            }
            return QWidget::eventFilter(watched, event);
        }
        if (event->type() == QEvent::FocusIn)
            say(QStringLiteral("focus in"));
        else if (event->type() == QEvent::FocusOut)
            say(QStringLiteral("focus out"));
        else if (event->type() == QEvent::MouseButtonPress)
            say(QStringLiteral("press %1 %2")
                    .arg(field->mapTo(this, static_cast<QMouseEvent*>(event)->position().toPoint()).x())
                    .arg(field->mapTo(this, static_cast<QMouseEvent*>(event)->position().toPoint()).y()));
        return QWidget::eventFilter(watched, event);
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange)
            say(QStringLiteral("state %1").arg(int(windowState())));
        QWidget::changeEvent(event);
    }
    void paintEvent(QPaintEvent*) override {}
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return value;
}

// On the unmapped window: Qt sets the type when it creates the window, not when it shows it.
void setDesktopType(WId window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return;
    const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(window), atom(c, "_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, 1, &type);
    xcb_flush(c);
}

void run(Window& window, const QString& line) {
    const QStringList words = line.split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    const QString& command = words.first();
    if (command == "geometry" && words.size() == 5) {
        window.setGeometry(words[1].toInt(), words[2].toInt(), words[3].toInt(), words[4].toInt());
    } else if (command == "frameless") {
        window.setWindowFlag(Qt::FramelessWindowHint);
    } else if (command == "desktop-type") {
        setDesktopType(window.winId());
    } else if (command == "show") {
        window.winId(); // the native window, to watch its exposure
        window.windowHandle()->installEventFilter(&window);
        window.show();
        window.activateWindow();
        window.field->setFocus();
    } else if (command == "fullscreen") {
        window.showFullScreen();
    } else if (command == "normal") {
        window.showNormal();
    } else if (command == "activate") {
        window.raise();
        window.activateWindow();
    } else if (command == "ping") {
        say(QStringLiteral("pong"));
    } else if (command == "quit") {
        QCoreApplication::quit();
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window window;
    const QStringList arguments = app.arguments().mid(1);
    if (!arguments.isEmpty()) {
        for (const QString& command : arguments)
            run(window, command);
        return app.exec();
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit(); // the test ended
            return;
        }
        pending.append(buffer, int(n));
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1))
            run(window, QString::fromUtf8(pending.left(end)));
    });
    return app.exec();
}
