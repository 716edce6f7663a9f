// The voice input page offscreen over a real voice controller (fake microphone, keys and speech engine), a real
// model store on an empty folder, and the shortcut capture's filter fed with key events as X delivers them.

#include "DictationFixture.h"
#include "dictation/ShortcutCaptureFilter.h"
#include "dictation/VoiceSettingsPage.h"
#include "fakes/AppSettingsTabs.h"
#include "fakes/FakeDictationActivity.h"
#include "fakes/FakeLoopTimer.h"
#include "fakes/FakeSettingsPanes.h"
#include "fakes/SettingsShown.h"
#include "fakes/TestPaths.h"
#include "l10n/Localization.h"
#include "settings/MarluneSettings.h"
#include "speech/VoiceModelFiles.h"
#include "speech/VoiceModels.h"
#include "speech/VoiceSettings.h"
#include "ui/MarluneAppearance.h"
#include "ui/SettingsSwitch.h"
#include "ui/SettingsViews.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using testsupport::named;
using testsupport::settingsScroll;
using testsupport::shownPage;

namespace {

constexpr quint32 kControlR = 0xffe4;
constexpr quint32 kShiftL = 0xffe1;
constexpr quint32 kF8 = 0xffc5;

struct PageWorld : DictationWorld {
    FakeDictationActivity activity;
    std::unique_ptr<VoiceModels> models;
    FakeSettingsPanes panes;
    FakeLoopTimer* timer = nullptr;
    std::unique_ptr<VoiceSettingsPage> page;

    explicit PageWorld(bool signedIn = false) : DictationWorld(signedIn) {
        VoiceModelsEnvironment environment;
        environment.engineExecutable = QStringLiteral("/nonexistent/marlune-voice");
        environment.defaults = relay.defaults.get();
        // Nothing is ever fetched from outside: the hub is a closed port on loopback.
        Setting::voiceModelHub.set(QStringLiteral("https://127.0.0.1:9"), *relay.defaults);
        models = std::make_unique<VoiceModels>(folder + QStringLiteral("/store"), activity, environment);
        audio.list = QList<AudioDevice>{{QStringLiteral("mic-2"), QStringLiteral("USB Mic")},
                                        {QStringLiteral("mic-1"), QStringLiteral("Desk Mic")}};
        audio.defaultId = QStringLiteral("mic-1");
        new ShortcutCaptureFilter(c());
    }
    ~PageWorld() { page.reset(); }

    VoiceSettingsServices services() {
        return VoiceSettingsServices{c(), *models, audio, *input, panes, [this] {
                                         auto made = std::make_unique<FakeLoopTimer>();
                                         timer = made.get();
                                         return made;
                                     }};
    }
    VoiceSettingsPage& open() {
        page = std::make_unique<VoiceSettingsPage>(*relay.defaults, services());
        page->resize(704, 1200);
        page->show();
        return *page;
    }
    Defaults& defaults() { return *relay.defaults; }
};

// A control of the page by its object name, as the page names them; a name the page does not have ends the run.
template <typename T> T* named(const QWidget& page, const char* name) {
    T* found = page.findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("The voice settings page has no %s named %s", T::staticMetaObject.className(), name);
    return found;
}

// What a user's choice in a picker does.
void choose(QComboBox* picker, const QVariant& value) {
    const int index = picker->findData(value);
    QVERIFY(index >= 0);
    picker->setCurrentIndex(index);
    emit picker->activated(index);
}

QStringList entries(const QComboBox* picker) {
    QStringList texts;
    for (int i = 0; i < picker->count(); ++i)
        texts << picker->itemText(i);
    return texts;
}

// A key as X delivers it to a window: its keysym and the modifiers.
struct KeyStep {
    bool down;
    quint32 keysym;
    Qt::KeyboardModifiers modifiers;
};

void send(QWidget* to, const KeyStep& step) {
    const int key = step.keysym == kControlR ? Qt::Key_Control
                    : step.keysym == kShiftL ? Qt::Key_Shift
                                             : int(QChar(char16_t(step.keysym)).toUpper().unicode());
    QKeyEvent event(step.down ? QEvent::KeyPress : QEvent::KeyRelease, key, step.modifiers, 0, step.keysym, 0,
                    step.down ? QChar(char16_t(step.keysym)) : QString());
    QApplication::sendEvent(to, &event);
}

// A newer release of the model set whose files total 374,046,713 bytes.
VoiceModelRelease offered(qint64 versionStep, const QString& notes = QStringLiteral("Faster <b>models</b>")) {
    VoiceModelRelease release = VoiceModelRelease::builtIn();
    release.version += versionStep;
    release.label = QStringLiteral("2026.12.01");
    release.notes = notes;
    qint64 left = 374'046'713;
    for (qsizetype i = 0; i < release.files.size(); ++i) {
        VoiceModelFile& file = release.files[i];
        file.bytes = i + 1 == release.files.size() ? left : 37'404'671;
        left -= file.bytes;
        file.sha256 = QString(64, QLatin1Char('a'));
        if (file.repository != QLatin1String("bundle"))
            file.revision = QString(40, QLatin1Char('b'));
    }
    return release;
}

} // namespace

Q_DECLARE_METATYPE(QList<KeyStep>)

class TestVoiceSettingsPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // Each control writes its key at once; a change made elsewhere shows on the page.
    void settingsWrittenAtOnce() {
        PageWorld w;
        VoiceSettingsPage& page = w.open();
        choose(named<QComboBox>(page, "voice-mode"), QStringLiteral("polish"));
        QCOMPARE(Setting::voiceMode.value(w.defaults()), QStringLiteral("polish"));
        choose(named<QComboBox>(page, "voice-toggle"), true);
        QVERIFY(Setting::voiceToggle.value(w.defaults()));
        QCOMPARE(named<QLabel>(page, "voice-recording-note")->text(),
                 QStringLiteral("此模式下，短按用于录音，不打开小岛。"));
        named<SettingsDisclosure>(page, "voice-insertion")->headerButton()->click();
        choose(named<QComboBox>(page, "voice-overwrite"), true);
        QVERIFY(Setting::voiceOverwrite.value(w.defaults()));
        named<SettingsSwitch>(page, "voice-keep-audio")->click();
        QVERIFY(Setting::voiceKeepAudio.value(w.defaults()));
        QTest::keyClicks(named<QPlainTextEdit>(page, "voice-preferences"), QStringLiteral("brief"));
        QCOMPARE(Setting::voicePreferences.value(w.defaults()), QStringLiteral("brief"));
        named<QPushButton>(page, "voice-preferences-clear")->click();
        QCOMPARE(Setting::voicePreferences.value(w.defaults()), QString());
        QCOMPARE(named<QPlainTextEdit>(page, "voice-preferences")->toPlainText(), QString());

        Setting::voiceToggle.set(false, w.defaults());
        Setting::voiceKeepAudio.set(false, w.defaults());
        Setting::voicePreferences.set(QStringLiteral("少用感叹号"), w.defaults());
        QCOMPARE(named<QComboBox>(page, "voice-toggle")->currentData(), QVariant(false));
        QVERIFY(!named<SettingsSwitch>(page, "voice-keep-audio")->isChecked());
        QCOMPARE(named<QPlainTextEdit>(page, "voice-preferences")->toPlainText(),
                 QStringLiteral("少用感叹号"));
        QVERIFY(
            named<QLabel>(page, "voice-recording-note")->text().startsWith(QStringLiteral("短按查看小岛")));
    }

    // The page shows the mode a dictation would run in: the stored one, else polish only with a relay session.
    void modeNotes_data() {
        QTest::addColumn<bool>("session");
        QTest::addColumn<QString>("stored"); // empty: absent
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("preferences");
        const QString polish = QStringLiteral("整理文字：先本地转录，再通过 Marlune 服务整理；需要登录。");
        const QString raw = QStringLiteral("本地转写：本地转录，模型准备好后无需 Marlune 服务。");
        QTest::newRow("raw") << false << "raw" << raw << 0 << false;
        QTest::newRow("polish") << false << "polish" << polish << 1 << true;
        QTest::newRow("another value") << false << "Polish" << polish << -1 << false;
        QTest::newRow("absent, no session") << false << "" << raw << 0 << false;
        QTest::newRow("absent, a session") << true << "" << polish << 1 << true;
        QTest::newRow("raw, a session") << true << "raw" << raw << 0 << false;
    }
    void modeNotes() {
        QFETCH(bool, session);
        QFETCH(QString, stored);
        QFETCH(QString, note);
        QFETCH(int, selected);
        QFETCH(bool, preferences);
        PageWorld w(session);
        if (stored.isEmpty())
            Setting::voiceMode.remove(w.defaults());
        else
            Setting::voiceMode.set(stored, w.defaults());
        VoiceSettingsPage& page = w.open();
        QCOMPARE(named<QLabel>(page, "voice-mode-note")->text(), note);
        QCOMPARE(named<QComboBox>(page, "voice-mode")->currentIndex(), selected);
        QCOMPARE(named<QWidget>(page, "voice-preferences-group")->isVisible(), preferences);
    }

    // The default entry names the default input; a stored device that went away stays chosen; choosing the
    // default stores the empty text. A failed listing says so and keeps the last list.
    void microphoneEntries() {
        PageWorld w;
        Setting::voiceInputUID.set(QStringLiteral("mic-gone"), w.defaults());
        VoiceSettingsPage& page = w.open();
        QComboBox* picker = named<QComboBox>(page, "voice-microphone");
        QCOMPARE(entries(picker),
                 (QStringList{"系统默认 · Desk Mic", "Desk Mic", "USB Mic", "所选麦克风不可用"}));
        QCOMPARE(picker->currentText(), QStringLiteral("所选麦克风不可用"));
        QCOMPARE(Setting::voiceInputUID.value(w.defaults()), QStringLiteral("mic-gone"));

        choose(picker, QString());
        QCOMPARE(Setting::voiceInputUID.stored(w.defaults()), std::optional<QString>(QString()));
        QCOMPARE(entries(picker), (QStringList{"系统默认 · Desk Mic", "Desk Mic", "USB Mic"}));

        w.audio.defaultId = QStringLiteral("mic-elsewhere");
        w.audio.list->append({QStringLiteral("mic-3"), QStringLiteral("<b>Mic</b> 3")});
        named<QPushButton>(page, "voice-microphone-refresh")->click();
        QCOMPARE(entries(picker),
                 (QStringList{"系统默认 · 未检测到麦克风", "<b>Mic</b> 3", "Desk Mic", "USB Mic"}));
        QVERIFY(named<QLabel>(page, "voice-microphone-error")->isHidden());

        w.audio.list.reset();
        named<QPushButton>(page, "voice-microphone-refresh")->click();
        QVERIFY(!named<QLabel>(page, "voice-microphone-error")->isHidden());
        QCOMPARE(named<QLabel>(page, "voice-microphone-error")->text(),
                 QStringLiteral("无法读取麦克风列表：声音服务器未运行或无法连接。"));
        QCOMPARE(named<QLabel>(page, "voice-microphone-error")->textFormat(), Qt::PlainText);
        QCOMPARE(picker->count(), 4);
    }

    // Another microphone while recording ends the dictation with the page's message, which says the text was
    // kept only when some was recognised; while idle only the shortcut's gesture starts afresh.
    void microphoneChangeInterrupts_data() {
        QTest::addColumn<bool>("heard");
        QTest::addColumn<QString>("message");
        QTest::newRow("after a partial text") << true << "麦克风选择已更改，请重新录音；已有文字已保留。";
        QTest::newRow("before any text") << false << "麦克风选择已更改，请重新录音。";
    }
    void microphoneChangeInterrupts() {
        QFETCH(bool, heard);
        QFETCH(QString, message);
        PageWorld w;
        w.DictationWorld::models.folder = w.scenario(
            QJsonObject{{QStringLiteral("partial"),
                         QJsonObject{{QStringLiteral("texts"), QJsonArray{QStringLiteral("你好")}}}}});
        VoiceSettingsPage& page = w.open();
        pushToTalkOf(w.c()).shortcutChanged(true, false);
        QVERIFY(pushToTalkOf(w.c()).gesture().pressed);
        choose(named<QComboBox>(page, "voice-microphone"), QStringLiteral("mic-2"));
        QVERIFY(!pushToTalkOf(w.c()).gesture().pressed);
        QCOMPARE(w.c().phase(), VoicePhase::Idle);

        QVERIFY(w.record());
        if (heard) {
            recordingOf(w.c()).partialTick();
            QTRY_COMPARE(w.c().text(), QStringLiteral("你好"));
        }
        choose(named<QComboBox>(page, "voice-microphone"), QStringLiteral("mic-1"));
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        QCOMPARE(w.message(), message);
        if (heard)
            QTRY_COMPARE(w.local->history().first().state, VoiceHistory::State::Draft);
        else
            QVERIFY(w.local->history().isEmpty());
    }

    void preferencesCap_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        const QString family = QStringLiteral("👨‍👩‍👧‍👦"); // 25 UTF-8 bytes, one character
        QTest::newRow("2,000 ASCII bytes stay")
            << QString(2000, QLatin1Char('a')) << QString(2000, QLatin1Char('a'));
        QTest::newRow("2,001 bytes: 500 characters")
            << QString(2001, QLatin1Char('a')) << QString(500, QLatin1Char('a'));
        QTest::newRow("500 family emoji: whole ones within 2,000 bytes")
            << family.repeated(500) << family.repeated(80);
        QTest::newRow("700 CJK: 500")
            << QStringLiteral("语").repeated(700) << QStringLiteral("语").repeated(500);
    }
    // The page stores the cut text; the polishing step cuts a hand-edited value the same way.
    void preferencesCap() {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QCOMPARE(limitedPreferences(typed), kept);
        PageWorld w;
        Setting::voiceMode.set(QStringLiteral("polish"), w.defaults());
        VoiceSettingsPage& page = w.open();
        named<QPlainTextEdit>(page, "voice-preferences")->setPlainText(typed);
        QCOMPARE(Setting::voicePreferences.value(w.defaults()), kept);
        QCOMPARE(named<QPlainTextEdit>(page, "voice-preferences")->toPlainText(), kept);
    }

    void capture_data() {
        QTest::addColumn<QList<KeyStep>>("keys");
        QTest::addColumn<qint64>("keysym"); // 0: the capture goes on, the stored shortcut stays
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("refusal"); // shown under the shortcut's row afterwards
        const auto ctrl = Qt::ControlModifier;
        const int control = int(KeyModifier::Control);
        const QString alone = QStringLiteral(
            "单独一个键不能作为录音快捷键：请同时按住 Ctrl、Alt、Shift 或 Super。按 Esc 取消。");
        const QString noName =
            QStringLiteral("这个键不能用作录音快捷键：请用字母、数字、空格或方向键等，并同时按住 "
                           "Ctrl、Alt、Shift 或 Super。按 Esc 取消。");
        QTest::newRow("Ctrl+Alt+K") << QList<KeyStep>{{true, 'k', ctrl | Qt::AltModifier}} << qint64('k')
                                    << int((KeyModifier::Control | KeyModifier::Alt).toInt()) << "Ctrl+Alt+K"
                                    << "";
        QTest::newRow("Shift+Super+Q, keysym in capitals")
            << QList<KeyStep>{{true, 'Q', Qt::ShiftModifier | Qt::MetaModifier}} << qint64('q')
            << int((KeyModifier::Shift | KeyModifier::Super).toInt()) << "Shift+Super+Q"
            << "";
        QTest::newRow("Right Control alone")
            << QList<KeyStep>{{true, kControlR, {}}, {false, kControlR, ctrl}} << qint64(kControlR) << 0
            << "右 Ctrl"
            << "";
        QTest::newRow("Right Control, then K: Ctrl+K") << QList<KeyStep>{{true, kControlR, {}},
                                                                         {true, 'k', ctrl},
                                                                         {false, 'k', ctrl},
                                                                         {false, kControlR, ctrl}}
                                                       << qint64('k') << control << "Ctrl+K"
                                                       << "";
        QTest::newRow("Shift alone") << QList<KeyStep>{{true, kShiftL, Qt::ShiftModifier},
                                                       {false, kShiftL, {}}}
                                     << qint64(0) << 0 << "按新组合键…"
                                     << "";
        QTest::newRow("K alone") << QList<KeyStep>{{true, 'k', {}}, {false, 'k', {}}} << qint64(0) << 0
                                 << "按新组合键…" << alone;
        QTest::newRow("F8 alone") << QList<KeyStep>{{true, kF8, {}}, {false, kF8, {}}} << qint64(0) << 0
                                  << "按新组合键…" << alone;
        QTest::newRow("Ctrl+F8") << QList<KeyStep>{{true, kF8, ctrl}} << qint64(kF8) << control << "Ctrl+F8"
                                 << "";
        QTest::newRow("Ctrl with a key without a name")
            << QList<KeyStep>{{true, 0xff61 /* Print */, ctrl}} << qint64(0) << 0 << "按新组合键…" << noName;
        QTest::newRow("K alone, then Ctrl+K: taken, the refusal gone")
            << QList<KeyStep>{{true, 'k', {}}, {false, 'k', {}}, {true, 'k', ctrl}} << qint64('k') << control
            << "Ctrl+K"
            << "";
        QTest::newRow("Escape cancels, the stored shortcut stays")
            << QList<KeyStep>{{true, 'k', {}}, {true, 0xff1b, {}}} << qint64('d') << control << "Ctrl+D"
            << "";
    }
    // The page's button starts the capture: the grab is lifted, our windows' keys go to the capture and never
    // to a widget, and the new shortcut is stored as its keysym and modifiers and taken again at once. A key
    // that cannot be one says why under the row; Escape alone cancels.
    void capture() {
        QFETCH(QList<KeyStep>, keys);
        QFETCH(qint64, keysym);
        QFETCH(int, modifiers);
        QFETCH(QString, label);
        QFETCH(QString, refusal);
        PageWorld w;
        Setting::voiceMode.set(QStringLiteral("polish"), w.defaults());
        Setting::voiceKeysym.set('d', w.defaults());
        Setting::voiceKeyModifiers.set(int(KeyModifier::Control), w.defaults());
        w.c().start();
        QCOMPARE(w.shortcut.grabbed->first, quint32('d'));
        QCOMPARE(w.shortcut.grabbed->second, KeyModifiers(KeyModifier::Control));
        VoiceSettingsPage& page = w.open();
        QCOMPARE(named<QPushButton>(page, "voice-shortcut")->text(), QStringLiteral("Ctrl+D"));

        named<QPushButton>(page, "voice-shortcut")->click();
        QVERIFY(w.c().shortcutCapture());
        QCOMPARE(named<QPushButton>(page, "voice-shortcut")->text(), QStringLiteral("按新组合键…"));
        QVERIFY(!w.shortcut.grabbed);
        for (const KeyStep& step : keys)
            send(named<QPlainTextEdit>(page, "voice-preferences"), step);
        QCOMPARE(named<QPlainTextEdit>(page, "voice-preferences")->toPlainText(), QString()); // swallowed
        QCOMPARE(named<QPushButton>(page, "voice-shortcut")->text(), label);
        QCOMPARE(named<QLabel>(page, "voice-shortcut-refusal")->isHidden()
                     ? QString()
                     : named<QLabel>(page, "voice-shortcut-refusal")->text(),
                 refusal);
        if (keysym == 0) {
            QVERIFY(w.c().shortcutCapture());
            QCOMPARE(Setting::voiceKeysym.value(w.defaults()), qint64('d'));
            QVERIFY(!w.shortcut.grabbed);
            return;
        }
        QVERIFY(!w.c().shortcutCapture());
        QCOMPARE(ShortcutLogic::stored(w.defaults()),
                 (ShortcutLogic::Shortcut{quint32(keysym), KeyModifiers::fromInt(modifiers)}));
        if (keysym == kControlR)
            QCOMPARE(w.shortcut.watched, std::optional<quint32>(kControlR));
        else
            QCOMPARE(w.shortcut.grabbed,
                     std::make_optional(std::make_pair(quint32(keysym), KeyModifiers::fromInt(modifiers))));
        // Only a key that is watched, not taken, may reach other software too: the note says so for it alone.
        QCOMPARE(!named<QLabel>(page, "voice-shortcut-conflict")->isHidden(), keysym == kControlR);
        if (keysym == kControlR)
            QCOMPARE(named<QLabel>(page, "voice-shortcut-conflict")->text(),
                     QStringLiteral("其他软件也可能响应 %1；收到 %1 不代表排除了冲突。").arg(label));
        send(named<QPlainTextEdit>(page, "voice-preferences"),
             {true, 'k', {}}); // the filter is gone with the capture
        QCOMPARE(named<QPlainTextEdit>(page, "voice-preferences")->toPlainText(), QStringLiteral("k"));
        w.c().stop();
    }

    // A second press cancels; "恢复 右 Ctrl" during a capture ends it and leaves the stand-in for Fn; hiding the
    // page ends it too.
    void cancelAndRestore() {
        PageWorld w;
        Setting::voiceKeysym.set('d', w.defaults());
        Setting::voiceKeyModifiers.set(int(KeyModifier::Control), w.defaults());
        w.c().start();
        VoiceSettingsPage& page = w.open();
        QCOMPARE(named<QPushButton>(page, "voice-shortcut-restore")->text(), QStringLiteral("恢复 右 Ctrl"));
        named<QPushButton>(page, "voice-shortcut")->click();
        named<QPushButton>(page, "voice-shortcut")->click();
        QVERIFY(!w.c().shortcutCapture());
        QCOMPARE(named<QPushButton>(page, "voice-shortcut")->text(), QStringLiteral("Ctrl+D"));
        QCOMPARE(w.shortcut.grabbed->first, quint32('d'));

        named<QPushButton>(page, "voice-shortcut")->click();
        pushToTalkOf(w.c()).shortcutChanged(true, false);
        named<QPushButton>(page, "voice-shortcut-restore")->click();
        QVERIFY(!w.c().shortcutCapture());
        QVERIFY(!Setting::voiceKeysym.isSet(w.defaults()));
        QVERIFY(!Setting::voiceKeyModifiers.isSet(w.defaults()));
        QVERIFY(!pushToTalkOf(w.c()).gesture().pressed);
        QCOMPARE(named<QPushButton>(page, "voice-shortcut")->text(), QStringLiteral("右 Ctrl"));
        QCOMPARE(w.shortcut.watched, std::optional<quint32>(kControlR));
        QVERIFY(!w.shortcut.grabbed);

        // Closing the page ends a capture, so no later combination typed elsewhere becomes the shortcut.
        named<QPushButton>(page, "voice-shortcut")->click();
        page.hide();
        QVERIFY(!w.c().shortcutCapture());
    }

    // The release in use, whether it is the newest, what the last check said, and the offer.
    void modelRows() {
        PageWorld w;
        auto page = std::make_unique<VoiceSettingsPage>(w.defaults(), w.services());
        QVERIFY(named<QLabel>(*page, "voice-model-release")->isHidden()); // no model installed: none is named
        QVERIFY(named<QLabel>(*page, "voice-model-update-message")->isHidden()); // "尚未检查模型更新。"
        QVERIFY(named<QLabel>(*page, "voice-model-latest")->isHidden());
        QSignalSpy checking(w.models.get(), &VoiceModels::checkingChanged);
        page->show();
        // No model download service is set: there is no catalogue to check, so showing the page checks nothing,
        // says nothing failed, and the check button has nothing to do.
        QCoreApplication::processEvents();
        QVERIFY(checking.isEmpty());
        QVERIFY(named<QLabel>(*page, "voice-model-update-message")->isHidden());
        QVERIFY(!named<QPushButton>(*page, "voice-model-check")->isEnabled());
        // Once a service is named (here one that is no address), the button works, and its failure shows.
        Setting::voiceModelService.set(QStringLiteral("models here"), w.defaults());
        QVERIFY(named<QPushButton>(*page, "voice-model-check")->isEnabled());
        named<QPushButton>(*page, "voice-model-check")->click();
        QTRY_VERIFY(!named<QLabel>(*page, "voice-model-update-message")->isHidden());
        QVERIFY(named<QLabel>(*page, "voice-model-update-message")
                    ->text()
                    .startsWith(QStringLiteral("模型更新检查失败")));

        QVERIFY(w.models->acceptRelease(offered(0)));
        QVERIFY(!named<QLabel>(*page, "voice-model-latest")->isHidden());
        QCOMPARE(named<QLabel>(*page, "voice-model-latest")->text(), QStringLiteral("已是最新"));
        QVERIFY(named<QLabel>(*page, "voice-model-update-message")->isHidden());
        QVERIFY(named<QPushButton>(*page, "voice-model-update")->isHidden());

        QVERIFY(w.models->acceptRelease(offered(1)));
        QVERIFY(named<QLabel>(*page, "voice-model-latest")->isHidden());
        QCOMPARE(named<QLabel>(*page, "voice-model-update-message")->text(),
                 QStringLiteral("发现模型新版 2026.12.01。"));
        QCOMPARE(named<QLabel>(*page, "voice-model-notes")->text(), QStringLiteral("Faster <b>models</b>"));
        QCOMPARE(named<QLabel>(*page, "voice-model-notes")->textFormat(), Qt::PlainText);
        QCOMPARE(named<QPushButton>(*page, "voice-model-update")->text(),
                 QStringLiteral("更新模型至 2026.12.01 · 374 MB"));

        // The notes of the known release are the app's own text, shown in the interface language.
        const QString known =
            QStringLiteral("中英双语实时转写与带标点的最终转写。模型与现有版本相同，下载源迁至 Marlune。");
        QVERIFY(w.models->acceptRelease(offered(2, known)));
        L10n::applyPreference(QStringLiteral("en"));
        page = std::make_unique<VoiceSettingsPage>(w.defaults(), w.services());
        QVERIFY(
            named<QLabel>(*page, "voice-model-notes")->text().startsWith(QStringLiteral("Live bilingual")));
        QCOMPARE(named<SettingsDisclosure>(*page, "voice-models")->headerButton()->text(),
                 QStringLiteral("Models · Needs attention"));
        // A live switch back reaches them.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QCOMPARE(named<QLabel>(*page, "voice-model-notes")->text(), known);
    }

    // During a dictation prepare and update wait; the check stays usable until it or a preparation runs.
    void buttonsDuringDictation() {
        PageWorld w;
        // A service on a closed port: the check has somewhere to ask, and fails at once.
        Setting::voiceModelService.set(QStringLiteral("https://127.0.0.1:9"), w.defaults());
        VoiceSettingsPage& page = w.open();
        QVERIFY(w.models->acceptRelease(offered(1)));
        QTRY_VERIFY(!w.models->checking());
        for (QPushButton* button :
             {named<QPushButton>(page, "voice-model-check"), named<QPushButton>(page, "voice-model-prepare"),
              named<QPushButton>(page, "voice-model-update")})
            QVERIFY(button->isEnabled());
        QCOMPARE(named<QPushButton>(page, "voice-model-prepare")->text(), QStringLiteral("准备模型"));
        QVERIFY(w.record());
        QVERIFY(named<QPushButton>(page, "voice-model-check")->isEnabled());
        QVERIFY(!named<QPushButton>(page, "voice-model-prepare")->isEnabled());
        QVERIFY(!named<QPushButton>(page, "voice-model-update")->isEnabled());
        w.c().cancel();
        QTRY_COMPARE(w.c().phase(), VoicePhase::Idle);
        QVERIFY(named<QPushButton>(page, "voice-model-prepare")->isEnabled());
        QVERIFY(named<QPushButton>(page, "voice-model-update")->isEnabled());

        // A preparation (of an empty folder, which fails) disables all three while it runs.
        named<QPushButton>(page, "voice-model-prepare")->click();
        QVERIFY(w.models->preparing());
        QCOMPARE(named<QPushButton>(page, "voice-model-prepare")->text(), QStringLiteral("处理中…"));
        QVERIFY(!named<QProgressBar>(page, "voice-model-progress")->isHidden());
        for (QPushButton* button :
             {named<QPushButton>(page, "voice-model-check"), named<QPushButton>(page, "voice-model-prepare"),
              named<QPushButton>(page, "voice-model-update")})
            QVERIFY(!button->isEnabled());
        QTRY_VERIFY(!w.models->preparing());
        QVERIFY(named<QProgressBar>(page, "voice-model-progress")->isHidden());
        QCOMPARE(named<QLabel>(page, "voice-model-message")->text(), w.models->messageText().displayString());
    }

    // A model file that is there but damaged: the model row names it, as the voice panel does; once fetching
    // it again failed, the store's own line, which names it and says why, stays.
    void damagedModelNamed_data() {
        QTest::addColumn<bool>("fetch");
        QTest::addColumn<QString>("message"); // %1: the file
        QTest::newRow("found at the start") << false << "模型文件 %1 已损坏，请重新准备模型。";
        QTest::newRow("its fetch failed")
            << true << "模型文件 %1 已损坏；重新下载需要联网，联网后可重新校验。";
    }
    void damagedModelNamed() {
        QFETCH(bool, fetch);
        QFETCH(QString, message);
        PageWorld w;
        const VoiceModelFile file = VoiceModelRelease::builtIn().files.first();
        const QString path = VoiceModelFiles::location(w.folder + QStringLiteral("/store/models"), file);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        testsupport::writeAll(path, QByteArrayLiteral("not a model"));
        VoiceSettingsPage& page = w.open();
        w.models->prepare(fetch, fetch);
        QTRY_VERIFY(!w.models->preparing());
        QCOMPARE(w.models->damagedFile(), file.name);
        QCOMPARE(named<QLabel>(page, "voice-model-message")->text(), message.arg(file.name));
    }

    // Models not ready: the section starts open; closed by the user, it opens again when a preparation starts.
    void modelDisclosureReopens() {
        PageWorld w;
        VoiceSettingsPage& page = w.open();
        QVERIFY(named<SettingsDisclosure>(page, "voice-models")->isExpanded());
        QCOMPARE(named<SettingsDisclosure>(page, "voice-models")->headerButton()->text(),
                 QStringLiteral("模型管理 · 需要处理"));
        named<SettingsDisclosure>(page, "voice-models")->headerButton()->click();
        QVERIFY(!named<SettingsDisclosure>(page, "voice-models")->isExpanded());
        w.models->prepare(false, false);
        QVERIFY(named<SettingsDisclosure>(page, "voice-models")->isExpanded());
        QTRY_VERIFY(!w.models->preparing());
        QVERIFY(!named<SettingsDisclosure>(page, "voice-diagnostics")->isExpanded());
    }

    // Reached with no models (as "打开语音设置" and the status page's buttons bring the user), the settings
    // window shows the opened model section with its prepare button in view, not below the fold.
    void modelsInViewWhenTheyNeedTheUser() {
        PageWorld w;
        Setting::settingsTab.set(QStringLiteral("voice"), w.defaults());
        Setting::voiceSettingsPage.set(QStringLiteral("input"), w.defaults());
        SettingsPages pages{{SettingsPlace::VoiceInput, [&w](Defaults& defaults) {
                                 return new VoiceSettingsPage(defaults, w.services());
                             }}};
        MarluneSettings view(w.defaults(), appSettingsTabs(pages));
        view.show();
        QTRY_VERIFY(shownPage<VoiceSettingsPage>(view));
        auto* prepare = named<QPushButton>(*shownPage(view), "voice-model-prepare");
        QCOMPARE(prepare->text(), QStringLiteral("准备模型"));
        // Below the fold at the top of the page: the page has to scroll for it.
        QWidget* viewport = settingsScroll(view)->viewport();
        QTRY_VERIFY(settingsScroll(view)->verticalScrollBar()->value() > 0);
        QTRY_VERIFY(viewport->rect().contains(QRect(prepare->mapTo(viewport, QPoint()), prepare->size())));
        QVERIFY(named<SettingsDisclosure>(*shownPage(view), "voice-models")->isExpanded());
    }

    // The microphones are listed again every 3 s while the page is shown, and not at all while it is hidden.
    void pollingOnlyWhileShown() {
        PageWorld w;
        auto page = std::make_unique<VoiceSettingsPage>(w.defaults(), w.services());
        QVERIFY(!w.timer->isActive());
        QCOMPARE(named<QComboBox>(*page, "voice-microphone")->count(),
                 1); // nothing listed before it is shown
        page->show();
        QVERIFY(w.timer->isActive());
        QCOMPARE(w.timer->interval(), std::chrono::milliseconds(VoiceSettingsPage::kRefreshMs));
        QCOMPARE(named<QComboBox>(*page, "voice-microphone")->count(), 3);
        w.audio.list->append({QStringLiteral("mic-3"), QStringLiteral("Headset")});
        QVERIFY(w.timer->fire());
        QCOMPARE(named<QComboBox>(*page, "voice-microphone")->count(), 4);
        QVERIFY(w.timer->isActive());
        page->hide();
        QVERIFY(!w.timer->isActive());
        page->show();
        QVERIFY(w.timer->isActive());
    }

    // The diagnostics: what filling into other applications can do, followed while shown (a switch the first
    // dictation turns on is no fault, copying only is said where filling cannot work), the last shortcut event,
    // and the desktop's settings programs (a pane without one has no button).
    void diagnostics() {
        PageWorld w;
        w.panes.openable = {SettingsPanes::Pane::SoundInput, SettingsPanes::Pane::Keyboard};
        VoiceSettingsPage& page = w.open();
        named<SettingsDisclosure>(page, "voice-diagnostics")->headerButton()->click();
        // What the accessibility bus answers when the page is shown.
        QTRY_COMPARE(
            named<QLabel>(page, "voice-accessibility")->text(),
            QStringLiteral("应用的辅助功能将在听写时开启，Marlune 随后可读取其他应用的输入框并确认填入。"));
        // A dictation sets the switch, which stays off here (no dconf): said so, and then what the fill did.
        w.accessibility.switchStuck = true;
        w.input->engage();
        QTRY_COMPARE(named<QLabel>(page, "voice-accessibility")->text(),
                     QStringLiteral("应用的辅助功能无法开启：部分应用可能无法填入听写文字。"));
        w.input->noteFill(CodexInputError::Focus);
        QTRY_COMPARE(
            named<QLabel>(page, "voice-accessibility")->text(),
            QStringLiteral("应用的辅助功能未开启：Marlune 无法读取其他应用的输入框，也无法确认填入。"));
        w.input->noteFill(std::nullopt);
        QTRY_COMPARE(named<QLabel>(page, "voice-accessibility")->text(),
                     QStringLiteral("上次听写已填入其他应用：Marlune 可读取其他应用的输入框并确认填入。"));
        w.accessibility.switchStuck = false;
        w.input->stop();
        w.accessibility.onDemand = true;
        page.hide();
        page.show();
        QTRY_COMPARE(
            named<QLabel>(page, "voice-accessibility")->text(),
            QStringLiteral("辅助功能总线将在听写时启动，Marlune 随后可读取其他应用的输入框并确认填入。"));
        QCOMPARE(w.accessibility.onDemand, true); // the page started no bus
        QCOMPARE(named<QLabel>(page, "voice-shortcut-event")->text(), QStringLiteral("尚未收到快捷键"));
        QCOMPARE(named<QLabel>(page, "voice-shortcut-conflict")->text(),
                 QStringLiteral("其他软件也可能响应 右 Ctrl；收到 右 Ctrl 不代表排除了冲突。"));
        w.accessibility.onDemand = false; // something else started it
        w.accessibility.exposedValue = true;
        page.hide();
        page.show();
        QTRY_COMPARE(named<QLabel>(page, "voice-accessibility")->text(),
                     QStringLiteral("辅助功能已开启：Marlune 可读取其他应用的输入框并确认填入。"));
        w.accessibility.busOn = false;
        page.hide();
        page.show();
        QTRY_COMPARE(
            named<QLabel>(page, "voice-accessibility")->text(),
            QStringLiteral("无法连接辅助功能总线：Marlune 无法读取其他应用的输入框，也无法确认填入。"));
        QVERIFY(!named<QPushButton>(page, "voice-pane-accessibility")->isVisibleTo(&page));
        QVERIFY(named<QPushButton>(page, "voice-pane-microphone")->isVisibleTo(&page));
        named<QPushButton>(page, "voice-pane-microphone")->click();
        named<QPushButton>(page, "voice-pane-keyboard")->click();
        QCOMPARE(w.panes.opened, (QList<SettingsPanes::Pane>{SettingsPanes::Pane::SoundInput,
                                                             SettingsPanes::Pane::Keyboard}));
    }

    // The page in the settings window, for a person to look at: both languages, light and dark.
    void screenshots() {
        for (const QString& language : {QStringLiteral("zh-Hans"), QStringLiteral("en")}) {
            for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
                L10n::applyPreference(language);
                MarluneAppearance::apply(appearance);
                PageWorld w;
                Setting::voiceMode.set(QStringLiteral("polish"), w.defaults());
                Setting::voiceInputUID.set(QStringLiteral("mic-gone"), w.defaults());
                Setting::settingsTab.set(QStringLiteral("voice"), w.defaults());
                SettingsPages pages{{SettingsPlace::VoiceInput, [&w](Defaults& defaults) {
                                         return new VoiceSettingsPage(defaults, w.services());
                                     }}};
                MarluneSettings view(w.defaults(), appSettingsTabs(pages));
                view.show();
                QTRY_VERIFY(shownPage<VoiceSettingsPage>(view));
                auto* page = shownPage<VoiceSettingsPage>(view);
                QVERIFY(w.models->acceptRelease(offered(1)));
                named<SettingsDisclosure>(*page, "voice-diagnostics")->headerButton()->click();
                named<SettingsDisclosure>(*page, "voice-insertion")->headerButton()->click();
                // The layouts settle in the event loop, as they would on screen.
                for (int i = 0; i < 3; ++i)
                    QCoreApplication::processEvents();
                QDir().mkpath(testpaths::screenshotDir());
                page->grab().save(
                    testpaths::screenshotDir(u"/voice-settings-%1-%2.png").arg(language, appearance));
                view.grab().save(
                    testpaths::screenshotDir(u"/voice-settings-window-%1-%2.png").arg(language, appearance));
            }
        }
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        MarluneAppearance::apply(QStringLiteral("light"));
    }
};

QTEST_MAIN(TestVoiceSettingsPage)
#include "test_voice_settings_page.moc"
