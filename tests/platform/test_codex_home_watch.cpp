// What tells a kept answer that CODEX_HOME moved, on real files: the inotify watch (CodexHomeWatch) hears each change
// a kept answer depends on and none it does not.

#include "fakes/TestSupport.h"
#include "platform/codex/CodexHomeWatch.h"
#include "platform/codex/CodexOwnerSocketWatch.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Whether the main thread's descriptor would wake it now.
bool readable(const CodexHomeWatch& watch) {
    pollfd fd{watch.descriptor(), POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1;
}

// A unix socket bound at path, as an owner binds its control socket.
int bindSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

const QString kRollout = QStringLiteral("/sessions/2025/12/01/rollout-2025-12-01T10-00-00-x.jsonl");

void append(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestCodexHomeWatch : public QObject {
    Q_OBJECT

    QString m_home;

    // A home with a state database, a configuration and one rollout.
    QString makeHome() {
        static int n = 0;
        const QString home = testsupport::testRoot() + QStringLiteral("/home-%1").arg(++n);
        append(home + QStringLiteral("/state_5.sqlite"), "db");
        append(home + QStringLiteral("/config.toml"), "model = \"m\"\n");
        append(home + kRollout, "{}\n");
        return home;
    }

private slots:
    void init() { m_home = makeHome(); }

    void eachChangeIsHeardAndNothingElse_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("change");
        QTest::newRow("a line appended to a rollout") << kRollout << true;
        QTest::newRow("a new rollout") << "/sessions/2025/12/01/rollout-new.jsonl" << true;
        QTest::newRow("a new day's folder") << "/sessions/2025/12/02/rollout-new.jsonl" << true;
        QTest::newRow("the state database") << "/state_5.sqlite" << true;
        QTest::newRow("its write-ahead log") << "/state_5.sqlite-wal" << true;
        QTest::newRow("a newer state database") << "/state_6.sqlite" << true;
        QTest::newRow("the session index") << "/session_index.jsonl" << true;
        QTest::newRow("the configuration") << "/config.toml" << true;
        QTest::newRow("the login") << "/auth.json" << true;
        QTest::newRow("the database's shared memory") << "/state_5.sqlite-shm" << false;
        QTest::newRow("the prompt history") << "/history.jsonl" << false;
        QTest::newRow("a log in a folder of its own") << "/log/codex.log" << false;
    }
    void eachChangeIsHeardAndNothingElse() {
        QFETCH(QString, path);
        QFETCH(bool, change);
        CodexHomeWatch watch;
        const std::optional<quint64> mark = watch.arm(m_home);
        QVERIFY(mark);
        QVERIFY(watch.unchangedSince(*mark));
        // Nothing moved: the same watch and mark stand.
        QCOMPARE(watch.arm(m_home), mark);
        append(m_home + path, "more\n");
        QCOMPARE(watch.unchangedSince(*mark), !change);
        QCOMPARE(watch.arm(m_home) == mark, !change);
    }

    // What every Codex process does to the state database and its log, also one that only reads (opened for
    // writing and closed, owner and mode set again) is no change while the file's stamp stands; a stamp that
    // moved so (its time set) is one. The main thread is not told before the file has been looked at.
    void closedOrTouchedOnlyIsNoChange_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("change");
        QTest::newRow("opened for writing and closed") << "closed" << false;
        QTest::newRow("its mode set again") << "mode" << false;
        QTest::newRow("its time set") << "time" << true;
        QTest::newRow("written") << "written" << true;
    }
    void closedOrTouchedOnlyIsNoChange() {
        QFETCH(QString, what);
        QFETCH(bool, change);
        const QString db = m_home + QStringLiteral("/state_5.sqlite");
        CodexHomeWatch watch;
        const quint64 mark = watch.arm(m_home).value();
        if (what == QLatin1String("closed")) {
            QFile file(db);
            QVERIFY(file.open(QIODevice::ReadWrite));
        } else if (what == QLatin1String("mode")) {
            QVERIFY(QFile::setPermissions(db, QFile::permissions(db)));
        } else if (what == QLatin1String("time")) {
            QFile file(db);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                     QFileDevice::FileModificationTime));
        } else {
            QFile file(db);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(0));
            QCOMPARE(file.write("DB"), 2);
        }
        if (!change)
            QCOMPARE(watch.unchangedSinceNow(mark), std::optional<bool>());
        QCOMPARE(watch.unchangedSince(mark), !change);
        QCOMPARE(watch.unchangedSinceNow(mark), std::optional<bool>(!change));
    }

    // After a change the watch is made anew: a folder that came with the change is watched from then on, and an
    // old mark stays changed.
    void armedAgainAfterAChange() {
        CodexHomeWatch watch;
        const quint64 first = watch.arm(m_home).value();
        const QString later = QStringLiteral("/sessions/2025/12/03/rollout-later.jsonl");
        append(m_home + later, "{}\n");
        const quint64 second = watch.arm(m_home).value();
        QVERIFY(second != first);
        QVERIFY(watch.unchangedSince(second));
        append(m_home + later, "more\n");
        QVERIFY(!watch.unchangedSince(second));
        QVERIFY(!watch.unchangedSince(first));
        // Another home is another watch.
        const QString other = makeHome();
        const quint64 third = watch.arm(other).value();
        QVERIFY(third != second);
        append(m_home + later, "more\n");
        QVERIFY(watch.unchangedSince(third));
    }

    // The sessions folder appearing where there was none is a change.
    void aSessionsFolderAppearing() {
        const QString home = testsupport::testRoot() + QStringLiteral("/bare-home");
        append(home + QStringLiteral("/state_5.sqlite"), "db");
        CodexHomeWatch watch;
        const quint64 mark = watch.arm(home).value();
        QVERIFY(QDir().mkpath(home + QStringLiteral("/sessions")));
        QVERIFY(!watch.unchangedSince(mark));
    }

    // The descriptor the main thread waits on instead of looking: quiet at rest; readable once something under
    // the home moved, also when a worker's look read the kernel's events first, and when the watch was made
    // (anew); quiet again once the main thread has looked.
    void theDescriptorWakesTheMainThreadOnlyForNews() {
        const QString log = m_home + QStringLiteral("/logs_2.sqlite-wal");
        append(log, "log");
        CodexHomeWatch watch;
        QVERIFY(watch.descriptor() >= 0);
        // Made: news, until the main thread has looked.
        const quint64 mark = watch.arm(m_home).value();
        QVERIFY(readable(watch));
        QCOMPARE(watch.unchangedSinceNow(mark), std::optional<bool>(true));
        QVERIFY(!readable(watch));
        QCOMPARE(watch.arm(m_home), std::optional<quint64>(mark));
        QVERIFY(!readable(watch));
        // A file no answer is made from, written as an owner writes its log every few seconds: no wake at all.
        for (int i = 0; i < 3; ++i) {
            append(log, "more");
            QFile(log).open(QIODevice::ReadWrite);
        }
        QVERIFY(!readable(watch));
        // Such a file coming: heard, and nothing is news once looked at.
        append(m_home + QStringLiteral("/history.jsonl"), "x\n");
        QVERIFY(readable(watch));
        QCOMPARE(watch.unchangedSinceNow(mark), std::optional<bool>(true));
        QVERIFY(!readable(watch));
        // A change a worker's look read first.
        append(m_home + kRollout, "more\n");
        QVERIFY(!watch.unchangedSince(mark));
        QVERIFY(readable(watch));
        QCOMPARE(watch.unchangedSinceNow(mark), std::optional<bool>(false));
        QVERIFY(!readable(watch));
        // Made anew by a worker: the old mark no longer holds, the new one does.
        const quint64 next = watch.arm(m_home).value();
        QVERIFY(readable(watch));
        QCOMPARE(watch.unchangedSinceNow(next), std::optional<bool>(true));
        QVERIFY(!readable(watch));
        QCOMPARE(watch.unchangedSinceNow(mark), std::optional<bool>(false));
    }

    // The owner's socket coming (its folder made first, as a first start does), being replaced and going is
    // told; a file beside it is not.
    void theOwnersSocketIsTold() {
        const QString home = testsupport::testRoot() + QStringLiteral("/socket-home");
        QVERIFY(QDir().mkpath(home));
        CodexOwnerSocketWatch watch;
        watch.watch(home);
        QVERIFY(watch.watching());
        QSignalSpy moved(&watch, &CodexOwnerSocketWatch::moved);
        const QString folder = home + QStringLiteral("/app-server-control");
        QVERIFY(QDir().mkpath(folder));
        QTRY_VERIFY(moved.count() >= 1);
        const QString socket = folder + QStringLiteral("/app-server-control.sock");
        moved.clear();
        const int first = bindSocket(socket);
        QVERIFY(first >= 0);
        QTRY_VERIFY(moved.count() >= 1);
        // Access to the folder changed: told.
        moved.clear();
        QVERIFY(QFile::setPermissions(folder, QFile::permissions(folder) & ~QFileDevice::ExeOther));
        QTRY_VERIFY_WITH_TIMEOUT(moved.count() >= 1, 30000);
        moved.clear();
        append(folder + QStringLiteral("/other.log"), "x\n");
        append(home + QStringLiteral("/config.toml"), "x\n");
        QVERIFY(QFile::setPermissions(home + QStringLiteral("/config.toml"),
                                      QFile::permissions(home + QStringLiteral("/config.toml"))));
        // What was heard is read before the socket goes: only the socket's going counts after it.
        QCoreApplication::processEvents();
        QCOMPARE(moved.count(), 0);
        QVERIFY(QFile::remove(socket));
        ::close(first);
        QTRY_VERIFY(moved.count() >= 1);
        // The same home again changes nothing; another home is watched instead.
        watch.watch(home);
        QVERIFY(watch.watching());
        watch.watch(testsupport::testRoot() + QStringLiteral("/no-such-home"));
        QVERIFY(!watch.watching());
    }

    // Where it cannot vouch it says so: what a symlink among the session folders points at could change
    // unheard, and a home that is not there has nothing to watch.
    void cannotVouch() {
        CodexHomeWatch watch;
        QVERIFY(QFile::link(m_home + QStringLiteral("/sessions/2025"),
                            m_home + QStringLiteral("/sessions/linked")));
        QVERIFY(!watch.arm(m_home));
        QVERIFY(!watch.unchangedSince(0));
        QVERIFY(!watch.arm(testsupport::testRoot() + QStringLiteral("/no-such-home")));
    }
};

QTEST_GUILESS_MAIN(TestCodexHomeWatch)
#include "test_codex_home_watch.moc"
