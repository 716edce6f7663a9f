// The push-to-talk key's gesture machine alone, over fake keys and a real settings file: presses, holds and
// releases of the watched key and of a grabbed combination, the stored key followed at once when it changes,
// and a shortcut stored in the earlier form read and rewritten as a keysym and its modifiers.
#include "dictation/DictationSettings.h"
#include "dictation/PushToTalk.h"
#include "fakes/FakeLoopTimer.h"
#include "fakes/FakeShortcutKeys.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

namespace {

constexpr quint32 kControlR = 0xffe4;
constexpr quint32 kF8 = 0xffc5;
const KeyModifiers kCtrlAlt = KeyModifier::Control | KeyModifier::Alt;

// PushToTalk over fake keys, its settings in a file of their own (written beforehand when stored is given);
// what it asks for is heard in order.
struct Machine {
    QString path = testsupport::testRoot() +
                   QStringLiteral("/push-to-talk-%1.json").arg(QUuid::createUuid().toString(QUuid::Id128));
    std::unique_ptr<Defaults> defaults;
    FakeShortcutKeys keys;
    VoicePhase phase = VoicePhase::Idle;
    QList<QPointer<FakeLoopTimer>> timers;
    std::unique_ptr<PushToTalk> ptt;
    QStringList heard;

    explicit Machine(const QJsonObject& stored = {}) {
        if (!stored.isEmpty())
            testsupport::writeAll(path, QJsonDocument(QJsonObject{{"values", stored}}).toJson());
        defaults = std::make_unique<Defaults>(path);
        QVERIFY(!defaults->setAside());
        VoiceControllerTiming timing;
        timing.makeTimer = [this]() -> std::unique_ptr<LoopTimer> {
            auto timer = std::make_unique<FakeLoopTimer>();
            timers << timer.get();
            return timer;
        };
        ptt = std::make_unique<PushToTalk>(PushToTalk::Services{keys, *defaults}, timing, phase);
        QObject::connect(ptt.get(), &PushToTalk::startRequested,
                         [this] { heard << QStringLiteral("start"); });
        QObject::connect(ptt.get(), &PushToTalk::finishRequested,
                         [this] { heard << QStringLiteral("finish"); });
        QObject::connect(ptt.get(), &PushToTalk::shortPressed, [this] { heard << QStringLiteral("short"); });
        QObject::connect(ptt.get(), &PushToTalk::holdEnded, [this] { heard << QStringLiteral("holdEnded"); });
        QObject::connect(ptt.get(), &PushToTalk::interruptRequested,
                         [this] { heard << QStringLiteral("interrupt"); });
        ptt->start();
    }
    ~Machine() { ptt->stop(); }

    // The key followed now goes down or up, as its fake delivers it.
    void key(bool down, bool others = false, bool repeat = false) {
        if (keys.watched)
            keys.watchedPress(down, others);
        else
            keys.press(down, repeat);
    }
    // The hold time passes: the hold wait ends if one runs.
    void holdTimePasses() {
        for (const QPointer<FakeLoopTimer>& timer : std::as_const(timers))
            if (timer)
                timer->fire();
    }
    void storeCombination(quint32 keysym, KeyModifiers modifiers) {
        Setting::voiceKeysym.set(keysym, *defaults);
        Setting::voiceKeyModifiers.set(modifiers.toInt(), *defaults);
    }
};

} // namespace

class TestPushToTalk : public QObject {
    Q_OBJECT
private slots:
    void init() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    void gestures_data() {
        QTest::addColumn<bool>("combination"); // Ctrl+Alt+K grabbed, else Right Ctrl watched
        QTest::addColumn<bool>("toggle");
        // down, up, others (another key held: pressed with it or while it is down), repeat, hold (the hold time
        // passes), forget (the press under way forgotten, as after an interrupted dictation), busy (a
        // dictation runs), recording.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("heard");
        const QStringList none;
        QTest::newRow("short press") << false << false << QStringList{"down", "up", "hold"}
                                     << QStringList{"short"};
        QTest::newRow("hold") << false << false << QStringList{"down", "hold", "up"}
                              << QStringList{"start", "holdEnded"};
        QTest::newRow("released before any press: held from before the watch")
            << false << false << QStringList{"up", "hold"} << none;
        QTest::newRow("released, then held")
            << false << false << QStringList{"up", "down", "hold", "up"} << QStringList{"start", "holdEnded"};
        QTest::newRow("pressed with another key")
            << false << false << QStringList{"down+others", "hold", "up"} << none;
        QTest::newRow("another key while held")
            << false << false << QStringList{"down", "others", "hold", "up"} << none;
        QTest::newRow("another key once the hold started")
            << false << false << QStringList{"down", "hold", "others", "up"}
            << QStringList{"start", "holdEnded"};
        QTest::newRow("forgotten press: its release does nothing")
            << false << false << QStringList{"down", "forget", "up", "hold"} << none;
        QTest::newRow("forgotten press, then pressed anew")
            << false << false << QStringList{"down", "forget", "up", "down", "up"} << QStringList{"short"};
        QTest::newRow("busy: no start")
            << false << false << QStringList{"busy", "down", "hold", "up"} << none;
        QTest::newRow("toggle: a press starts, the next finishes")
            << false << true << QStringList{"down", "up", "recording", "down", "up"}
            << QStringList{"start", "finish"};
        QTest::newRow("combination: short press")
            << true << false << QStringList{"down", "up"} << QStringList{"short"};
        QTest::newRow("combination: repeats swallowed")
            << true << false << QStringList{"down", "repeat", "repeat", "hold", "up"}
            << QStringList{"start", "holdEnded"};
        QTest::newRow("combination: forgotten press")
            << true << false << QStringList{"down", "forget", "up", "down", "up"} << QStringList{"short"};
        QTest::newRow("combination: toggle")
            << true << true << QStringList{"down", "up", "recording", "down", "up"}
            << QStringList{"start", "finish"};
    }
    void gestures() {
        QFETCH(bool, combination);
        QFETCH(bool, toggle);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, heard);
        Machine m;
        Setting::voiceToggle.set(toggle, *m.defaults);
        if (combination) {
            m.storeCombination('k', kCtrlAlt);
            QCOMPARE(m.keys.grabbed, std::make_optional(std::make_pair(quint32('k'), kCtrlAlt)));
        } else {
            QCOMPARE(m.keys.watched, std::optional<quint32>(kControlR));
        }
        QVERIFY(m.ptt->following());
        for (const QString& step : std::as_const(steps)) {
            if (step == QLatin1String("down"))
                m.key(true);
            else if (step == QLatin1String("down+others"))
                m.key(true, true);
            else if (step == QLatin1String("others"))
                m.keys.watchedPress(true, true);
            else if (step == QLatin1String("up"))
                m.key(false);
            else if (step == QLatin1String("repeat"))
                m.key(true, false, true);
            else if (step == QLatin1String("hold"))
                m.holdTimePasses();
            else if (step == QLatin1String("forget"))
                m.ptt->requireRelease();
            else if (step == QLatin1String("busy"))
                m.phase = VoicePhase::Transcribing;
            else if (step == QLatin1String("recording"))
                m.phase = VoicePhase::Recording;
            else
                QFAIL(qPrintable(step));
        }
        QCOMPARE(m.heard, heard);
        QVERIFY(!m.ptt->gesture().pressed);
    }

    // A change of the stored key is followed at once, through the settings store's change signal: the new key
    // is taken (one grab, never the half-written one), presses of the old one do nothing, and no wait but the
    // hold's exists.
    void changedKeyFollowedAtOnce() {
        Machine m;
        QSignalSpy changed(m.ptt.get(), &PushToTalk::changed);
        QCOMPARE(m.ptt->shortcutLabel(), QStringLiteral("右 Ctrl"));
        m.ptt->setShortcutCapture(true);
        QVERIFY(!m.keys.watched);
        m.ptt->captureKey({'K', kCtrlAlt}, true);
        QVERIFY(!m.ptt->shortcutCapture());
        QCOMPARE(m.keys.grabs, 1);
        QCOMPARE(m.keys.grabbed, std::make_optional(std::make_pair(quint32('k'), kCtrlAlt)));
        QCOMPARE(Setting::voiceKeysym.value(*m.defaults), qint64('k'));
        QCOMPARE(Setting::voiceKeyModifiers.value(*m.defaults), qint64(kCtrlAlt.toInt()));
        QCOMPARE(m.ptt->shortcutLabel(), QStringLiteral("Ctrl+Alt+K"));

        changed.clear();
        Setting::voiceKeyModifiers.set(KeyModifiers(KeyModifier::Super).toInt(), *m.defaults);
        QCOMPARE(m.keys.grabbed,
                 std::make_optional(std::make_pair(quint32('k'), KeyModifiers(KeyModifier::Super))));
        QCOMPARE(m.ptt->shortcutLabel(), QStringLiteral("Super+K"));
        QVERIFY(!changed.isEmpty());
        m.keys.watchedPress(true);
        m.keys.watchedPress(false);
        QCOMPARE(m.heard, QStringList());
        m.key(true);
        m.key(false);
        QCOMPARE(m.heard, QStringList{"short"});

        // Back to Right Ctrl alone: nothing stored, the key watched again.
        m.ptt->restoreDefaultShortcut();
        QVERIFY(!Setting::voiceKeysym.isSet(*m.defaults));
        QVERIFY(!Setting::voiceKeyModifiers.isSet(*m.defaults));
        QVERIFY(!m.keys.grabbed);
        QCOMPARE(m.keys.watched, std::optional<quint32>(kControlR));
        QCOMPARE(m.timers.size(), 1);
    }

    // A combination the desktop holds, or a key that cannot be watched, is reported; the grab is tried again
    // when the key changes and at the next start. A lost connection interrupts and follows the key afresh.
    void refusedAndLost() {
        Machine m;
        m.keys.answer = ShortcutKeys::Grab::Taken;
        m.storeCombination('k', kCtrlAlt);
        QVERIFY(!m.ptt->following());
        QCOMPARE(m.ptt->shortcutEventText().key,
                 QStringLiteral("无法拦截录音快捷键：这个组合键已被桌面或其他程序占用，请换一个。"));
        const int grabs = m.keys.grabs;
        m.keys.answer = ShortcutKeys::Grab::Grabbed;
        m.ptt->stop();
        m.ptt->start();
        QCOMPARE(m.keys.grabs, grabs + 1);
        QVERIFY(m.ptt->following());
        m.ptt->start(); // every start tries the key again
        QCOMPARE(m.keys.grabs, grabs + 2);

        m.keys.canWatch = false;
        m.ptt->restoreDefaultShortcut();
        QVERIFY(!m.ptt->following());
        QCOMPARE(m.ptt->shortcutEventText().key, QStringLiteral("无法拦截录音快捷键，请换一个组合键。"));

        m.keys.canWatch = true;
        const int watches = m.keys.watches;
        emit m.keys.lost();
        QCOMPARE(m.heard, QStringList{"interrupt"});
        QCOMPARE(m.keys.watches, watches + 1);
        QVERIFY(m.ptt->following());
    }

    void earlierFormMigrated_data() {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<qint64>("flags");
        QTest::addColumn<qint64>("keysym"); // 0: nothing stored, Right Ctrl alone
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("label");
        const qint64 shift = 1 << 17, control = 1 << 18, alt = 1 << 19, super = 1 << 20;
        QTest::newRow("the single key: Right Ctrl") << qint64(63) << qint64(0) << qint64(0) << 0 << "右 Ctrl";
        QTest::newRow("the single key, its flags never counted")
            << qint64(63) << control << qint64(0) << 0 << "右 Ctrl";
        QTest::newRow("Ctrl+Alt+D") << qint64(2) << (control | alt) << qint64('d') << int(kCtrlAlt.toInt())
                                    << "Ctrl+Alt+D";
        QTest::newRow("Alt+Space") << qint64(49) << alt << qint64(' ') << int(KeyModifier::Alt)
                                   << "Alt+Space";
        QTest::newRow("every modifier, Backspace")
            << qint64(51) << (shift | control | alt | super) << qint64(0xff08)
            << int((KeyModifier::Shift | KeyModifier::Control | KeyModifier::Alt | KeyModifier::Super)
                       .toInt())
            << "Ctrl+Alt+Shift+Super+Backspace";
        QTest::newRow("Super+Up") << qint64(126) << super << qint64(0xff52) << int(KeyModifier::Super)
                                  << "Super+Up";
        QTest::newRow("Shift+Super+9")
            << qint64(25) << (shift | super) << qint64('9')
            << int((KeyModifier::Shift | KeyModifier::Super).toInt()) << "Shift+Super+9";
        QTest::newRow("a code of no key: the default")
            << qint64(29) << control << qint64(0) << 0 << "右 Ctrl";
    }
    // A settings file of an earlier version: its shortcut is the same key here, rewritten once in the keysym
    // form, and the file read afresh keeps it.
    void earlierFormMigrated() {
        QFETCH(qint64, code);
        QFETCH(qint64, flags);
        QFETCH(qint64, keysym);
        QFETCH(int, modifiers);
        QFETCH(QString, label);
        Machine m(QJsonObject{{"voiceKeyCode", double(code)}, {"voiceKeyFlags", double(flags)}});
        QCOMPARE(m.ptt->shortcutLabel(), label);
        QVERIFY(!m.defaults->contains(QStringLiteral("voiceKeyCode")));
        QVERIFY(!m.defaults->contains(QStringLiteral("voiceKeyFlags")));
        if (keysym == 0) {
            QVERIFY(!Setting::voiceKeysym.isSet(*m.defaults));
            QCOMPARE(m.keys.watched, std::optional<quint32>(kControlR));
        } else {
            QCOMPARE(Setting::voiceKeysym.stored(*m.defaults), std::optional<qint64>(keysym));
            QCOMPARE(Setting::voiceKeyModifiers.stored(*m.defaults), std::optional<qint64>(modifiers));
            QCOMPARE(m.keys.grabbed,
                     std::make_optional(std::make_pair(quint32(keysym), KeyModifiers::fromInt(modifiers))));
        }
        QVERIFY(m.defaults->flush());
        Defaults reread(m.path);
        QCOMPARE(ShortcutLogic::displayString(ShortcutLogic::stored(reread)), label);
        QVERIFY(!reread.contains(QStringLiteral("voiceKeyCode")));
    }

    void labels_data() {
        QTest::addColumn<quint32>("keysym");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        QTest::newRow("Right Ctrl") << kControlR << 0 << "右 Ctrl"
                                    << "Right Ctrl";
        QTest::newRow("F8") << kF8 << int(KeyModifier::Control) << "Ctrl+F8"
                            << "Ctrl+F8";
        QTest::newRow("a letter") << quint32('k') << int(kCtrlAlt.toInt()) << "Ctrl+Alt+K"
                                  << "Ctrl+Alt+K";
        QTest::newRow("Enter") << quint32(0xff0d) << int(KeyModifier::Control) << "Ctrl+Enter"
                               << "Ctrl+Enter";
        QTest::newRow("a key without a name") << quint32(0xff61) << int(KeyModifier::Super) << "Super+·"
                                              << "Super+·";
    }
    // The label as the settings show it, in the interface language of the moment; every modifier by name, in
    // the desktop's order.
    void labels() {
        QFETCH(quint32, keysym);
        QFETCH(int, modifiers);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        Machine m;
        if (keysym != kControlR)
            m.storeCombination(keysym, KeyModifiers::fromInt(modifiers));
        QCOMPARE(m.ptt->shortcutLabel(), zh);
        QSignalSpy changed(m.ptt.get(), &PushToTalk::changed);
        L10n::applyPreference(QStringLiteral("en"));
        QVERIFY(!changed.isEmpty());
        QCOMPARE(m.ptt->shortcutLabel(), en);
    }
};

QTEST_GUILESS_MAIN(TestPushToTalk)
#include "test_push_to_talk.moc"
