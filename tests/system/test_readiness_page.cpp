// The readiness page offscreen over stand-ins: a CLI script, a stand-in server process and launcher, a registry on
// 127.0.0.1 over TLS, a fixture machine, and the settings window around it for the tab switch.

#include "dictation/CodexInput.h"
#include "dictation/DictationSettings.h"
#include "fakes/AppSettingsTabs.h"
#include "fakes/FakeAccessibility.h"
#include "fakes/FakeAudioInput.h"
#include "fakes/FakeCodexAppProcess.h"
#include "fakes/FakeCodexLauncher.h"
#include "fakes/FakeDesktopFocus.h"
#include "fakes/FakeDictationActivity.h"
#include "fakes/FakeKeySender.h"
#include "fakes/FakePasteBoard.h"
#include "fakes/FakeRelayServer.h"
#include "fakes/FakeScreenModel.h"
#include "fakes/FakeSettingsPanes.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/LogCapture.h"
#include "fakes/NamedControl.h"
#include "fakes/SettingsShown.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "platform/codex/CodexCliLocator.h"
#include "settings/MarluneSettings.h"
#include "speech/VoiceModels.h"
#include "system/ReadinessRow.h"
#include "system/ReadinessSettings.h"
#include "ui/SettingsViews.h"
#include "ui/Symbols.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <atomic>
#include <optional>

using Response = FakeRelayServer::Response;

using testsupport::named;
using testsupport::shownPage;

namespace {

// The encoded slash (%2F) keeps the scoped package name a single path segment. World::useRegistry
// gives only the registry's address, so the page has to add this path itself to reach the answers
// the cases plant.
const QByteArray kPath = "/-/package/@openai%2Fcodex/dist-tags";

// Writes the body under a shell line and gives the owner alone read, write and execute rights
// (0700). Without the execute bit the file could not be started as a program. No line feed is
// added, so the body brings its own.
void makeScript(const QString& path, const QByteArray& body) {
    testsupport::writeAll(path, "#!/bin/sh\n" + body);
    ::chmod(QFile::encodeName(path).constData(), 0700);
}

// Everything the page reads and opens, made once per case.
struct World {
    QString root = testsupport::testRoot();
    std::unique_ptr<Defaults> defaults;
    FakeDictationActivity dictation;
    std::unique_ptr<VoiceModels> models;
    FakeCodexAppProcess app;
    FakeCodexLauncher launcher;
    FakeSettingsPanes panes;
    FakePasteBoard paste;
    FakeUrlOpener urls;
    FakeAudioInput audio;
    FakeAccessibility accessibility;
    FakeDesktopFocus focus;
    FakeKeySender keys;
    std::unique_ptr<CodexInput> input;
    CodexPublicRelease::Source release;
    QString machine;

    explicit World(const std::optional<TestCertificate>& certificate) {
        // Counts on through the whole run, so the first World gets world-1 and the next world-2.
        // No case then finds settings, models or an .npmrc that an earlier one left behind.
        static int serial = 0;
        const QString folder = root + QStringLiteral("/world-%1").arg(++serial);
        QDir().mkpath(folder);
        defaults = std::make_unique<Defaults>(folder + QStringLiteral("/defaults.json"));
        // The voice program's path leads nowhere and nothing is put in the models folder, which is
        // why otherRows can expect a voice row that is not ready.
        models = std::make_unique<VoiceModels>(folder + QStringLiteral("/models"), dictation,
                                               QStringLiteral("/nonexistent/marlune-voice"));
        input = std::make_unique<CodexInput>(accessibility, focus, paste, keys, *defaults);
        const QString cli = folder + QStringLiteral("/codex");
        // The script prints the same line whatever arguments it is given. The page has to drop the
        // leading word: "codex-cli 0.171.0" is shown as 0.171.0 in cliAndServer.
        makeScript(cli, "echo 'codex-cli 0.171.0'\n");
        Setting::codexCLIPath.set(cli, *defaults);
        release.home = folder;
        release.npm = folder + QStringLiteral("/no-npm"); // never the machine's own
        // A copy of the default configuration, so the added authority counts only for this World's
        // release checks and the process-wide default stays as it is. Without a certificate the
        // copy goes on unchanged.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (certificate)
            tls.addCaCertificate(certificate->certificate);
        release.tls = tls;
        // A machine whose identifying files are there, planted, for the report to leave out.
        machine = folder + QStringLiteral("/machine");
        testsupport::writeAll(machine + QStringLiteral("/proc/cpuinfo"), "model name\t: Example CPU\n");
        testsupport::writeAll(machine + QStringLiteral("/sys/devices/virtual/dmi/id/product_name"),
                              "Example Book\n");
        testsupport::writeAll(machine + QStringLiteral("/sys/devices/virtual/dmi/id/product_serial"),
                              "SERIAL-MARK\n");
        testsupport::writeAll(machine + QStringLiteral("/etc/machine-id"), "machineidmark\n");
        testsupport::writeAll(machine + QStringLiteral("/etc/hostname"), "hostmark\n");
    }
    // Takes the address without a trailing slash and adds one. It must write into release.home,
    // where the release source is to look for its .npmrc; the cases call it before they build the
    // page.
    void useRegistry(const QString& address) const {
        testsupport::writeAll(release.home + QStringLiteral("/.npmrc"),
                              "registry=" + address.toUtf8() + "/\n");
    }
    ReadinessServices services() {
        ReadinessServices s{*models, audio, *input, app, launcher, panes, paste, urls};
        s.release = release;
        // The page reads the machine below this folder instead of the real root, so copyReport can
        // expect the planted "Example Book" on whatever computer runs the tests.
        s.systemRoot = machine;
        s.currentVersion = QStringLiteral("1.4.0 (140)");
        return s;
    }
    // Shown, with its diagnostics open.
    std::unique_ptr<ReadinessSettings> page() {
        auto made = std::make_unique<ReadinessSettings>(*defaults, services());
        made->resize(704, 1400);
        // Showing the page starts its first pass of checks, whose results come later; cases wait
        // on checksShown() before reading a row. The click that follows opens the diagnostics
        // because they start closed.
        made->show();
        named<SettingsDisclosure>(*made, "readiness-diagnostics")->headerButton()->click();
        return made;
    }
};

// The page as drawn, for a person to look at (in the build folder).
void screenshot(QWidget* widget, const QString& name) {
    QDir().mkpath(testpaths::screenshotDir());
    // Takes the height the content needs at the present width, so the picture holds the whole page
    // without blank space below. The widget keeps this size for the rest of the case.
    widget->resize(widget->width(), widget->heightForWidth(widget->width()));
    widget->grab().save(testpaths::screenshotDir(u"/") + name + QStringLiteral(".png"));
}

// The machine rows as shown: label and value, in order.
QList<MachineInformation::Row> machineRows(const QWidget& page) {
    QList<MachineInformation::Row> rows;
    QLayout* lines = named<QWidget>(page, "readiness-machine")->layout();
    // Each item of the layout has to be a widget, since a spacer or nested layout would have none
    // to search for labels.
    for (int i = 0; i < lines->count(); ++i) {
        const QList<QLabel*> labels =
            lines->itemAt(i)->widget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        // Only a line with exactly two labels of its own counts as a row, the first taken as name
        // and the second as value. Until the machine has been read the list is shorter, so callers
        // wait for its size.
        if (labels.size() == 2)
            rows.append({labels.at(0)->text(), labels.at(1)->text()});
    }
    return rows;
}

// The symbol's accessible name puts ready() into words: 已就绪 for true, 需要处理 for false and 待确认 for
// no value.
QString accessible(ReadinessRow* row) {
    return row->symbol()->accessibleName();
}

} // namespace

// Each case builds its own World and page, and they share just the certificate and the log
// capture. Pages fill in after they are shown, so a case first waits for a logged pass of checks
// and then compares the exact Chinese texts; a changed translation has to be changed here too.
class TestReadinessPage : public QObject {
    Q_OBJECT

    std::optional<TestCertificate> m_certificate;
    // Made once the test run has its own message handler in place.
    std::optional<LogCapture> m_log;

    // The passes of local checks the pages have shown, as they log them.
    int checksShown() const { return m_log->count(QtDebugMsg, QStringLiteral("status checks shown")); }

private slots:
    // Runs before each case and each data row, after initTestCase has made the capture. Starting
    // from zero is what lets "checksShown() >= 1" mean a pass by this case's page and not by an
    // earlier one.
    void init() { m_log->clear(); }
    void initTestCase() {
        m_log.emplace(QStringLiteral("app.marlune.desktop.settings"), true);
        // The expected texts are Chinese, so the language is set before a page is built, whatever
        // the computer's own language is.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        m_certificate = TestCertificate::generate(testsupport::testRoot());
        // When this fails Qt Test runs none of the cases, so they can use m_certificate without
        // checking it.
        QVERIFY2(m_certificate, "openssl could not make a test certificate");
    }

    // Without a CLI: not found, needs attention, nothing to open, and the greyed button says why; a release check still shows the release,
    // with the hint that the installed version cannot be read.
    void noCli() {
        FakeRelayServer registry;
        QVERIFY(registry.listenTls(m_certificate->certificate, m_certificate->key));
        registry.on("GET", kPath, Response{200, R"({"latest":"0.172.0"})"});
        World world(m_certificate);
        world.useRegistry(registry.endpoint());
        // Replaces the working script's path that World's constructor stored. It has to come
        // before page(), which starts the first reading; nothing is ever written at the new path.
        Setting::codexCLIPath.set(world.root + QStringLiteral("/gone/codex"), *world.defaults);
        auto page = world.page();
        auto* codex = named<ReadinessRow>(*page, "readiness-codex");
        auto* check = named<QPushButton>(*page, "readiness-release-check");
        // QTRY_VERIFY runs the event loop until the condition holds or its time is up. A plain
        // QVERIFY would look before the first results had arrived.
        QTRY_VERIFY(checksShown() >= 1);
        QCOMPARE(codex->detailLabel()->text(), QStringLiteral("未找到可用的 Codex CLI，安装后即可打开"));
        QCOMPARE(codex->button()->toolTip(), codex->detailLabel()->text());
        screenshot(page.get(), QStringLiteral("readiness-page-no-cli"));
        // The whole optional is compared because it has three states: "!value" would not tell
        // "needs attention" (false) from "not known" (no value) clearly enough.
        QVERIFY(codex->ready() == std::optional<bool>(false));
        QCOMPARE(accessible(codex), QStringLiteral("需要处理"));
        QVERIFY(!codex->button()->isEnabled());
        // click() on a disabled button does nothing, so the launcher's count has to stay at 0.
        codex->button()->click();
        QCOMPARE(world.launcher.cliOpened, 0);
        // isVisibleTo asks whether the widget would show along with the page, which depends on
        // what was hidden between the two and not on the state of the window itself.
        QVERIFY(!named<QWidget>(*page, "readiness-installed")->isVisibleTo(page.get()));

        check->click();
        // The click disables the button before it returns, as releaseChecks verifies, so being
        // enabled again marks the end of the check. If the disabling came later, this wait could
        // pass before the check had begun.
        QTRY_VERIFY(check->isEnabled());
        QVERIFY(named<QWidget>(*page, "readiness-release")->isVisibleTo(page.get()));
        QCOMPARE(named<QLabel>(*page, "readiness-release-version")->text(), QStringLiteral("0.172.0"));
        QCOMPARE(named<QLabel>(*page, "readiness-hint")->text(),
                 QStringLiteral("无法读取本机构建号，请在 Codex 中确认更新。"));
    }

    // With a CLI: installed but not running until the server appears; the button opens the CLI.
    void cliAndServer() {
        World world(m_certificate);
        auto page = world.page();
        auto* codex = named<ReadinessRow>(*page, "readiness-codex");
        QTRY_VERIFY(checksShown() >= 1);
        QCOMPARE(codex->detailLabel()->text(), QStringLiteral("尚未打开"));
        // An installed CLI alone does not make the row ready: without a running server it is
        // false, the same state as with no CLI, and only the detail text differs.
        QVERIFY(codex->ready() == std::optional<bool>(false));
        QVERIFY(named<QWidget>(*page, "readiness-installed")->isVisibleTo(page.get()));
        QCOMPARE(named<QLabel>(*page, "readiness-installed-version")->text(), QStringLiteral("0.171.0"));
        codex->button()->click();
        QCOMPARE(world.launcher.cliOpened, 1);

        world.app.set(4242);
        // The count is taken before the click, so the wait ends only with a later pass: with 1
        // shown so far it needs 2. Waiting for ">= 1" would pass at once on the first reading and
        // compare stale text.
        const int before = checksShown();
        named<QPushButton>(*page, "readiness-recheck")->click();
        QTRY_VERIFY(checksShown() > before);
        QCOMPARE(codex->detailLabel()->text(), QStringLiteral("已打开"));
        QVERIFY(codex->ready() == std::optional<bool>(true));
        QCOMPARE(accessible(codex), QStringLiteral("已就绪"));
    }

    // The other rows: text polishing is never known, the microphone and accessibility rows follow what is read
    // when the page checks again, and the buttons go where they say.
    void otherRows() {
        World world(m_certificate);
        // No list at all means the server could not be reached. An empty list is a different case
        // with a text of its own, "nothing listed" in microphoneAndAccessibility_data.
        world.audio.list.reset(); // no sound server
        world.accessibility.busOn = false;
        // Just the sound pane can be opened, so the microphone row keeps its button while the
        // accessibility row has to hide its own.
        world.panes.openable = {SettingsPanes::Pane::SoundInput};
        auto page = world.page();
        auto* text = named<ReadinessRow>(*page, "readiness-text");
        auto* microphone = named<ReadinessRow>(*page, "readiness-microphone");
        auto* accessibility = named<ReadinessRow>(*page, "readiness-accessibility");
        auto* voice = named<ReadinessRow>(*page, "readiness-voice");
        QTRY_VERIFY(checksShown() >= 1);
        QVERIFY(text->ready() == std::nullopt);
        QCOMPARE(accessible(text), QStringLiteral("待确认"));
        QCOMPARE(microphone->detailLabel()->text(), QStringLiteral("声音服务器未运行或无法连接"));
        QVERIFY(microphone->ready() == std::optional<bool>(false));
        QCOMPARE(accessibility->detailLabel()->text(), QStringLiteral("无法连接辅助功能总线"));
        // No program for the pane: no button that could never act.
        QVERIFY(!accessibility->button()->isVisibleTo(page.get()));
        QVERIFY(microphone->button()->isVisibleTo(page.get()));
        microphone->button()->click();
        QCOMPARE(world.panes.opened, QList<SettingsPanes::Pane>{SettingsPanes::Pane::SoundInput});
        QVERIFY(voice->ready() == std::optional<bool>(false));
        // Compared with the models' own message instead of a fixed text, so the row must pass that
        // message on unchanged.
        QCOMPARE(voice->detailLabel()->text(), world.models->messageText().displayString());

        world.audio.list = QList<AudioDevice>{{QStringLiteral("mic-1"), QStringLiteral("Desk Mic")}};
        world.accessibility.busOn = true;
        world.accessibility.exposedValue = true;
        const int before = checksShown();
        named<QPushButton>(*page, "readiness-recheck")->click();
        QTRY_VERIFY(checksShown() > before);
        QCOMPARE(microphone->detailLabel()->text(), QStringLiteral("可用：Desk Mic"));
        QVERIFY(microphone->ready() == std::optional<bool>(true));
        QCOMPARE(accessibility->detailLabel()->text(),
                 QStringLiteral("已开启，可读取并填入其他应用的输入框"));
        QVERIFY(accessibility->ready() == std::optional<bool>(true));

        // The page stands alone here, with no settings window to switch tabs, so the stored
        // settings are where the effect can be seen. The voice row writes both the tab and the
        // page within it; the text row then replaces the tab.
        voice->button()->click();
        QCOMPARE(Setting::voiceSettingsPage.value(*world.defaults), QStringLiteral("input"));
        QCOMPARE(Setting::settingsTab.value(*world.defaults), QStringLiteral("voice"));
        text->button()->click();
        QCOMPARE(Setting::settingsTab.value(*world.defaults), QStringLiteral("account"));
        named<QAbstractButton>(*page, "readiness-changelog")->click();
        QCOMPARE(world.urls.opened.size(), 1);
    }

    // While the page shows, the microphone and accessibility rows follow the sound server's and the bus's
    // changes without anyone asking; a hidden page follows nothing.
    void rowsFollowWhileShown() {
        World world(m_certificate);
        world.accessibility.busOn = true;
        world.accessibility.exposedValue = true;
        auto page = world.page();
        auto* microphone = named<ReadinessRow>(*page, "readiness-microphone");
        // Checked with no wait in between, so the watching has to start within show() itself. The
        // same holds for its end after hide() and after the page's destruction below.
        QVERIFY(world.audio.watching && world.accessibility.watchingBus);
        QTRY_VERIFY(checksShown() >= 1);
        QCOMPARE(microphone->detailLabel()->text(), QStringLiteral("可用：Desk Mic"));

        // Changing the list tells nobody; changeDevices() then announces it. No recheck is
        // clicked, so the new text can come only from the page following that announcement.
        world.audio.list.reset(); // the server went
        world.audio.changeDevices();
        QTRY_COMPARE(microphone->detailLabel()->text(), QStringLiteral("声音服务器未运行或无法连接"));
        QCOMPARE(microphone->ready(), std::optional<bool>(false));
        world.audio.list = QList<AudioDevice>{{QStringLiteral("mic-1"), QStringLiteral("Desk Mic")}};
        world.audio.changeDevices();
        QTRY_COMPARE(microphone->detailLabel()->text(), QStringLiteral("可用：Desk Mic"));

        world.accessibility.busOn = false;
        world.accessibility.changeBus();
        QTRY_COMPARE(named<ReadinessRow>(*page, "readiness-accessibility")->detailLabel()->text(),
                     QStringLiteral("无法连接辅助功能总线"));
        const int shown = checksShown();

        page->hide();
        QVERIFY(!world.audio.watching && !world.accessibility.watchingBus);
        world.audio.list.reset();
        world.audio.changeDevices();
        // Gives a wrongly queued update the chance to arrive. The label must still name Desk Mic
        // although the list is already gone, and the number of passes must not have moved.
        QCoreApplication::processEvents();
        QCOMPARE(microphone->detailLabel()->text(), QStringLiteral("可用：Desk Mic"));
        QCOMPARE(checksShown(), shown);
        page->show(); // shown again: read again, and followed
        QVERIFY(world.audio.watching && world.accessibility.watchingBus);
        QTRY_COMPARE(microphone->detailLabel()->text(), QStringLiteral("声音服务器未运行或无法连接"));
        // The page is destroyed while shown, without a hide() first, so its destruction has to end
        // the watching too. World still stands at this point, which is what lets its flags be
        // read.
        page.reset();
        QVERIFY(!world.audio.watching && !world.accessibility.watchingBus);
    }

    // The accessibility row says what dictation will do and follows it while shown, nobody asking: a bus the
    // first dictation starts, a switch it turns on, a switch that stays off (no dconf) where GTK's fields fill
    // anyway, and only a dictation that then found no field leaves the text to copy. Reading starts no bus.
    void accessibilityRowFollowsDictation() {
        World world(m_certificate);
        world.accessibility.onDemand = true;
        world.accessibility.switchStuck = true;
        auto page = world.page();
        auto* row = named<ReadinessRow>(*page, "readiness-accessibility");
        QTRY_VERIFY(checksShown() >= 1);
        QCOMPARE(row->detailLabel()->text(), QStringLiteral("辅助功能总线将在听写时启动"));
        QCOMPARE(row->ready(), std::optional<bool>(true));
        // The row already says the bus will start with dictation, so it must have learned that
        // without using the bus.
        QCOMPARE(world.accessibility.busUses, 0);

        // Waits until text and state match together and returns false when time runs out. Asking
        // for both in one condition keeps a moment with the new text and the old state from
        // passing.
        const auto shows = [row](const char* detail, std::optional<bool> ready) {
            return QTest::qWaitFor([&] {
                return row->detailLabel()->text() == QString::fromUtf8(detail) && row->ready() == ready;
            });
        };
        world.input->engage(); // the first dictation looks for a field: the bus starts, the switch stays off
        QVERIFY(shows("应用的辅助功能无法开启：部分应用可能无法填入听写文字", std::nullopt));
        // No error means the text was filled in, which turns the row from unknown to ready
        // although the switch is still off: the last fill outweighs the stuck switch.
        world.input->noteFill(std::nullopt);
        QVERIFY(shows("上次听写已填入其他应用的输入框", true));
        // The same stuck switch with a Focus error makes the row false. So with the switch stuck
        // there are three outcomes: unknown before a fill is noted, true after a success, false
        // when no field was found.
        world.input->noteFill(CodexInputError::Focus);
        QVERIFY(shows("应用的辅助功能无法开启，上次听写没有找到输入框", false));
        // Stopping also drops what the last dictation found, so the row goes from false back to
        // ready before the switch has changed at all.
        world.input->stop(); // the voice service restarts: the next dictation tries the switch again
        QVERIFY(shows("应用的辅助功能将在听写时开启", true));
        world.accessibility.switchStuck = false;
        world.input->engage();
        QVERIFY(shows("已开启，可读取并填入其他应用的输入框", true));
    }

    // Each row checks what it names: the stored microphone against the list, the default where none is stored,
    // the accessibility bus against its switch.
    void microphoneAndAccessibility_data() {
        QTest::addColumn<QStringList>("listed"); // ids; each named "Mic <id>"
        QTest::addColumn<QString>("defaultId");  // empty: none
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("microphone");
        QTest::addColumn<int>("exposed"); // -1: the bus does not answer
        QTest::addColumn<QString>("accessibility");
        // Off, the switch is turned on by the first dictation that looks for a field: no fault.
        const QString off = QStringLiteral("应用的辅助功能将在听写时开启");
        QTest::newRow("nothing listed") << QStringList() << ""
                                        << ""
                                        << "声音服务器没有列出输入设备" << 0 << off;
        // A listed device is not enough: with "a" listed but neither a default nor a stored
        // choice, the row asks the user to pick one.
        QTest::newRow("no default") << QStringList{"a"} << ""
                                    << ""
                                    << "声音服务器没有默认输入设备，请在语音设置选择麦克风" << 0 << off;
        QTest::newRow("the default") << QStringList{"a", "b"} << "b"
                                     << ""
                                     << "可用：Mic b" << 1 << "已开启，可读取并填入其他应用的输入框";
        // Both "a" and "b" are present and "b" is the default, so the stored "a" has to win. The
        // value -1 also covers a bus that does not answer.
        QTest::newRow("the chosen one over the default") << QStringList{"a", "b"} << "b"
                                                         << "a"
                                                         << "可用：Mic a" << -1 << "无法连接辅助功能总线";
        // The default "a" is there and would work, yet the row must not fall back to it: a stored
        // choice that is missing is reported.
        QTest::newRow("the chosen one is gone") << QStringList{"a"} << "a"
                                                << "usb"
                                                << "所选麦克风不可用，请在语音设置重新选择" << 0 << off;
    }
    void microphoneAndAccessibility() {
        QFETCH(QStringList, listed);
        QFETCH(QString, defaultId);
        QFETCH(QString, choice);
        QFETCH(QString, microphone);
        QFETCH(int, exposed);
        QFETCH(QString, accessibility);
        World world(m_certificate);
        QList<AudioDevice> devices;
        for (const QString& id : listed)
            devices.append({id, QStringLiteral("Mic ") + id});
        world.audio.list = devices;
        world.audio.defaultId = defaultId.isEmpty() ? std::nullopt : std::optional<QString>(defaultId);
        Setting::voiceInputUID.set(choice, *world.defaults);
        // One number sets two flags: -1 gives no bus, 0 a bus with the switch off, 1 a bus with
        // the switch on.
        world.accessibility.busOn = exposed >= 0;
        world.accessibility.exposedValue = exposed == 1;
        auto page = world.page();
        auto* microphoneRow = named<ReadinessRow>(*page, "readiness-microphone");
        auto* accessibilityRow = named<ReadinessRow>(*page, "readiness-accessibility");
        QTRY_VERIFY(checksShown() >= 1);
        QCOMPARE(microphoneRow->detailLabel()->text(), microphone);
        // The expected state comes from the text: only a text that begins with 可用 is ready.
        // Searching the whole text would be wrong, as "所选麦克风不可用…" contains the same two characters
        // in its refusal.
        QCOMPARE(microphoneRow->ready(), std::optional<bool>(microphone.startsWith(QStringLiteral("可用"))));
        QCOMPARE(accessibilityRow->detailLabel()->text(), accessibility);
        // A switch that is off (0) still counts as ready because dictation turns it on; only a
        // missing bus (-1) is false.
        QCOMPARE(accessibilityRow->ready(), std::optional<bool>(exposed >= 0));
    }

    // One check at a time; a failure after a success shows both; the time of the last success stays.
    void releaseChecks() {
        FakeRelayServer registry;
        QVERIFY(registry.listenTls(m_certificate->certificate, m_certificate->key));
        // The answers are used in turn: the first waits for releaseHeld(), so the case can look at
        // the page in the middle of a check, and the second click gets the 404.
        registry.on("GET", kPath,
                    QList<Response>{Response::held(200, R"({"latest":"0.172.0"})"), Response{404}});
        World world(m_certificate);
        world.useRegistry(registry.endpoint());
        auto page = world.page();
        auto* check = named<QPushButton>(*page, "readiness-release-check");
        auto* releaseVersion = named<QLabel>(*page, "readiness-release-version");
        auto* versionError = named<QLabel>(*page, "readiness-version-error");
        QTRY_VERIFY(checksShown() >= 1);
        QVERIFY(!named<QLabel>(*page, "readiness-checked-at")->isVisibleTo(page.get()));

        check->click();
        // Read straight after the click with no event loop between, so the title and the greying
        // must change within the click.
        QCOMPARE(check->text(), QStringLiteral("正在检查更新…"));
        QVERIFY(!check->isEnabled());
        // Calls the method directly because the button is disabled by now. With the first answer
        // still held, this second call must send nothing; the request count of 1 after the release
        // proves it.
        page->checkOfficialVersion();
        QVERIFY(registry.waitForRequests(1));
        registry.releaseHeld();
        QTRY_VERIFY(check->isEnabled());
        QCOMPARE(registry.requests().size(), 1);
        QCOMPARE(check->text(), QStringLiteral("检查 Codex 更新"));
        QCOMPARE(releaseVersion->text(), QStringLiteral("0.172.0"));
        QCOMPARE(named<QLabel>(*page, "readiness-hint")->text(),
                 QStringLiteral("发现新版本，请在 Codex 中完成更新。"));
        QVERIFY(named<QLabel>(*page, "readiness-checked-at")->isVisibleTo(page.get()));
        // Kept to compare after the failed check. Only the beginning can be compared with a fixed
        // text, since the rest depends on the clock.
        const QString checkedAt = named<QLabel>(*page, "readiness-checked-at")->text();
        screenshot(page.get(), QStringLiteral("readiness-page"));
        QVERIFY(checkedAt.startsWith(QStringLiteral("更新检查于 ")));

        check->click();
        QTRY_VERIFY(check->isEnabled());
        QCOMPARE(versionError->text(), QStringLiteral("无法确认更新，请重试或在 Codex 内检查。"));
        QVERIFY(versionError->isVisibleTo(page.get()));
        QCOMPARE(releaseVersion->text(), QStringLiteral("0.172.0"));
        QVERIFY(named<QWidget>(*page, "readiness-release")->isVisibleTo(page.get()));
        QCOMPARE(named<QLabel>(*page, "readiness-checked-at")->text(), checkedAt);
    }

    void versionHint_data() {
        QTest::addColumn<QString>("installed"); // empty: none
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("hint");
        const QString newer = QStringLiteral("发现新版本，请在 Codex 中完成更新。");
        const QString stable =
            QStringLiteral("稳定渠道未发现更高构建；其他渠道与分批更新以 Codex 内提示为准。");
        const QString unread = QStringLiteral("无法读取本机构建号，请在 Codex 中确认更新。");
        QTest::newRow("older") << "0.171.0"
                               << "0.172.0" << newer;
        QTest::newRow("equal") << "0.172.0"
                               << "0.172.0" << stable;
        QTest::newRow("higher") << "0.173.0"
                                << "0.172.0" << stable;
        // A pre-release sorts before its release, so 0.172.0-alpha.1 is older than 0.172.0 and
        // gets the "newer" hint. Comparing only the three numbers would call them equal.
        QTest::newRow("a pre-release of the release") << "0.172.0-alpha.1"
                                                      << "0.172.0" << newer;
        QTest::newRow("unreadable") << "abc"
                                    << "0.172.0" << unread;
        // A missing version and an unreadable one give the same hint, so neither may be taken for
        // an old version.
        QTest::newRow("not installed") << ""
                                       << "0.172.0" << unread;
    }
    void versionHint() {
        QFETCH(QString, installed);
        QFETCH(QString, release);
        QFETCH(QString, hint);
        const std::optional<QString> version =
            installed.isEmpty() ? std::nullopt : std::optional<QString>(installed);
        // The hint depends on the two versions alone, so it is checked without a page, World or
        // registry.
        QCOMPARE(ReadinessSettings::versionHint(version, {release}).displayString(), hint);
    }

    // The copied report: seven lines, the installed CLI first, nothing identifying, no line feed at the end.
    void copyReport() {
        World world(m_certificate);
        auto page = world.page();
        auto* copy = named<QPushButton>(*page, "readiness-copy");
        // The machine is read after the page shows, so the case waits for all six rows before
        // copying. The report then has seven lines, with the Codex line first.
        QTRY_COMPARE(machineRows(*page).size(), 6);
        QCOMPARE(machineRows(*page).at(3).value, QStringLiteral("Example Book"));
        QCOMPARE(copy->text(), QStringLiteral("复制机器信息"));
        copy->click();
        QTRY_COMPARE(copy->text(), QStringLiteral("已复制机器信息"));
        const QString report = world.paste.text;
        const QStringList lines = report.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.first(), QStringLiteral("Codex: 0.171.0"));
        QCOMPARE(lines.at(1), QStringLiteral("Marlune: 1.4.0 (140)"));
        QVERIFY(!report.endsWith(QLatin1Char('\n')));
        // The planted marks are joined by the real host name and home folder. An empty marker is
        // skipped because every string contains the empty one, which would fail the case on a
        // computer without a host name.
        for (const QString& marker :
             {QStringLiteral("SERIAL-MARK"), QStringLiteral("machineidmark"), QStringLiteral("hostmark"),
              QSysInfo::machineHostName(), QDir::homePath()})
            QVERIFY2(marker.isEmpty() || !report.contains(marker), qPrintable(marker));

        // The title still reads as copied from the first click, so the failure text must replace
        // it and not merely appear on a fresh button.
        world.paste.refuse = true;
        copy->click();
        QTRY_COMPARE(copy->text(), QStringLiteral("复制失败，请重试"));
    }

    // The update group stands between the two sections.
    void updateGroupSlot() {
        World world(m_certificate);
        ReadinessServices services = world.services();
        services.updateGroup = [] { return new QLabel(QStringLiteral("updates")); };
        ReadinessSettings page(*world.defaults, services);
        auto* stack = qobject_cast<QVBoxLayout*>(page.layout());
        // Three items in all, so with the hosted group at index 1 the sections are at 0 and 2. The
        // page is never shown here; its layout has to be complete after construction.
        QCOMPARE(stack->count(), 3);
        auto* hosted = qobject_cast<QLabel*>(stack->itemAt(1)->widget());
        QVERIFY(hosted);
        QCOMPARE(hosted->text(), QStringLiteral("updates"));
    }

    // A check of the Codex server under way when the page goes ends with the page: it never asks a service the
    // page was given after the page is gone (the caller's services may go with it).
    void aCheckUnderWayEndsWithThePage() {
        // Answers slowly, and says whether an answer is under way.
        struct SlowAppProcess final : CodexAppProcess {
            // Mutable because runningProcess() is const, and atomic because the counts may be
            // changed on another thread than the one the case reads them on.
            mutable std::atomic<int> asked{0};
            mutable std::atomic<int> answering{0};
            std::optional<pid_t> runningProcess() const override {
                ++asked;
                ++answering;
                // Long enough for the case to notice the question and destroy the page while the
                // answer is still under way.
                QThread::msleep(400);
                --answering;
                return std::nullopt;
            }
        } slow;
        World world(std::nullopt);
        const ReadinessServices given = world.services();
        // Built anew because the process service is bound to "slow" when the struct is made; the
        // release source and system root are then taken over from the World's services.
        ReadinessServices services{*world.models,  world.audio, *world.input, slow,
                                   world.launcher, world.panes, world.paste,  world.urls};
        services.release = given.release;
        services.systemRoot = given.systemRoot;
        auto page = std::make_unique<ReadinessSettings>(*world.defaults, services);
        page->show();
        QTRY_VERIFY(slow.asked > 0);
        // At this point "asked" is at least 1 and the answer may still be sleeping. The destructor
        // has to let it finish, so "answering" must be back at 0 as soon as reset() returns.
        page.reset();
        QCOMPARE(slow.answering.load(), 0);
    }

    // Another tab and back builds the page anew: diagnostics closed, no release, the copy title as at first.
    void tabSwitchResets() {
        FakeRelayServer registry;
        QVERIFY(registry.listenTls(m_certificate->certificate, m_certificate->key));
        registry.on("GET", kPath, Response{200, R"({"latest":"0.172.0"})"});
        World world(m_certificate);
        world.useRegistry(registry.endpoint());
        FakeScreenModel screens{{{QRect(0, 0, 1440, 900), QRect(0, 0, 1440, 900), QStringLiteral("A")}}};
        SettingsPages pages{
            {SettingsPlace::Tab,
             [&world](Defaults& defaults) { return new ReadinessSettings(defaults, world.services()); },
             QStringLiteral("status")}};
        MarluneSettings view(*world.defaults, appSettingsTabs(pages, nullptr, &screens));
        view.show();
        QTRY_VERIFY(shownPage<ReadinessSettings>(view));
        auto* first = shownPage<ReadinessSettings>(view);
        named<SettingsDisclosure>(*first, "readiness-diagnostics")->headerButton()->click();
        named<QPushButton>(*first, "readiness-release-check")->click();
        QTRY_VERIFY(named<QPushButton>(*first, "readiness-release-check")->isEnabled());
        named<QPushButton>(*first, "readiness-copy")->click();
        QTRY_COMPARE(named<QPushButton>(*first, "readiness-copy")->text(), QStringLiteral("已复制机器信息"));
        // By now the diagnostics, the release and the copy title have all left their starting
        // state, so the checks after the return have something to find if any of it were kept.
        QVERIFY(named<SettingsDisclosure>(*first, "readiness-diagnostics")->isExpanded());

        view.tabButton(QStringLiteral("general"))->click();
        // Waits until the old page is no longer shown. Otherwise the search after the switch back
        // could find it in place of the new one. "first" is not used from here on, as its page may
        // be gone.
        QTRY_VERIFY(!shownPage<ReadinessSettings>(view));
        view.tabButton(QStringLiteral("status"))->click();
        QTRY_VERIFY(shownPage<ReadinessSettings>(view));
        auto* again = shownPage<ReadinessSettings>(view);
        QVERIFY(!named<SettingsDisclosure>(*again, "readiness-diagnostics")->isExpanded());
        QVERIFY(!named<QWidget>(*again, "readiness-release")->isVisibleTo(again));
        QCOMPARE(named<QPushButton>(*again, "readiness-copy")->text(), QStringLiteral("复制机器信息"));
    }
};

// Provides main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestReadinessPage)
#include "test_readiness_page.moc"
