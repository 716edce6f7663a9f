#include "platform/qt/DesktopUrlOpener.h"

#include "platform/ChildProcess.h"

#include <QDesktopServices>
#include <QPromise>
#include <QStandardPaths>

#include <QCoroFuture>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// Within this long an exit of xdg-open says how the hand-over went. A handler it runs in the foreground (a plain
// window manager's desktop) keeps it running while the application is open: a later exit is that application's
// own end, whatever its status, except xdg-open's "no method" (3), which it says only when nothing opened.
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
    const ChildProcess::Deadline verdictBy = ChildProcess::Clock::now() + kVerdictWait;
    // However late it comes: on a loaded machine xdg-open may take longer than any window to find nothing.
    const std::optional<ChildExitStatus> exit = child.waitForExit(ChildProcess::Deadline::max());
    if (!exit || exit->kind != ChildExitStatus::Kind::Exited)
        return ChildProcess::Clock::now() < verdictBy ? UrlOpener::Handled::Refused
                                                      : UrlOpener::Handled::Opened;
    const UrlOpener::Handled handled = DesktopUrlOpener::fromXdgOpenStatus(exit->code);
    if (handled == UrlOpener::Handled::Refused && ChildProcess::Clock::now() >= verdictBy)
        return UrlOpener::Handled::Opened;
    return handled;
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
    // A thread of its own, not Qt's pool: the wait lasts as long as xdg-open does, and a quit must not wait for
    // it (the child is in a group of its own and outlives this process).
    auto verdict = std::make_shared<QPromise<Handled>>();
    QFuture<Handled> handled = verdict->future();
    verdict->start();
    std::thread([verdict, xdgOpen, path = url.toLocalFile()] {
        verdict->addResult(runXdgOpen(xdgOpen, path));
        verdict->finish();
    }).detach();
    co_return co_await handled;
}
