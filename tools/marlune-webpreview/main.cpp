// The web page process of the preview: shows one static page inside a window of the app, so the app itself
// never loads the web engine. The conversation with the app is described in HostChannel.h.
#include "HostChannel.h"
#include "PageSource.h"
#include "PreviewSession.h"

#include <QApplication>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The conversation moves to private descriptors; the engine's own processes then inherit /dev/null, so the app
// sees the end of this process's output when this process ends.
bool takePrivateStdio(int* in, int* out) {
    *in = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    *out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (*in < 0 || *out < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0)
        return false;
    ::close(null);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int in = -1;
    int out = -1;
    if (!takePrivateStdio(&in, &out))
        return 1;
    PageSource::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    PreviewSession session(out);
    HostChannel channel(in);
    QObject::connect(&channel, &HostChannel::header, &session, [&](quint64 window, int width, int height) {
        if (!session.embed(window, width, height)) {
            session.say("failed");
            QCoreApplication::exit(3);
            return;
        }
        session.say("ready");
    });
    QObject::connect(&channel, &HostChannel::page, &session, &PreviewSession::load);
    QObject::connect(&channel, &HostChannel::resize, &session, &PreviewSession::resize);
    QObject::connect(&channel, &HostChannel::malformed, &session, [&session] {
        session.say("failed");
        QCoreApplication::exit(2);
    });
    QObject::connect(&channel, &HostChannel::ended, &app, [] { QCoreApplication::exit(0); });
    return QApplication::exec();
}
