#include "fakes/TestSupport.h"
#include "platform/codex/SocketCodexAppProcess.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

class TestCodexAppProcess : public QObject {
    Q_OBJECT
    QString m_home;

    QString socketPath() const { return m_home + "/app-server-control/app-server-control.sock"; }

private slots:
    void init() {
        static int n = 0;
        m_home = testRoot() + "/codex-home-" + QString::number(++n);
        QVERIFY(QDir().mkpath(m_home + "/app-server-control"));
        QFile::remove(socketPath());
        qputenv("CODEX_HOME", QFile::encodeName(m_home));
    }

    void ownSocketGivesItsServerProcess() {
        QLocalServer server;
        QVERIFY(server.listen(socketPath()));
        QCOMPARE(SocketCodexAppProcess().runningProcess(), std::optional<pid_t>(::getpid()));
        server.close();
        // A socket file left behind with nobody listening is no process.
        QCOMPARE(SocketCodexAppProcess().runningProcess(), std::nullopt);
    }

    void nothingToConnectToIsNoProcess_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("plain file") << "file";
        QTest::newRow("path too long for a socket") << "long";
    }
    void nothingToConnectToIsNoProcess() {
        QFETCH(QString, kind);
        QString path = socketPath();
        if (kind == "file")
            writeAll(path, "not a socket");
        if (kind == "long")
            path = m_home + "/" + QString(200, 'x');
        QCOMPARE(SocketCodexAppProcess(path).runningProcess(), std::nullopt);
    }

    void socketOfAnotherUserIsNoProcess() {
        if (::geteuid() != 0)
            QSKIP("needs root to serve a socket as another user");
        const QByteArray path = QFile::encodeName(socketPath());
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The child binds as root, then listens as "nobody": the peer credentials are those of listen().
            ::close(ready[0]);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
                ::_exit(2);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(fd, 4) != 0)
                ::_exit(3);
            (void)!::write(ready[1], "r", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        const bool served = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        const std::optional<pid_t> found =
            served ? SocketCodexAppProcess().runningProcess() : std::optional<pid_t>(-1);
        ::kill(child, SIGKILL); // the child still has the test framework's signal handlers
        ::waitpid(child, nullptr, 0);
        QVERIFY(served);
        QCOMPARE(found, std::nullopt);
    }

    // Asked again and again, the finder holds the connection that found the owner and connects no more; an
    // owner that goes is noticed at the next ask, and one that takes its place is found.
    void heldConnectionStandsInForNewOnes() {
        SocketCodexAppProcess finder;
        int accepted = 0;
        QList<QLocalSocket*> clients;
        auto server = std::make_unique<QLocalServer>();
        const auto serve = [&](QLocalServer* s) {
            connect(s, &QLocalServer::newConnection, s, [&, s] {
                while (QLocalSocket* client = s->nextPendingConnection()) {
                    ++accepted;
                    clients << client;
                }
            });
        };
        serve(server.get());
        QVERIFY(server->listen(socketPath()));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(finder.runningProcess(), std::optional<pid_t>(::getpid()));
        QTRY_COMPARE(accepted, 1);
        QTest::qWait(50);
        QCOMPARE(accepted, 1);

        // The owner ends: its end of the held connection closes, and nothing listens any more.
        qDeleteAll(clients);
        clients.clear();
        server.reset();
        QCOMPARE(finder.runningProcess(), std::nullopt);

        // Another owner binds the path anew: found through a connection of its own.
        QFile::remove(socketPath());
        server = std::make_unique<QLocalServer>();
        serve(server.get());
        QVERIFY(server->listen(socketPath()));
        QCOMPARE(finder.runningProcess(), std::optional<pid_t>(::getpid()));
        QTRY_COMPARE(accepted, 2);
    }

    // A new socket file at the path is another owner even while the old one still holds its end open.
    void newSocketFileIsAskedAgain() {
        SocketCodexAppProcess finder;
        QLocalServer first;
        QVERIFY(first.listen(socketPath()));
        QCOMPARE(finder.runningProcess(), std::optional<pid_t>(::getpid()));
        QFile::remove(socketPath());
        // Nothing at the path now: no owner, though the first one still runs.
        QCOMPARE(finder.runningProcess(), std::nullopt);
        QLocalServer second;
        QVERIFY(second.listen(socketPath()));
        int accepted = 0;
        connect(&second, &QLocalServer::newConnection, &second, [&] {
            while (second.nextPendingConnection())
                ++accepted;
        });
        QCOMPARE(finder.runningProcess(), std::optional<pid_t>(::getpid()));
        QTRY_COMPARE(accepted, 1);
    }

    // The app's finder is the socket backend under the CODEX_HOME of the moment.
    void sharedIsTheSocketBackend() {
        QCOMPARE(CodexAppProcess::shared().runningProcess(), std::nullopt);
        QLocalServer server;
        QVERIFY(server.listen(socketPath()));
        QCOMPARE(CodexAppProcess::shared().runningProcess(), std::optional<pid_t>(::getpid()));
    }
};

QTEST_GUILESS_MAIN(TestCodexAppProcess)
#include "test_codex_app_process.moc"
