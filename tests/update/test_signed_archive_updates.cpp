// The signed-archive updater against a feed and archives served over TLS on 127.0.0.1, with an installed
// copy's folders in the test's home. The archives and their signed feed entries are a checked-in fixture
// (tests/update/make-fixture); its private key is not kept anywhere.

#include "fakes/FakeClock.h"
#include "fakes/FakeLoopTimer.h"
#include "fakes/FakeRelayServer.h"
#include "fakes/FakeUpdateEngine.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "platform/Defaults.h"
#include "platform/NetworkReachability.h"
#include "platform/SignatureVerifier.h"
#include "platform/WakeNotifier.h"
#include "update/ArchiveUnpacker.h"
#include "update/MarluneUpdater.h"
#include "update/SignedArchiveUpdates.h"
#include "update/UpdateSettings.h"
#include "update/UpdateUserDriver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using Response = FakeRelayServer::Response;

namespace {

// Holds the archives, entries.json with their signed entries, and the public key.
const QString kFixture = testpaths::sourceDir(u"/tests/update/fixture");

QByteArray fixtureFile(const QString& name) {
    return testsupport::readAll(kFixture + QLatin1Char('/') + name);
}

// An unknown name gives an empty object rather than an error, so a misspelt one shows up later as
// a refused feed.
QJsonObject fixtureEntry(const QString& name) {
    return QJsonDocument::fromJson(fixtureFile(QStringLiteral("entries.json")))
        .object()
        .value(name)
        .toObject();
}

// The file is base64 text; trimming drops the line end. initTestCase checks that 32 bytes come
// out.
QByteArray publicKey() {
    return QByteArray::fromBase64(fixtureFile(QStringLiteral("public-key.b64")).trimmed());
}

// Writes a short word for most callbacks into one list, so a test can compare the whole order of a
// session at once. It decides nothing beyond the fixed answers its methods return.
class RecordingDelegate final : public UpdateEngineDelegate {
public:
    // Keeps growing until a test clears it, so a test with several cycles clears it before the one
    // it wants to compare.
    QStringList calls;
    bool finished = false;
    // Holds the last cycle's outcome and is empty when that cycle ended without an error.
    std::optional<UpdateError> error;
    bool postpone = false;

    void didFindValidUpdate(const FoundUpdate& u) override {
        calls << "found " + u.displayVersion + "-" + u.build;
    }
    void didNotFindUpdate(const UpdateError&) override { calls << "none"; }
    // Installed::cycle waits for this flag, so the error is stored in the same call and is ready
    // when the wait ends.
    void didFinishUpdateCycle(UpdateCheckKind, const std::optional<UpdateError>& e) override {
        calls << "finished";
        finished = true;
        error = e;
    }
    // The choice is written as its enum number: 3 for InstallOnQuit and 1 for InstallAndRelaunch
    // in the lists userChoices expects. Reordering the enum changes those strings.
    void userDidMakeChoice(UpdateChoice c, const FoundUpdate&, UpdateState) override {
        calls << QStringLiteral("choice %1").arg(int(c));
    }
    void willDownloadUpdate(const FoundUpdate&) override { calls << "download"; }
    void didDownloadUpdate(const FoundUpdate&) override { calls << "downloaded"; }
    void didExtractUpdate(const FoundUpdate& u) override {
        calls << "extracted " + u.displayVersion + "-" + u.build;
    }
    // The install callback is dropped, so a test that wants the switch calls installOnExit itself.
    bool willInstallUpdateOnQuit(const FoundUpdate&, std::function<void()>) override {
        calls << "onQuit";
        return false;
    }
    bool shouldPostponeRelaunch(const FoundUpdate&, std::function<void()>) override {
        calls << "relaunch?";
        return postpone;
    }
    bool supportsGentleScheduledUpdateReminders() const override { return true; }
    bool shouldHandleShowingScheduledUpdate(const FoundUpdate&, bool) override { return false; }
    // The stage tells a release still to be fetched from one already unpacked: userChoices expects
    // 0 before the download and 1 once it is staged.
    void willHandleShowingUpdate(bool, const FoundUpdate&, UpdateState s) override {
        calls << QStringLiteral("show stage %1").arg(s.stage);
    }
    void didReceiveUserAttention(const FoundUpdate&) override { calls << "attention"; }
    void willFinishUpdateSession() override { calls << "sessionEnds"; }
    void willShowModalAlert() override { calls << "alert"; }
};

// Answers an update with the choice the test set, as a user would, a moment after it shows.
class ScriptedDriver final : public UpdateUserDriver {
public:
    QStringList shown;
    // Read when the answer is sent, not when the update is shown. A test sets it before it starts
    // the cycle.
    UpdateChoice answer = UpdateChoice::Dismiss;

    void showChecking() override { shown << "checking"; }
    void showUpdate(const FoundUpdate& update, bool downloaded) override {
        // The flag prints as a digit, so an update that is not yet downloaded reads "update 0.1.1
        // 0".
        shown << QStringLiteral("update %1 %2").arg(update.displayVersion).arg(downloaded);
        // A zero timer sends the answer from the event loop, after showUpdate has returned, so the
        // engine is not called back in the middle of its own call. With this as context, the timer
        // does nothing once the driver is gone.
        QTimer::singleShot(0, this, [this] { emit chose(answer); });
    }
    void showProgress(qint64, qint64) override {
        // Recorded once, because the number of progress reports depends on how the bytes happen to
        // arrive.
        if (!shown.contains("progress"))
            shown << "progress";
    }
    void showStatus(const LocalizedText&) override {}
    void showMessage(const LocalizedText& text) override { shown << "message " + text.displayString(); }
    void activate() override {}
    void close() override { shown << "close"; }
};

// An installed copy of 0.1.0 (build 1) in a home of its own, and the updater over it.
struct Installed {
    // Members are built in the order they are declared, and root and defaults take their paths
    // from this folder, so it has to come first.
    QTemporaryDir home{testsupport::testRoot() + QStringLiteral("/home-XXXXXX")};
    QString root = home.filePath(QStringLiteral("lib/marlune"));
    Defaults defaults{home.filePath(QStringLiteral("defaults.json"))};
    // The host writes into this list through a pointer, so the list is declared before it and
    // outlives it.
    QStringList log;
    FakeUpdateHost host{&log};
    ScriptedDriver driver;
    RecordingDelegate delegate;
    // Declared last and so destroyed first, while the driver, host, delegate and defaults it was
    // given still exist. It is empty until make is called.
    std::unique_ptr<SignedArchiveUpdates> engine;

    // The release is written before the link because the link needs its folder to exist. The
    // target is relative to root, yet current() reads it back as an absolute path.
    Installed() {
        writeRelease(QStringLiteral("0.1.0-1"), QStringLiteral("0.1.0"), 1);
        QFile::link(QStringLiteral("versions/0.1.0-1"), root + QStringLiteral("/current"));
    }
    // Folder name and manifest are given separately so that a test can make them disagree. With
    // executable false, bin/marlune is left out altogether.
    void writeRelease(const QString& folder, const QString& version, qint64 build, bool executable = true) {
        const QString path = root + QStringLiteral("/versions/") + folder;
        testsupport::writeAll(
            path + QStringLiteral("/release.json"),
            QStringLiteral("{\"version\":\"%1\",\"build\":%2}").arg(version).arg(build).toUtf8());
        if (executable)
            testsupport::writeAll(path + QStringLiteral("/bin/marlune"), "#!/bin/sh\n");
    }
    // Builds the engine but does not start it. Passing no running release makes a copy that is not
    // installed; another key makes the fixture's signatures fail. A second call replaces the
    // engine.
    SignedArchiveUpdates& make(const QUrl& feed, const QSslConfiguration& tls,
                               std::optional<UpdateRelease> running = UpdateRelease{QStringLiteral("0.1.0"),
                                                                                    1},
                               QByteArray key = publicKey()) {
        SignedArchiveUpdates::Options options;
        options.root = root;
        options.running = std::move(running);
        options.feed = feed;
        options.publicKey = std::move(key);
        options.tls = tls;
        options.fallbackVersion = QStringLiteral("0.1.0");
        engine = std::make_unique<SignedArchiveUpdates>(options, defaults, driver, host,
                                                        SignatureVerifier::shared());
        // Set before the start, because the start itself may already report a staged release, as
        // startTidiesAndRestages expects.
        engine->setDelegate(&delegate);
        return *engine;
    }
    // Starts the engine and waits for the start's tidying.
    bool start() {
        // The spy is connected before the engine starts, or a signal sent early would be lost.
        QSignalSpy tidied(engine.get(), &SignedArchiveUpdates::tidied);
        engine->startUpdater();
        // The tidy may end before the wait begins: count what was already seen.
        return QTest::qWaitFor([&tidied] { return !tidied.isEmpty(); }, 10'000) &&
               engine->canCheckForUpdates();
    }
    // Runs one check to its end, asked for by the user or in the background. True means that it
    // finished, not that it succeeded: the outcome is in code(). The flag is cleared before the
    // check starts, so an end reported during the call still counts. The second wait lets the file
    // work settle, so that tests can look at the folders straight away.
    bool cycle(bool user = false) {
        delegate.finished = false;
        user ? engine->checkForUpdates() : engine->checkForUpdatesInBackground();
        return QTest::qWaitFor([this] { return delegate.finished; }, 30'000) &&
               QTest::qWaitFor([this] { return engine->filesIdle(); }, 10'000);
    }
    // Zero stands for a cycle without an error, which lets tables give success and failure in one
    // column.
    qint64 code() const { return delegate.error ? delegate.error->code : 0; }
    // Entries come sorted by name, so expected lists are written in that order. Hidden entries are
    // included to catch leftovers.
    QStringList versions() const {
        return QDir(root + QStringLiteral("/versions"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // A missing folder lists as empty too, so this does not tell a cleared staging folder from a
    // removed one.
    QStringList staging() const {
        return QDir(root + QStringLiteral("/staging"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Gives the absolute target even though the link was made with a relative one.
    QString current() const { return QFile::symLinkTarget(root + QStringLiteral("/current")); }
};

} // namespace

// One TLS server serves the whole run, while every test that needs an installation makes its own
// Installed. The server's request and byte counts carry over from test to test, so tests note a
// count first and compare against it afterwards.
class TestSignedArchiveUpdates : public QObject {
    Q_OBJECT
    QTemporaryDir m_tlsFolder{testsupport::testRoot() + QStringLiteral("/tls-XXXXXX")};
    // Empty when no certificate could be made, which initTestCase reports before the server is
    // started.
    std::optional<TestCertificate> m_certificate;
    FakeRelayServer m_server;
    // Trusts the test certificate. It reaches the engine through make's options, and the
    // process-wide default is left alone.
    QSslConfiguration m_tls;

    QUrl feedUrl() const { return QUrl(m_server.endpoint() + QStringLiteral("/feed.json")); }
    // The defaults give the server's own address. Changing just the host or the scheme gives one
    // that differs from the feed's in that single respect.
    QString address(const QString& path, const QString& host = QStringLiteral("127.0.0.1"),
                    const QString& scheme = QStringLiteral("https")) const {
        return QStringLiteral("%1://%2:%3%4").arg(scheme, host).arg(m_server.port()).arg(path);
    }
    // The feed's host on a port no server here listens on.
    QString otherPort(const QString& path) const {
        // Port 65535 has no successor, so it wraps to 1; otherwise 40000 gives 40001.
        return QStringLiteral("https://127.0.0.1:%1%2")
            .arg(m_server.port() == 65535 ? 1 : m_server.port() + 1)
            .arg(path);
    }
    // The Host header carries the port because it is not the scheme's default, so comparing it
    // catches a request to another port as well as another host.
    QByteArray ownHost() const { return QByteArray("127.0.0.1:") + QByteArray::number(m_server.port()); }
    // The fixture's entry for an archive, served at /a.tar.xz, with changes.
    QByteArray feed(const QString& name, const QJsonObject& changes = {}) const {
        // The address and notes are put in after signing, since the server's port is not known
        // beforehand. The valid entry is still expected to verify, so its signature cannot depend
        // on these two. The changes go in last and may override them.
        QJsonObject entry = fixtureEntry(name);
        entry.insert(QStringLiteral("archive"), address(QStringLiteral("/a.tar.xz")));
        entry.insert(QStringLiteral("notes"), QStringLiteral("<b>Fixes</b>"));
        for (auto it = changes.begin(); it != changes.end(); ++it)
            entry.insert(it.key(), it.value());
        return QJsonDocument(entry).toJson();
    }
    // Sets both routes a plain update needs. Tests with redirects set their routes themselves.
    void serve(const QByteArray& feedBody, const Response& archive) {
        m_server.on("GET", "/feed.json", Response(200, feedBody));
        m_server.on("GET", "/a.tar.xz", archive);
    }

private slots:
    // A failure here makes Qt Test skip the other tests, which could do nothing without the
    // server.
    void initTestCase() {
        m_certificate = TestCertificate::generate(m_tlsFolder.path());
        QVERIFY2(m_certificate, "openssl could not make a test certificate");
        QVERIFY(m_server.listenTls(m_certificate->certificate, m_certificate->key));
        m_tls = QSslConfiguration::defaultConfiguration();
        // Added to a copy of the default configuration, so the test certificate is trusted just by
        // what is given m_tls.
        m_tls.addCaCertificate(m_certificate->certificate);
        // The short-key row in signatureRefusedBeforeDownload cuts this key to 31 bytes and counts
        // on 32 being the full length.
        QCOMPARE(publicKey().size(), 32);
    }

    // Found, fetched, verified and unpacked in the background; current moves only at exit.
    void validInstallsAtExit() {
        Installed copy;
        serve(feed(QStringLiteral("valid")), Response(200, fixtureFile(QStringLiteral("valid.tar.xz"))));
        copy.make(feedUrl(), m_tls);
        QVERIFY(copy.start());
        QVERIFY(copy.cycle());
        QCOMPARE(copy.code(), 0);
        // The whole order is compared: the download starts after the release is found, and the
        // release is offered for installing on quit before the cycle ends.
        QCOMPARE(copy.delegate.calls, (QStringList{"found 0.1.1-2", "download", "downloaded",
                                                   "extracted 0.1.1-2", "onQuit", "finished"}));
        // A release's folder is named version-build, so version 0.1.1 with build 2 becomes
        // 0.1.1-2.
        QCOMPARE(copy.versions(), (QStringList{"0.1.0-1", "0.1.1-2"}));
        QVERIFY(copy.staging().isEmpty());
        // The program must be executable by everyone, while the manifest is plain data.
        QCOMPARE(testsupport::modeOf(copy.root + "/versions/0.1.1-2/bin/marlune"), 0755);
        QCOMPARE(testsupport::modeOf(copy.root + "/versions/0.1.1-2/release.json"), 0644);
        // The running copy's link must not move while the application is still in use.
        QCOMPARE(copy.current(), copy.root + "/versions/0.1.0-1");

        // A second check finds it staged and fetches nothing again.
        const int fetched = m_server.count("GET", "/a.tar.xz");
        // Cleared so the list holds the second check alone. The archive count is compared with the
        // one noted just before.
        copy.delegate.calls.clear();
        QVERIFY(copy.cycle());
        QCOMPARE(m_server.count("GET", "/a.tar.xz"), fetched);

        // Called directly in place of the application's exit; this is the step that moves current.
        copy.engine->installOnExit();
        QCOMPARE(copy.current(), copy.root + "/versions/0.1.1-2");
        QVERIFY(!QFileInfo::exists(copy.root + "/current.new"));
        // Installing on quit is no relaunch.
        copy.engine->relaunchAfterExit();
    }

    // Every row changes either the signature or the key and leaves the other empty, which the test
    // reads as the fixture's own.
    void signatureRefusedBeforeDownload_data() {
        QTest::addColumn<QByteArray>("signature"); // empty: the fixture's
        QTest::addColumn<QByteArray>("key");       // empty: the fixture's
        const QByteArray good =
            QByteArray::fromBase64(fixtureEntry("valid").value("signature").toString().toLatin1());
        // The signature is 64 bytes, R in the first 32 and S in the last 32. Byte 5 is therefore
        // in R and byte 40 in S, and one flipped bit in either must be enough to refuse it.
        QByteArray r = good, s = good;
        r[5] = char(r[5] ^ 0x01);
        s[40] = char(s[40] ^ 0x01);
        QTest::newRow("R flipped") << r.toBase64() << QByteArray();
        QTest::newRow("S flipped") << s.toBase64() << QByteArray();
        // One byte below the right length, and the next row one above it. The extra byte there is
        // a zero at the end, so the first 64 bytes are still the good signature.
        QTest::newRow("63 bytes") << good.left(63).toBase64() << QByteArray();
        QTest::newRow("65 bytes") << (good + '\0').toBase64() << QByteArray();
        // A lenient base64 decoder skips characters it does not know and returns no bytes here,
        // without any error.
        QTest::newRow("not base64") << QByteArray("!!") << QByteArray();
        QTest::newRow("31-byte key") << QByteArray() << publicKey().left(31);
        // The length is right, so a check of the key's size cannot be what refuses it.
        QTest::newRow("another key") << QByteArray() << QByteArray(32, '\x07');
    }
    void signatureRefusedBeforeDownload() {
        QFETCH(QByteArray, signature);
        QFETCH(QByteArray, key);
        Installed copy;
        QJsonObject changes;
        if (!signature.isEmpty())
            changes.insert(QStringLiteral("signature"), QString::fromLatin1(signature));
        serve(feed(QStringLiteral("valid"), changes),
              Response(200, fixtureFile(QStringLiteral("valid.tar.xz"))));
        // Noted before the cycle because earlier tests fetched the same path from this server.
        const int fetched = m_server.count("GET", "/a.tar.xz");
        // The running release is the default one, spelled out because the key comes after it in
        // the argument list.
        copy.make(feedUrl(), m_tls, UpdateRelease{QStringLiteral("0.1.0"), 1},
                  key.isEmpty() ? publicKey() : key);
        QVERIFY(copy.start());
        QVERIFY(copy.cycle());
        // The same code that archiveNotTheSignedOne expects; the unchanged fetch count below tells
        // that this refusal came before the download.
        QCOMPARE(copy.code(), 3001);
        QCOMPARE(m_server.count("GET", "/a.tar.xz"), fetched); // nothing was fetched
        QCOMPARE(copy.versions(), QStringList{"0.1.0-1"});
        QVERIFY(copy.staging().isEmpty());
    }

    // The feed entry stays valid in every row; what differs is the bytes the server sends for the
    // archive, or whether it announces their length.
    void archiveNotTheSignedOne_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("omitLength");
        QTest::addColumn<qint64>("fill"); // streamed after the body as fast as it is read
        const QByteArray good = fixtureFile(QStringLiteral("valid.tar.xz"));
        // Flips one bit in a copy and keeps the length, so a size check cannot notice it and the
        // content itself has to be verified.
        const auto flipped = [&](qsizetype at) {
            QByteArray bytes = good;
            bytes[at] = char(bytes[at] ^ 0x20);
            return bytes;
        };
        QTest::newRow("first byte") << flipped(0) << false << qint64(0);
        QTest::newRow("middle byte") << flipped(good.size() / 2) << false << qint64(0);
        QTest::newRow("last byte") << flipped(good.size() - 1) << false << qint64(0);
        QTest::newRow("a byte appended") << good + 'x' << false << qint64(0);
        // Without a length header the surplus byte shows up only while the body is read, so it
        // cannot be refused from the headers alone.
        QTest::newRow("a byte appended, no length") << good + 'x' << true << qint64(0);
        QTest::newRow("a byte short") << good.left(good.size() - 1) << false << qint64(0);
        // The good archive followed by 512 MiB of filler. Reading all of it before judging would
        // go far past the 32 MiB the test allows to be sent.
        QTest::newRow("endless, no length") << good << true << qint64(512) * 1024 * 1024;
    }
    void archiveNotTheSignedOne() {
        QFETCH(QByteArray, body);
        QFETCH(bool, omitLength);
        QFETCH(qint64, fill);
        Installed copy;
        Response archive(200, body);
        archive.omitLength = omitLength;
        archive.fill = fill;
        // The server's filler count runs on across rows, so the limit is checked on the
        // difference.
        const qint64 filled = m_server.filled();
        serve(feed(QStringLiteral("valid")), archive);
        copy.make(feedUrl(), m_tls);
        QVERIFY(copy.start());
        QVERIFY(copy.cycle());
        QCOMPARE(copy.code(), 3001);
        QCOMPARE(copy.versions(), QStringList{"0.1.0-1"});
        QVERIFY(copy.staging().isEmpty());
        // A refused archive must not be left waiting for the exit either, or installOnExit could
        // switch to it.
        QVERIFY(!copy.engine->staged());
        QCOMPARE(copy.current(), copy.root + "/versions/0.1.0-1");
        // Cut off at the signed size while streaming: only what the sockets buffered was sent.
        QVERIFY2(m_server.filled() - filled < 32 * 1024 * 1024,
                 qPrintable(QString::number(m_server.filled())));
    }

    // The codes tell the stages apart: 1000 when the feed could not be fetched, 1002 when it
    // arrived but was refused, and 2001 when the archive could not be fetched.
    void feedRefused_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<qint64>("code"); // 0: installed
        // Replaces one field of the valid entry, so a refusal can be put down to that field.
        const auto changed = [this](const char* key, const QJsonValue& value) {
            return feed(QStringLiteral("valid"), QJsonObject{{QString::fromLatin1(key), value}});
        };
        QTest::newRow("build 12a") << changed("build", "12a") << 200 << QByteArray() << qint64(1002);
        QTest::newRow("build 0") << changed("build", 0) << 200 << QByteArray() << qint64(1002);
        // 2^63 is 9223372036854775808, one more than a qint64 can hold. It is patched into the
        // text because QJsonValue has no integer that large. The replacement depends on the space
        // toJson writes after the colon; without a match the feed would stay valid and the row
        // would fail.
        QTest::newRow("build 2^63")
            << QByteArray(feed("valid")).replace("\"build\": 2", "\"build\": 9223372036854775808") << 200
            << QByteArray() << qint64(1002);
        QTest::newRow("build 1.5") << changed("build", 1.5) << 200 << QByteArray() << qint64(1002);
        // 134217729 bytes, one over the limit.
        QTest::newRow("size over 128 MiB")
            << changed("size", 128 * 1024 * 1024 + 1) << 200 << QByteArray() << qint64(1002);
        // Still the same digest as a number, so what is refused is its spelling.
        QTest::newRow("sha256 upper case")
            << changed("sha256", fixtureEntry("valid").value("sha256").toString().toUpper()) << 200
            << QByteArray() << qint64(1002);
        // A dash separates version from build in a folder name: 0.1-1 with build 2 would give
        // 0.1-1-2, which can be split in two ways.
        QTest::newRow("version with a dash")
            << changed("version", "0.1-1") << 200 << QByteArray() << qint64(1002);
        QTest::newRow("version 0..1") << changed("version", "0..1") << 200 << QByteArray() << qint64(1002);
        QTest::newRow("notes too long")
            << changed("notes", QString(4001, QLatin1Char('n'))) << 200 << QByteArray() << qint64(1002);
        // The port is the same and just the host name differs, so the feed has to be refused by
        // comparing names, not because a connection failed.
        QTest::newRow("archive on another host")
            << changed("archive", address("/a.tar.xz", "localhost")) << 200 << QByteArray() << qint64(1002);
        QTest::newRow("archive on another port of the host")
            << changed("archive", otherPort("/a.tar.xz")) << 200 << QByteArray() << qint64(1002);
        QTest::newRow("archive over http") << changed("archive", address("/a.tar.xz", "127.0.0.1", "http"))
                                           << 200 << QByteArray() << qint64(1002);
        QTest::newRow("not json") << QByteArray("<rss/>") << 200 << QByteArray() << qint64(1002);
        // 65537 bytes of spaces, one over the limit.
        QTest::newRow("64 KiB + 1") << QByteArray(64 * 1024 + 1, ' ') << 200 << QByteArray() << qint64(1002);
        QTest::newRow("not found") << QByteArray() << 404 << QByteArray() << qint64(1000);
        QTest::newRow("redirect elsewhere")
            << QByteArray() << 302 << address("/feed2.json", "localhost").toLatin1() << qint64(1000);
        QTest::newRow("redirect to another port")
            << QByteArray() << 302 << otherPort("/feed2.json").toLatin1() << qint64(1000);
        QTest::newRow("redirect to http")
            << QByteArray() << 302 << address("/feed2.json", "127.0.0.1", "http").toLatin1() << qint64(1000);
        // The one row that must succeed. Its Location is relative and so stays on the feed's host
        // and port.
        QTest::newRow("redirect on the same host")
            << QByteArray() << 302 << QByteArray("/feed2.json") << qint64(0);
        // The address in the feed is on the right host and passes the feed's checks. The redirect
        // comes when the archive is fetched, hence 2001 and not 1002.
        QTest::newRow("archive redirected elsewhere")
            << changed("archive", address("/moved.tar.xz")) << 200 << QByteArray() << qint64(2001);
        QTest::newRow("archive redirected to another port")
            << changed("archive", address("/moved-port.tar.xz")) << 200 << QByteArray() << qint64(2001);
    }
    void feedRefused() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        QFETCH(qint64, code);
        Installed copy;
        // A location turns the answer into a redirect with the row's status; otherwise the row's
        // body is sent as it is.
        m_server.on("GET", "/feed.json",
                    location.isEmpty() ? Response(status, body) : Response::redirect(location, status));
        // Serves a good feed, so that a redirect followed against the rules would end in an
        // installed update or a foreign Host header instead of passing as a plain fetch error.
        m_server.on("GET", "/feed2.json", Response(200, feed(QStringLiteral("valid"))));
        m_server.on("GET", "/a.tar.xz", Response(200, fixtureFile(QStringLiteral("valid.tar.xz"))));
        m_server.on("GET", "/moved.tar.xz", Response::redirect(address("/a.tar.xz", "localhost").toLatin1()));
        m_server.on("GET", "/moved-port.tar.xz", Response::redirect(otherPort("/a.tar.xz").toLatin1()));
        // Marks where this row's requests begin, so the loop at the end leaves out those of
        // earlier tests.
        const int requests = m_server.requests().size();
        copy.make(feedUrl(), m_tls);
        QVERIFY(copy.start());
        QVERIFY(copy.cycle());
        QCOMPARE(copy.code(), code);
        // Code 0 marks the allowed redirect, where the new release must be there; in the other
        // rows the old one stays alone.
        QCOMPARE(copy.versions(), code == 0 ? (QStringList{"0.1.0-1", "0.1.1-2"}) : QStringList{"0.1.0-1"});
        QVERIFY(copy.staging().isEmpty());
        for (qsizetype i = requests; i < m_server.requests().size(); ++i)
            QCOMPARE(m_server.requests().at(i).header("Host"), ownHost()); // never another host or port
    }

    void archiveEntriesRefused_data() {
        QTest::addColumn<QString>("name");
        // Each name is both an entry in entries.json and an archive file, and becomes the row's
        // name.
        for (const char* name : {"parent", "absolute", "symlink", "device", "manifest"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void archiveEntriesRefused() {
        QFETCH(QString, name);
        Installed copy;
        // The entry belongs to this very archive, so signature and digest are in order and the
        // refusal must come from what the archive contains. That is why 3002 is expected here and
        // not 3001.
        serve(feed(name), Response(200, fixtureFile(name + QStringLiteral(".tar.xz"))));
        copy.make(feedUrl(), m_tls);
        QVERIFY(copy.start());
        QVERIFY(copy.cycle());
        QCOMPARE(copy.code(), 3002);
        QCOMPARE(copy.versions(), QStringList{"0.1.0-1"}); // no .partial left either
        QVERIFY(copy.staging().isEmpty());
        // A path that climbs one level out of the release's folder would land here, and one that
        // climbs two levels would land in the root, which is checked next.
        QVERIFY(!QFileInfo::exists(copy.root + "/versions/x"));
        QVERIFY(!QFileInfo::exists(copy.root + "/x"));
    }

    void pathRules_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("parts"); // {"-"}: refused
        const QStringList refused{"-"};
        QTest::newRow("plain") << "bin/marlune" << QStringList{"bin", "marlune"};
        // The leading ./ and the trailing slash are dropped, leaving the single part bin.
        QTest::newRow("leading ./") << "./bin/" << QStringList{"bin"};
        // Accepted with no parts at all, which is not the same as a refusal.
        QTest::newRow("top folder") << "./" << QStringList();
        QTest::newRow("parent") << "bin/../x" << refused;
        QTest::newRow("absolute") << "/etc/x" << refused;
        QTest::newRow("empty part") << "bin//x" << refused;
        // A dot is allowed at the very start, as in ./bin/, but not between two parts.
        QTest::newRow("dot part") << "bin/./x" << refused;
        QTest::newRow("control character") << "bin/a\nb" << refused;
        QTest::newRow("not UTF-8 (reads empty)") << "" << refused;
    }
    void pathRules() {
        QFETCH(QString, path);
        QFETCH(QStringList, parts);
        // Needs no layout or reader, so the rule can be tried on bare strings. A refusal has no
        // value and is compared as "-", so no row may expect a path made of just that.
        const std::optional<QStringList> got = ArchiveUnpacker::pathParts(path);
        QCOMPARE(got.value_or(QStringList{"-"}), parts);
    }

    // A start tidies the folders and offers a complete newer release that was not installed.
    void startTidiesAndRestages() {
        Installed copy;
        // Build numbers decide little by themselves here: this release also has build 1, like
        // 0.1.0-1, but nothing points at it and it is removed.
        copy.writeRelease("0.0.9-1", "0.0.9", 1); // below the running one
        copy.writeRelease("0.1.0-3", "0.1.0", 3); // running
        // Its manifest and program are complete and newer, but the .partial suffix marks an
        // unfinished unpack, so it must be removed and not offered.
        copy.writeRelease("0.1.1-4.partial", "0.1.1", 4);
        copy.writeRelease("0.1.2-5", "0.1.2", 5);        // complete, newer
        copy.writeRelease("0.1.3-6", "0.1.3", 6, false); // no bin/marlune
        // The folder says 0.1.4-7 and the manifest 0.1.3 with build 6, so it is not offered
        // although it has a program.
        copy.writeRelease("0.1.4-7", "0.1.3", 6);        // names another release
        testsupport::writeAll(copy.root + "/staging/left.tar.xz", "x");
        // The running release is build 3 while current still points at 0.1.0-1, so the test covers
        // two folders that must be kept for different reasons.
        copy.make(feedUrl(), m_tls, UpdateRelease{QStringLiteral("0.1.0"), 3});
        QVERIFY(copy.start());
        // The two unusable newer folders stay on disk: the start leaves them out of the offer but
        // does not delete them.
        QCOMPARE(copy.versions(), (QStringList{"0.1.0-1", "0.1.0-3", "0.1.2-5", "0.1.3-6", "0.1.4-7"}));
        // Asks for the folder itself, since staging() would be empty either way.
        QVERIFY(!QFileInfo::exists(copy.root + "/staging"));
        // No check was run, so both calls come from the start.
        QCOMPARE(copy.delegate.calls, (QStringList{"extracted 0.1.2-5", "onQuit"}));
        QCOMPARE(copy.engine->staged(), (UpdateRelease{QStringLiteral("0.1.2"), 5}));
        // 0.1.0-1 stays: current points at it.
    }

    // The window's choices: skipping is kept for background checks only; installing on quit stages; installing
    // now quits, switches at exit and starts the new copy through current.
    void userChoices() {
        Installed copy;
        serve(feed(QStringLiteral("valid")), Response(200, fixtureFile(QStringLiteral("valid.tar.xz"))));
        copy.make(feedUrl(), m_tls);
        QVERIFY(copy.start());
        copy.driver.answer = UpdateChoice::Skip;
        QVERIFY(copy.cycle(true));
        // The skip is stored as the build number in text, not as the version.
        QCOMPARE(Setting::updateSkippedBuild.stored(copy.defaults), QStringLiteral("2"));
        // The update was shown and closed without any progress: skipping downloads nothing.
        QCOMPARE(copy.driver.shown, (QStringList{"checking", "update 0.1.1 0", "close"}));
        // The same release is now passed over in the background and reported as no update, though
        // the feed still offers it.
        QVERIFY(copy.cycle());
        QCOMPARE(copy.code(), UpdateError::NoUpdate);
        QCOMPARE(copy.versions(), QStringList{"0.1.0-1"});

        copy.driver.shown.clear();
        copy.delegate.calls.clear();
        copy.driver.answer = UpdateChoice::InstallOnQuit;
        // A check the user asks for ignores the skip stored above, so the release is shown again
        // and can be chosen.
        QVERIFY(copy.cycle(true));
        QCOMPARE(copy.code(), 0);
        QVERIFY(copy.driver.shown.contains("progress"));
        QCOMPARE(copy.delegate.calls,
                 (QStringList{"found 0.1.1-2", "show stage 0", "attention", "choice 3", "download",
                              "downloaded", "extracted 0.1.1-2", "onQuit", "sessionEnds", "finished"}));

        // Now staged: install at once. A refused quit leaves it staged and ends the session.
        copy.driver.answer = UpdateChoice::InstallAndRelaunch;
        // The staged release is shown with stage 1 and nothing is downloaded again, so the
        // expected list has no download entries.
        copy.delegate.calls.clear();
        QVERIFY(copy.cycle(true));
        QCOMPARE(copy.delegate.calls, (QStringList{"found 0.1.1-2", "show stage 1", "attention", "choice 1",
                                                   "relaunch?", "finished"}));
        // The host was asked to quit but has no quitting callback yet, so the application goes on
        // and current stays where it was.
        QCOMPARE(copy.log, QStringList{"host.quit"});
        QCOMPARE(copy.current(), copy.root + "/versions/0.1.0-1");

        const QString marker = copy.home.filePath("relaunched");
        // Set before the relaunch so that the started program inherits it. The test expects that
        // program to write the path it was started by into this file.
        qputenv("MARLUNE_RELAUNCH_MARKER", marker.toLocal8Bit());
        SignedArchiveUpdates* engine = copy.engine.get();
        // Stands in for the application's shutdown: quitting now runs the install step, as a real
        // exit would.
        copy.host.quitting = [engine] { engine->installOnExit(); };
        // The check is started by hand because cycle() waits for the session to finish, and this
        // one must stay open.
        copy.delegate.finished = false;
        engine->checkForUpdates();
        QTRY_COMPARE(copy.current(), copy.root + "/versions/0.1.1-2");
        QVERIFY(!copy.delegate.finished); // the application is ending: the session stays open
        // Called after current has moved, since the program is started through that link and would
        // otherwise be the old release.
        engine->relaunchAfterExit();
        QTRY_VERIFY(QFileInfo::exists(marker));
        // The path goes through current and not through the version's folder, so the new copy
        // starts by the same path whatever release is installed.
        QCOMPARE(testsupport::readAll(marker).trimmed(), (copy.root + "/current/bin/marlune").toLocal8Bit());
        // Removed so that programs started by later tests do not inherit it.
        qunsetenv("MARLUNE_RELAUNCH_MARKER");
    }

    // A copy that is not installed (or has no feed or key) never checks.
    void notAnInstalledCopy() {
        Installed copy;
        const int requests = m_server.requests().size();
        // Without a running release the engine reports that it does not update this copy, although
        // feed and key are both good.
        SignedArchiveUpdates& engine = copy.make(feedUrl(), m_tls, std::nullopt);
        QVERIFY(!engine.updatesThisCopy());
        FakeClock clock;
        auto loop = std::make_unique<FakeLoopTimer>(&clock);
        // The pointer is taken before the timer is moved into the updater, which owns it from then
        // on.
        FakeLoopTimer* timer = loop.get();
        WakeNotifier wake;
        NetworkReachability network;
        MarluneUpdater updater(copy.defaults, engine, copy.host, std::move(loop), clock, wake, network);
        QCOMPARE(updater.statusText(), tx("此副本的更新由安装来源管理"));
        // The version is the fallback from the options, and a dash takes the place of the build
        // that is not known.
        QCOMPARE(updater.currentVersion(), QStringLiteral("0.1.0 (—)"));
        updater.start();
        QVERIFY(!timer->isActive());
        QVERIFY(!updater.canCheckForUpdates());
        // Tries both ways in, the updater's and the engine's own, and neither may send a request
        // or call the delegate.
        updater.check();
        engine.checkForUpdatesInBackground();
        QCOMPARE(m_server.requests().size(), requests);
        QVERIFY(copy.delegate.calls.isEmpty());
        QVERIFY(!network.watching()); // nor does it load the network's backend
    }
};

// The driver and host are fakes, so no window system is needed.
QTEST_GUILESS_MAIN(TestSignedArchiveUpdates)
#include "test_signed_archive_updates.moc"
