#include "fakes/TestSupport.h"
#include "platform/Defaults.h"
#include "platform/SettingValue.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

class TestDefaults : public QObject {
    Q_OBJECT
    QString path() const { return testsupport::testRoot() + QStringLiteral("/defaults-%1.json").arg(m_n); }
    int m_n = 0;
private slots:
    void init() { ++m_n; }

    void typesSurviveReopen() {
        {
            Defaults d(path());
            d.setValue("flag", true);
            d.setValue("count", 3);
            d.setValue("ratio", 0.5);
            d.setValue("name", "Marlune");
            d.setValue("list", QJsonArray{"a", "b"});
            d.setValue("record", QJsonObject{{"x", 1}});
            d.setData("blob", QByteArray("\x00\x01\xff", 3));
            d.setValue("gone", "soon");
            d.remove("gone");
            QVERIFY(d.flush());
        }
        QCOMPARE(testsupport::modeOf(path()), 0600);
        Defaults d(path());
        QCOMPARE(d.boolValue("flag"), std::optional<bool>(true));
        QVERIFY(!d.numberValue("flag")); // a bool stays a bool
        QCOMPARE(d.numberValue("count"), std::optional<double>(3));
        QVERIFY(!d.boolValue("count")); // a number stays a number
        QCOMPARE(d.numberValue("ratio"), std::optional<double>(0.5));
        QCOMPARE(d.stringValue("name"), std::optional<QString>("Marlune"));
        QCOMPARE(d.stringListValue("list"), std::optional<QStringList>({"a", "b"}));
        QCOMPARE(d.value("record").toObject().value("x").toInt(), 1);
        QCOMPARE(d.dataValue("blob"), std::optional<QByteArray>(QByteArray("\x00\x01\xff", 3)));
        QVERIFY(!d.stringValue("blob")); // data is not a string
        QVERIFY(!d.contains("gone"));
    }

    void burstIsOneWrite() {
        Defaults d(path());
        QSignalSpy spy(&d, &Defaults::changed);
        for (int i = 0; i < 100; ++i)
            d.setValue(QStringLiteral("k%1").arg(i % 10), i);
        QCOMPARE(spy.count(), 100);
        QTRY_COMPARE(d.writeCount(), 1);
        QVERIFY(d.flush()); // nothing left to write: the one write held the whole burst
        QCOMPARE(d.writeCount(), 1);
        Defaults again(path());
        QCOMPARE(again.numberValue("k9"), std::optional<double>(99));
    }

    void unchangedValueWritesNothing() {
        Defaults d(path());
        d.setValue("a", 1);
        d.setData("blob", QByteArray("ab"));
        QVERIFY(d.flush());
        const int writes = d.writeCount();
        QSignalSpy spy(&d, &Defaults::changed);
        d.setValue("a", 1);
        d.setData("blob", QByteArray("ab"));
        d.remove("missing");
        QVERIFY(d.flush());
        QCOMPARE(d.writeCount(), writes);
        QCOMPARE(spy.count(), 0);
    }

    void pendingChangesSurviveDestruction() {
        {
            Defaults d(path());
            d.setValue("late", "kept");
        }
        Defaults d(path());
        QCOMPARE(d.stringValue("late"), std::optional<QString>("kept"));
    }

    // A background write that failed is not forgotten: flush() at quit reports it and writes again.
    void failedBackgroundWriteIsRetried() {
        Defaults d(path());
        QVERIFY(QDir().mkpath(path())); // a folder where the file belongs makes every write fail
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults not saved:"));
        d.setValue("kept", "yes");
        QTRY_COMPARE(d.writeCount(), 1);
        QTRY_VERIFY(!d.lastError().isEmpty());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults not saved:"));
        QVERIFY(!d.flush());
        QVERIFY(QDir().rmdir(path()));
        QVERIFY(d.flush());
        QCOMPARE(Defaults(path()).stringValue("kept"), std::optional<QString>("yes"));
    }

    // A full disk (a file size limit stands in: a write past it fails as ENOSPC would): the failure is told
    // once, not at each change; the file keeps what was saved before, whole; the next write that lands ends it.
    void fullDiskIsToldOnceAndKeepsTheFile() {
        Defaults d(path());
        d.setValue("early", "saved");
        QVERIFY(d.flush());
        const QByteArray before = testsupport::readAll(path());
        QVERIFY(!d.saveFailing());
        QSignalSpy told(&d, &Defaults::saveFailingChanged);

        struct rlimit old {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit full = old;
        full.rlim_cur = rlim_t(before.size());
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &full), 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults not saved:"));
        d.setValue("late", QString(200, QLatin1Char('x')));
        QTRY_COMPARE(told.size(), 1);
        QVERIFY(d.saveFailing());
        QVERIFY(!d.lastError().isEmpty());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults not saved:"));
        d.setValue("later", true);
        QTRY_COMPARE(d.writeCount(), 3);
        QCoreApplication::processEvents();
        QCOMPARE(told.size(), 1); // still failing: not told again
        QCOMPARE(testsupport::readAll(path()), before);
        QCOMPARE(QDir(QFileInfo(path()).path()).entryList({QFileInfo(path()).fileName() + "*"}, QDir::Files),
                 QStringList{QFileInfo(path()).fileName()}); // no partial file left beside it
        // At quit it is still unsaved: flush says so (the quit guard's alert).
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults not saved:"));
        QVERIFY(!d.flush());
        QCOMPARE(told.size(), 1);

        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        d.setValue("room", 1);
        QTRY_COMPARE(told.size(), 2);
        QVERIFY(!d.saveFailing());
        const Defaults back(path());
        QCOMPARE(back.stringValue("early"), std::optional<QString>("saved"));
        QCOMPARE(back.boolValue("later"), std::optional<bool>(true));
    }

    // With the file unwritable (a folder in its place), values the app only remembers are lost without a word:
    // no failure is told and flush() (the quit guard) passes; a change of the user's fails both until a write
    // holding it lands, and a remembered write after it does not clear that.
    void onlyTheUsersChangesCountAsUnsaved() {
        Defaults d(path());
        d.setValue("kept", "yes");
        QVERIFY(d.flush());
        QSignalSpy told(&d, &Defaults::saveFailingChanged);
        QVERIFY(QFile::remove(path()));
        QVERIFY(QDir().mkpath(path()));
        const SettingValue<QString> tab{"onlyTheUsersChangesCountAsUnsaved.tab", QString(),
                                        Defaults::Worth::Remembered};

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults not saved:"));
        tab.set(QStringLiteral("voice"), d);
        QTRY_COMPARE(d.writeCount(), 2);
        QCoreApplication::processEvents();
        QVERIFY(!d.saveFailing());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults not saved:"));
        QVERIFY(d.flush());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults not saved:"));
        tab.remove(d);
        QVERIFY(d.flush() && !d.saveFailing());
        QCOMPARE(told.size(), 0);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults not saved:"));
        d.setValue("choice", true);
        QTRY_VERIFY(d.saveFailing());
        tab.set(QStringLiteral("general"), d);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults not saved:"));
        QVERIFY(!d.flush());
        QVERIFY(d.saveFailing());
        QCOMPARE(told.size(), 1);

        QVERIFY(QDir().rmdir(path()));
        QVERIFY(d.flush());
        QVERIFY(!d.saveFailing());
        QCOMPARE(Defaults(path()).boolValue("choice"), std::optional<bool>(true));
    }

    // saveNow writes off the main thread and tells whether the file holds the values; a failed one is
    // still owed and written at the next flush.
    void saveNowReportsTheWrite() {
        Defaults d(path());
        d.setValue("a", 1);
        QVERIFY(QCoro::waitFor(d.saveNow()));
        QCOMPARE(Defaults(path()).numberValue("a"), std::optional<double>(1));
        QVERIFY(QDir().remove(path()));
        QVERIFY(QDir().mkpath(path()));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults not saved:"));
        d.setValue("b", 2);
        QVERIFY(!QCoro::waitFor(d.saveNow()));
        QVERIFY(!d.lastError().isEmpty());
        QVERIFY(QDir().rmdir(path()));
        QVERIFY(d.flush());
        QCOMPARE(Defaults(path()).numberValue("b"), std::optional<double>(2));
    }

    void damagedFileIsKeptAside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("reason");
        const int notJson = int(Defaults::SetAside::Reason::NotJson);
        const int notDefaults = int(Defaults::SetAside::Reason::NotDefaults);
        QTest::newRow("not json") << QByteArray("{ this is not json") << notJson;
        QTest::newRow("wrong shape") << QByteArray("[1, 2, 3]") << notDefaults;
        QTest::newRow("values not an object") << QByteArray("{\"values\": 3}") << notDefaults;
        QTest::newRow("written by hand without values")
            << QByteArray("{\"codexCLIPath\": \"/opt/codex\"}") << notDefaults;
    }
    void damagedFileIsKeptAside() {
        QFETCH(QByteArray, content);
        QFETCH(int, reason);
        testsupport::writeAll(path(), content);
        QString keptAside;
        {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults:.*kept aside"));
            Defaults d(path());
            QVERIFY(d.keys().isEmpty());
            QVERIFY(d.lastError().contains(QLatin1String("kept aside")));
            QVERIFY(d.setAside());
            QCOMPARE(int(d.setAside()->reason), reason);
            QCOMPARE(d.setAside()->path, path());
            QCOMPARE(testsupport::readAll(d.setAside()->aside), content);
            d.setValue("fresh", true);
            QVERIFY(d.flush());
        }
        const QStringList aside = QDir(testsupport::testRoot())
                                      .entryList({QFileInfo(path()).fileName() + ".damaged-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(testsupport::readAll(testsupport::testRoot() + "/" + aside.first()), content);
        QCOMPARE(Defaults(path()).boolValue("fresh"), std::optional<bool>(true));
    }

    // A typed setting reads its default when absent or stored with another type, and whole numbers only
    // within the exactly representable range.
    void settingValuesKeepTheirType() {
        Defaults d(path());
        const SettingValue<bool> flag{"flag", true};
        const SettingValue<qint64> count{"count", 7};
        const SettingValue<QString> name{"name", QStringLiteral("none")};
        QCOMPARE(flag.value(d), true);
        QVERIFY(!flag.isSet(d));
        flag.set(false, d);
        QCOMPARE(flag.value(d), false);
        d.setValue("name", 3);
        QCOMPARE(name.value(d), QStringLiteral("none"));
        const struct {
            QJsonValue stored;
            qint64 expected;
        } counts[] = {{42, 42},   {-3, -3},  {2.5, 7},
                      {1e300, 7}, {"42", 7}, {9007199254740992.0, 9007199254740992LL}};
        for (const auto& row : counts) {
            d.setValue("count", row.stored);
            QCOMPARE(count.value(d), row.expected);
        }
        count.set(1234567890123LL, d);
        QCOMPARE(d.numberValue("count"), std::optional<double>(1234567890123.0));
    }

    // A value too large for the file is refused alone: the stored one stays and nothing is signalled. Values
    // that fit one by one stop at the file's limit, while shrinking is always taken; what is written reads back.
    void oversizedValueIsRefusedAlone() {
        Defaults d(path());
        d.setValue("kept", "small");
        d.setData("blob", QByteArray(10, 'a'));
        QSignalSpy spy(&d, &Defaults::changed);
        QVERIFY(!d.setData("blob", QByteArray(Defaults::kMaxValueBytes, 'b'))); // 4/3 of it as base64
        QVERIFY(!d.setValue("kept", QString(Defaults::kMaxValueBytes + 1, 'c')));
        QVERIFY(!d.setValue("list", QJsonArray{QString(Defaults::kMaxValueBytes, 'c')}));
        QCOMPARE(spy.count(), 0);

        const QByteArray chunk(Defaults::kMaxValueBytes / 2, 'd');
        int taken = 0;
        while (taken < 100 && d.setData(QStringLiteral("c%1").arg(taken), chunk))
            ++taken;
        QVERIFY(taken > 0 && taken < 100);
        QVERIFY(d.setData("c0", QByteArray(1, 'e')));
        QVERIFY(d.setData(QStringLiteral("c%1").arg(taken), chunk)); // the room shrinking made
        QVERIFY(d.flush());
        QVERIFY(QFileInfo(path()).size() < Defaults::kMaxReadBytes / 2);
        Defaults back(path());
        QVERIFY2(back.lastError().isEmpty(), qPrintable(back.lastError()));
        QCOMPARE(back.stringValue("kept"), std::optional<QString>("small"));
        QCOMPARE(back.dataValue("blob"), std::optional<QByteArray>(QByteArray(10, 'a')));
        QCOMPARE(back.dataValue("c0"), std::optional<QByteArray>(QByteArray(1, 'e')));
    }

    // A file past what is written back (written by hand or by another program) is set aside whole, and what fits
    // goes on: every value within its bound, or, when those are still too many together, the app's own
    // settings. A change made after start is then written and read back, and the next start finds nothing to
    // set aside.
    void tooLargeFileIsSetAsideAndChangesAreWritten_data() {
        QTest::addColumn<int>("junkKeys");
        QTest::addColumn<int>("bigValueBytes");
        QTest::addColumn<bool>("junkKept");
        QTest::addColumn<bool>("linked");
        QTest::newRow("200,000 keys") << 200000 << 0 << false << false;
        QTest::newRow("one value of 11.5 MB") << 20 << 11'500'000 << true << false;
        QTest::newRow("200,000 keys, through a link") << 200000 << 0 << false << true;
    }
    void tooLargeFileIsSetAsideAndChangesAreWritten() {
        QFETCH(int, junkKeys);
        QFETCH(int, bigValueBytes);
        QFETCH(bool, junkKept);
        QFETCH(bool, linked);
        const SettingValue<QString> own{"testTooLargeOwnSetting", QString()};
        // Written as text: a QJsonObject of that many keys takes minutes to build.
        QByteArray content = "{\"values\": {\n    \"" + own.key().toLatin1() + "\": \"kept\"";
        for (int i = 0; i < junkKeys; ++i)
            content += ",\n    \"junk." + QByteArray::number(i) + "\": \"value of the key number " +
                       QByteArray::number(i) + '"';
        if (bigValueBytes > 0)
            content += ",\n    \"big\": \"" + QByteArray(bigValueBytes, 'b') + '"';
        content += "\n}}\n";
        QVERIFY(content.size() < Defaults::kMaxReadBytes);
        // Through a link, the file it leads to is what is set aside: it is never written.
        const QString target = linked ? path() + QStringLiteral(".target") : path();
        testsupport::writeAll(target, content);
        if (linked)
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path()).constData()),
                     0);
        {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults:.*kept aside"));
            Defaults d(path());
            QVERIFY(d.setAside());
            QCOMPARE(int(d.setAside()->reason), int(Defaults::SetAside::Reason::TooLarge));
            QCOMPARE(testsupport::readAll(d.setAside()->aside), content);
            QCOMPARE(own.value(d), QStringLiteral("kept"));
            QCOMPARE(d.contains(QStringLiteral("junk.7")), junkKept);
            QVERIFY(!d.contains(QStringLiteral("big")));
            QVERIFY(d.setValue(QStringLiteral("fresh"), QStringLiteral("a new value")));
            QVERIFY(own.set(QStringLiteral("changed"), d));
            QVERIFY(d.flush());
        }
        if (linked)
            QCOMPARE(testsupport::readAll(target), content);
        QVERIFY(!QFileInfo(path()).isSymLink());
        const Defaults back(path());
        QVERIFY2(!back.setAside(), qPrintable(back.lastError()));
        QCOMPARE(back.stringValue(QStringLiteral("fresh")),
                 std::optional<QString>(QStringLiteral("a new value")));
        QCOMPARE(own.value(back), QStringLiteral("changed"));
        QCOMPARE(back.contains(QStringLiteral("junk.7")), junkKept);
    }

    // Something other than a regular file in the settings file's place is moved aside at once, never waited on.
    void specialFileIsMovedAside_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("symlink to a fifo") << "link-fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("symlink to /dev/zero") << "zero";
    }
    void specialFileIsMovedAside() {
        QFETCH(QString, kind);
        const QByteArray target = QFile::encodeName(path());
        const QByteArray fifo = target + ".fifo";
        if (kind == "fifo")
            QCOMPARE(::mkfifo(target.constData(), 0600), 0);
        else if (kind == "link-fifo")
            QVERIFY(::mkfifo(fifo.constData(), 0600) == 0 &&
                    ::symlink(fifo.constData(), target.constData()) == 0);
        else if (kind == "folder")
            QCOMPARE(::mkdir(target.constData(), 0700), 0);
        else
            QCOMPARE(::symlink("/dev/zero", target.constData()), 0);
        QElapsedTimer timer;
        timer.start();
        Defaults d(path());
        QVERIFY(timer.elapsed() < 5000); // a blocking open would never return
        QVERIFY2(d.lastError().contains("kept aside"), qPrintable(d.lastError()));
        QVERIFY(!QFileInfo::exists(path()) && !QFileInfo(path()).isSymLink());
        d.setValue("fresh", true);
        QVERIFY(d.flush());
        QCOMPARE(Defaults(path()).boolValue("fresh"), std::optional<bool>(true));
    }

    // A symlink to a regular file, as dotfile setups use, reads as that file. When the user owns the target a
    // write goes through the link (atomically, beside the target), so it stays a link; anyone else's target
    // is never written, and the link itself is replaced instead.
    void symlinkToRegularFile_data() {
        QTest::addColumn<bool>("othersTarget");
        QTest::newRow("own target") << false;
        QTest::newRow("another user's target") << true;
    }
    void symlinkToRegularFile() {
        QFETCH(bool, othersTarget);
        const QString real = testsupport::testRoot() + QStringLiteral("/dotfiles-%1/defaults.json").arg(m_n);
        QVERIFY(QDir().mkpath(QFileInfo(real).absolutePath()));
        {
            Defaults d(real);
            d.setValue("kept", 7);
            QVERIFY(d.flush());
        }
        if (othersTarget) {
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            QCOMPARE(::chown(QFile::encodeName(real).constData(), 65534, 65534), 0);
        }
        const QByteArray before = testsupport::readAll(real);
        QCOMPARE(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(path()).constData()), 0);
        Defaults d(path());
        QVERIFY2(d.lastError().isEmpty(), qPrintable(d.lastError()));
        QCOMPARE(d.numberValue("kept"), std::optional<double>(7));
        d.setValue("added", true);
        QVERIFY(d.flush());
        QCOMPARE(QFileInfo(path()).isSymLink(), !othersTarget);
        if (othersTarget)
            QCOMPARE(testsupport::readAll(real), before);
        else
            QCOMPARE(Defaults(real).boolValue("added"), std::optional<bool>(true));
        QCOMPARE(testsupport::modeOf(othersTarget ? path() : real), 0600);
        QCOMPARE(Defaults(path()).boolValue("added"), std::optional<bool>(true));
        QVERIFY(QDir(QFileInfo(real).absolutePath()).entryList(QDir::Files).size() == 1); // no temporary left
    }
};

QTEST_GUILESS_MAIN(TestDefaults)
#include "test_defaults.moc"
