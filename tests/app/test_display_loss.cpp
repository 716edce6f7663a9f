// The app on an X server of the test's own that is killed under it: the app writes what it holds and exits 0,
// as on SIGTERM, whether its island is shown (a thread of its own reads the pointer) or hidden.

#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "platform/ChildProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Seeds a draft file and a settings file, starts the real app binary on a private Xvfb, kills that
// server and then judges the app by its exit status and by the two files it leaves. Each data row
// builds its own folder tree, server and app. The order matters: the files must exist before the
// app starts, and the app must have come up before the server dies. The app's output goes to a log
// that the failure messages quote.
const QString kThread = QStringLiteral("00000000-0000-4000-8000-00000000000a");

QString appBinary() {
    return testpaths::binDir(u"/marlune");
}

// Returns null when the start fails, so callers check the pointer first. An empty environment
// leaves that option unset. With outputFd at -1 only the errors are discarded and the output keeps
// its default, which lets the test read the server's first line; otherwise output and errors share
// the one descriptor.
std::unique_ptr<ChildProcess> startChild(const QString& program, const QStringList& arguments,
                                         const QStringList& environment = {}, int outputFd = -1) {
    ChildProcess::Options options;
    options.program = program;
    options.arguments = arguments;
    if (!environment.isEmpty())
        options.environment = environment;
    options.input = ChildProcess::Stream::Null;
    if (outputFd >= 0) {
        options.output = ChildProcess::Stream::Fd;
        options.outputFd = outputFd;
        options.errors = ChildProcess::Stream::Fd;
        options.errorFd = outputFd;
    } else {
        options.errors = ChildProcess::Stream::Null;
    }
    auto child = std::make_unique<ChildProcess>();
    return child->start(options) ? std::move(child) : nullptr;
}

// Tests the condition before the clock, so one that already holds succeeds even with a timeout of
// 0. With 30000, a failed check at 29990 ms still waits 50 ms and checks once more before giving
// up. The condition's own running time is not cut short, so the wait can outlast timeoutMs.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

} // namespace

class TestDisplayLoss : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A skip here skips the test function for both rows, so a machine without the tools
        // reports no failure.
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("Xvfb and xdotool are needed (scripts/bootstrap installs them)");
    }

    void theAppSavesAndExitsWhenTheServerGoes_data() {
        QTest::addColumn<bool>("islandShown");
        QTest::newRow("island shown") << true;
        QTest::newRow("island hidden") << false;
    }

    void theAppSavesAndExitsWhenTheServerGoes() {
        QFETCH(bool, islandShown);
        // The row's tag becomes a folder name, so tags must differ and be valid in a path.
        const QString root = testRoot() + QStringLiteral("/") + QTest::currentDataTag();
        const QString home = root + QStringLiteral("/home");
        const QString config = root + QStringLiteral("/config");
        const QString data = root + QStringLiteral("/data");
        const QString runtime = root + QStringLiteral("/runtime");
        for (const QString& folder :
             {home, config + "/Marlune", data + "/Marlune", runtime, root + "/cache"}) {
            QVERIFY(QDir().mkpath(folder));
            // mkpath leaves the mode to the umask; a runtime folder has to be its owner's alone
            // (0700).
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QString drafts = data + QStringLiteral("/Marlune/task-replies.json");
        // The id stands twice, here and as the key the draft is stored under; the final check
        // looks it up by that key. The non-ASCII text also shows that the encoding survives the
        // rewrite.
        const QJsonObject draft{{"id", kThread},
                                {"text", "还没发出的回复"},
                                {"revision", "6F1A2B3C-0000-4000-8000-000000000001"},
                                {"organized", false}};
        writeAll(drafts, QJsonDocument(QJsonObject{{kThread, draft}}).toJson(QJsonDocument::Compact));
        QFile::setPermissions(drafts, QFile::ReadOwner | QFile::WriteOwner);
        const QString settings = config + QStringLiteral("/Marlune/defaults.json");
        writeAll(settings, R"({"values":{"codexCLIPath":"/nonexistent/codex"}})");
        QFile::setPermissions(settings, QFile::ReadOwner | QFile::WriteOwner);

        // A server of the test's own, its display number read from it.
        std::unique_ptr<ChildProcess> server =
            startChild(QStandardPaths::findExecutable(QStringLiteral("Xvfb")),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
        QVERIFY(server);
        QByteArray number;
        // Xvfb writes its display number once it accepts connections, so this line is also the
        // sign that the app can be started.
        QCOMPARE(server->readLine(&number, ChildProcess::Clock::now() + 15s), ChildProcess::Io::Done);
        // The line ends in a newline: "99\n" becomes ":99".
        const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        // Without this, an inherited platform choice or Wayland session could put the app on a
        // display other than the one killed.
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", config);
        env.insert("XDG_DATA_HOME", data);
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("XDG_CACHE_HOME", root + "/cache");
        const QStringList environment = env.toStringList();
        QFile log(root + QStringLiteral("/app.log"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        std::unique_ptr<ChildProcess> app = startChild(appBinary(), {}, environment, log.handle());
        QVERIFY(app);
        // The socket lies in this row's runtime folder and marks that the start has got far enough
        // for the server to be taken away.
        QVERIFY2(waitFor([&] { return QFile::exists(runtime + "/marlune.socket"); }, 60000),
                 readAll(log.fileName()).constData());
        // Searches by the first app's pid, so a window of the second start would not count. Both a
        // zero exit and a printed window id are required.
        const auto islandWindow = [&] {
            std::unique_ptr<ChildProcess> search = nullptr;
            ChildProcess::Options options;
            options.program = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
            options.arguments = {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--pid"), QString::number(app->pid())};
            options.environment = environment;
            options.errors = ChildProcess::Stream::Null;
            ChildProcess xdotool;
            const ChildProcess::RunResult found = xdotool.run(options, std::nullopt, 5s, 4096);
            return found.exit.exitedWith(0) && !found.output.trimmed().isEmpty();
        };
        if (islandShown) {
            // A second start hands over to the running app, which shows its island.
            std::unique_ptr<ChildProcess> again = startChild(appBinary(), {}, environment, log.handle());
            QVERIFY(again);
            // The second process must be gone before the island is looked for.
            QVERIFY(again->waitForExit(ChildProcess::Clock::now() + 30s).has_value());
            QVERIFY2(waitFor(islandWindow, 30000), readAll(log.fileName()).constData());
        }

        ::kill(server->pid(), SIGKILL);
        // SIGKILL cannot be caught, so the server had no chance to shut down in order; the app
        // sees its connection break.
        server->end();
        const std::optional<ChildProcess::ExitStatus> ended =
            app->waitForExit(ChildProcess::Clock::now() + 60s);
        // Separates an app that hangs from one that ends badly, and must come before ended is
        // dereferenced.
        QVERIFY2(ended.has_value(), readAll(log.fileName()).constData());
        QVERIFY2(ended->exitedWith(0), readAll(log.fileName()).constData());

        // What it held is on disk, whole: the draft and the settings read back.
        const QJsonObject stored = QJsonDocument::fromJson(readAll(drafts)).object();
        // A missing or cut-off file parses to an empty object, so the text would be empty and the
        // comparison fail.
        QCOMPARE(stored.value(kThread).toObject().value("text").toString(), QStringLiteral("还没发出的回复"));
        QCOMPARE(QJsonDocument::fromJson(readAll(settings))
                     .object()
                     .value("values")
                     .toObject()
                     .value("codexCLIPath")
                     .toString(),
                 QStringLiteral("/nonexistent/codex"));
        // Any other file beside the draft whose name starts the same way, such as a leftover
        // temporary copy, would make the list longer than one.
        QCOMPARE(QDir(data + "/Marlune").entryList({"task-replies.json*"}, QDir::Files | QDir::Hidden),
                 QStringList{"task-replies.json"});
    }
};

// The test itself needs no display, just the event loop that qWait runs.
QTEST_GUILESS_MAIN(TestDisplayLoss)
#include "test_display_loss.moc"
