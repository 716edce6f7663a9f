/*
 * Checks the platform helpers for identifiers, paths, private folders, whole-file writes, bounded
 * reads, the shared clock and watch counting. Files and folders are made under
 * testsupport::testRoot(), with different names from test to test, so no test builds on what
 * another left. Environment variables, the file size limit and signal handlers belong to the whole
 * process: a test that changes them stores its results, puts the state back and only then compares
 * those results, because a failing check macro returns from the function at once.
 */
#include "fakes/FakeClock.h"
#include "fakes/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/DataFolder.h"
#include "platform/Uuid.h"
#include "platform/WatchCount.h"
#include "platform/codex/CodexPaths.h"

#include <QDir>
#include <QJsonObject>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void uuidParser_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("lower") << "123e4567-e89b-12d3-a456-426614174000" << true;
        QTest::newRow("upper") << "123E4567-E89B-12D3-A456-426614174000" << true;
        QTest::newRow("mixed") << "123e4567-E89B-12d3-A456-426614174000" << true;
        QTest::newRow("braces") << "{123e4567-e89b-12d3-a456-426614174000}" << false;
        QTest::newRow("no dashes") << "123e4567e89b12d3a456426614174000" << false;
        // The text still has 36 characters and four dashes, so counting either is not enough: the
        // positions of the dashes must be checked.
        QTest::newRow("dash moved") << "123e456-7e89b-12d3-a456-426614174000" << false;
        QTest::newRow("non-hex") << "123e4567-e89b-12d3-a456-42661417400g" << false;
        QTest::newRow("trailing space") << "123e4567-e89b-12d3-a456-426614174000 " << false;
        QTest::newRow("short") << "abc" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("fullwidth digit")
            << QString::fromUtf8("１23e4567-e89b-12d3-a456-426614174000") << false;
        // QChar::isDigit takes these as digits; a UUID never has them.
        QTest::newRow("Arabic-Indic digit")
            << QString::fromUtf8("١23e4567-e89b-12d3-a456-426614174000") << false;
        QTest::newRow("Devanagari digit")
            << QString::fromUtf8("123e4567-e89b-12d3-a456-४26614174000") << false;
    }
    void uuidParser() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // The yes-or-no check and the parser must agree on each row, so both are held to the same
        // expected value.
        QCOMPARE(isStrictUuid(text), valid);
        const auto parsed = parseStrictUuid(text);
        QCOMPARE(parsed.has_value(), valid);
        // QUuid writes its digits in lower case, so the input is lowered before comparing;
        // otherwise the "upper" and "mixed" rows would fail. On invalid rows there is no value to
        // read.
        if (valid)
            QCOMPARE(parsed->toString(QUuid::WithoutBraces), text.toLower());
    }

    void codexAndCachePaths_data() {
        QTest::addColumn<QString>("codexHome"); // "-": unset
        QTest::addColumn<QString>("cacheHome");
        QTest::addColumn<QString>("expectedCodexHome"); // "~" stands for HOME
        QTest::addColumn<QString>("expectedCache");
        QTest::newRow("both set") << "/srv/codex"
                                  << "/srv/cache"
                                  << "/srv/codex"
                                  << "/srv/cache/Marlune";
        QTest::newRow("neither set") << "-"
                                     << "-"
                                     << "~/.codex"
                                     << "~/.cache/Marlune";
        QTest::newRow("empty values count as unset") << ""
                                                     << ""
                                                     << "~/.codex"
                                                     << "~/.cache/Marlune";
        // A relative value must fall back to the default like an unset one, not be resolved
        // against the working folder.
        QTest::newRow("a relative cache folder is ignored") << "-"
                                                            << "cache"
                                                            << "~/.codex"
                                                            << "~/.cache/Marlune";
    }
    void codexAndCachePaths() {
        QFETCH(QString, codexHome);
        QFETCH(QString, cacheHome);
        QFETCH(QString, expectedCodexHome);
        QFETCH(QString, expectedCache);
        const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
        // Keeps "unset" and "set to nothing" apart: "-" removes the variable, while an empty text
        // still defines it with an empty value. The table has a row for each.
        const auto set = [](const char* name, const QString& value) {
            if (value == QLatin1String("-"))
                qunsetenv(name);
            else
                qputenv(name, QFile::encodeName(value));
        };
        set("CODEX_HOME", codexHome);
        set("XDG_CACHE_HOME", cacheHome);
        const QString home = QDir::homePath();
        const QString codexPath = codexHomePath();
        const QString socketPath = codexOwnerSocketPath();
        const QString cachePath = marluneCacheFolder();
        // All three paths are read by now, so the environment can be put back before the first
        // comparison, which may leave the function.
        qunsetenv("CODEX_HOME");
        qputenv("XDG_CACHE_HOME", savedCache);
        // replace() changes expectedCodexHome in place, and the socket comparison below relies on
        // that. With HOME at /home/a, "~/.codex" becomes "/home/a/.codex" here and is then the
        // start of the expected socket path, so this comparison has to stay first.
        QCOMPARE(codexPath, expectedCodexHome.replace(QLatin1String("~"), home));
        QCOMPARE(socketPath,
                 expectedCodexHome + QStringLiteral("/app-server-control/app-server-control.sock"));
        QCOMPARE(cachePath, expectedCache.replace(QLatin1String("~"), home));
    }

    void dataFolderIsPrivate() {
        const auto result = ensureDataFolder();
        QVERIFY2(result.ok(), qPrintable(result.error));
        // A failure here ends the test before it changes permissions, so a folder outside the test
        // root is never loosened below.
        QVERIFY(result.path.startsWith(testsupport::testRoot()));
        QVERIFY(result.path.endsWith(QLatin1String("/Marlune")));
        QCOMPARE(testsupport::modeOf(result.path), 0700);
        // An existing folder that is too open is tightened.
        QVERIFY(QFile::setPermissions(result.path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                       QFileDevice::ExeOther));
        QVERIFY(ensureDataFolder().ok());
        QCOMPARE(testsupport::modeOf(result.path), 0700);
    }

    void foreignFolderIsRefused() {
        // Only root may give a folder away; any other user would fail at chown and never reach the
        // refusal being tested.
        if (::geteuid() != 0)
            QSKIP("changing a folder's owner needs root");
        const QString path = testsupport::testRoot() + QStringLiteral("/foreign");
        QVERIFY(QDir().mkpath(path));
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        const auto result = ensurePrivateFolder(path);
        QVERIFY(!result.ok());
        // The reason is checked too, so that a refusal for some other cause, such as a failed
        // creation, does not pass.
        QVERIFY2(result.error.contains(QLatin1String("another user")), qPrintable(result.error));
    }

    void fileInPlaceOfFolderIsRefused() {
        const QString path = testsupport::testRoot() + QStringLiteral("/not-a-folder");
        testsupport::writeAll(path, "x");
        QVERIFY(!ensurePrivateFolder(path).ok());
    }

    void atomicWriteIsPrivate() {
        const QString path = testsupport::testRoot() + QStringLiteral("/store.json");
        // The target already exists and is made readable by all (0644). The 0600 expected below
        // therefore shows that replacing a file does not carry over its wider permissions.
        testsupport::writeAll(path, "old");
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QString error;
        QVERIFY2(writeJsonAtomically(path, QJsonDocument(QJsonObject{{"a", 1}}), &error), qPrintable(error));
        QCOMPARE(testsupport::modeOf(path), 0600);
        QCOMPARE(QJsonDocument::fromJson(testsupport::readAll(path)).object().value("a").toInt(), 1);
        // A write into a folder that does not exist fails and says where.
        QVERIFY(!writeFileAtomically(testsupport::testRoot() + "/missing/x.json", "{}", &error));
        QVERIFY(error.contains(QLatin1String("missing")));
    }

    // A write cut short (here by the file size limit, as a full disk would) fails and leaves the old file.
    void shortWriteKeepsTheOldFile() {
        // A folder of its own, so that the listing further down can be compared with exactly one
        // file name.
        const QString folder = testsupport::testRoot() + QStringLiteral("/short");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/store.json");
        testsupport::writeAll(path, "old");
        struct rlimit old {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // By default SIGXFSZ ends the process. When it is ignored, a write beyond the limit fails
        // with an error instead, which is what the writer has to handle.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
        // without privileges. At 64 bytes, the 1000-byte write below cannot complete.
        small.rlim_cur = 64;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        // The outcome is only stored here. Checking it before the limit is restored could leave
        // the process unable to grow files past 64 bytes for the tests that follow.
        const bool written = writeFileAtomically(path, QByteArray(1000, 'x'), &error);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        QVERIFY(!written);
        QCOMPARE(testsupport::readAll(path), QByteArray("old"));
        // Hidden files are listed as well, so a temporary file left behind by the failed write
        // would show up, even under a dotted name.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"store.json"});
        QString again;
        // The same write succeeds once the limit is lifted, which shows that the limit caused the
        // failure and that the failed attempt does not block a later one.
        QVERIFY(writeFileAtomically(path, QByteArray(1000, 'x'), &again));
        QCOMPARE(testsupport::readAll(path).size(), 1000);
    }

    void boundedRead() {
        const QString path = testsupport::testRoot() + QStringLiteral("/big");
        testsupport::writeAll(path, QByteArray(1001, 'x'));
        QByteArray out;
        QString error;
        // The limit is inclusive: 1001 bytes are refused at 1000 and read at 1001. A refused read
        // must leave the output empty, not cut to the first 1000 bytes.
        QVERIFY(!readFileBounded(path, 1000, &out, &error));
        QVERIFY(out.isEmpty());
        QVERIFY(readFileBounded(path, 1001, &out, &error));
        QCOMPARE(out.size(), 1001);
    }

    void fakeClockReplacesSharedClock() {
        {
            // The inner block sets the fake's lifetime: it stands in for the shared clock from
            // here to the closing brace.
            FakeClock clock(100.0);
            QCOMPARE(Clock::shared().now(), 100.0);
            clock.advance(20.5);
            QCOMPARE(Clock::shared().now(), 120.5);
        }
        // The fake stopped at 120.5, so a value this large shows that the shared clock is no
        // longer the fake.
        QVERIFY(Clock::shared().now() > 1.6e9);
    }

    // The service hears of the first holder and of the last one only; an unwatch() too many changes nothing.
    void watchCountTellsFirstAndLast_data() {
        QTest::addColumn<QString>("calls"); // + watch, - unwatch
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<bool>("watched");
        QTest::newRow("one holder") << "+-" << QStringList{"on", "off"} << false;
        QTest::newRow("two holders, one left") << "++-" << QStringList{"on"} << true;
        QTest::newRow("two holders, both left") << "++--" << QStringList{"on", "off"} << false;
        // If the count could fall to -1, the following watch() would only bring it to 0 and "on"
        // would never be told.
        QTest::newRow("unwatch before any watch") << "-+" << QStringList{"on"} << true;
        // The count runs 1, 0, 0, 1: the second unwatch() finds nothing to release, so "off" is
        // told once and the last watch() is a first holder again.
        QTest::newRow("unwatch too many") << "+--+" << QStringList{"on", "off", "on"} << true;
    }
    void watchCountTellsFirstAndLast() {
        QFETCH(QString, calls);
        QFETCH(QStringList, told);
        QFETCH(bool, watched);
        // Records each notification in order. Inside setWatching(), told is the member, not the
        // fetched list of the same name outside, so the two can be compared afterwards.
        struct Service : WatchCount {
            QStringList told;
            void setWatching(bool on) override {
                told << (on ? QStringLiteral("on") : QStringLiteral("off"));
            }
        } service;
        for (const QChar call : calls)
            call == u'+' ? service.watch() : service.unwatch();
        QCOMPARE(service.told, told);
        QCOMPARE(service.watched(), watched);
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
