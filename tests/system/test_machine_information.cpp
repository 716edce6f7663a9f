// The machine rows and report from fixture files, the memory's whole gigabytes, and the installed CLI's version
// as a stand-in CLI prints it.

#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "system/MachineInformation.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTest>

#include <QCoroTask>

#include <sys/stat.h>

namespace {

// A machine whose identifying files are all there, so the rows can be checked to leave them out.
QString fixtureRoot() {
    const QString root = testsupport::testRoot() + QStringLiteral("/machine");
    // The two spaces before @ are deliberate: rowsAndReport() expects the name back with one.
    testsupport::writeAll(
        root + QStringLiteral("/proc/cpuinfo"),
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Example CPU  @ 3.00GHz\n\n"
        "processor\t: 1\nmodel name\t: Example CPU  @ 3.00GHz\n");
    const QString dmi = root + QStringLiteral("/sys/devices/virtual/dmi/id/");
    testsupport::writeAll(dmi + QStringLiteral("product_name"), "ThinkPad X1 Carbon\n");
    // The serial, the UUID and the two files under /etc carry markers found nowhere else, which
    // rowsAndReport() then looks for in the report.
    testsupport::writeAll(dmi + QStringLiteral("product_serial"), "SERIAL-MARKER-4711\n");
    testsupport::writeAll(dmi + QStringLiteral("product_uuid"), "UUID-MARKER-0815\n");
    testsupport::writeAll(root + QStringLiteral("/etc/machine-id"), "machineidmarker0123456789abcdef\n");
    testsupport::writeAll(root + QStringLiteral("/etc/hostname"), "host-marker\n");
    return root;
}

void makeScript(const QString& path, const QByteArray& body) {
    testsupport::writeAll(path, "#!/bin/sh\n" + body);
    ::chmod(QFile::encodeName(path).constData(), 0700);
}

} // namespace

// The fixture tests read a folder laid out like a file system root in place of the real one, and
// the version tests run small shell scripts as the CLI. Expected texts are Chinese, so all of it
// depends on the language set in initTestCase().
class TestMachineInformation : public QObject {
    Q_OBJECT
private slots:
    // Fixes the language before any row is built; otherwise the labels could follow the locale of
    // the machine running the test.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    void memory_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("16 GiB") << qint64(17'179'869'184) << "16 GB";
        // Whole gigabytes are cut, not rounded: 8,589,934,591 / 1,073,741,824 is just under 8 and
        // reads 7.
        QTest::newRow("one byte short of 8 GiB") << qint64(8'589'934'591) << "7 GB";
        QTest::newRow("unreadable") << qint64(0) << "0 GB";
    }
    void memory() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(MachineInformation::memoryText(bytes), text);
    }

    // Six rows from the fixture, and a seven-line report that names nothing identifying.
    void rowsAndReport() {
        SystemInformation::Facts facts = SystemInformation::read(fixtureRoot());
        QCOMPARE(facts.model, QStringLiteral("ThinkPad X1 Carbon"));
        QCOMPARE(facts.processor, QStringLiteral("Example CPU @ 3.00GHz"));
        // Set by hand, so the memory row is the same on every machine: 17,179,869,184 bytes are 16
        // GB.
        facts.memoryBytes = 17'179'869'184;
        const QList<MachineInformation::Row> rows =
            MachineInformation::rows(facts, QStringLiteral("1.4.0 (140)"));
        QStringList labels;
        for (const MachineInformation::Row& row : rows)
            labels << row.label;
        // Order counts as well as wording, since the checks below pick rows by index.
        QCOMPARE(labels, (QStringList{"Marlune", "构建时间", "Linux", "机型", "CPU", "内存"}));
        QCOMPARE(rows.at(0).value, QStringLiteral("1.4.0 (140)"));
        QVERIFY(!rows.at(1).value.isEmpty());
        // The kernel is that of the running system, not of the fixture, so the expected text is
        // asked from Qt.
        QVERIFY(rows.at(2).value.contains(QSysInfo::kernelVersion()));
        QCOMPARE(rows.at(3).value, QStringLiteral("ThinkPad X1 Carbon"));
        QCOMPARE(rows.at(4).value,
                 QStringLiteral("Example CPU @ 3.00GHz · %1 核").arg(facts.onlineProcessors));
        QCOMPARE(rows.at(5).value, QStringLiteral("16 GB"));

        const QString report = MachineInformation::report(QStringLiteral("0.171.0"), rows);
        // One line for the CLI and one for each of the six rows. A newline at the end would make
        // split() return an eighth, empty part.
        QCOMPARE(report.split(QLatin1Char('\n')).size(), 7);
        QVERIFY(report.startsWith(QStringLiteral("Codex: 0.171.0\nMarlune: 1.4.0 (140)\n")));
        QVERIFY(!report.endsWith(QLatin1Char('\n')));
        for (const QString& marker :
             {QStringLiteral("SERIAL-MARKER"), QStringLiteral("UUID-MARKER"),
              QStringLiteral("machineidmarker"), QStringLiteral("host-marker"), QSysInfo::machineHostName(),
              qEnvironmentVariable("USER"), QDir::homePath()}) {
            // Every string contains the empty one, so an unset USER would otherwise fail the test.
            if (!marker.isEmpty())
                QVERIFY2(!report.contains(marker), qPrintable(marker));
        }
    }

    // A machine that tells nothing reads "未知" where a value is missing.
    void missingFilesReadUnknown() {
        // Nothing is ever written under this folder, so each file looked for there is missing.
        const SystemInformation::Facts facts = SystemInformation::read(testsupport::testRoot() + "/nothing");
        QVERIFY(!facts.model);
        QVERIFY(!facts.processor);
        const QList<MachineInformation::Row> rows = MachineInformation::rows(facts, QStringLiteral("1.0"));
        QCOMPARE(rows.at(3).value, QStringLiteral("未知"));
        // Only the name is unknown; the core count still follows it, and as it may differ between
        // machines just the start is compared.
        QVERIFY(rows.at(4).value.startsWith(QStringLiteral("未知 · ")));
    }

    void installedVersion_data() {
        QTest::addColumn<QByteArray>("script"); // empty: no CLI at all
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("version"); // empty: none
        QTest::newRow("the CLI's line") << QByteArray("echo 'codex-cli 0.171.0'") << "0.171.0"
                                        << "0.171.0";
        // A version from a program that gives another name is not taken.
        QTest::newRow("another program") << QByteArray("echo 'other 1.0'") << "无法读取"
                                         << "";
        // The line is right but the exit status is 3, and output from a failed run does not count.
        QTest::newRow("a failing CLI") << QByteArray("echo 'codex-cli 0.171.0'; exit 3") << "无法读取"
                                       << "";
        QTest::newRow("too much output") << QByteArray("head -c 5000 /dev/zero") << "无法读取"
                                         << "";
        QTest::newRow("a hanging CLI") << QByteArray("exec sleep 30") << "无法读取"
                                       << "";
        // No path at all reads as not installed, which is kept apart from a CLI that is there but
        // gives no usable answer.
        QTest::newRow("no CLI") << QByteArray() << "未安装"
                                << "";
    }
    void installedVersion() {
        QFETCH(QByteArray, script);
        QFETCH(QString, display);
        QFETCH(QString, version);
        std::optional<QString> cli;
        if (!script.isEmpty()) {
            // Each row gets its own script, named after its tag: "a hanging CLI" becomes
            // codex-a-hanging-CLI.
            cli = testsupport::testRoot() +
                  QStringLiteral("/codex-%1").arg(QTest::currentDataTag()).replace(' ', '-');
            makeScript(*cli, script + "\n");
        }
        const MachineInformation::Installed installed =
            QCoro::waitFor(MachineInformation::installedVersion(cli));
        QCOMPARE(installed.display, display);
        // A missing version compares as empty text, which is how the rows write it.
        QCOMPARE(installed.version.value_or(QString()), version);
    }
};

QTEST_GUILESS_MAIN(TestMachineInformation)
#include "test_machine_information.moc"
