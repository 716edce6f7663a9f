// Model preparation against a real HTTPS server on 127.0.0.1 (tests/fakes/FakeModelService) with a certificate the
// test trusts through the API, real files in a temporary folder, and the real speech engine warmed on the model
// made at test time: sources in order, verification, bounds, the free-space rule and what is left on disk.

#include "fakes/FakeDictationActivity.h"
#include "fakes/FakeModelService.h"
#include "fakes/FakeStorage.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "l10n/QtTranslations.h"
#include "platform/Defaults.h"
#include "platform/FileDescriptor.h"
#include "speech/VoiceModels.h"
#include "speech/VoiceSettings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <QCoroTask>

#include <fcntl.h>
#include <sys/file.h>

using namespace testsupport;
using Response = FakeRelayServer::Response;

namespace {

const QStringList kTerms{"Marlune", "Codex"};
constexpr qint64 kMiB = 1024 * 1024;

template <typename T> T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

// A gzip stream of that many zero bytes, made by gzip(1).
QByteArray gzipOfZeros(qint64 bytes) {
    QProcess gzip;
    gzip.start(QStringLiteral("sh"),
               {QStringLiteral("-c"), QStringLiteral("head -c %1 /dev/zero | gzip -c").arg(bytes)});
    gzip.waitForFinished(30'000);
    return gzip.readAllStandardOutput();
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

QString failure(const char* description) {
    return QStringLiteral("模型准备失败：%1可重新准备。").arg(QString::fromUtf8(description));
}

// A data folder whose installed release (version 2) is the test model; its files are put in place, or left out,
// by the test.
struct World {
    QString root;
    Defaults defaults;
    FakeStorage storage;
    VoiceModelRelease release = releaseOfFolder(testModelFolder(), 2);
    FakeDictationActivity dictation;
    std::unique_ptr<VoiceModels> models;

    explicit World(const QString& at) : root(at), defaults(at + "/defaults.json") {
        QDir().mkpath(folder());
        writeAll(root + "/active-models.json", release.encode());
    }
    QString folder() const { return root + "/model-releases/v2"; }
    QString path(int index) const {
        const VoiceModelFile& file = release.files.at(index);
        return folder() + '/' + file.folder + '/' + file.name;
    }
    QByteArray bytes(int index) const {
        const VoiceModelFile& file = release.files.at(index);
        return readAll(testModelFolder() + '/' + file.folder + '/' + file.name);
    }
    // The test model's files at the given positions, in place and intact.
    void place(const QList<int>& indexes) {
        for (int i : indexes)
            writeAll(path(i), bytes(i));
    }
    void placeAllBut(int missing) {
        for (int i = 0; i < release.files.size(); ++i) {
            if (i != missing)
                place({i});
        }
    }
    VoiceModels& make(const FakeModelService& service,
                      QString engine = testpaths::binDir(u"/marlune-voice")) {
        service.configure(defaults);
        VoiceModelsEnvironment environment;
        environment.engineExecutable = std::move(engine);
        environment.defaults = &defaults;
        environment.storage = &storage;
        environment.tls = service.tls();
        environment.hotwords = [] { return kTerms; };
        models = std::make_unique<VoiceModels>(root, dictation, std::move(environment));
        return *models;
    }
};

} // namespace

Q_DECLARE_METATYPE(FakeRelayServer::Response)

class TestVoiceModelPrepare : public QObject {
    Q_OBJECT
    FakeModelService m_service;
    int m_count = 0;

    QString freshRoot() { return testRoot() + QStringLiteral("/data-%1").arg(++m_count); }

private slots:
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QVERIFY2(m_service.start(),
                 "openssl could not make a test certificate, or the server did not listen");
        QVERIFY2(QFile::exists(testModelFolder() + "/streaming-zipformer-zh-en/tokens.txt"),
                 "the voice_model fixture did not run");
    }

    // Nothing on disk: every file comes from the mirror into 0600 files in 0700 folders, progress reaches 1, the
    // engine is warmed on the folder with the hot words.
    void downloadsEverythingAndWarmsTheEngine() {
        World world(freshRoot());
        QDir(world.folder()).removeRecursively();
        QDir().mkpath(world.folder());
        m_service.serveMirror(world.release, testModelFolder());
        VoiceModels& models = world.make(m_service);
        QStringList messages;
        connect(&models, &VoiceModels::messageTextChanged, this,
                [&] { messages.append(models.messageDisplay()); });

        await(models.prepare(true, false));
        QVERIFY(models.ready());
        QVERIFY(!models.preparing());
        QCOMPARE(models.progress(), 1.0);
        QCOMPARE(models.messageDisplay(), QStringLiteral("本地引擎已预热，可离线转写。"));
        QCOMPARE(messages.first(), QStringLiteral("正在校验本地模型…"));
        QVERIFY(messages.contains(QStringLiteral("正在校验模型 · 10/10")));
        QVERIFY(messages.contains(QStringLiteral("下载 encoder-epoch-99-avg-1.int8.onnx…")));
        QCOMPARE(messages.at(messages.size() - 2), QStringLiteral("正在检查引擎加载…"));
        for (int i = 0; i < world.release.files.size(); ++i) {
            QCOMPARE(readAll(world.path(i)), world.bytes(i));
            QCOMPARE(modeOf(world.path(i)), 0600);
        }
        QCOMPARE(modeOf(world.folder() + "/streaming-zipformer-zh-en"), 0700);
        QCOMPARE(listing(world.folder()).filter(".download-"), QStringList());
        QVERIFY(models.engine() && models.engine()->matches(models.directory(), kTerms));
    }

    // One file missing or damaged, its two sources answering as the row says. Whatever fails leaves nothing
    // behind: neither the file nor a temporary one.
    void sources_data() {
        QTest::addColumn<bool>("damaged");           // else missing
        QTest::addColumn<QList<Response>>("mirror"); // one answer per request, the last repeated
        QTest::addColumn<QList<Response>>("hub");
        QTest::addColumn<QString>("outcome"); // empty: ready, the file in place
        QTest::addColumn<int>("hubRequests");
        const QByteArray good = "GOOD"; // stands for the right bytes, filled in by the test
        const QString corrupt = failure("文件格式不正确，无法打开。");
        const QString bad = failure("服务器返回了无效的响应。");
        const QString large = failure("下载内容超过了文件应有的大小。");
        Response wrong(200, QByteArray(3353, 'w'));
        Response toHttp = Response::redirect("http://127.0.0.1:9/file");
        Response longHead(200, "x");
        longHead.fill = 64 * kMiB;
        Response longBody(200, {});
        longBody.omitLength = true;
        longBody.fill = 64 * kMiB;
        Response partial(206, good);
        QTest::newRow("mirror 404, the hub serves it")
            << false << QList<Response>{Response(404, "no")} << QList<Response>{Response(200, good)}
            << QString() << 1;
        QTest::newRow("a damaged file is replaced")
            << true << QList<Response>{Response(200, good)} << QList<Response>{} << QString() << 0;
        QTest::newRow("wrong bytes from both")
            << false << QList<Response>{wrong} << QList<Response>{wrong} << corrupt << 1;
        QTest::newRow("a redirect to http")
            << false << QList<Response>{toHttp} << QList<Response>{toHttp} << bad << 1;
        QTest::newRow("a redirect on the same server is followed")
            << false << QList<Response>{Response::redirect("/hub/elsewhere")} << QList<Response>{}
            << QString() << 0;
        QTest::newRow("status 206") << false << QList<Response>{partial} << QList<Response>{partial} << bad
                                    << 1;
        QTest::newRow("a Content-Length above the size")
            << false << QList<Response>{longHead} << QList<Response>{longHead} << large << 1;
        QTest::newRow("more bytes than the size, no length")
            << false << QList<Response>{longBody} << QList<Response>{longBody} << large << 1;
    }
    void sources() {
        QFETCH(bool, damaged);
        QFETCH(QList<Response>, mirror);
        QFETCH(QList<Response>, hub);
        QFETCH(QString, outcome);
        QFETCH(int, hubRequests);
        constexpr int kFile = 1; // the streaming encoder
        World world(freshRoot());
        world.placeAllBut(kFile);
        if (damaged) {
            QByteArray bytes = world.bytes(kFile);
            bytes[100] = char(bytes[100] ^ 1);
            writeAll(world.path(kFile), bytes);
        }
        const VoiceModelFile& file = world.release.files.at(kFile);
        for (QList<Response>* answers : {&mirror, &hub}) {
            for (Response& answer : *answers) {
                if (answer.body == "GOOD")
                    answer.body = world.bytes(kFile);
            }
        }
        m_service.server().on("GET", FakeModelService::mirrorPath(file), mirror);
        m_service.server().on("GET", FakeModelService::hubPath(file), hub);
        m_service.server().on("GET", "/hub/elsewhere", Response(200, world.bytes(kFile)));
        const int hubBefore = m_service.requestsFor(FakeModelService::hubPath(file));
        const qint64 filledBefore = m_service.server().filled();
        VoiceModels& models = world.make(m_service);

        await(models.prepare(true, true));
        QCOMPARE(m_service.requestsFor(FakeModelService::hubPath(file)) - hubBefore, hubRequests);
        QCOMPARE(listing(world.folder()).filter(".download-"), QStringList());
        if (outcome.isEmpty()) {
            QVERIFY(models.ready());
            QCOMPARE(models.messageDisplay(), QStringLiteral("校验通过，模型完整，可离线转写。"));
            QCOMPARE(readAll(world.path(kFile)), world.bytes(kFile));
            QCOMPARE(modeOf(world.path(kFile)), 0600);
        } else {
            QVERIFY(!models.ready());
            QCOMPARE(models.messageDisplay(), outcome);
            QVERIFY(!QFile::exists(world.path(kFile)));
            // Cut off early: far less than the 2 × 64 MiB offered was even handed to the sockets.
            QVERIFY(m_service.server().filled() - filledBefore < 32 * kMiB);
            QVERIFY(!models.engine());
        }
    }

    // A damaged file that cannot be had again is named first: offline, the message says that getting it again
    // needs the network (not which host could not be found); from a source of other bytes, that the new copy
    // failed and why.
    void damagedFileIsNamed_data() {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("outcome"); // %1: the file's name
        QTest::newRow("offline") << false << "模型文件 %1 已损坏；重新下载需要联网，联网后可重新校验。";
        QTest::newRow("other bytes")
            << true << "模型文件 %1 已损坏，重新下载失败：文件格式不正确，无法打开。可重新准备。";
    }
    void damagedFileIsNamed() {
        QFETCH(bool, reachable);
        QFETCH(QString, outcome);
        constexpr int kFile = 1;
        World world(freshRoot());
        world.placeAllBut(kFile);
        QByteArray bytes = world.bytes(kFile);
        bytes[100] = char(bytes[100] ^ 1);
        writeAll(world.path(kFile), bytes);
        const VoiceModelFile& file = world.release.files.at(kFile);
        VoiceModels& models = world.make(m_service);
        if (reachable) {
            const Response other(200, QByteArray(int(file.bytes), 'w'));
            m_service.server().on("GET", FakeModelService::mirrorPath(file), other);
            m_service.server().on("GET", FakeModelService::hubPath(file), other);
        } else {
            const QString nowhere = QStringLiteral("https://127.0.0.1:%1").arg(closedPort());
            Setting::voiceModelService.set(nowhere, world.defaults);
            Setting::voiceModelHub.set(nowhere, world.defaults);
        }

        await(models.prepare(true, true));
        QVERIFY(!models.ready());
        QCOMPARE(models.messageDisplay(), outcome.arg(file.name));
        QCOMPARE(models.damagedFile(), file.name);
        QCOMPARE(readAll(world.path(kFile)), bytes); // kept as it was for the next try
        QCOMPARE(listing(world.folder()).filter(".download-"), QStringList());
    }

    // What a killed run left (a temporary beside a model file, an install's staging folder) goes at the next
    // preparation, one that downloads nothing too; while another run works on the folder nothing is removed,
    // and a name that only looks alike is never touched.
    void staleDownloadsGo() {
        World world(freshRoot());
        world.placeAllBut(-1);
        const QString uuid = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
        const QString beside = world.path(0) + ".download-" + uuid;
        const QString staging = world.root + "/model-releases/.download-" + uuid;
        const QString alike = world.path(0) + ".download-notes";
        writeAll(beside, "part");
        writeAll(staging + "/streaming-zipformer-zh-en/tokens.txt", "part");
        writeAll(alike, "mine");
        VoiceModels& models = world.make(m_service, world.root + "/no-engine");
        {
            FileDescriptor other(::open(QFile::encodeName(world.root).constData(), O_RDONLY | O_DIRECTORY));
            QVERIFY(other && ::flock(other.get(), LOCK_SH) == 0);
            await(models.prepare(false, false));
            QVERIFY(QFile::exists(beside));
            QVERIFY(QFileInfo::exists(staging));
        }
        await(models.prepare(false, false));
        QVERIFY(!models.preparing());
        QVERIFY(!QFile::exists(beside));
        QVERIFY(!QFileInfo::exists(staging));
        QCOMPARE(readAll(alike), QByteArray("mine"));
        for (int i = 0; i < world.release.files.size(); ++i)
            QCOMPARE(readAll(world.path(i)), world.bytes(i));
    }

    // A download starts only when the volume has more than 2 × the file's size + 64 MiB free.
    void freeSpace_data() {
        QTest::addColumn<qint64>("extra");
        QTest::addColumn<bool>("starts");
        QTest::newRow("exactly 2 × size + 64 MiB") << 0LL << false;
        QTest::newRow("one byte more") << 1LL << true;
    }
    void freeSpace() {
        QFETCH(qint64, extra);
        QFETCH(bool, starts);
        constexpr int kFile = 2;
        World world(freshRoot());
        world.placeAllBut(kFile);
        const VoiceModelFile& file = world.release.files.at(kFile);
        m_service.serveMirror(file, {200, world.bytes(kFile)});
        world.storage.set(2 * file.bytes + 64 * kMiB + extra);
        const int before = m_service.requestsFor(FakeModelService::mirrorPath(file));
        VoiceModels& models = world.make(m_service);

        await(models.prepare(true, false));
        QCOMPARE(models.ready(), starts);
        QCOMPARE(m_service.requestsFor(FakeModelService::mirrorPath(file)) - before, starts ? 1 : 0);
        if (!starts)
            QCOMPARE(models.messageDisplay(), failure("磁盘空间不足，无法保存文件。"));
        QCOMPARE(world.storage.asked(), QStringList{world.folder()});
    }

    // Without downloading, the first missing file ends the run: the files before it count, nothing is created.
    void withoutDownloadNothingIsCreated() {
        World world(freshRoot());
        world.place({0, 1});
        const QStringList before = listing(world.root);
        const int requests = m_service.server().requests().size();
        VoiceModels& models = world.make(m_service);
        QList<double> progress;
        connect(&models, &VoiceModels::progressChanged, this, [&] { progress.append(models.progress()); });

        await(models.prepare(false, false));
        QVERIFY(!models.ready() && !models.preparing());
        QCOMPARE(models.messageDisplay(), QStringLiteral("本地模型约 374 MB，准备一次后可离线转写。"));
        const qint64 total = world.release.totalBytes();
        QCOMPARE(progress,
                 (QList<double>{double(world.release.files[0].bytes) / double(total),
                                double(world.release.files[0].bytes + world.release.files[1].bytes) /
                                    double(total)}));
        QCOMPARE(listing(world.root), before);
        QCOMPARE(m_service.server().requests().size(), requests);
        QVERIFY(!models.engine());
    }

    // The check at the start of the service (no download) names a file that is there but damaged, so that
    // dictation can say which; a missing file is named by none. Once the files are intact, none is named.
    void damagedFileAtTheStart_data() {
        QTest::addColumn<bool>("damaged"); // else missing
        QTest::newRow("damaged") << true;
        QTest::newRow("missing") << false;
    }
    void damagedFileAtTheStart() {
        QFETCH(bool, damaged);
        constexpr int kFile = 1;
        World world(freshRoot());
        world.placeAllBut(kFile);
        if (damaged) {
            QByteArray bytes = world.bytes(kFile);
            bytes[100] = char(bytes[100] ^ 1);
            writeAll(world.path(kFile), bytes);
        }
        const VoiceModelFile& file = world.release.files.at(kFile);
        VoiceModels& models = world.make(m_service);

        await(models.prepare(false, false));
        QVERIFY(!models.ready());
        QCOMPARE(models.damagedFile(), damaged ? std::optional<QString>(file.name) : std::nullopt);
        QCOMPARE(models.messageDisplay(), QStringLiteral("本地模型约 374 MB，准备一次后可离线转写。"));

        world.place({kFile});
        await(models.prepare(false, false));
        QVERIFY(models.ready());
        QCOMPARE(models.damagedFile(), std::nullopt);
    }

    // A call while a preparation runs returns at once and changes nothing.
    void secondCallWhilePreparing() {
        constexpr int kFile = 4;
        World world(freshRoot());
        world.placeAllBut(kFile);
        const VoiceModelFile& file = world.release.files.at(kFile);
        m_service.serveMirror(file, Response::held(200, world.bytes(kFile)));
        const int requests = m_service.server().requests().size();
        VoiceModels& models = world.make(m_service);

        QCoro::Task<void> first = models.prepare(true, false);
        QVERIFY(m_service.server().waitForRequests(requests + 1));
        QVERIFY(models.preparing());
        const QString message = models.messageDisplay();
        const double progress = models.progress();
        QSignalSpy changes(&models, &VoiceModels::messageTextChanged);
        QCoro::Task<void> second = models.prepare(true, true);
        QVERIFY(second.isReady());
        QCOMPARE(models.messageDisplay(), message);
        QCOMPARE(models.progress(), progress);
        QCOMPARE(changes.size(), 0);

        m_service.server().releaseHeld();
        await(std::move(first));
        QVERIFY(models.ready());
        QCOMPARE(models.messageDisplay(), QStringLiteral("本地引擎已预热，可离线转写。"));
    }

    // The release this build ships passes the rule and goes to its sources: the hub, as there is no download
    // service by default. A hub that cannot be reached, or that sends other bytes of the right size, fails the
    // first file; no file is left in the model folder. The cause reads the same whether Qt's own texts are
    // English (the command line) or translated, as the app has them in Chinese.
    void shippedRelease_data() {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("qtTranslated");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("hub port closed") << false << false << failure("网络连接失败：服务器拒绝连接。");
        QTest::newRow("hub port closed, Qt's texts in Chinese")
            << false << true << failure("网络连接失败：服务器拒绝连接。");
        QTest::newRow("wrong bytes of the right size")
            << true << false << failure("文件格式不正确，无法打开。");
    }
    void shippedRelease() {
        QFETCH(bool, reachable);
        QFETCH(bool, qtTranslated);
        QFETCH(QString, outcome);
        std::optional<QtTranslations> translations;
        if (qtTranslated) {
            translations.emplace();
            QVERIFY(QCoreApplication::translate("QNativeSocketEngine", "Connection refused") !=
                    QLatin1String("Connection refused"));
        }
        const QString root = freshRoot();
        QDir().mkpath(root);
        Defaults defaults(root + "/defaults.json");
        const VoiceModelFile& first = VoiceModels::files().first();
        if (reachable) {
            Setting::voiceModelHub.set(m_service.hubAddress(), defaults);
            m_service.serveHub(first, Response(200, QByteArray(first.bytes, 'w')));
        } else {
            Setting::voiceModelHub.set(QStringLiteral("https://127.0.0.1:%1").arg(closedPort()), defaults);
        }
        VoiceModelsEnvironment environment;
        environment.defaults = &defaults;
        environment.tls = m_service.tls();
        environment.hotwords = [] { return kTerms; };
        FakeDictationActivity dictation;
        VoiceModels models(root, dictation, std::move(environment));
        const int hubRequests = m_service.requestsFor(FakeModelService::hubPath(first));

        await(models.prepare(true, false));
        QVERIFY(!models.ready());
        QCOMPARE(models.messageDisplay(), outcome);
        QCOMPARE(m_service.requestsFor(FakeModelService::hubPath(first)) - hubRequests, reachable ? 1 : 0);
        QCOMPARE(QDir(root + "/models").entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
        QCOMPARE(listing(root + "/models"), QStringList{"streaming-zipformer-zh-en"});
    }

    // Without a download service the file of the "bundle" repository is copied from the application and passes
    // the integrity test.
    void bundleFileFromTheApplication() {
        const QString root = freshRoot();
        QDir().mkpath(root);
        Defaults defaults(root + "/defaults.json");
        VoiceModelsEnvironment environment;
        environment.defaults = &defaults;
        FakeDictationActivity dictation;
        VoiceModels models(root, dictation, std::move(environment));
        const QString to = root + "/bpe.vocab";
        const VoiceResult<void> fetched =
            await(models.fetchVerified(VoiceModels::files().last(), to, {}, {}));
        QVERIFY(fetched.ok());
        QCOMPARE(readAll(to), readAll(":/voice/bundle/bpe.vocab"));
    }

    // The engine failing leaves the verified files in place and says why.
    void engineFailureKeepsTheFiles() {
        World world(freshRoot());
        world.placeAllBut(-1);
        VoiceModels& models = world.make(m_service, world.root + "/no-engine");

        await(models.prepare(false, true));
        QVERIFY(!models.ready());
        QCOMPARE(models.messageDisplay(), failure("语音引擎无法启动。"));
        QCOMPARE(models.progress(), 1.0);
        for (int i = 0; i < world.release.files.size(); ++i)
            QVERIFY(QFile::exists(world.path(i)));
    }

    // One download: the file is 0600 from its first byte, an existing destination is never written over, and a
    // server the configuration does not trust is refused.
    void oneDownload() {
        const QString root = freshRoot();
        QDir().mkpath(root);
        m_service.server().on("GET", "/plain", Response(200, QByteArray(100'000, 'p')));
        const QUrl source(m_service.serviceAddress() + "/plain");
        VoiceDownload download(m_service.tls());

        std::atomic<int> firstMode{-2};
        const QString to = root + "/plain.download";
        const VoiceResult<void> fetched = await(download.fetch(source, to, 100'000, [&](qint64) {
            int expected = -2;
            firstMode.compare_exchange_strong(expected, modeOf(to));
        }));
        QVERIFY(fetched.ok());
        QCOMPARE(firstMode.load(), 0600);
        QCOMPARE(readAll(to), QByteArray(100'000, 'p'));

        writeAll(root + "/taken", "mine");
        const VoiceResult<void> taken = await(download.fetch(source, root + "/taken", 100'000, {}));
        QCOMPARE(taken.error().kind, VoiceError::Kind::Posix);
        QCOMPARE(readAll(root + "/taken"), QByteArray("mine"));

        VoiceDownload untrusting;
        const VoiceResult<void> refused = await(untrusting.fetch(source, root + "/untrusted", 100'000, {}));
        QCOMPARE(refused.error().kind, VoiceError::Kind::Network);
        QVERIFY(!QFile::exists(root + "/untrusted"));
    }

    // A store that goes while a file is coming stops the transfer: it ends as cancelled, its connection is closed
    // and its partial file removed.
    void droppedWhileRunning() {
        const QString root = freshRoot();
        QDir().mkpath(root);
        Response slow(200, QByteArray(20'000, 's'));
        slow.trickleMs = 5;
        m_service.server().on("GET", "/slow", slow);
        const int closedBefore = m_service.server().closed();
        auto download = std::make_unique<VoiceDownload>(m_service.tls());
        std::atomic<bool> started{false};
        const QString to = root + "/slow.download";
        QCoro::Task<VoiceResult<void>> fetching = download->fetch(
            QUrl(m_service.serviceAddress() + "/slow"), to, 20'000, [&](qint64) { started = true; });
        QTRY_VERIFY(started.load());
        QVERIFY(QFile::exists(to));

        download.reset();
        const VoiceResult<void> fetched = await(std::move(fetching));
        QCOMPARE(fetched.error().kind, VoiceError::Kind::Cancelled);
        QVERIFY(!QFile::exists(to));
        QTRY_COMPARE(m_service.server().closed(), closedBefore + 1);
    }

    // An answer is taken only as it is and only within bounds, for a model file and for the catalogue alike: the
    // request asks for no encoding; an endless head stops at its bound and a compressed body (a gzip bomb) at its
    // head, the connection closed at once.
    void boundedAnswers_data() {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<bool>("toFile");
        Response endless(200, {});
        endless.endlessHead = true;
        const QByteArray gzip = gzipOfZeros(64 * kMiB);
        QVERIFY(gzip.size() > 1000 && gzip.size() < 65'536);
        Response bomb;
        bomb.raw = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                   QByteArray::number(gzip.size()) + "\r\nConnection: close\r\n\r\n" + gzip;
        QTest::newRow("endless head, a model file") << endless << true;
        QTest::newRow("endless head, the catalogue") << endless << false;
        QTest::newRow("gzip bomb, a model file") << bomb << true;
        QTest::newRow("gzip bomb, the catalogue") << bomb << false;
    }
    void boundedAnswers() {
        QFETCH(Response, answer);
        QFETCH(bool, toFile);
        const QString root = freshRoot();
        QDir().mkpath(root);
        m_service.server().on("GET", "/bounded", answer);
        const int before = int(m_service.server().requests().size());
        const qint64 filledBefore = m_service.server().filled();
        const int closedBefore = m_service.server().closed();
        VoiceDownload::Request request;
        request.url = QUrl(m_service.serviceAddress() + "/bounded");
        request.maxBytes = toFile ? 200 * kMiB : 65'536;
        if (toFile)
            request.to = root + "/file.download";
        VoiceDownload download(m_service.tls());

        const VoiceResult<QByteArray> result = await(download.run(request));
        QCOMPARE(result.error().kind, VoiceError::Kind::BadServerResponse);
        QVERIFY(!QFile::exists(root + "/file.download"));
        QCOMPARE(m_service.server().requests().at(before).header("accept-encoding"), QByteArray("identity"));
        QVERIFY2(m_service.server().filled() - filledBefore < 8 * kMiB,
                 qPrintable(QString::number(m_service.server().filled() - filledBefore)));
        QTRY_COMPARE(m_service.server().closed(), closedBefore + 1);
    }
};

QTEST_GUILESS_MAIN(TestVoiceModelPrepare)
#include "test_voice_model_prepare.moc"
