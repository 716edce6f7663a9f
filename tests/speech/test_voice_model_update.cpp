// The model catalogue check and the update install against a real HTTPS server on 127.0.0.1
// (tests/fakes/FakeModelService) with a certificate the test trusts through the API, real files in a temporary
// folder, and the real speech engine on the model made at test time.

#include "fakes/FakeClock.h"
#include "fakes/FakeDictationActivity.h"
#include "fakes/FakeModelService.h"
#include "fakes/FakeStorage.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "speech/VoiceModels.h"
#include "speech/VoiceSettings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

using namespace testsupport;
using Response = FakeRelayServer::Response;

namespace {

const QStringList kTerms{"Marlune", "Codex"};
constexpr qint64 kMiB = 1024 * 1024;
const QByteArray kCatalogue = "/models/stable.json";

template <typename T> T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

// The test model with one encoder that is not an ONNX file: the engine does not start on it.
QString corruptModelFolder() {
    return testModelFolder() + QStringLiteral("/../corrupt");
}

QString checkFailure(const QString& description) {
    return QStringLiteral("模型更新检查失败，现有模型仍可使用：") + description;
}

QString installFailure(const QString& description) {
    return QStringLiteral("模型更新失败，保留原有模型：") + description;
}

// A data folder whose installed release (version 2) is the test model, all in place.
struct World {
    QString root;
    Defaults defaults;
    FakeStorage storage;
    VoiceModelRelease release = releaseOfFolder(testModelFolder(), 2);
    FakeDictationActivity dictation;
    std::unique_ptr<VoiceModels> models;

    explicit World(const QString& at, bool installed = true) : root(at), defaults(at + "/defaults.json") {
        QDir().mkpath(root);
        if (!installed)
            return;
        copyModel(testModelFolder(), folder(2));
        writeAll(root + "/active-models.json", release.encode());
    }
    QString folder(qint64 version) const { return root + "/model-releases/v" + QString::number(version); }
    void copyModel(const QString& from, const QString& to) const {
        for (const VoiceModelFile& file : release.files)
            writeAll(to + '/' + file.folder + '/' + file.name,
                     readAll(from + '/' + file.folder + '/' + file.name));
    }
    VoiceModels& make(const FakeModelService& service) {
        service.configure(defaults);
        VoiceModelsEnvironment environment;
        environment.engineExecutable = testpaths::binDir(u"/marlune-voice");
        environment.defaults = &defaults;
        environment.storage = &storage;
        environment.tls = service.tls();
        environment.hotwords = [] { return kTerms; };
        models = std::make_unique<VoiceModels>(root, dictation, std::move(environment));
        return *models;
    }
    QStringList staging() const { return listing(root + "/model-releases").filter(".download-"); }
    // The data folder without the settings file: make() stores the service addresses, and Defaults writes them
    // in the background (a temporary file, then a rename) at times of its own, also during a later await.
    QStringList dataFiles() const {
        QStringList files = listing(root);
        files.removeIf([](const QString& name) { return name.startsWith(QLatin1String("defaults.json")); });
        return files;
    }
};

// Requests for any model file of the release, mirror or hub (two files with the same bytes share a mirror path).
int fileRequests(const FakeModelService& service, const VoiceModelRelease& release) {
    QSet<QByteArray> paths;
    for (const VoiceModelFile& file : release.files)
        paths << FakeModelService::mirrorPath(file) << FakeModelService::hubPath(file);
    int n = 0;
    for (const QByteArray& path : paths)
        n += service.requestsFor(path);
    return n;
}

} // namespace

Q_DECLARE_METATYPE(FakeRelayServer::Response)

class TestVoiceModelUpdate : public QObject {
    Q_OBJECT
    FakeModelService m_service;
    int m_count = 0;

    QString freshRoot() { return testRoot() + QStringLiteral("/data-%1").arg(++m_count); }

    // Prepares the installed models (the engine starts) and waits for the catalogue check that follows.
    void prepareAndCheck(VoiceModels& models) {
        const int checks = m_service.requestsFor(kCatalogue);
        await(models.prepare(false, false));
        QVERIFY(models.ready());
        QTRY_VERIFY(m_service.requestsFor(kCatalogue) > checks);
        QTRY_VERIFY(!models.checking());
    }

private slots:
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QVERIFY2(m_service.start(),
                 "openssl could not make a test certificate, or the server did not listen");
        QVERIFY2(QFile::exists(testModelFolder() + "/streaming-zipformer-zh-en/tokens.txt"),
                 "the voice_model fixture did not run");
    }

    // One check against the catalogue the row serves, with nothing installed (the built-in release, version 1,
    // is in use) and a release offered by an earlier check that a failure must leave in place.
    void check_data() {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("offered"); // the version on offer afterwards; 0: none
        const VoiceModelRelease newer = releaseOfFolder(testModelFolder(), 5, "2027.01.01");
        const QByteArray json = newer.encode();
        VoiceModelRelease tooNew = newer;
        tooNew.minimumAppBuild = VoiceModels::appBuild() + 1;
        VoiceModelRelease same = newer;
        same.version = 1;
        VoiceModelRelease broken = newer;
        broken.schema = 2;
        Response declared(200, json);
        declared.declaredLength = 65'537;
        Response longBody(200, json + QByteArray(65'537 - json.size(), ' '));
        longBody.omitLength = true;
        const QString bad = QStringLiteral("服务器返回了无效的响应。");
        const QString port = QString::number(QUrl(m_service.serviceAddress()).port());
        QTest::newRow("a newer release") << Response(200, json) << "发现模型新版 2027.01.01。" << 5;
        QTest::newRow("exactly 65,536 bytes") << Response(200, json + QByteArray(65'536 - json.size(), ' '))
                                              << "发现模型新版 2027.01.01。" << 5;
        QTest::newRow("65,537 bytes") << Response(200, json + QByteArray(65'537 - json.size(), ' '))
                                      << checkFailure("模型清单过大。") << 3;
        QTest::newRow("65,537 bytes without a length") << longBody << checkFailure("模型清单过大。") << 3;
        QTest::newRow("a Content-Length of 65,537") << declared << checkFailure("模型清单过大。") << 3;
        QTest::newRow("the same version")
            << Response(200, same.encode()) << "当前模型已是最新发布版本。" << 0;
        QTest::newRow("a build too old")
            << Response(200, tooNew.encode()) << "模型 2027.01.01 需要先更新 Marlune。" << 0;
        QTest::newRow("a redirect to another host")
            << Response::redirect(("https://localhost:" + port + "/models/stable.json").toUtf8())
            << checkFailure(bad) << 3;
        QTest::newRow("a redirect to http")
            << Response::redirect(("http://127.0.0.1:" + port + "/models/stable.json").toUtf8())
            << checkFailure(bad) << 3;
        QTest::newRow("status 304") << Response(304, {}) << checkFailure(bad) << 3;
        QTest::newRow("status 206") << Response(206, json) << checkFailure(bad) << 3;
        QTest::newRow("not JSON") << Response(200, "{\"schema\":")
                                  << checkFailure("数据格式不正确，无法读取。") << 3;
        QTest::newRow("a release that breaks the rules")
            << Response(200, broken.encode()) << checkFailure("模型清单格式不受支持。") << 3;
    }
    void check() {
        QFETCH(Response, answer);
        QFETCH(QString, text);
        QFETCH(int, offered);
        FakeClock clock;
        World world(freshRoot(), false);
        VoiceModels& models = world.make(m_service);
        m_service.server().on("GET", kCatalogue,
                              Response(200, releaseOfFolder(testModelFolder(), 3).encode()));
        await(models.checkForUpdates(true));
        QCOMPARE(models.availableRelease()->version, 3);
        const std::optional<double> before = models.lastCheck();
        QCOMPARE(before, clock.now());
        clock.advance(10);

        m_service.server().on("GET", kCatalogue, answer);
        const int requests = m_service.server().requests().size();
        await(models.checkForUpdates(true));
        QCOMPARE(models.updateMessageDisplay(), text);
        QCOMPARE(models.availableRelease() ? int(models.availableRelease()->version) : 0, offered);
        QCOMPARE(models.lastCheck(), text.startsWith("模型更新检查失败") ? before : clock.now());
        QVERIFY(!models.checking());
        const FakeRelayServer::Request request = m_service.server().requests().at(requests);
        QCOMPARE(request.path, kCatalogue);
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QVERIFY(!QDir(world.root + "/models").exists());
    }

    // The download service has no address by default: there is no catalogue, so no check runs and nothing is
    // said to have failed. An address that is set but unusable is a failure the user can mend.
    void serviceAddress_data() {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QString() << QStringLiteral("尚未检查模型更新。");
        QTest::newRow("blank") << QStringLiteral("  ") << QStringLiteral("尚未检查模型更新。");
        QTest::newRow("not an address") << QStringLiteral("models here")
                                        << checkFailure(QStringLiteral("模型下载服务的地址未设置或无效。"));
    }
    void serviceAddress() {
        QFETCH(QString, service);
        QFETCH(QString, text);
        World world(freshRoot(), false);
        VoiceModels& models = world.make(m_service);
        if (service.isNull())
            Setting::voiceModelService.remove(world.defaults);
        else
            Setting::voiceModelService.set(service, world.defaults);
        QCOMPARE(models.catalogueKnown(), !service.trimmed().isEmpty());
        const int requests = m_service.server().requests().size();
        QSignalSpy checking(&models, &VoiceModels::checkingChanged);
        await(models.checkForUpdates(true));
        await(models.checkForUpdates(false));
        QCOMPARE(models.updateMessageDisplay(), text);
        QCOMPARE(checking.isEmpty(), !models.catalogueKnown());
        QCOMPARE(models.lastCheck(), std::nullopt);
        QCOMPARE(m_service.server().requests().size(), requests);
    }

    // A check that is not forced waits 21,600 s after the last successful one; a failed one does not count.
    void throttle() {
        FakeClock clock;
        World world(freshRoot(), false);
        VoiceModels& models = world.make(m_service);
        m_service.server().on("GET", kCatalogue,
                              QList<Response>{Response(500, {}),
                                              Response(200, releaseOfFolder(testModelFolder(), 3).encode())});
        const int start = m_service.requestsFor(kCatalogue);
        auto checks = [&] { return m_service.requestsFor(kCatalogue) - start; };

        await(models.checkForUpdates(false)); // fails
        QCOMPARE(models.lastCheck(), std::nullopt);
        await(models.checkForUpdates(false)); // runs again at once, succeeds
        QCOMPARE(checks(), 2);
        QCOMPARE(models.lastCheck(), clock.now());
        clock.advance(21'600);
        await(models.checkForUpdates(false));
        QCOMPARE(checks(), 2);
        await(models.checkForUpdates(true));
        QCOMPARE(checks(), 3);
        clock.advance(21'600);
        await(models.checkForUpdates(false));
        QCOMPARE(checks(), 3);
        clock.advance(1);
        await(models.checkForUpdates(false));
        QCOMPARE(checks(), 4);
    }

    // Every file of the offer matches the installed set: all are copied, none is downloaded, progress ends at 1,
    // and the new release is active with a new engine that the next load reuses.
    void unchangedFilesAreCopied() {
        World world(freshRoot());
        VoiceModels& models = world.make(m_service);
        const VoiceModelRelease offer = releaseOfFolder(testModelFolder(), 3, "2027.01.01");
        m_service.server().on("GET", kCatalogue, Response(200, offer.encode()));
        prepareAndCheck(models); // the check after a successful preparation makes the offer
        QCOMPARE(models.updateMessageDisplay(), QStringLiteral("发现模型新版 2027.01.01。"));
        QCOMPARE(models.availableRelease(), std::optional<VoiceModelRelease>(offer));
        const std::shared_ptr<VoiceEngine> old = models.engine();
        QVERIFY(old && old->isRunning());
        const int downloads = fileRequests(m_service, offer);
        QStringList messages;
        connect(&models, &VoiceModels::messageTextChanged, this,
                [&] { messages.append(models.messageDisplay()); });

        await(models.installUpdate());
        QCOMPARE(fileRequests(m_service, offer), downloads);
        QCOMPARE(models.progress(), 1.0);
        QVERIFY(models.ready() && !models.preparing());
        QCOMPARE(models.messageDisplay(), QStringLiteral("模型 2027.01.01 已就绪，可离线转写。"));
        QCOMPARE(models.updateMessageDisplay(), QStringLiteral("模型更新完成。"));
        QVERIFY(messages.contains(QStringLiteral("准备模型 2027.01.01：encoder-epoch-99-avg-1.int8.onnx…")));
        QVERIFY(messages.contains(QStringLiteral("正在验证新版模型加载…")));
        QCOMPARE(models.availableRelease(), std::nullopt);
        QCOMPARE(models.active(), std::optional<VoiceModelRelease>(offer));
        QCOMPARE(models.directory(), world.folder(3));
        QCOMPARE(VoiceModelRelease::decode(readAll(world.root + "/active-models.json")),
                 std::optional<VoiceModelRelease>(offer));
        for (const VoiceModelFile& file : offer.files)
            QCOMPARE(modeOf(world.folder(3) + '/' + file.folder + '/' + file.name), 0600);
        QCOMPARE(world.staging(), QStringList());
        QVERIFY(old->isStopped());
        const std::shared_ptr<VoiceEngine> fresh = models.engine();
        QVERIFY(fresh && fresh != old && fresh->matches(world.folder(3), kTerms));
        const VoiceResult<std::shared_ptr<VoiceEngine>> next = await(models.loadEngine(kTerms));
        QVERIFY(next.ok());
        QCOMPARE(*next, fresh);
        QCOMPARE(QDir(world.folder(2)).exists(), true); // earlier releases stay
    }

    // The engine does not start on the offered set: the old engine, "active-models.json" and readiness stay,
    // the new folder stays on disk inactive and the offer is kept. A later offer of the same version replaces
    // that folder; only the files that differ are downloaded.
    void failedActivationKeepsTheOldModels() {
        World world(freshRoot());
        VoiceModels& models = world.make(m_service);
        const VoiceModelRelease bad = releaseOfFolder(corruptModelFolder(), 3, "2027.01.01");
        m_service.serveMirror(bad, corruptModelFolder());
        m_service.server().on("GET", kCatalogue, Response(200, bad.encode()));
        prepareAndCheck(models);
        QCOMPARE(models.availableRelease(), std::optional<VoiceModelRelease>(bad));
        const std::shared_ptr<VoiceEngine> old = models.engine();
        const QByteArray activeFile = readAll(world.root + "/active-models.json");
        const QString offerText = models.updateMessageDisplay();
        const int downloads = fileRequests(m_service, bad);

        await(models.installUpdate());
        QVERIFY(models.messageDisplay().startsWith(installFailure(QString())));
        QVERIFY(models.ready() && !models.preparing());
        QCOMPARE(models.engine(), old);
        QVERIFY(old->isRunning());
        QCOMPARE(readAll(world.root + "/active-models.json"), activeFile);
        QCOMPARE(models.directory(), world.folder(2));
        QCOMPARE(models.availableRelease(), std::optional<VoiceModelRelease>(bad));
        QCOMPARE(models.updateMessageDisplay(), offerText);
        QCOMPARE(fileRequests(m_service, bad) - downloads, 2); // the two encoders alone
        QVERIFY(QFile::exists(world.folder(3) + "/streaming-zipformer-zh-en/tokens.txt"));
        QCOMPARE(world.staging(), QStringList());

        writeAll(world.folder(3) + "/left-over", "x");
        const VoiceModelRelease good = releaseOfFolder(testModelFolder(), 3, "2027.01.02");
        m_service.server().on("GET", kCatalogue, Response(200, good.encode()));
        await(models.checkForUpdates(true));
        QCOMPARE(models.availableRelease(), std::optional<VoiceModelRelease>(good));
        await(models.installUpdate());
        QCOMPARE(models.messageDisplay(), QStringLiteral("模型 2027.01.02 已就绪，可离线转写。"));
        QCOMPARE(models.directory(), world.folder(3));
        QVERIFY(!QFile::exists(world.folder(3) + "/left-over"));
        QCOMPARE(readAll(world.folder(3) + "/streaming-zipformer-zh-en/encoder-epoch-99-avg-1.int8.onnx"),
                 readAll(testModelFolder() + "/streaming-zipformer-zh-en/encoder-epoch-99-avg-1.int8.onnx"));
        QVERIFY(old->isStopped());
    }

    // Installs that are refused before anything is fetched: the models, the engine, the offer and the files in
    // the data folder stay as they were, and no staging folder is left.
    void refused_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("text"); // empty: nothing happens at all
        QTest::newRow("the offer's version is already active")
            << "same" << installFailure("请重新检查模型更新。");
        QTest::newRow("free space of exactly 2 × total + 64 MiB")
            << "space" << installFailure("磁盘空间不足，无法保存文件。");
        QTest::newRow("dictation is busy") << "busy" << QString();
    }
    void refused() {
        QFETCH(QString, situation);
        QFETCH(QString, text);
        World world(freshRoot());
        VoiceModels& models = world.make(m_service);
        const VoiceModelRelease offer = releaseOfFolder(testModelFolder(), 3, "2027.01.01");
        QVERIFY(models.acceptRelease(offer).ok());
        if (situation == "same") {
            // Another path made version 3 active while it was still on offer.
            world.copyModel(testModelFolder(), world.folder(3));
            QVERIFY(await(models.activate(offer, world.folder(3))).ok());
        } else if (situation == "space") {
            world.storage.set(2 * offer.totalBytes() + 64 * kMiB);
        } else {
            world.dictation.idle = false;
        }
        const QByteArray activeFile = readAll(world.root + "/active-models.json");
        const std::shared_ptr<VoiceEngine> engine = models.engine();
        const QString message = models.messageDisplay();
        const QStringList files = world.dataFiles();
        const int downloads = fileRequests(m_service, offer);
        QSignalSpy preparing(&models, &VoiceModels::preparingChanged);

        await(models.installUpdate());
        QCOMPARE(models.messageDisplay(), text.isEmpty() ? message : text);
        QCOMPARE(preparing.size(), text.isEmpty() ? 0 : 2);
        QVERIFY(!models.preparing() && !models.ready());
        QCOMPARE(models.availableRelease(), std::optional<VoiceModelRelease>(offer));
        QCOMPARE(models.updateMessageDisplay(), QStringLiteral("发现模型新版 2027.01.01。"));
        QCOMPARE(models.engine(), engine);
        QCOMPARE(readAll(world.root + "/active-models.json"), activeFile);
        QCOMPARE(fileRequests(m_service, offer), downloads);
        QCOMPARE(world.dataFiles(), files);
    }
};

QTEST_GUILESS_MAIN(TestVoiceModelUpdate)
#include "test_voice_model_update.moc"
