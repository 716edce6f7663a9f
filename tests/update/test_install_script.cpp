// scripts/install and the updater's unpacker over the same archives (tests/update/make-install-cases): a good
// release and crafted ones. Both take exactly the archives a release may be made of; a refused one leaves
// nothing installed and nothing behind. The script alone also wants bin/marlune executable.

#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "platform/codecs/LibarchiveReader.h"
#include "update/ArchiveUnpacker.h"
#include "update/UpdateLayout.h"
#include "update/UpdateRelease.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The install script and the case generator are both started from under this folder, so the test
// runs the source tree's own copies.
const QString kSource = testpaths::sourceDir();

// Standard error is kept along with the verdict because a refusal is also judged by how its
// message begins.
struct Run {
    bool ok = false;
    QString errors;
};

// Runs the script on one archive with HOME pointing at a folder of the test. The rest of the
// environment is inherited, so the script still finds its tools through PATH.
Run runInstall(const QString& archive, const QString& home) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    process.setProcessEnvironment(environment);
    process.start(kSource + QStringLiteral("/scripts/install"), {archive});
    const bool finished = process.waitForFinished(60'000);
    // A run that timed out or crashed counts as failed: the exit code means something only after a
    // normal exit, so it is looked at last.
    return {finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

// The archives are generated once in initTestCase; each table row then gets a fresh work folder,
// so no case sees what another installed.
class TestInstallScript : public QObject {
    Q_OBJECT
    QTemporaryDir m_cases{testsupport::testRoot() + QStringLiteral("/install-cases-XXXXXX")};
    // Keyed by case name. A row gives the archive's file name, whether the script takes it, and
    // optionally a separate verdict for the unpacker.
    QJsonObject m_table;

private slots:
    void initTestCase() {
        QVERIFY(m_cases.isValid());
        QProcess make;
        make.start(kSource + QStringLiteral("/tests/update/make-install-cases"), {m_cases.path()});
        QVERIFY(make.waitForFinished(60'000));
        QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
        m_table =
            QJsonDocument::fromJson(testsupport::readAll(m_cases.filePath(QStringLiteral("cases.json"))))
                .object();
        // A missing or malformed cases.json parses to an empty object, which would leave the table
        // without rows and nothing tested. The count turns that into a failure.
        QVERIFY(m_table.size() > 30);
    }

    void agreesWithTheUnpacker_data() {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("unpacked");
        // Without an "unpacker" value the unpacker must agree with the script: a row with only
        // taken = true expects true from both. The value is needed just where the two differ, as
        // for an archive only the script refuses.
        for (auto it = m_table.begin(); it != m_table.end(); ++it) {
            const QJsonObject row = it.value().toObject();
            QTest::newRow(qPrintable(it.key()))
                << m_cases.filePath(row.value(QStringLiteral("file")).toString())
                << row.value(QStringLiteral("taken")).toBool()
                << row.value(QStringLiteral("unpacker")).toBool(row.value(QStringLiteral("taken")).toBool());
        }
    }
    void agreesWithTheUnpacker() {
        QFETCH(QString, archive);
        QFETCH(bool, taken);
        QFETCH(bool, unpacked);
        QTemporaryDir work(testsupport::testRoot() + QStringLiteral("/install-XXXXXX"));
        const UpdateRelease release{QStringLiteral("0.1.1"), 2};

        // The updater's unpacker.
        const UpdateLayout layout(work.filePath(QStringLiteral("unpacked")));
        QVERIFY(QDir().mkpath(layout.versions()));
        LibarchiveReader reader;
        // Unpacked first, because a taken case later compares the script's result with the file
        // this leaves in the layout's version folder.
        QCOMPARE(bool(ArchiveUnpacker(layout, reader).unpack(archive, release)), unpacked);

        // The install script, in a home of its own.
        const QString home = work.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        const Run run = runInstall(archive, home);
        // The script's messages are printed on a mismatch, since the row's name alone would not
        // tell why it refused.
        QVERIFY2(run.ok == taken, qPrintable(run.errors));
        const QString root = home + QStringLiteral("/.local/lib/marlune");
        const QString link = home + QStringLiteral("/.local/bin/marlune");
        if (taken) {
            QVERIFY(run.errors.isEmpty());
            QCOMPARE(QFileInfo(root + QStringLiteral("/current")).symLinkTarget(),
                     root + QStringLiteral("/versions/0.1.1-2"));
            // canonicalFilePath follows the whole chain of links and is empty when one dangles, so
            // a broken link fails the isFile check.
            const QFileInfo started(QFileInfo(link).canonicalFilePath());
            QVERIFY(started.isFile() && started.isExecutable());
            QCOMPARE(testsupport::readAll(started.filePath()),
                     testsupport::readAll(layout.versionFolder(release) + QStringLiteral("/bin/marlune")));
        } else {
            // The prefix shows that the script itself refused the archive, and that no other
            // program's error was printed before its message.
            QVERIFY2(run.errors.startsWith(QStringLiteral("install: ")), qPrintable(run.errors));
            // exists() follows a link and is false for a dangling one, so isSymLink is asked as
            // well.
            QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
            QVERIFY(!QFileInfo(root + QStringLiteral("/current")).isSymLink());
            // Not even the folder it unpacked into is left.
            QCOMPARE(QDir(root + QStringLiteral("/versions"))
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                     QStringList());
        }
    }

    // A second release installed over the first becomes current; a refused one leaves the first in place.
    void refusalKeepsTheInstalledRelease() {
        // Both runs share this home, so the refused one meets an installed release.
        QTemporaryDir home(testsupport::testRoot() + QStringLiteral("/install-home-XXXXXX"));
        const QString good =
            m_cases.filePath(m_table.value(QStringLiteral("good")).toObject().value("file").toString());
        const QString bad = m_cases.filePath(
            m_table.value(QStringLiteral("bin/marlune a folder")).toObject().value("file").toString());
        QVERIFY(runInstall(good, home.path()).ok);
        QVERIFY(!runInstall(bad, home.path()).ok);
        const QString root = home.path() + QStringLiteral("/.local/lib/marlune");
        QCOMPARE(QFileInfo(root + QStringLiteral("/current")).symLinkTarget(),
                 root + QStringLiteral("/versions/0.1.1-2"));
        QVERIFY(QFileInfo(root + QStringLiteral("/versions/0.1.1-2/bin/marlune")).isFile());
        // One exact entry also proves that the refused run left no folder of its own, hidden ones
        // included.
        QCOMPARE(QDir(root + QStringLiteral("/versions"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("0.1.1-2")});
    }
};

// A core application is enough here, so the test runs without a display.
QTEST_GUILESS_MAIN(TestInstallScript)
#include "test_install_script.moc"
