// What the kept reads take as a change of CODEX_HOME's state files: an empty write-ahead log coming or going is
// none; a log with content, the database itself or a named file moving is one. And which homes cannot be
// stamped for good (a link among the session folders, too many folders) rather than for now (no home).

#include "platform/codex/CodexHomeFingerprint.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Each test stamps a temporary home with `take`, changes something on disk, then asks the same
// stamp whether files or folders moved. Every row builds a new home, so no change carries over to
// the next.
class TestCodexHomeFingerprint : public QObject {
    Q_OBJECT

    static bool write(const QString& path, const QByteArray& bytes) {
        // Truncating replaces the old content, so the size afterwards is exactly that of `bytes`.
        // Empty bytes still create the file, which is how the tests make an empty log. The file is
        // closed on return, before a stamp is taken.
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

private slots:
    void stateFiles_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("unchanged");
        QTest::newRow("an empty log appears") << QStringLiteral("empty log") << true;
        QTest::newRow("an empty log goes") << QStringLiteral("log goes") << true;
        QTest::newRow("the log takes pages") << QStringLiteral("log grows") << false;
        QTest::newRow("the database is written") << QStringLiteral("database") << false;
        QTest::newRow("the configuration is written") << QStringLiteral("config") << false;
    }
    void stateFiles() {
        QFETCH(QString, change);
        QFETCH(bool, unchanged);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString db = home.path() + QStringLiteral("/state_5.sqlite");
        const QString wal = db + QStringLiteral("-wal");
        QVERIFY(write(db, QByteArray(4096, 'd')));
        QVERIFY(write(home.path() + QStringLiteral("/config.toml"), "model = \"m\"\n"));
        // Only this row has a log when the stamp is taken, since it needs one to remove. The other
        // rows start without, so a log that appears later is new to the stamp.
        if (change == QLatin1String("log goes"))
            QVERIFY(write(wal, {}));
        // The test's own executable stands in for the CLI: it exists and stays the same during the
        // run, so a reported change comes from the home.
        const QString cli = QCoreApplication::applicationFilePath();
        const CodexHomeFingerprint before = CodexHomeFingerprint::take(home.path(), cli, {});
        // Without this check, a stamp that always reported a change would pass the rows that
        // expect one.
        QVERIFY(before.filesUnchanged(home.path(), cli));

        if (change == QLatin1String("empty log"))
            QVERIFY(write(wal, {}));
        else if (change == QLatin1String("log goes"))
            QVERIFY(QFile::remove(wal));
        else if (change == QLatin1String("log grows"))
            QVERIFY(write(wal, QByteArray(4096, 'w')));
        else if (change == QLatin1String("database"))
            QVERIFY(write(db, QByteArray(8192, 'd')));
        else
            QVERIFY(write(home.path() + QStringLiteral("/config.toml"), "model = \"other\"\n"));
        // Each row expecting a change also alters a size, for example the database from 4096 to
        // 8192 bytes or the log from absent to 4096. The difference is there even if both writes
        // share one timestamp.
        QCOMPARE(before.filesUnchanged(home.path(), cli), unchanged);
    }

    // Once a Codex process of our own that only read has ended, what it did to the state databases and their
    // logs is taken in; anything else moved meanwhile keeps the stamps of before.
    void ownDatabaseWritesAreTakenIn_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("adopted");
        QTest::newRow("the log folded into the database") << QStringLiteral("folded") << true;
        QTest::newRow("a new log") << QStringLiteral("new log") << true;
        QTest::newRow("the configuration written too") << QStringLiteral("config") << false;
        QTest::newRow("a session folder moved too") << QStringLiteral("folder") << false;
    }
    void ownDatabaseWritesAreTakenIn() {
        QFETCH(QString, change);
        QFETCH(bool, adopted);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString db = home.path() + QStringLiteral("/state_5.sqlite");
        const QString wal = db + QStringLiteral("-wal");
        QVERIFY(write(db, QByteArray(4096, 'd')));
        QVERIFY(write(wal, QByteArray(4096, 'w')));
        QVERIFY(write(home.path() + QStringLiteral("/config.toml"), "model = \"m\"\n"));
        // The year folder exists before the stamp, so adding `12` inside it later alters a folder
        // already there.
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/sessions/2025")));
        const QString cli = QCoreApplication::applicationFilePath();
        CodexHomeFingerprint fingerprint = CodexHomeFingerprint::take(home.path(), cli, {});
        QVERIFY(fingerprint.complete());

        // The database grows in every row, so what decides adoption is the second change made
        // below.
        QVERIFY(write(db, QByteArray(8192, 'd')));
        if (change == QLatin1String("folded"))
            QVERIFY(QFile::remove(wal));
        else if (change == QLatin1String("new log"))
            QVERIFY(write(wal, QByteArray(8192, 'x')));
        else if (change == QLatin1String("config"))
            QVERIFY(write(home.path() + QStringLiteral("/config.toml"), "model = \"other\"\n"));
        else
            QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/sessions/2025/12")));
        // Something must show as moved before adoption is tried, or a successful adoption would
        // prove nothing.
        QVERIFY(!fingerprint.filesUnchanged(home.path(), cli) || !fingerprint.foldersUnchanged());
        QCOMPARE(fingerprint.adoptOwnDatabaseWrites(home.path(), cli), adopted);
        // After adoption the stamp must match the disk again. After a refusal at least one of the
        // two checks must still report a change, so the caller does not take the home as unmoved.
        QCOMPARE(fingerprint.filesUnchanged(home.path(), cli) && fingerprint.foldersUnchanged(), adopted);
    }

    void homesThatCannotBeStamped_data() {
        QTest::addColumn<QString>("home");
        QTest::addColumn<bool>("complete");
        // Both false means the home cannot be stamped now but may be later; `uncoverable` true
        // means trying again will not help.
        QTest::addColumn<bool>("uncoverable");
        QTest::newRow("stampable") << QStringLiteral("plain") << true << false;
        QTest::newRow("a link among the session folders") << QStringLiteral("link") << false << true;
        QTest::newRow("more folders than the cap") << QStringLiteral("folders") << false << true;
        QTest::newRow("no home yet") << QStringLiteral("none") << false << false;
    }
    void homesThatCannotBeStamped() {
        QFETCH(QString, home);
        QFETCH(bool, complete);
        QFETCH(bool, uncoverable);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString path = root.path() + QStringLiteral("/codex");
        const QString day = path + QStringLiteral("/sessions/2025/11/30");
        // For `none` the temporary root exists but the `codex` folder below it does not.
        if (home != QLatin1String("none")) {
            QVERIFY(QDir().mkpath(day));
            QVERIFY(write(path + QStringLiteral("/config.toml"), "model = \"m\"\n"));
        }
        // `/dev/zero` never reaches an end, so code that followed the link and read it through
        // would hang instead of failing.
        if (home == QLatin1String("link"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), day + QStringLiteral("/rollout-x.jsonl")));
        // The bound is inclusive, so it makes one folder more than the cap: a cap of 3 would give
        // folders 0 to 3, four in all. For other rows the condition is false at once and nothing
        // is made.
        for (int i = 0; home == QLatin1String("folders") && i <= CodexHomeFingerprint::kMaxFolders; ++i)
            QVERIFY(QDir().mkdir(day + QStringLiteral("/%1").arg(i)));
        const CodexHomeFingerprint fingerprint =
            CodexHomeFingerprint::take(path, QCoreApplication::applicationFilePath(), {});
        QCOMPARE(fingerprint.complete(), complete);
        QCOMPARE(fingerprint.uncoverable(), uncoverable);
    }
};

// This main creates a QCoreApplication, which `applicationFilePath` needs, and no GUI, so the test
// runs without a display.
QTEST_GUILESS_MAIN(TestCodexHomeFingerprint)
#include "test_codex_home_fingerprint.moc"
