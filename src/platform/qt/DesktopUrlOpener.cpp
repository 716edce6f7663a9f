#include "platform/qt/DesktopUrlOpener.h"

#include "platform/ChildProcess.h"

#include <QDesktopServices>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <chrono>

namespace {

// How long xdg-open may take to say it found nothing. A handler it runs in the foreground (a plain window
// manager's desktop) keeps it running while the application is open: still running then counts as opened.
constexpr std::chrono::seconds kVerdictWait{3};

UrlOpener::Handled runXdgOpen(const QString& program, const QString& path) {
    ChildProcess child;
    ChildProcess::Options options;
    options.program = program;
    options.arguments << path;
    options.input = ChildStream::Null;
    options.output = ChildStream::Null;
    options.errors = ChildStream::Null;
    if (!child.start(options))
        return UrlOpener::Handled::Refused;
    const std::optional<ChildExitStatus> exit = child.waitForExit(ChildProcess::Clock::now() + kVerdictWait);
    if (!exit) {
        child.release(); // the application it started must not be cut short
        return UrlOpener::Handled::Opened;
    }
    if (exit->kind != ChildExitStatus::Kind::Exited)
        return UrlOpener::Handled::Refused;
    return DesktopUrlOpener::fromXdgOpenStatus(exit->code);
}

} // namespace

bool DesktopUrlOpener::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

UrlOpener::Handled DesktopUrlOpener::fromXdgOpenStatus(int code) {
    switch (code) {
    case 0:
        return Handled::Opened;
    case 3:
        return Handled::NoHandler;
    default:
        return Handled::Refused;
    }
}

QCoro::Task<UrlOpener::Handled> DesktopUrlOpener::openChecked(QUrl url) {
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!url.isLocalFile() || xdgOpen.isEmpty())
        co_return openUrl(url) ? Handled::Opened : Handled::Refused;
    // The wait is bounded, so a quit that waits for Qt's pool waits at most that long.
    QFuture<Handled> handled =
        QtConcurrent::run([xdgOpen, path = url.toLocalFile()] { return runXdgOpen(xdgOpen, path); });
    co_return co_await handled;
}

void DesktopUrlOpener::install() {
    static DesktopUrlOpener opener;
    setShared(&opener);
}
