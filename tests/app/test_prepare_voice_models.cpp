// The "--prepare-voice-models" mode of the app shell on a real model store: every model file downloaded from a
// loopback HTTPS server whose certificate the test trusts through the API, the real speech engine warmed on the
// model made at test time, the outcome printed as one line, exit status 0.

#include "ShellRecorder.h"

#include "app/MarluneDelegate.h"
#include "app/VoiceModelsService.h"
#include "fakes/FakeDictationActivity.h"
#include "fakes/FakeModelService.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "speech/VoiceModels.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace testsupport;

class TestPrepareVoiceModels : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QVERIFY2(QFile::exists(testModelFolder() + "/streaming-zipformer-zh-en/tokens.txt"),
                 "the voice_model fixture did not run");
    }

    // The models are fetched and the engine warmed; the catalogue check that success starts is still waiting
    // for its answer when the mode ends.
    void readyExitsZero() {
        FakeModelService service;
        QVERIFY2(service.start(), "openssl could not make a test certificate, or the server did not listen");
        const QString root = testRoot() + "/data";
        const VoiceModelRelease release = releaseOfFolder(testModelFolder(), 2);
        QVERIFY(QDir().mkpath(root + "/model-releases/v2"));
        writeAll(root + "/active-models.json", release.encode());
        service.serveMirror(release, testModelFolder());
        service.server().on("GET", "/models/stable.json",
                            FakeRelayServer::Response::held(200, release.encode()));
        Defaults defaults(root + "/defaults.json");
        service.configure(defaults);
        VoiceModelsEnvironment environment;
        environment.engineExecutable = testpaths::binDir(u"/marlune-voice");
        environment.defaults = &defaults;
        environment.tls = service.tls();
        environment.hotwords = [] { return QStringList{"Marlune"}; };
        FakeDictationActivity dictation;
        VoiceModels models(root, dictation, std::move(environment));
        VoiceModelsService adapter(models);
        ShellRecorder shell;
        shell::Services services = shell.bare();
        services.voiceModels = adapter;
        const QByteArray& printed = shell.out.bytes;
        MarluneDelegate delegate(services);
        QSignalSpy terminated(&delegate, &MarluneDelegate::terminated);

        delegate.launch({"marlune", "--prepare-voice-models"});
        QVERIFY(terminated.wait(120'000));
        QCOMPARE(terminated[0][0].toInt(), 0);
        QCOMPARE(QString::fromUtf8(printed), QStringLiteral("本地引擎已预热，可离线转写。\n"));
        QVERIFY(models.ready());
        QVERIFY(models.engine() && models.engine()->matches(root + "/model-releases/v2", {"Marlune"}));
        for (const VoiceModelFile& file : release.files)
            QCOMPARE(readAll(root + "/model-releases/v2/" + file.folder + '/' + file.name),
                     readAll(testModelFolder() + '/' + file.folder + '/' + file.name));
        QTRY_COMPARE(service.requestsFor("/models/stable.json"), 1);
        QVERIFY(models.checking());
        service.server().releaseHeld();
        QTRY_VERIFY(!models.checking());
    }
};

QTEST_MAIN(TestPrepareVoiceModels)
#include "test_prepare_voice_models.moc"
