// The desktop utilities against their peers on a private session bus: keep-awake through stand-in portal,
// screen-saver and session-manager services; the desktop-icon setting through a stand-in Xfconf (and once the
// real xfconfd), and GSettings in memory with fixture schemas compiled here; the output mute on a real
// PulseAudio server with a null sink. Then the system-tools group over them.

#include "app/PlatformBackends.h"
#include "fakes/FakeDBusService.h"
#include "fakes/FakeOutputMute.h"
#include "fakes/FakeXfconf.h"
#include "fakes/LogCapture.h"
#include "fakes/NamedControl.h"
#include "fakes/PulseServer.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/dbus/DBusDisplaySleep.h"
#include "platform/dbus/XfconfDesktopIcons.h"
#include "platform/gio/GSettingsDesktopIcons.h"
#include "platform/pulse/PulseOutputMute.h"
#include "system/SystemToolsSettings.h"
#include "system/UtilityControls.h"
#include "ui/SettingsViews.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <optional>

using Failure = UtilityControls::Failure;
using testsupport::named;

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kSessionManager = QStringLiteral("org.gnome.SessionManager");
const QString kRequest = QStringLiteral("/org/freedesktop/portal/desktop/request/1_7/marlune1");

// The services a case puts on the bus; each answers its Inhibit and release.
struct Inhibitors {
    // Creating this puts no service on the bus yet; that is left to serve(). Two handlers below
    // need no state, but the portal's captures this, so an object of this type must stay where it
    // was built.
    explicit Inhibitors(const QString& name) : peer(name) {}
    FakeBusPeer peer;
    FakeDBusService portal{[this](const QDBusMessage& call) -> std::optional<QDBusMessage> {
        // Returning nothing leaves the call without a reply, so the caller has to wait out its own
        // time limit. The flag is tested before the member name, so a hanging portal stays silent
        // on Close too, not just on Inhibit.
        if (portalHangs)
            return std::nullopt;
        if (call.member() == QLatin1String("Inhibit"))
            return call.createReply(QVariant::fromValue(QDBusObjectPath(kRequest)));
        return call.createReply();
    }};
    // The number is the cookie that the caller must hand back on release. It is 42 here and 7 for
    // the session manager, so a release carrying the wrong service's cookie shows up. The type
    // must be quint32, since D-Bus carries signed and unsigned integers as different types.
    FakeDBusService screenSaver{[](const QDBusMessage& call) -> std::optional<QDBusMessage> {
        return call.member() == QLatin1String("Inhibit") ? call.createReply(quint32(42)) : call.createReply();
    }};
    FakeDBusService sessionManager{[](const QDBusMessage& call) -> std::optional<QDBusMessage> {
        return call.member() == QLatin1String("Inhibit") ? call.createReply(quint32(7)) : call.createReply();
    }};
    // The portal's handler reads this at each call, not when it is built, so a case may set it
    // after construction as long as it does so before the first request.
    bool portalHangs = false;

    // Registers the listed services and reports whether all of them succeeded. After one failure
    // the later ones are not tried, because && stops early. An empty list registers nothing and
    // still returns true, which the "none" row relies on.
    bool serve(const QStringList& services) {
        bool ok = true;
        if (services.contains(QStringLiteral("portal")))
            ok = ok && peer.serve(kPortal, QStringLiteral("/org/freedesktop/portal/desktop"), &portal);
        if (services.contains(QStringLiteral("screensaver")))
            ok = ok && peer.serve(kScreenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver);
        if (services.contains(QStringLiteral("session")))
            ok = ok &&
                 peer.serve(kSessionManager, QStringLiteral("/org/gnome/SessionManager"), &sessionManager);
        return ok;
    }
};

template <typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

// An output that no server answers for.
FakeOutputMute& noServer(FakeOutputMute& mute) {
    // UtilityControls takes all three back ends even when a case is about just one. Without a
    // device the mute has nothing to report, which keeps it out of the way of the keep-awake and
    // icon cases.
    mute.device.reset();
    return mute;
}

} // namespace

class TestUtilityControls : public QObject {
    Q_OBJECT

    QString m_schemas;
    // Raised before use, so names run fake-peer-1, fake-peer-2 and so on, and no two peers in a
    // run share one. Each data row of keepAwake() takes a new name as well.
    int m_peers = 0;

    QString peerName() { return QStringLiteral("fake-peer-%1").arg(++m_peers); }

    // Made once the test run has its own message handler in place.
    std::optional<LogCapture> m_log;
    // The whole reads the system tools group has shown, as it logs them.
    int toolsShown() const { return m_log->count(QtDebugMsg, QStringLiteral("system tools shown")); }

private slots:
    // Empties the log so that toolsShown() counts from zero in each case; a line left by an
    // earlier page would satisfy the wait for the first read too soon. It dereferences m_log,
    // which initTestCase() has filled by then.
    void init() { m_log->clear(); }
    void initTestCase() {
        m_log.emplace(QStringLiteral("app.marlune.desktop.settings"), true);
        // The expected messages are compared word for word in Simplified Chinese, so the language
        // is set here and not left to the machine's locale.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        // A skip in initTestCase() skips the whole class, including cases such as desktopOf() that
        // use no bus.
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs a session bus");
        // Fixture schemas for MATE's and Nemo's keys, in memory only; GIO reads both variables at its first use.
        m_schemas = testsupport::testRoot() + QStringLiteral("/schemas");
        // Both defaults mean that the icons are shown: true for MATE, and a first half of true in
        // Nemo's "true::false". That is why gsettingsIcons() reads "not hidden" while nothing is
        // stored.
        testsupport::writeAll(m_schemas + QStringLiteral("/marlune-test.gschema.xml"), R"(<schemalist>
  <schema id="org.mate.background" path="/org/mate/desktop/background/">
    <key name="show-desktop-icons" type="b"><default>true</default></key>
  </schema>
  <schema id="org.nemo.desktop" path="/org/nemo/desktop/">
    <key name="desktop-layout" type="s"><default>'true::false'</default></key>
  </schema>
</schemalist>
)");
        // GIO loads the compiled schema file, not the XML, so this must succeed before the first
        // GSettings use. A missing tool gives a negative result here and fails the run at once
        // instead of in the icon cases.
        QCOMPARE(QProcess::execute(QStringLiteral("glib-compile-schemas"), {m_schemas}), 0);
        qputenv("GSETTINGS_SCHEMA_DIR", QFile::encodeName(m_schemas));
        // The memory backend keeps values for the life of the process and leaves the user's own
        // settings alone. Values written by one back end remain for the next, so the icon cases
        // restore what they change.
        qputenv("GSETTINGS_BACKEND", "memory");
    }

    // Which service holds the inhibition, and what releasing it asks of that service.
    void keepAwake_data() {
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<bool>("portalHangs");
        QTest::addColumn<QString>("holder"); // empty: none took it
        // Both services are on the bus here, so the row also fixes the order of preference: the
        // portal is asked before the screen saver.
        QTest::newRow("the portal") << QStringList{"portal", "screensaver"} << false << "portal";
        QTest::newRow("the screen saver alone") << QStringList{"screensaver"} << false << "screensaver";
        QTest::newRow("a portal that hangs: the next after its time")
            << QStringList{"portal", "screensaver"} << true << "screensaver";
        QTest::newRow("GNOME's session manager") << QStringList{"session"} << false << "session";
        QTest::newRow("none") << QStringList() << false << "";
    }
    void keepAwake() {
        QFETCH(QStringList, services);
        QFETCH(bool, portalHangs);
        QFETCH(QString, holder);
        // Declared before the controls, so it is destroyed after them and the services outlive the
        // code that talks to them.
        Inhibitors inhibitors(peerName());
        inhibitors.portalHangs = portalHangs;
        QVERIFY(inhibitors.serve(services));
        DBusDisplaySleep sleep(QDBusConnection::sessionBus());
        FakeOutputMute mute;
        noServer(mute);
        NoDesktopIcons icons;
        UtilityControls utilities(sleep, mute, icons);

        QElapsedTimer clock;
        clock.start();
        const UtilityControls::Outcome<void> on = await(utilities.setKeepAwake(true));
        // This branch has to return: the choice of service further down falls back to the session
        // manager for any holder it doesn't recognise, an empty one included.
        if (holder.isEmpty()) {
            QVERIFY(!on);
            // Nothing on the bus to ask: it says which service is missing.
            QCOMPARE(on.error().message.displayString(),
                     QStringLiteral("无法开启防止自动休眠：桌面没有屏幕保护程序或空闲抑制服务。"));
            QVERIFY(!utilities.keepAwake());
            return;
        }
        QVERIFY(on);
        QVERIFY(utilities.keepAwake());
        // Proves that the portal was really waited for before the screen saver was asked. It is a
        // lower bound with 100 ms of slack for a timer that fires a little early; it sets no upper
        // limit.
        if (portalHangs)
            QVERIFY(clock.elapsed() >= DBusDisplaySleep::kCallTimeoutMs - 100);
        // Twice on is one inhibition.
        QVERIFY(await(utilities.setKeepAwake(true)));
        // A reference, because the checks below read the calls that this very object goes on
        // recording.
        FakeDBusService& service = holder == QLatin1String("portal")        ? inhibitors.portal
                                   : holder == QLatin1String("screensaver") ? inhibitors.screenSaver
                                                                            : inhibitors.sessionManager;
        // The count is taken after two requests to switch on, so one Inhibit means that the second
        // request sent nothing.
        QCOMPARE(service.members().count(QLatin1String(
                     holder == QLatin1String("portal")        ? "org.freedesktop.portal.Inhibit.Inhibit"
                     : holder == QLatin1String("screensaver") ? "org.freedesktop.ScreenSaver.Inhibit"
                                                              : "org.gnome.SessionManager.Inhibit")),
                 1);
        // A copy, so it stays valid while later calls are added to the list.
        const QDBusMessage inhibit = service.calls.constFirst();
        // The flags sit at a different place in each signature: index 1 in the portal's Inhibit
        // (window, flags, options) and index 3 in the session manager's (application, window,
        // reason, flags). The screen saver's has no flags, so it is left out. A missing argument
        // would read as 0 and fail the comparison.
        if (holder != QLatin1String("screensaver"))
            QCOMPARE(inhibit.arguments().value(holder == QLatin1String("portal") ? 1 : 3).toUInt(),
                     8u); // idle

        QVERIFY(await(utilities.setKeepAwake(false)));
        QVERIFY(!utilities.keepAwake());
        const QDBusMessage release = service.calls.constLast();
        // The portal is released by calling Close on the request object, so the path is what
        // counts. The other two get their cookie back as the first argument, and their method
        // names differ in one capital letter, which matters because D-Bus names are
        // case-sensitive.
        if (holder == QLatin1String("portal")) {
            QCOMPARE(release.member(), QStringLiteral("Close"));
            QCOMPARE(release.path(), kRequest);
        } else {
            QCOMPARE(release.member(), holder == QLatin1String("screensaver") ? QStringLiteral("UnInhibit")
                                                                              : QStringLiteral("Uninhibit"));
            QCOMPARE(release.arguments().value(0).toUInt(),
                     holder == QLatin1String("screensaver") ? 42u : 7u);
        }
        // Off while nothing is held asks nothing.
        const qsizetype calls = service.calls.size();
        QVERIFY(await(utilities.setKeepAwake(false)));
        QCOMPARE(service.calls.size(), calls);

        // At exit the release goes out without waiting.
        QVERIFY(await(utilities.setKeepAwake(true)));
        // Nothing is awaited here, so the state must read off at once while the message is still
        // on its way.
        utilities.releaseAtExit();
        QVERIFY(!utilities.keepAwake());
        // Two more calls are expected since the count was taken: the new Inhibit and its release,
        // for instance from 2 to 4. The release arrives through the event loop, hence the retrying
        // comparison.
        QTRY_COMPARE(service.calls.size(), calls + 2);
    }

    // The strings have the form of XDG_CURRENT_DESKTOP, a list separated by colons, as in
    // "ubuntu:GNOME". Desktops without a supported setting and an unset variable both give Other.
    // The enum travels as int so that Qt Test can store it and print it on a mismatch.
    void desktopOf_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("desktop");
        QTest::newRow("Xfce") << "XFCE" << int(DesktopIcons::Desktop::Xfce);
        QTest::newRow("MATE") << "MATE" << int(DesktopIcons::Desktop::Mate);
        QTest::newRow("Cinnamon") << "X-Cinnamon" << int(DesktopIcons::Desktop::Cinnamon);
        QTest::newRow("GNOME: none") << "ubuntu:GNOME" << int(DesktopIcons::Desktop::Other);
        QTest::newRow("KDE: none") << "KDE" << int(DesktopIcons::Desktop::Other);
        QTest::newRow("unset") << "" << int(DesktopIcons::Desktop::Other);
    }
    void desktopOf() {
        QFETCH(QString, current);
        QFETCH(int, desktop);
        QCOMPARE(int(DesktopIcons::desktopOf(current)), desktop);
    }

    // Xfce's style over the stand-in daemon: absent reads shown; a write that does not stick is undone, absent
    // as absent; a style of no known kind is said so and changes nothing.
    void xfceIcons() {
        FakeBusPeer peer(peerName());
        FakeXfconf xfconf;
        QVERIFY(peer.serve(QStringLiteral("org.xfce.Xfconf"), QStringLiteral("/org/xfce/Xfconf"),
                           &xfconf.service));
        XfconfDesktopIcons icons(QDBusConnection::sessionBus());
        DBusDisplaySleep sleep(QDBusConnection::sessionBus());
        FakeOutputMute mute;
        noServer(mute);
        UtilityControls utilities(sleep, mute, icons);

        // The outcome has two layers: value() says that the read worked, and the optional inside
        // says whether the icons are hidden. An empty optional would mean that there is no such
        // setting, as in unavailableIcons().
        QVERIFY(await(utilities.desktopHidden()).value() == std::optional<bool>(false));
        QVERIFY(await(utilities.setDesktopHidden(true)));
        // Hidden is stored as style 0 and shown as style 2. An absent style becomes an invalid
        // QVariant here, so the comparison fails cleanly instead of reading an empty optional.
        QCOMPARE(xfconf.style.value_or(QVariant()), QVariant(0));
        QVERIFY(await(utilities.desktopHidden()).value() == std::optional<bool>(true));
        QVERIFY(await(utilities.setDesktopHidden(false)));
        QCOMPARE(xfconf.style.value_or(QVariant()), QVariant(2));

        // Starts from absent again, so undoing the lost write has to remove the property; there is
        // no earlier value to write back.
        xfconf.style.reset();
        xfconf.dropWrites = true;
        const UtilityControls::Outcome<void> lost = await(utilities.setDesktopHidden(true));
        QCOMPARE(lost.error().message.displayString(), QStringLiteral("桌面图标设置未保存。"));
        QVERIFY(!xfconf.style);
        // The absent style alone proves little, because the dropped write never changed it. The
        // recorded ResetProperty call is what shows that the undo took place.
        QVERIFY(xfconf.service.members().contains(QStringLiteral("org.xfce.Xfconf.ResetProperty")));

        // Writes work again, so the refusal below comes from the unknown style 7 and not from a
        // write that was dropped.
        xfconf.dropWrites = false;
        xfconf.style = QVariant(7);
        const UtilityControls::IconsOutcome unknown = await(utilities.desktopHidden());
        QCOMPARE(unknown.error().message.displayString(), QStringLiteral("无法识别桌面图标设置。"));
        QVERIFY(!await(utilities.setDesktopHidden(true)));
        QCOMPARE(xfconf.style.value_or(QVariant()), QVariant(7));
    }

    // The same flow once against the real daemon, in the test's own config folder.
    void xfceIconsOnTheRealDaemon() {
        // The D-Bus activation file names the daemon on its Exec= line, and mid(5) cuts off those
        // five characters. All that follows is taken as the path, so a line with arguments would
        // not be found executable and the case would be skipped.
        QFile file(QStringLiteral("/usr/share/dbus-1/services/org.xfce.Xfconf.service"));
        QString daemon;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n'))
                if (line.startsWith("Exec="))
                    daemon = QString::fromUtf8(line.mid(5).trimmed());
        }
        if (daemon.isEmpty() || !QFileInfo(daemon).isExecutable())
            QSKIP("xfconfd is not installed");
        // If a check fails and the slot returns early, the QProcess destructor kills the daemon,
        // so it doesn't stay behind on the bus.
        QProcess xfconfd;
        xfconfd.start(daemon, {});
        QVERIFY(xfconfd.waitForStarted(5000));
        auto* bus = QDBusConnection::sessionBus().interface();
        // A started process has not necessarily claimed its bus name yet, so the case waits up to
        // ten seconds for the name before making the first call.
        QVERIFY(QTest::qWaitFor(
            [&] { return bus->isServiceRegistered(QStringLiteral("org.xfce.Xfconf")).value(); }, 10'000));
        XfconfDesktopIcons icons(QDBusConnection::sessionBus());
        // A reading keeps two things apart: stored is what was written, if anything, and effective
        // is what applies. With nothing stored, effective still has to count as shown.
        const DesktopIcons::Reading absent = await(icons.read());
        QCOMPARE(int(absent.status), int(DesktopIcons::Reading::Status::Ok));
        QVERIFY(!absent.stored);
        QVERIFY(DesktopIcons::hidden(DesktopIcons::Desktop::Xfce, absent.effective) ==
                std::optional<bool>(false));
        QVERIFY(await(icons.write(DesktopIcons::valueFor(DesktopIcons::Desktop::Xfce, true))));
        const DesktopIcons::Reading hidden = await(icons.read());
        QVERIFY(DesktopIcons::hidden(DesktopIcons::Desktop::Xfce, hidden.effective) ==
                std::optional<bool>(true));
        // Restoring nullopt removes the property instead of writing a default, so the next read
        // finds nothing stored.
        QVERIFY(await(icons.restore(std::nullopt)));
        QVERIFY(!await(icons.read()).stored);
        xfconfd.terminate();
        QVERIFY(xfconfd.waitForFinished(5000));
    }

    // GSettings keys in memory: MATE's switch and Nemo's layout, written, read back, and undone as absent.
    void gsettingsIcons() {
        // The back ends come from the same factory for both desktops, so the loop also covers
        // which schema, key and value format each desktop is given.
        for (const auto desktop : {DesktopIcons::Desktop::Mate, DesktopIcons::Desktop::Cinnamon}) {
            std::unique_ptr<DesktopIcons> icons = PlatformBackends::desktopIcons(desktop);
            DBusDisplaySleep sleep(QDBusConnection::sessionBus());
            FakeOutputMute mute;
            noServer(mute);
            UtilityControls utilities(sleep, mute, *icons);
            QVERIFY(await(utilities.desktopHidden()).value() == std::optional<bool>(false));
            QVERIFY(!await(icons->read()).stored);
            QVERIFY(await(utilities.setDesktopHidden(true)));
            // Hiding turns MATE's true into false, but changes just the first half of Nemo's
            // layout: "true::false" becomes "false::false", with the second half kept.
            const DesktopIcons::Reading hidden = await(icons->read());
            QCOMPARE(hidden.stored.value_or(QVariant()), desktop == DesktopIcons::Desktop::Mate
                                                             ? QVariant(false)
                                                             : QVariant(QStringLiteral("false::false")));
            QVERIFY(await(icons->restore(std::nullopt)));
            QVERIFY(!await(icons->read()).stored);
        }
        // A layout Nemo does not have is said so, and left as it is.
        GSettingsDesktopIcons nemo(QStringLiteral("org.nemo.desktop"), QStringLiteral("desktop-layout"),
                                   DesktopIcons::Desktop::Cinnamon);
        // The back end accepts any string because the key's type is string. The layout is judged
        // later, when UtilityControls has to make sense of it before changing it.
        QVERIFY(await(nemo.write(QStringLiteral("sideways::maybe"))));
        DBusDisplaySleep sleep(QDBusConnection::sessionBus());
        FakeOutputMute mute;
        noServer(mute);
        UtilityControls utilities(sleep, mute, nemo);
        QCOMPARE(await(utilities.setDesktopHidden(true)).error().message.displayString(),
                 QStringLiteral("无法识别桌面图标设置。"));
        QCOMPARE(await(nemo.read()).stored.value_or(QVariant()), QVariant(QStringLiteral("sideways::maybe")));
        QVERIFY(await(nemo.restore(std::nullopt)));
        // A value of the wrong type is never written; a schema that is not installed is no setting.
        QVERIFY(!await(nemo.write(QVariant(true))));
        // GLib ends the process when settings are created for a schema that isn't installed, so
        // getting a status back depends on the schema being looked up first.
        GSettingsDesktopIcons missing(QStringLiteral("org.example.absent"), QStringLiteral("icons"),
                                      DesktopIcons::Desktop::Mate);
        QCOMPARE(int(await(missing.read()).status), int(DesktopIcons::Reading::Status::Unavailable));
    }

    // A desktop without such a setting (GNOME among them) says so, and nothing is written.
    void unavailableIcons() {
        NoDesktopIcons icons;
        DBusDisplaySleep sleep(QDBusConnection::sessionBus());
        FakeOutputMute mute;
        noServer(mute);
        UtilityControls utilities(sleep, mute, icons);
        // Reading succeeds with an empty optional, since having no such setting is an answer and
        // not an error. Asking for a change, in contrast, is an error with its own text.
        QVERIFY(await(utilities.desktopHidden()).value() == std::optional<bool>());
        QCOMPARE(await(utilities.setDesktopHidden(true)).error().message.displayString(),
                 QStringLiteral("此桌面环境不支持切换桌面图标。"));
    }

    // The mute of a real server's null sink: toggling writes the inverse and reads it back.
    void muteOnARealServer() {
        // The second argument asks for a null sink; muteFailures() passes false to get a server
        // without an output.
        PulseServer server(testsupport::testRoot() + QStringLiteral("/pulse"), true);
        QVERIFY(server.waitUp());
        PulseAt at(server.address());
        PulseOutputMute mute;
        DBusDisplaySleep sleep(QDBusConnection::sessionBus());
        NoDesktopIcons icons;
        UtilityControls utilities(sleep, mute, icons);
        const auto before = await(utilities.muteState());
        QVERIFY(before);
        QVERIFY(before->settable);
        QVERIFY(!before->muted);
        QVERIFY(await(utilities.toggleMute()));
        // pactl asks the server separately from the code under test, so a toggle that merely
        // changed a remembered state would fail here.
        QCOMPARE(server.pactlMute(), QByteArray("Mute: yes"));
        QVERIFY(await(utilities.muteState())->muted);
        QVERIFY(await(utilities.toggleMute()));
        QCOMPARE(server.pactlMute(), QByteArray("Mute: no"));
    }

    void muteFailures_data() {
        QTest::addColumn<QString>("server"); // "none", "no-sink"
        QTest::addColumn<QString>("text");
        QTest::newRow("no server") << "none"
                                   << "无法读取输出设备状态。";
        QTest::newRow("no output") << "no-sink"
                                   << "没有可用的声音输出设备。";
    }
    void muteFailures() {
        QFETCH(QString, server);
        QFETCH(QString, text);
        // Optional, so that a server is started just for the row that needs one, while it still
        // lives to the end of the slot.
        std::optional<PulseServer> running;
        // Nothing listens at this path, so connecting fails even on a machine with its own sound
        // server running.
        QByteArray address = "unix:" + QFile::encodeName(testsupport::testRoot()) + "/no-such-socket";
        if (server == QLatin1String("no-sink")) {
            running.emplace(testsupport::testRoot() + QStringLiteral("/pulse-empty"), false);
            QVERIFY(running->waitUp());
            address = running->address();
        }
        PulseAt at(address);
        PulseOutputMute mute;
        DBusDisplaySleep sleep(QDBusConnection::sessionBus());
        NoDesktopIcons icons;
        UtilityControls utilities(sleep, mute, icons);
        QCOMPARE(await(utilities.muteState()).error().message.displayString(), text);
        // Toggling needs the current state to know its inverse, so it ends with the same text as
        // the failed read.
        QCOMPARE(await(utilities.toggleMute()).error().message.displayString(), text);
    }

    // A service that refuses keep-awake ends the attempt with the plain failure text.
    void keepAwakeRefused() {
        FakeBusPeer peer(peerName());
        FakeDBusService refusing([](const QDBusMessage& call) -> std::optional<QDBusMessage> {
            return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                         QStringLiteral("no"));
        });
        // The portal is the sole service here and it answers with an error. The expected text
        // therefore lacks the part about a missing service that the "none" row of keepAwake()
        // gets.
        QVERIFY(peer.serve(kPortal, QStringLiteral("/org/freedesktop/portal/desktop"), &refusing));
        DBusDisplaySleep sleep(QDBusConnection::sessionBus());
        FakeOutputMute mute;
        noServer(mute);
        NoDesktopIcons icons;
        UtilityControls utilities(sleep, mute, icons);
        QCOMPARE(await(utilities.setKeepAwake(true)).error().message.displayString(),
                 QStringLiteral("无法开启防止自动休眠。"));
    }

    // The group over them: read when shown, a switch shows what was read, each failure under its own row.
    void systemToolsGroup() {
        // The three rows are put in three different states: keep-awake has a service that works,
        // the mute has no server to reach, and the icons have no setting. The checks below tell a
        // failure from something unsupported: the first appears as an error label, the second as
        // the row's detail text.
        Inhibitors inhibitors(peerName());
        QVERIFY(inhibitors.serve({QStringLiteral("screensaver")}));
        PulseAt at("unix:" + QFile::encodeName(testsupport::testRoot()) + "/no-such-socket");
        PulseOutputMute mute;
        DBusDisplaySleep sleep(QDBusConnection::sessionBus());
        NoDesktopIcons icons;
        UtilityControls utilities(sleep, mute, icons);
        Defaults defaults(testsupport::testRoot() + QStringLiteral("/tools.json"));
        SystemToolsSettings page(defaults, &utilities);
        auto* awake = named<QAbstractButton>(page, "tools-awake");
        auto* iconsRow = named<SettingsRow>(page, "tools-icons-row");
        auto* muteError = named<QLabel>(page, "tools-mute-error");
        page.resize(700, 400);
        page.show();
        // The page reads asynchronously, and its widgets mean nothing until a whole read has been
        // logged.
        QTRY_VERIFY(toolsShown() >= 1);
        QVERIFY(!named<QAbstractButton>(page, "tools-mute")->isEnabled());
        QCOMPARE(muteError->text(), QStringLiteral("无法读取输出设备状态。"));
        QVERIFY(muteError->isVisible());
        QVERIFY(!named<QLabel>(page, "tools-awake-error")->isVisible() &&
                !named<QLabel>(page, "tools-icons-error")->isVisible());
        QVERIFY(!named<QAbstractButton>(page, "tools-icons")->isEnabled());
        QVERIFY(iconsRow->detailLabel()->isVisible());
        QCOMPARE(iconsRow->detailLabel()->text(), QStringLiteral("此桌面环境不支持切换桌面图标。"));

        // Taken before the click, so the later comparison needs a read that came after it.
        const int shown = toolsShown();
        awake->click();
        QVERIFY(!awake->isChecked()); // not before the service has taken it
        QTRY_VERIFY(awake->isChecked());
        QVERIFY(utilities.keepAwake());
        QTRY_VERIFY(toolsShown() > shown); // read again after the action
        awake->click();
        // The control's state and the switch are awaited separately, because the switch follows
        // after the service has released the inhibition.
        QTRY_VERIFY(!utilities.keepAwake());
        QTRY_VERIFY(!awake->isChecked());
    }

    // A keep-awake that finds no service says so under its own row, and only there.
    void keepAwakeFailureUnderItsRow() {
        DBusDisplaySleep sleep(QDBusConnection::sessionBus()); // nothing on the bus takes it
        FakeOutputMute mute;
        NoDesktopIcons icons;
        UtilityControls utilities(sleep, mute, icons);
        Defaults defaults(testsupport::testRoot() + QStringLiteral("/tools-awake.json"));
        SystemToolsSettings page(defaults, &utilities);
        auto* awake = named<QAbstractButton>(page, "tools-awake");
        auto* awakeError = named<QLabel>(page, "tools-awake-error");
        page.show();
        QTRY_VERIFY(toolsShown() >= 1);
        awake->click();
        QTRY_VERIFY(awakeError->isVisible());
        QCOMPARE(awakeError->text(),
                 QStringLiteral("无法开启防止自动休眠：桌面没有屏幕保护程序或空闲抑制服务。"));
        QVERIFY(!awake->isChecked());
        QVERIFY(!named<QLabel>(page, "tools-mute-error")->isVisible());
        QVERIFY(!named<QLabel>(page, "tools-icons-error")->isVisible());
        // The row's error sits between its own row and the next one.
        QVERIFY(awakeError->mapTo(&page, QPoint()).y() <
                named<QAbstractButton>(page, "tools-mute")->mapTo(&page, QPoint()).y());
    }

    // While the page shows, a mute made elsewhere reaches the switch without the app becoming active; a flip
    // then asks for what the switch shows. A hidden page follows nothing.
    void muteFollowedWhileShown() {
        DBusDisplaySleep sleep(QDBusConnection::sessionBus());
        FakeOutputMute mute;
        NoDesktopIcons icons;
        UtilityControls utilities(sleep, mute, icons);
        Defaults defaults(testsupport::testRoot() + QStringLiteral("/tools-mute.json"));
        SystemToolsSettings page(defaults, &utilities);
        auto* muteSwitch = named<QAbstractButton>(page, "tools-mute");
        // Building the page must not start the watch; showing it does, and by the time show()
        // returns.
        QVERIFY(!mute.watching);
        page.show();
        QVERIFY(mute.watching);
        QTRY_VERIFY(toolsShown() >= 1);
        QVERIFY(!muteSwitch->isChecked());
        mute.muteElsewhere(true);
        QTRY_VERIFY(muteSwitch->isChecked());
        muteSwitch->click(); // shows off now: unmute
        // The recorded write is false, the state the user asked for by switching off, and there is
        // exactly one.
        QTRY_COMPARE(mute.writes, QList<bool>{false});
        QTRY_VERIFY(!muteSwitch->isChecked() && muteSwitch->isEnabled());
        QVERIFY(!mute.device->muted);

        page.hide();
        QVERIFY(!mute.watching);
        const int reads = mute.reads;
        mute.muteElsewhere(true);
        // Gives a read that was wrongly queued the chance to run; without it the count would match
        // simply because nothing had been processed yet.
        QCoreApplication::processEvents();
        QCOMPARE(mute.reads, reads);
        page.show();
        QVERIFY(mute.watching);
        // The mute made while the page was hidden was not followed, so showing the page has to
        // read the state afresh.
        QTRY_VERIFY(muteSwitch->isChecked());
    }

    // The real server tells its changes: muting it with pactl reaches a watcher, and the shown page's switch,
    // with no read asked by anyone.
    void muteFollowedOnARealServer() {
        PulseServer server(testsupport::testRoot() + QStringLiteral("/pulse-follow"), true);
        QVERIFY(server.waitUp());
        PulseAt at(server.address());
        PulseOutputMute mute;
        DBusDisplaySleep sleep(QDBusConnection::sessionBus());
        NoDesktopIcons icons;
        UtilityControls utilities(sleep, mute, icons);
        Defaults defaults(testsupport::testRoot() + QStringLiteral("/tools-pulse.json"));
        SystemToolsSettings page(defaults, &utilities);
        auto* muteSwitch = named<QAbstractButton>(page, "tools-mute");
        page.show();
        QTRY_VERIFY(toolsShown() >= 1);
        QVERIFY(muteSwitch->isEnabled());
        QVERIFY(!muteSwitch->isChecked());
        // Created after the first read, so signals from the page's start are not counted and a
        // recorded one belongs to the pactl change.
        QSignalSpy told(&mute, &OutputMute::changed);
        QVERIFY(server.pactl({"set-sink-mute", "@DEFAULT_SINK@", "1"}));
        QTRY_VERIFY(!told.isEmpty());
        QTRY_VERIFY(muteSwitch->isChecked());
        // Going back as well shows that the watch survives the first change and that the switch
        // follows in both directions.
        QVERIFY(server.pactl({"set-sink-mute", "@DEFAULT_SINK@", "0"}));
        QTRY_VERIFY(!muteSwitch->isChecked());
        page.hide();
        QVERIFY(!mute.watched());
    }
};

// Creates the QApplication that the page cases need for their widgets and runs the slots. The moc
// output is included after it because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(TestUtilityControls)
#include "test_utility_controls.moc"
