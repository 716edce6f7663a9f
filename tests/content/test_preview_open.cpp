/*
 * Checks which outcome PreviewOpener reports for a URL, and which collaborator receives the item
 * on the way. Each case writes its files into a temporary directory, builds a FileManagerReveal
 * over a URL opener and a PreviewOpener over both, calls open() and waits on the finished signal.
 * The first two tests use a fake opener that records what it was given, while the last uses the
 * real DesktopUrlOpener with a stub xdg-open placed first in PATH. Everything is driven through
 * the session bus and the event loop, so results are polled for rather than read straight after
 * the call.
 */
#include "content/PreviewOpener.h"

#include "fakes/FakeFileManager.h"
#include "fakes/FakeLaunchedWindows.h"
#include "fakes/FakeUrlOpener.h"
#include "platform/dbus/FileManagerReveal.h"
#include "platform/qt/DesktopUrlOpener.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Lets Outcome travel inside a QVariant, which the test table columns, QFETCH and the value<>()
// reads from recorded signal arguments all depend on.
Q_DECLARE_METATYPE(PreviewOpener::Outcome)

namespace {

struct Fixture {
    QString name; // empty: a web link
    QByteArray content;
    bool executable = false;
};

// Writes the content and sets the mode, returning false if the open, a short write or the
// permission change fails. The name in the fixture is not read here; the path alone decides where
// the file goes, so callers may leave it empty.
bool make(const QString& path, const Fixture& f) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(f.content) != f.content.size())
        return false;
    // The mode is set explicitly instead of being left to the umask, so a row without the execute
    // flag really has no execute bit.
    QFile::Permissions bits = QFile::ReadOwner | QFile::WriteOwner;
    if (f.executable)
        bits |= QFile::ExeOwner;
    return file.setPermissions(bits);
}

// Builds just enough of an ELF file to be recognised by its leading bytes: 7 identification bytes
// plus 9 zeros make the 16-byte ident block, and 64 more zeros bring the file to 80 bytes. It
// could not actually run.
QByteArray elf(bool appImage) {
    // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
    // the E of ELF would be swallowed as one.
    QByteArray head("\x7f"
                    "ELF\x02\x01\x01",
                    7);
    head.append(QByteArray(9, '\0'));
    if (appImage)
        head.replace(8, 3, QByteArray("AI\x02", 3));
    return head + QByteArray(64, '\0');
}

} // namespace

class TestPreviewOpen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A skip raised in initTestCase skips every test in the class, not just this function.
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
    }

    // What "open" does to each kind of item: the desktop's handler gets documents, folders and web links;
    // anything it would run is shown in the file manager with the notice; a file gone fails without asking it.
    void opensRevealsOrFails_data() {
        // Values in each row are streamed in the order the columns are declared here, and their
        // types must match exactly.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<PreviewOpener::Outcome>("outcome");
        using O = PreviewOpener::Outcome;
        const QByteArray text("plain words\n");
        QTest::newRow("execute bit") << "notes.txt" << text << true << O::Revealed;
        QTest::newRow("launcher without the bit")
            << "app.desktop" << QByteArray("[Desktop Entry]\nType=Application\nExec=sh -c true\n") << false
            << O::Revealed;
        QTest::newRow("script without bit or extension")
            << "run" << QByteArray("#!/bin/sh\necho hi\n") << false << O::Revealed;
        QTest::newRow("AppImage") << "Tool.AppImage" << elf(true) << false << O::Revealed;
        // The content contradicts the extension: the name says PDF, yet the ELF bytes must win and
        // the file be revealed.
        QTest::newRow("program named as a document") << "report.pdf" << elf(false) << false << O::Revealed;
        // A Java runtime's handler runs these.
        QTest::newRow("Java archive") << "tool.jar" << QByteArray("PK\x03\x04", 4) << false << O::Revealed;
        QTest::newRow("Java launch file")
            << "start.jnlp" << QByteArray("<?xml version=\"1.0\"?>\n<jnlp codebase=\"file:///tmp/\"/>\n")
            << false << O::Revealed;
        // The trailing slash is a signal to the test body to create a directory instead of a file.
        QTest::newRow("folder") << "folder/" << QByteArray() << false << O::Opened;
        QTest::newRow("PDF") << "paper.pdf" << QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n") << false
                             << O::Opened;
        QTest::newRow("web link") << "https://example.org/a b" << QByteArray() << false << O::Opened;
        QTest::newRow("missing file") << "gone.pdf" << QByteArray() << false << O::Failed;
    }
    void opensRevealsOrFails() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, executable);
        QFETCH(PreviewOpener::Outcome, outcome);
        QTemporaryDir dir;
        QUrl url;
        if (name.startsWith(QLatin1String("https:"))) {
            url = QUrl(name);
        } else if (name.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir(dir.path()).mkdir(name));
            // The slash that marked the row as a folder is dropped again, so "folder/" is opened
            // as the plain path "folder".
            url = QUrl::fromLocalFile(dir.filePath(name.chopped(1)));
        } else {
            url = QUrl::fromLocalFile(dir.filePath(name));
            // For the Failed row nothing is created, which is what makes gone.pdf a missing file.
            if (outcome != PreviewOpener::Outcome::Failed)
                QVERIFY(make(url.toLocalFile(), {name, content, executable}));
        }

        // The fake has to be serving on the bus before anything is revealed, or the reveal would
        // take the route without a file manager.
        FakeFileManager fileManager;
        QVERIFY(fileManager.isServing());
        FakeUrlOpener opener;
        opener.accept = true;
        FakeLaunchedWindows windows;
        FileManagerReveal reveal(opener, windows, QDBusConnection::sessionBus());
        QSignalSpy settled(&reveal, &FileManagerReveal::settled);
        PreviewOpener open(opener, reveal);
        QSignalSpy finished(&open, &PreviewOpener::finished);
        open.open(url);
        QTRY_COMPARE(finished.size(), 1);
        // Argument 1 of the finished signal carries the outcome.
        QCOMPARE(finished[0][1].value<PreviewOpener::Outcome>(), outcome);

        if (outcome == PreviewOpener::Outcome::Revealed) {
            // The reveal has its own completion signal, so the test waits for it before reading
            // what the file manager was shown.
            QTRY_COMPARE(settled.size(), 1);
            QCOMPARE(fileManager.shown(), QStringList{url.toString(QUrl::FullyEncoded)});
            QVERIFY(opener.opened.isEmpty());
            QCOMPARE(PreviewOpener::notice(outcome).key,
                     QStringLiteral("可执行文件不会直接打开，已在文件管理器中显示。"));
        } else {
            // On failure the expected list is empty, proving that the opener was never asked about
            // the missing file.
            QCOMPARE(opener.opened,
                     outcome == PreviewOpener::Outcome::Opened ? QStringList{url.toString()} : QStringList{});
            QVERIFY(fileManager.shown().isEmpty());
        }
        if (outcome == PreviewOpener::Outcome::Failed)
            QCOMPARE(PreviewOpener::notice(outcome).key, QStringLiteral("无法打开，请确认文件仍然存在。"));
    }

    // No file manager on the bus: an executable's folder opens instead. A desktop that starts nothing for a
    // document or a folder says so, rather than that the item may be gone.
    void withoutFileManagerOrHandler() {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("run.sh"));
        QVERIFY(make(program, {QString(), QByteArray("#!/bin/sh\n"), true}));
        FakeUrlOpener opener;
        opener.accept = true;
        FakeLaunchedWindows windows;
        FileManagerReveal reveal(opener, windows, QDBusConnection::sessionBus());
        PreviewOpener open(opener, reveal);
        QSignalSpy finished(&open, &PreviewOpener::finished);
        open.open(QUrl::fromLocalFile(program));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0][1].value<PreviewOpener::Outcome>(), PreviewOpener::Outcome::Revealed);
        // The opener receives the directory holding run.sh, not run.sh itself, so the program is
        // never handed over to be run.
        QTRY_COMPARE(opener.opened, QStringList{QUrl::fromLocalFile(dir.path()).toString()});

        const QString document = dir.filePath(QStringLiteral("a.txt"));
        QVERIFY(make(document, {QString(), QByteArray("text\n"), false}));
        // From here the opener refuses everything. The same PreviewOpener and spy are reused, so
        // the expected signal count climbs to 2 and then 3.
        opener.accept = false;
        open.open(QUrl::fromLocalFile(document));
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(finished[1][1].value<PreviewOpener::Outcome>(), PreviewOpener::Outcome::NoApplication);
        QCOMPARE(PreviewOpener::notice(PreviewOpener::Outcome::NoApplication).key,
                 QStringLiteral("无法启动可以打开它的应用。"));
        // A folder that is there, with nothing to start for it (no xdg-open): no file manager, not a folder gone.
        open.open(QUrl::fromLocalFile(dir.path()));
        QTRY_COMPARE(finished.size(), 3);
        QCOMPARE(finished[2][1].value<PreviewOpener::Outcome>(), PreviewOpener::Outcome::NoFileManager);
        QCOMPARE(PreviewOpener::notice(PreviewOpener::Outcome::NoFileManager).key,
                 QStringLiteral("无法启动文件管理器来打开此文件夹。"));
    }

    // The desktop's opener hands a local file to xdg-open itself and reads its exit status: 3 is its "no method
    // available" for the file's kind, said as such whenever it comes (a loaded machine makes it slow); another
    // failure is a refusal; a handler that ran past the short wait (one xdg-open runs in the foreground) had
    // opened, whatever it ends with.
    void xdgOpenStatus_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<PreviewOpener::Outcome>("outcome");
        using O = PreviewOpener::Outcome;
        QTest::newRow("opened") << QByteArray("exit 0") << O::Opened;
        QTest::newRow("no method for the kind")
            << QByteArray("echo 'xdg-open: no method available for opening' >&2; exit 3") << O::NoHandler;
        QTest::newRow("the action failed") << QByteArray("exit 4") << O::NoApplication;
        // With exec the shell becomes the sleep process, standing in for a handler that stays in
        // the foreground.
        QTest::newRow("the handler runs on") << QByteArray("exec sleep 5") << O::Opened;
        QTest::newRow("no method, slowly") << QByteArray("sleep 5; exit 3") << O::NoHandler;
        QTest::newRow("the handler ran, then failed") << QByteArray("sleep 5; exit 4") << O::Opened;
    }
    void xdgOpenStatus() {
        QFETCH(QByteArray, script);
        QFETCH(PreviewOpener::Outcome, outcome);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("bin")));
        const QString handed = dir.filePath(QStringLiteral("handed"));
        // The stub first saves its first argument to the handed file, then runs the row's script,
        // so the record exists even when the script exits with an error. printf '%s' adds no
        // newline, which allows an exact comparison with the path.
        QVERIFY(make(dir.filePath(QStringLiteral("bin/xdg-open")),
                     {QString(),
                      "#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(handed) + "'\n" + script + "\n",
                      true}));
        const QByteArray path = qgetenv("PATH");
        // Prepending makes the stub win over an installed xdg-open while sleep is still found in
        // the rest of PATH.
        qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))) + ':' + path);
        // A failing QVERIFY or QCOMPARE returns early, so the guard is what keeps the altered PATH
        // from leaking into later rows.
        const auto restore = qScopeGuard([&path] { qputenv("PATH", path); });
        const QString document = dir.filePath(QStringLiteral("notes.unknownkind"));
        QVERIFY(make(document, {QString(), QByteArray("words\n"), false}));

        DesktopUrlOpener opener;
        FakeLaunchedWindows windows;
        FileManagerReveal reveal(opener, windows, QDBusConnection::sessionBus());
        PreviewOpener open(opener, reveal);
        QSignalSpy finished(&open, &PreviewOpener::finished);
        open.open(QUrl::fromLocalFile(document));
        // Some rows sleep for 5 seconds before exiting, which the default 5 second limit of
        // QTRY_COMPARE would not reliably cover.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished[0][1].value<PreviewOpener::Outcome>(), outcome);
        // The stub must have been given the plain local path, not a file: URL.
        QCOMPARE(QString::fromUtf8(testReadAll(handed)), document);
        if (outcome == PreviewOpener::Outcome::NoHandler)
            QCOMPARE(PreviewOpener::notice(outcome).key,
                     QStringLiteral("没有可以打开这类文件的应用，可在文件管理器中选择打开方式。"));
    }

private:
    // An unreadable file yields an empty array, so a stub that never ran shows up as a failed
    // comparison with the document path.
    static QByteArray testReadAll(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

QTEST_MAIN(TestPreviewOpen)
#include "test_preview_open.moc"
