// The helpers the app starts end when the app is killed: each is started as the app starts it (ChildProcess,
// endsWithParent) by a stand-in for the app, which is then sent SIGKILL. Their input stays open meanwhile (the
// stand-in hands on the test's own), so nothing but the app's end tells them to go. A bridge passes the end on to
// the app-server it talks to, except one still starting, which is let go to finish its start-up and ends then.

#include "CodexFixture.h"
#include "fakes/ArchiveMaker.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace codexfixture;
using namespace std::chrono_literals;

namespace {

QString binary(const char* name) {
    return testpaths::binDir(QStringLiteral("/%1").arg(QLatin1String(name)));
}

QString helperParent() {
    return testpaths::testBinDir(u"/helper-parent");
}

// The processes below pid (from /proc), pid among them while it lives.
QList<pid_t> treeOf(pid_t pid) {
    QList<pid_t> tree;
    if (processAlive(pid))
        tree << pid;
    for (const pid_t child : childrenOf(pid))
        tree << treeOf(child);
    return tree;
}

} // namespace

class TestHelpersEndWithApp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!QFileInfo(helperParent()).isExecutable())
            QSKIP("helper-parent is not built");
    }

    void helpersEndWhenTheAppIsKilled_data() {
        QTest::addColumn<QString>("helper");
        QTest::newRow("a bridge's read") << "read";
        QTest::newRow("a bridge's watch") << "watch";
        QTest::newRow("a bridge whose app-server still starts") << "starting";
        QTest::newRow("the speech engine") << "voice";
        QTest::newRow("the web page process") << "web";
        QTest::newRow("the PDF helper") << "pdf";
        QTest::newRow("the archive helper") << "archive";
    }
    void helpersEndWhenTheAppIsKilled() {
        QFETCH(QString, helper);
        static int rows = 0;
        // Short: a Codex owner's control socket lies below it.
        const QString root = testsupport::testRoot() + QStringLiteral("/h%1").arg(++rows);
        const QString home = root + QStringLiteral("/codex");
        QVERIFY(QDir().mkpath(home));
        QStringList command;
        QString log;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CODEX_HOME"), home);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        std::unique_ptr<ChildProcess> owner;
        if (helper == QLatin1String("read") || helper == QLatin1String("starting")) {
            QJsonObject more;
            if (helper == QLatin1String("starting"))
                more.insert(QStringLiteral("startupMs"), 4000);
            const QProcessEnvironment scenario =
                fakeScenario({{QStringLiteral("thread/list"), QJsonObject{{QStringLiteral("hang"), true}}}},
                             {}, &log, more);
            env.insert(scenario);
            // The hung call would end the run a minute later.
            env.insert(QStringLiteral("MARLUNE_BRIDGE_CALL_TIMEOUT_MS"), QStringLiteral("60000"));
            command << bridgeBinary() << QStringLiteral("--tasks") << QStringLiteral("--codex")
                    << fakeAppServer();
        } else if (helper == QLatin1String("watch")) {
            // An owner that never tells of a turn's end: the watch would wait out its run, 290 s.
            const QProcessEnvironment scenario = fakeScenario({}, {}, &log);
            env.insert(scenario);
            owner = startOwner(fakeAppServer(), home, scenario);
            QVERIFY(owner);
            command << bridgeBinary() << QStringLiteral("--watch-tasks") << QStringLiteral("--turn-end");
        } else if (helper == QLatin1String("voice")) {
            // It reads the hot words first: its input stays open, so it waits there.
            command << binary("marlune-voice") << root << QStringLiteral("--terms-stdin");
        } else if (helper == QLatin1String("web")) {
            if (!QFileInfo(binary("marlune-webpreview")).isExecutable())
                QSKIP("marlune-webpreview is not built (no QtWebEngine)");
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            command << binary("marlune-webpreview");
        } else if (helper == QLatin1String("pdf")) {
            const QString pdf = root + QStringLiteral("/one.pdf");
            testsupport::writeAll(pdf, testsupport::emptyPdf(1));
            // Opened, it waits for the pages asked on its input.
            command << binary("marlune-pdfcheck") << pdf << QStringLiteral("600000");
        } else {
            const QString bomb = root + QStringLiteral("/zeros.tar.bz2");
            testsupport::writeAll(bomb, archivemaker::bzip2Bomb());
            // Expanding the bomb takes it minutes.
            command << binary("marlune-archive") << QStringLiteral("list") << bomb << QStringLiteral("10")
                    << QStringLiteral("600000");
        }

        QFile said(root + QStringLiteral("/said"));
        QVERIFY(said.open(QIODevice::ReadWrite));
        ChildProcess::Options options;
        options.program = helperParent();
        options.arguments = command;
        options.environment = env.toStringList();
        options.input = ChildProcess::Stream::Pipe; // held open by this test for the helper
        options.output = ChildProcess::Stream::Null;
        options.errors = ChildProcess::Stream::Fd;
        options.errorFd = said.handle();
        ChildProcess app;
        QVERIFY(app.start(options));
        pid_t pid = 0;
        QVERIFY(waitUntil(
            [&] { return (pid = pid_t(testsupport::readAll(said.fileName()).trimmed().toInt())); }));
        // At work: the bridge's call made (its app-server answered) or its app-server started; the others at
        // their wait.
        if (helper == QLatin1String("read"))
            QVERIFY(waitUntil([&] { return testsupport::readAll(log).contains("thread/list"); }));
        else if (helper == QLatin1String("watch"))
            QVERIFY(waitUntil([&] { return testsupport::readAll(log).contains("initialize"); }));
        else if (helper == QLatin1String("starting"))
            QVERIFY(waitUntil([&] { return !childrenOf(pid).isEmpty(); }));
        else
            QVERIFY(waitUntil([&] {
                return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == command.first();
            }));
        const QList<pid_t> children = childrenOf(pid);
        const QList<pid_t> tree = treeOf(pid);

        ::kill(app.pid(), SIGKILL);
        QVERIFY(app.waitForExit(ChildProcess::Clock::now() + 10s));
        QElapsedTimer ended;
        ended.start();
        if (helper == QLatin1String("starting")) {
            // The bridge goes; its app-server, still starting, is never signalled and goes once started.
            QVERIFY(waitUntil([&] { return !processAlive(pid); }, 10000));
            const qint64 bridgeMs = ended.elapsed();
            QCOMPARE(children.size(), 1);
            QVERIFY(processAlive(children.first()) || testsupport::readAll(log).contains("started"));
            QVERIFY(waitUntil([&] { return !processAlive(children.first()); }, 30000));
            QVERIFY(!testsupport::readAll(log).contains("SIGTERM"));
            qInfo("The bridge ended %lld ms after the app; its starting app-server %lld ms after", bridgeMs,
                  qint64(ended.elapsed()));
            return;
        }
        const auto left = [&] {
            return std::count_if(tree.begin(), tree.end(), [](pid_t p) { return processAlive(p); });
        };
        QVERIFY2(waitUntil([&] { return left() == 0; }, 10000),
                 qPrintable(QStringLiteral("%1 of %2 processes left").arg(left()).arg(tree.size())));
        qInfo("%s ended %lld ms after the app", qPrintable(helper), qint64(ended.elapsed()));
        if (helper == QLatin1String("read"))
            QVERIFY(testsupport::readAll(log).contains("SIGTERM"));
    }

    // A helper whose parent died before it could ask to end with it has been adopted already: it ends at once,
    // also while its parent's own parent has not yet reaped it (then it still answers kill(0)).
    void aHelperWhoseParentIsGoneEndsAtOnce_data() {
        QTest::addColumn<bool>("reaped");
        QTest::newRow("reaped") << true;
        QTest::newRow("ended, not yet reaped") << false;
    }
    void aHelperWhoseParentIsGoneEndsAtOnce() {
        QFETCH(bool, reaped);
        pid_t parent = ::getpid() + 1000000;
        if (!reaped) {
            parent = ::fork();
            QVERIFY(parent >= 0);
            if (parent == 0)
                ::_exit(0);
            siginfo_t info{};
            QCOMPARE(::waitid(P_PID, id_t(parent), &info, WEXITED | WNOWAIT), 0);
        }
        const auto reap = qScopeGuard([&] {
            if (!reaped)
                ::waitpid(parent, nullptr, 0);
        });
        const QString pdf = testsupport::testRoot() + QStringLiteral("/gone.pdf");
        testsupport::writeAll(pdf, testsupport::emptyPdf(1));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MARLUNE_PARENT_PID"), QString::number(parent));
        ChildProcess::Options options;
        options.program = binary("marlune-pdfcheck");
        options.arguments = {pdf, QStringLiteral("600000")};
        options.environment = env.toStringList();
        options.input = ChildProcess::Stream::Pipe; // held open: only the check ends it
        options.output = ChildProcess::Stream::Null;
        ChildProcess helper;
        QVERIFY(helper.start(options));
        const std::optional<ChildProcess::ExitStatus> status =
            helper.waitForExit(ChildProcess::Clock::now() + 30s);
        QVERIFY(status);
        QVERIFY(status->exitedWith(128 + SIGKILL));
    }
};

QTEST_GUILESS_MAIN(TestHelpersEndWithApp)
#include "test_helpers_end_with_app.moc"
