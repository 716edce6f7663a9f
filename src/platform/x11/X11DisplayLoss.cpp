#include "platform/x11/X11DisplayLoss.h"

#include "platform/x11/X11Support.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include <X11/Xlib.h>

namespace {

std::function<void()> g_onLost;
QtMessageHandler g_previous = nullptr;
bool g_taking = false;

bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void takeLoss() {
    if (g_taking || !g_onLost)
        return;
    g_taking = true;
    g_onLost();
}

// Qt says its X connection broke in a warning, then calls exit(1): the loss is taken before that.
void messages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (g_previous)
        g_previous(type, context, text);
    if (type != QtWarningMsg || g_taking || !onMainThread())
        return;
    xcb_connection_t* connection = x11::connection();
    if (connection && xcb_connection_has_error(connection))
        takeLoss();
}

// Xlib's own report and exit on a broken connection: the thread that met it goes on (its calls now fail), and
// the main thread takes the loss when it is the one.
int ioError(Display*) {
    return 0;
}

void ioExit(Display*, void*) {
    if (onMainThread())
        takeLoss();
}

} // namespace

DisplayLossWatch::DisplayLossWatch(std::function<void()> onLost) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    g_onLost = std::move(onLost);
    g_previous = qInstallMessageHandler(messages);
    XSetIOErrorHandler(ioError);
    if (Display* display = x11::display())
        XSetIOErrorExitHandler(display, ioExit, nullptr);
    m_installed = true;
}

DisplayLossWatch::~DisplayLossWatch() {
    if (!m_installed)
        return;
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
    g_onLost = nullptr;
}
