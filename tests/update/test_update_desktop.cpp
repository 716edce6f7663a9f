// Self-update end to end on a desktop: this build packaged with scripts/package as 0.1.0 (build 1) and 0.1.1
// (build 2) with a key made in the test folder, 0.1.0 installed with scripts/install into a home of the test's
// own, 0.1.1 offered over TLS on 127.0.0.1. The app's update service (driver, signed-archive updater, dialog)
// finds it in a background check; the island's reminder and the settings group show it; the dialog's
// "install when quitting" stages it and the delegate's quit installs it; ~/.local/bin/marlune then starts
// the new release. Once more with one byte of the archive flipped: nothing changes.

#include "../island/DesktopSupport.h"

#include "app/DefaultsStore.h"
#include "app/MarluneDelegate.h"
#include "app/StandardOutput.h"
#include "app/UpdaterService.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeIslandServices.h"
#include "fakes/FakeLoopTimer.h"
#include "fakes/FakeRelayServer.h"
#include "fakes/NamedControl.h"
#include "fakes/TestPaths.h"
#include "island/DriverIslandUpdates.h"
#include "island/ExpandedContent.h"
#include "island/IslandViewContext.h"
#include "island/MarluneIslandView.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "platform/ChildProcess.h"
#include "platform/MotionPreference.h"
#include "ui/SettingsViews.h"
#include "ui/TintedButton.h"
#include "update/MarluneUpdateReminder.h"
#include "update/MarluneUpdateSettings.h"
#include "update/MarluneUpdater.h"
#include "update/UpdateDialog.h"
#include "update/UpdateSettings.h"

#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

using testsupport::named;

namespace {

// Looks the key up in the language in force. initTestCase applies zh-Hans before the tests run, so
// these expectations and the widgets' own texts come from the same table.
QString t(const char* key) {
    return tx(key).displayString();
}

// The screen's area once two grabs in a row agree: the compositor draws on its own time. A shot that never
// settles is kept as it is: it is for looking at.
QImage settledShot(const std::function<QRect()>& area) {
    // The area is asked for again on each grab, since the windows may still be moving while the
    // picture settles.
    QScreen* screen = QGuiApplication::primaryScreen();
    QImage previous;
    QImage shot;
    (void)QTest::qWaitFor(
        [&] {
            // Eight pixels of surroundings on each side, cut to the screen: a 100 by 40 area
            // becomes 116 by 56, less whatever would fall outside the display.
            const QRect shown = area().adjusted(-8, -8, 8, 8) & screen->geometry();
            // std::exchange stores the new grab and hands the former one to previous. On the first
            // pass previous is a null image, which a real grab cannot equal, so at least two grabs
            // are compared.
            previous = std::exchange(shot, screen->grabWindow(0).toImage().copy(shown));
            return shot == previous;
        },
        5000);
    return shot;
}

// Makes the folder on the way, because QImage::save and QPixmap::save do not create missing
// directories and would just return false.
QString shotPath(const QString& name) {
    QDir().mkpath(testpaths::screenshotDir());
    return testpaths::screenshotDir(u"/") + name;
}

// Runs a script of the repository with HOME set; its output goes to the test's log.
bool runScript(const QString& script, const QStringList& arguments, const QString& home = {}) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // xz reads extra options from XZ_OPT; -1 is its fastest preset, which keeps packaging the
    // executable twice within the time limit below at the price of larger archives.
    environment.insert(QStringLiteral("XZ_OPT"), QStringLiteral("-1"));
    // With no home given the script inherits the real HOME. Packaging is called that way; the
    // install calls pass the copy's own home so that the user's installation is not touched.
    if (!home.isEmpty())
        environment.insert(QStringLiteral("HOME"), home);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(testpaths::sourceDir(u"/scripts/") + script, arguments);
    // Three conditions, in this order: the script started and ended within 60 s, it was not killed
    // by a signal, and it returned 0. The exit code means something only after a normal exit.
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Reports itself idle and agrees to preserve its state, so dictation gives the updater no reason
// to put an installation off.
struct QuietVoice final : shell::Voice {
    void start() override {}
    void stop() override {}
    bool updateBusy() const override { return false; }
    void interrupt(const LocalizedText&) override {}
    bool preserveForUpdate() override { return true; }
    void resetInput() override {}
    LocalizedText recoveryMessageText() const override { return {}; }
};

struct NoCreation final : shell::NewSessions {
    bool submitting() const override { return false; }
};

// Answers an alert at once with 0 and keeps its message, so no modal window can block an
// unattended run.
struct QuietAlerts final : shell::Alerts {
    QStringList shown;
    int run(const shell::Alert& alert) override {
        shown << alert.message;
        return 0;
    }
};

// One user's home with 0.1.0 installed, and the app's update service and delegate over it.
struct Installed {
    // The order of these members matters. root and defaults are built from home, and settings
    // refers to defaults. Destruction runs backwards, so the delegate goes first, then the
    // service, while the stores, clock and voice they were given still exist.
    QString home;
    QString root;
    Defaults defaults;
    FakeClock clock{1'700'000'000.0, false};
    // Only observes the loop. It is set when the factory in the constructor is called, and the
    // unique_ptr returned there owns the object; before that call it is null.
    FakeLoopTimer* timer = nullptr;
    QuietVoice voice;
    NoCreation sessions;
    QuietAlerts alerts;
    DefaultsStore settings{defaults};
    StandardOutput out;
    std::unique_ptr<UpdaterService> service;
    std::unique_ptr<MarluneDelegate> delegate;

    Installed(const QString& name, SignedArchiveUpdates::Options options)
        : home(testsupport::testRoot() + QLatin1Char('/') + name),
          root(home + QStringLiteral("/.local/lib/marlune")),
          defaults(home + QStringLiteral("/defaults.json")) {
        // options came by value, so this copy's root and running release do not leak into the
        // options that the test class shares between its tests.
        options.root = root;
        options.running = UpdateRelease{QStringLiteral("0.1.0"), 1};
        // The setup captures this and points at defaults, clock and timer, so an Installed has to
        // stay where it was built for as long as its service lives.
        service = std::make_unique<UpdaterService>(voice, sessions, [this, options] {
            return UpdaterService::Setup{options, &defaults, &clock, [this] {
                                             auto loop = std::make_unique<FakeLoopTimer>(&clock);
                                             timer = loop.get();
                                             return loop;
                                         }};
        });
        // Takes a reference to *service, which is why the service is made first. Services these
        // tests have no use for are passed as noService.
        delegate = std::make_unique<MarluneDelegate>(shell::Services{.alerts = alerts,
                                                                     .settings = settings,
                                                                     .out = out,
                                                                     .statusIconMonitor = noService,
                                                                     .island = noService,
                                                                     .voiceOverlay = noService,
                                                                     .codexObserver = noService,
                                                                     .relayClient = noService,
                                                                     .relayDesktop = noService,
                                                                     .voice = voice,
                                                                     .music = noService,
                                                                     .updater = *service,
                                                                     .newSessions = sessions,
                                                                     .keepAwake = noService,
                                                                     .voiceModels = noService,
                                                                     .capabilityReport = noService});
        // The service and the delegate need each other. The delegate got the service at
        // construction; the service learns of the delegate only here, once both exist.
        service->attach(*delegate);
    }
    // symLinkTarget gives an absolute path, so it compares directly with root + "/versions/…". It
    // is empty when the link does not exist.
    QString current() const { return QFile::symLinkTarget(root + QStringLiteral("/current")); }
    // Hidden entries are included so that a leftover dot file shows up too. QDir sorts by name,
    // which makes the list comparable as a whole; a folder that does not exist reads as empty.
    QStringList entries(const QString& folder) const {
        return QDir(root + QLatin1Char('/') + folder)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // The updater's first automatic check, 15 s after it started.
    void backgroundCheck() {
        MarluneUpdater& updater = service->updater();
        updater.start();
        QTRY_VERIFY_WITH_TIMEOUT(updater.canCheckForUpdates(), 10'000);
        // Firing the fake timer stands for the wait, so the test does not sit through the 15 s.
        QVERIFY(timer->fire());
    }
};

} // namespace

// The tests share one TLS server, one signing key and the two archives, all made in initTestCase.
// Each test installs into a home of its own and registers its own feed through serveFeed, so
// neither depends on what the other left behind.
class TestUpdateDesktop : public QObject {
    Q_OBJECT
    QTemporaryDir m_work{testsupport::testRoot() + QStringLiteral("/update-XXXXXX")};
    std::optional<TestCertificate> m_certificate;
    FakeRelayServer m_server;
    // The part of the setup that is the same for both tests: feed address, public key and TLS
    // settings. Installed adds root and the running release to its own copy.
    SignedArchiveUpdates::Options m_options;
    QString m_first;  // the 0.1.0 archive
    QString m_second; // the 0.1.1 archive
    // The feed entry that scripts/package wrote for 0.1.1. serveFeed works on a copy, so it stays
    // as packaged for the next test.
    QJsonObject m_entry;

    // The island as the app builds it, with the driver's reminder; the updater's windows collapse it.
    struct Island {
        DesktopIsland desktop{QStringLiteral("update-island")};
        IdleVoice islandVoice;
        FakeSettingsWindow settingsWindow;
        std::unique_ptr<DriverIslandUpdates> updates;
        std::unique_ptr<IslandViewContext> context;

        explicit Island(MarluneUpdater& updater) {
            // The controller has to be running before the rest is built, because the services
            // below take its panel state by reference.
            MarluneIslandController& c = desktop.start();
            updates = std::make_unique<DriverIslandUpdates>(updater);
            IslandViewServices services{.defaults = *desktop.defaults,
                                        .panel = c.state(),
                                        .codex = *desktop.codex,
                                        .voice = islandVoice,
                                        .updates = *updates,
                                        .settingsWindow = settingsWindow,
                                        .motion = MotionPreference::shared(),
                                        .links = noService,
                                        .drafts = noService,
                                        .tray = noService,
                                        .chats = noService,
                                        .music = noService,
                                        .updater = updater};
            context = std::make_unique<IslandViewContext>(services);
            installIslandViews(c, *context);
            // The controller is the receiver, so the connection ends with it. Sender and receiver
            // live in one thread, so the slot runs inside the emit: the island has collapsed by
            // the time the updater goes on to show its window.
            QObject::connect(&updater, &MarluneUpdater::uiWillShow, &c,
                             &MarluneIslandController::updateUIWillShow);
        }
        // Left to the default order, desktop would go last as the first member, and its controller
        // with the views would outlive updates and islandVoice, to which the views' services
        // refer. The context and then the controller are therefore taken down by hand first.
        ~Island() {
            context.reset();
            desktop.controller.reset();
        }
        MarluneIslandController& controller() { return *desktop.controller; }
        ExpandedContent* expanded() {
            // The cast gives null when the controller shows other content or none, and findChild
            // gives null when the view has no expanded part; callers check the result before using
            // it.
            auto* view = qobject_cast<MarluneIslandView*>(controller().content());
            return view ? view->findChild<ExpandedContent*>() : nullptr;
        }
    };

    void serveFeed(const QString& archivePath, const QByteArray& archive) {
        QJsonObject entry = m_entry;
        // The archive's address is known only here, as it contains the test server's endpoint. The
        // rest of what describes the archive stays as the package script wrote it, also when the
        // bytes served are not the packaged ones.
        entry.insert(QStringLiteral("archive"), m_server.endpoint() + archivePath);
        entry.insert(QStringLiteral("notes"), QStringLiteral("更快的启动。\n修复了提醒的位置。"));
        m_server.on("GET", "/feed.json", FakeRelayServer::Response(200, QJsonDocument(entry).toJson()));
        m_server.on("GET", archivePath.toLatin1(), FakeRelayServer::Response(200, archive));
    }

private slots:
    void initTestCase() {
        // A QSKIP in initTestCase skips the whole class, so on another platform no key is made and
        // nothing is packaged.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform");
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        // Under a fresh X server the window manager may come up after the test. Support for
        // _NET_ACTIVE_WINDOW is taken as the sign that it is there.
        QTRY_VERIFY_WITH_TIMEOUT(x11::wmSupports(x11::atom("_NET_ACTIVE_WINDOW")), 30'000);
        m_certificate = TestCertificate::generate(m_work.path());
        QVERIFY2(m_certificate, "openssl could not make a test certificate");
        QVERIFY(m_server.listenTls(m_certificate->certificate, m_certificate->key));

        // The feed's key, made here; only its public half goes into the updater.
        const QString key = m_work.filePath(QStringLiteral("key.pem"));
        // execute returns the exit code, or a negative value when the program could not start or
        // crashed, so comparing with 0 also covers a machine without openssl.
        QCOMPARE(
            QProcess::execute(QStringLiteral("openssl"), {"genpkey", "-algorithm", "ed25519", "-out", key}),
            0);
        QProcess pub;
        pub.start(QStringLiteral("openssl"), {"pkey", "-in", key, "-pubout", "-outform", "DER"});
        QVERIFY(pub.waitForFinished());
        const QByteArray der = pub.readAllStandardOutput();
        // An Ed25519 public key in DER is 44 bytes: a 12-byte header and then the 32 raw bytes.
        // waitForFinished also succeeds when openssl fails, so an empty output is caught here.
        QVERIFY(der.size() > 32);

        // This build's executable, packaged twice.
        const QString bin = m_work.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        // QFile::copy carries the permissions over, so the copy stays executable. It needs the
        // folder made above and refuses to overwrite an existing file.
        QVERIFY(QFile::copy(testpaths::binDir(u"/marlune"), bin + QStringLiteral("/marlune")));
        // The same binary goes into both packages. Only the version, the build and the output
        // folder differ, and both are signed with one key, so whatever changes later comes from
        // the update and not from different code.
        QVERIFY(runScript(QStringLiteral("package"), {bin, "0.1.0", "1", key, m_work.filePath("one")}));
        QVERIFY(runScript(QStringLiteral("package"), {bin, "0.1.1", "2", key, m_work.filePath("two")}));
        m_first = m_work.filePath(QStringLiteral("one/marlune-0.1.0-1-linux-x86_64.tar.xz"));
        m_second = m_work.filePath(QStringLiteral("two/marlune-0.1.1-2-linux-x86_64.tar.xz"));
        m_entry =
            QJsonDocument::fromJson(testsupport::readAll(m_work.filePath("two/feed-entry.json"))).object();
        // An unreadable or malformed entry parses to an empty object, whose build reads as 0.
        // Stopping here is clearer than a feed that later offers nothing.
        QCOMPARE(m_entry.value(QStringLiteral("build")).toInt(), 2);

        m_options.feed = QUrl(m_server.endpoint() + QStringLiteral("/feed.json"));
        // The updater takes the raw key, so the DER header is cut off: the last 32 of the 44
        // bytes.
        m_options.publicKey = der.right(32);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The certificate signs itself, so it has to be listed as an authority for the handshake
        // to succeed. It is added to this configuration alone; the process-wide default stays as
        // it was.
        tls.addCaCertificate(m_certificate->certificate);
        m_options.tls = tls;
    }

    void installsFoundUpdateAtQuit() {
        Installed copy(QStringLiteral("home-good"), m_options);
        QVERIFY(runScript(QStringLiteral("install"), {m_first}, copy.home));
        QCOMPARE(copy.current(), copy.root + "/versions/0.1.0-1");
        serveFeed(QStringLiteral("/marlune-0.1.1-2.tar.xz"), testsupport::readAll(m_second));
        // Found in the background, downloaded when the user says so.
        Setting::updateAutoDownload.set(false, copy.defaults);
        MarluneUpdater& updater = copy.service->updater();
        copy.backgroundCheck();
        // The feed is fetched over a real TLS connection, so the result comes later through the
        // event loop and has to be waited for.
        QTRY_COMPARE_WITH_TIMEOUT(updater.statusText(), tx("发现新版本"), 30'000);
        QCOMPARE(updater.latest(), QStringLiteral("0.1.1 (2)"));
        QCOMPARE(updater.currentVersion(), QStringLiteral("0.1.0 (1)"));
        QVERIFY(!copy.service->dialog().window()); // a background check shows no window

        // Declared after copy and so destroyed before it: the island's services refer to the
        // updater that copy owns.
        Island island(updater);
        MarluneIslandController& c = island.controller();
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        c.show(false);
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        QTRY_VERIFY(updater.reminder());
        ExpandedContent* expanded = island.expanded();
        // Both pointers are checked here because the statements that follow use them without
        // testing again.
        QVERIFY(expanded && expanded->findChild<MarluneUpdateReminder*>(QStringLiteral("update-reminder")));
        QTRY_VERIFY(testsupport::named<MarluneUpdateReminder>(expanded, "update-reminder")->isVisible());
        QVERIFY(testsupport::named<MarluneUpdateReminder>(expanded, "update-reminder")->geometry().top() <
                expanded->currentPage()->geometry().top());
        // Header, panel and rail are measured as separate windows, so the shot covers the
        // rectangle that encloses all three. It is a function because settledShot asks again
        // before each grab.
        const auto islandArea = [&c] {
            return c.header()->frameGeometry() | c.panel()->frameGeometry() | c.rail()->frameGeometry();
        };
        QVERIFY(settledShot(islandArea).save(shotPath("update-island-reminder.png")));

        QWidget settingsWindow;
        auto* layout = new QVBoxLayout(&settingsWindow);
        layout->setContentsMargins(20, 20, 20, 20);
        auto* settings = new MarluneUpdateSettings(updater, &settingsWindow);
        layout->addWidget(settings);
        settingsWindow.resize(600, 280);
        settingsWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settingsWindow));
        // The settings group ran no check of its own; it shows what the background check left in
        // the shared updater.
        QCOMPARE(named<QLabel>(*settings, "update-latest-version")->text(), QStringLiteral("0.1.1 (2)"));
        QCOMPARE(named<QPushButton>(*settings, "update-action")->text(), t("查看 Marlune 更新…"));
        QVERIFY(settingsWindow.grab().save(shotPath("update-settings.png")));

        // The reminder opens the dialog; the island collapses for it.
        testsupport::named<MarluneUpdateReminder>(expanded, "update-reminder")->viewButton()->click();
        // Checked without waiting: the collapse happens within the click, before the dialog
        // appears.
        QVERIFY(!c.state().expanded());
        UpdateDialog& dialog = copy.service->dialog();
        // The dialog has to get as far as the found update before it offers this button, so the
        // pointer is tested before its visibility.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.installOnQuitButton() && dialog.installOnQuitButton()->isVisible(),
                                 30'000);
        QVERIFY(QTest::qWaitForWindowExposed(dialog.window()));
        QVERIFY(dialog.window()->grab().save(shotPath("update-dialog-found.png")));
        dialog.installOnQuitButton()->click();
        // Automatic downloads are off, so this click starts the download, the verification and the
        // unpacking. The text appears when all of that is done.
        QTRY_COMPARE_WITH_TIMEOUT(updater.statusText(), tx("更新已准备好，退出时安装"), 30'000);
        QVERIFY(updater.preparedForQuit());
        // The new release lies beside the old one; being staged only adds a folder and leaves the
        // current link alone.
        QCOMPARE(copy.entries(QStringLiteral("versions")), (QStringList{"0.1.0-1", "0.1.1-2"}));
        QCOMPARE(copy.current(), copy.root + "/versions/0.1.0-1"); // not before the quit
        QVERIFY(settingsWindow.grab().save(shotPath("update-settings-ready.png")));

        // The spy is set up before the quit because the signal comes during requestQuit; the count
        // is read right after it with no wait.
        QSignalSpy terminated(copy.delegate.get(), &MarluneDelegate::terminated);
        copy.delegate->requestQuit();
        QCOMPARE(terminated.size(), 1);
        QCOMPARE(copy.current(), copy.root + "/versions/0.1.1-2");

        // The user's marlune now starts the new release.
        ChildProcess started;
        ChildProcess::Options run;
        run.program = copy.home + QStringLiteral("/.local/bin/marlune");
        QStringList environment;
        for (const QString& entry : QProcessEnvironment::systemEnvironment().toStringList())
            if (!entry.startsWith(QLatin1String("HOME=")))
                environment << entry;
        // The inherited HOME was left out above, so the list holds just this one. With two entries
        // it would depend on the reader which one counts.
        environment << QStringLiteral("HOME=") + copy.home;
        run.environment = environment;
        run.input = ChildProcess::Stream::Null;
        run.output = ChildProcess::Stream::Null;
        QVERIFY(started.start(run));
        // The kernel's link names the executable that really runs, with the links on the way
        // resolved. It is polled because it can still name another program until the release
        // itself has been executed.
        const QString exe = QStringLiteral("/proc/%1/exe").arg(started.pid());
        QTRY_COMPARE_WITH_TIMEOUT(QFile::symLinkTarget(exe), copy.root + "/versions/0.1.1-2/bin/marlune",
                                  10'000);
        started.end();
    }

    void flippedArchiveKeepsCurrent() {
        Installed copy(QStringLiteral("home-flipped"), m_options);
        QVERIFY(runScript(QStringLiteral("install"), {m_first}, copy.home));
        QByteArray archive = testsupport::readAll(m_second);
        // XOR with 0x01 always changes the byte, for instance 0x41 to 0x40, and leaves the size
        // alone, so only a check of the contents can notice. The feed entry still describes the
        // intact archive.
        archive[archive.size() / 2] = char(archive[archive.size() / 2] ^ 0x01);
        serveFeed(QStringLiteral("/flipped.tar.xz"), archive);
        MarluneUpdater& updater = copy.service->updater();
        // Automatic downloads are not switched off here, unlike in the test above, so the
        // background check goes on to fetch and verify the archive with no click.
        copy.backgroundCheck();
        const QString failed = t("更新校验或安装失败，已保留当前版本");
        QTRY_COMPARE_WITH_TIMEOUT(updater.statusText().displayString(), failed, 30'000);
        QVERIFY(!updater.preparedForQuit());
        QCOMPARE(copy.current(), copy.root + "/versions/0.1.0-1");
        QCOMPARE(copy.entries(QStringLiteral("versions")), QStringList{"0.1.0-1"});
        // The refused archive leaves nothing behind: no second version and nothing half unpacked.
        QVERIFY(copy.entries(QStringLiteral("staging")).isEmpty());

        MarluneUpdateSettings settings(updater);
        settings.resize(560, settings.sizeHint().height());
        settings.show();
        QCOMPARE(named<SettingsRow>(settings, "update-version")->detailLabel()->text(), failed);
        QVERIFY(settings.grab().save(shotPath("update-settings-failed.png")));
        // Quitting installs nothing.
        copy.delegate->requestQuit();
        QCOMPARE(copy.current(), copy.root + "/versions/0.1.0-1");
    }
};

// Builds a full QApplication, which the island, the dialog and the settings widgets need.
QTEST_MAIN(TestUpdateDesktop)
#include "test_update_desktop.moc"
