// A window the app launched opens in front of the island, on a desktop with a real window manager: a terminal
// started as "在 Codex 中打开" starts it (a script that becomes another application's window, in its own process,
// as xterm does), and a window whose process is not known (the file manager's, asked over D-Bus). The order is
// read from the X server; the island comes back on top when it is clicked or expanded.

#include "DesktopSupport.h"

#include "fakes/TestPaths.h"
#include "island/MarlunePanel.h"
#include "l10n/Localization.h"
#include "platform/LaunchedWindows.h"
#include "platform/codex/TerminalCodexLauncher.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTest>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString kThread = QStringLiteral("0195c1f4-8b2a-7c3d-9e4f-5a6b7c8d9e0f");

void makeScript(const QString& path, const QByteArray& body) {
    testsupport::writeAll(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The window manager's client that the process shows, 0 while there is none.
xcb_window_t clientOf(qint64 pid) {
    for (uint32_t client :
         x11::values32(x11::property(x11::rootWindow(), x11::atom("_NET_CLIENT_LIST"), 1024).get()))
        if (x11::value32(x11::property(client, x11::atom("_NET_WM_PID"), 1).get(), 0) == pid)
            return client;
    return 0;
}

// Whether the window's frame stands above every window of the island that is shown.
bool above(quintptr window, const QList<QWidget*>& island) {
    const int index = desktop::stackingIndex(window);
    for (const QWidget* own : island)
        if (own->isVisible() && desktop::stackingIndex(own->winId()) >= index)
            return false;
    return index >= 0;
}

bool below(quintptr window, const QList<QWidget*>& island) {
    const int index = desktop::stackingIndex(window);
    for (const QWidget* own : island)
        if (own->isVisible() && desktop::stackingIndex(own->winId()) <= index)
            return false;
    return index >= 0;
}

// A launched program, ended by its pid when the case ends.
struct Launched {
    qint64 pid = 0;
    ~Launched() {
        if (pid > 0)
            ::kill(pid_t(pid), SIGTERM);
    }
};

// Where the launched window stands: clear of the capsule at the top centre, over part of the panel.
const char* const kGeometry = "geometry 200 260 520 320";

} // namespace

class TestLaunchedWindowDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform");
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QTRY_VERIFY_WITH_TIMEOUT(x11::wmSupports(x11::atom("_NET_CLIENT_LIST")), 30000);
    }

    // "在 Codex 中打开": the terminal the launcher starts maps above the island's windows; a click on the
    // capsule brings the island back above it.
    void terminalOpensInFront() {
        const QString dir = testsupport::testRoot() + QStringLiteral("/terminal");
        QDir().mkpath(dir);
        const QString cli = dir + QStringLiteral("/codex");
        makeScript(cli, "exit 0\n");
        const QString pidFile = dir + QStringLiteral("/pid");
        // The terminal becomes the window it shows, in its own process, as xterm does.
        makeScript(dir + QStringLiteral("/term"), "echo $$ >\"" + pidFile.toUtf8() + "\"\nexec \"" +
                                                      testpaths::testBinDir(u"/fake-app").toUtf8() + "\" '" +
                                                      kGeometry + "' show\n");

        DesktopIsland island("terminal");
        MarluneIslandController& c = island.start();
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        c.show(false);
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        const QList<QWidget*> windows{c.header(), c.panel()};

        island.app.set(::getpid()); // the Codex server runs
        TerminalCodexLauncher launcher(
            island.app, LaunchedWindows::shared(), [&] { return std::optional<QString>(cli); },
            dir + QStringLiteral("/term"));
        QVERIFY(QCoro::waitFor(launcher.openThread(kThread, std::nullopt)));
        Launched terminal;
        QTRY_VERIFY_WITH_TIMEOUT((terminal.pid = testsupport::readAll(pidFile).trimmed().toLongLong()) > 0,
                                 10000);
        xcb_window_t client = 0;
        QTRY_VERIFY_WITH_TIMEOUT((client = clientOf(terminal.pid)) != 0 && x11::viewable(client), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(above(client, windows), 10000);

        // The capsule is clicked: the island is the user's again.
        const QRect header = desktop::serverGeometry(c.header()->winId());
        QVERIFY(desktop::clickAt(QPoint(header.center().x(), header.top() + 12)));
        QTRY_VERIFY_WITH_TIMEOUT(below(client, {c.header()}), 10000);
    }

    // A window whose process is not known (the file manager shows the file from a process of its own): the
    // first new window is taken for it. The island's shortcut, opening the panel, brings the island back above.
    void unknownProcessOpensInFront() {
        DesktopIsland island("unknown");
        MarluneIslandController& c = island.start();
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));

        // The program is up before its launch is told, as a file manager already running is: what the watch
        // waits for is the window, not the program's start, which on a busy machine may take longer than it.
        FakeApp manager;
        manager.send(QString::fromLatin1(kGeometry));
        manager.send(QStringLiteral("ping"));
        QTRY_VERIFY_WITH_TIMEOUT(manager.saw(QStringLiteral("pong")), 30000);
        LaunchedWindows::shared().launched(std::nullopt);
        manager.send(QStringLiteral("show"));
        xcb_window_t client = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            (client = clientOf(manager.process.processId())) != 0 && x11::viewable(client), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(above(client, {c.header()}), 10000);

        c.shortPress();
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        QTRY_VERIFY_WITH_TIMEOUT(below(client, {c.header(), c.panel()}), 10000);
    }
};

QTEST_MAIN(TestLaunchedWindowDesktop)
#include "test_launched_window_desktop.moc"
