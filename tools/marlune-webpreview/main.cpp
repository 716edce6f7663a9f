// The web page process of the preview: shows one static page inside a window of the app, so the app itself
// never loads the web engine. The conversation with the app is described in HostChannel.h.
#include "HostChannel.h"
#include "PageSource.h"
#include "PreviewSession.h"
#include "platform/FileDescriptor.h"
#include "platform/HelperBounds.h"

#include <QApplication>

#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// The conversation moves to private descriptors; the engine's own processes then inherit /dev/null, so the app
// sees the end of this process's output when this process ends.
bool takePrivateStdio(FileDescriptor* in, FileDescriptor* out) {
    in->reset(::fcntl(0, F_DUPFD_CLOEXEC, 3));
    out->reset(::fcntl(1, F_DUPFD_CLOEXEC, 3));
    const FileDescriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    return *in && *out && null && ::dup2(null.get(), 0) >= 0 && ::dup2(null.get(), 1) >= 0;
}

} // namespace

int main(int argc, char** argv) {
    // Should the app be killed, this goes with it.
    HelperBounds::endWithParent();
    FileDescriptor in;
    FileDescriptor out;
    if (!takePrivateStdio(&in, &out))
        return 1;
    PageSource::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    PreviewSession session(out.get());
    HostChannel channel(std::move(in));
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
