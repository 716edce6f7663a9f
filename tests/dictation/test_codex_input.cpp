#include "dictation/CodexInput.h"
#include "fakes/FakeAccessibility.h"
#include "fakes/FakeDesktopFocus.h"
#include "fakes/FakeKeySender.h"
#include "fakes/FakePasteBoard.h"
#include "fakes/TestSupport.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace {

constexpr qint64 kPid = 4242;

using Node = FakeAccessibility::Node;

QString nextDefaultsPath() {
    static int n = 0;
    return testsupport::testRoot() + QStringLiteral("/defaults-%1.json").arg(n++);
}

struct World {
    FakeAccessibility accessibility;
    FakeDesktopFocus focus;
    FakePasteBoard board;
    FakeKeySender keys;
    Defaults defaults{nextDefaultsPath()};
    CodexInput input{accessibility, focus, board, keys, defaults, CodexInputTiming{5, 20, 300}};
    std::shared_ptr<Node> field = accessibility.add(QStringLiteral("field"));

    World() {
        focus.active = ActiveWindow{77, kPid};
        focus.names[kPid] = QStringLiteral("codex");
        accessibility.focus(kPid, field);
    }
    // The focused application takes the paste: it fetches the clipboard a moment later and shows the text.
    void pasteLands(const QString& shown) {
        keys.onPaste = [this, shown] {
            QTimer::singleShot(10, [this, shown] {
                board.fetch();
                field->text = shown;
                field->selection.reset();
                field->caret = shown.toUcs4().size();
            });
        };
    }
    CodexInputResult<VoiceSpan> fill(const QString& text, const CodexInputTarget& target) {
        return QCoro::waitFor(input.fill(text, target));
    }
};

const QString kComposer = QStringLiteral("与 Codex 协作");

} // namespace

Q_DECLARE_METATYPE(std::function<void(World&)>)
Q_DECLARE_METATYPE(FillOutlook)

class TestCodexInput : public QObject {
    Q_OBJECT
private slots:
    void captureClassifies_data() {
        QTest::addColumn<std::function<void(World&)>>("setUp");
        QTest::addColumn<QString>("failure"); // empty: captured
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("location");
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<bool>("emptyPlaceholder");
        QTest::addColumn<bool>("ambiguous");

        auto row = [](const char* name, std::function<void(World&)> setUp, QString failure, QString text = {},
                      qsizetype location = 0, qsizetype length = 0, bool empty = false,
                      bool ambiguous = false) {
            QTest::newRow(name) << setUp << failure << text << location << length << empty << ambiguous;
        };
        const QString none;
        row(
            "accessibility off", [](World& w) { w.accessibility.on = false; },
            QStringLiteral("no-accessibility-bus"));
        row(
            "no active window", [](World& w) { w.focus.active.reset(); }, QStringLiteral("target"));
        row(
            "this application", [](World& w) { w.focus.active->pid = QCoreApplication::applicationPid(); },
            QStringLiteral("target"));
        row(
            "nothing focused", [](World& w) { w.accessibility.focus(kPid, nullptr); },
            QStringLiteral("focus"));
        row(
            "secure field", [](World& w) { w.field->role = AccessibleRole::PasswordText; },
            QStringLiteral("focus"));
        row(
            "terminal", [](World& w) { w.field->role = AccessibleRole::Terminal; }, QStringLiteral("focus"));
        row(
            "disabled", [](World& w) { w.field->enabled = false; }, QStringLiteral("focus"));
        row(
            "unreadable", [](World& w) { w.field->text.reset(); }, QStringLiteral("unreadable"));
        row(
            "selection past the end",
            [](World& w) {
                w.field->text = QStringLiteral("abc");
                w.field->selection = std::make_pair(1, 5);
            },
            QStringLiteral("selection"));
        row(
            "one-line entry with caret",
            [](World& w) {
                w.field->role = AccessibleRole::Entry;
                w.field->text = QStringLiteral("hello");
                w.field->caret = 5;
            },
            none, QStringLiteral("hello"), 5, 0);
        // Offsets of the bus count characters; an emoji is two UTF-16 units.
        row(
            "emoji selected",
            [](World& w) {
                w.field->text = QStringLiteral("a😀b");
                w.field->selection = std::make_pair(1, 2);
            },
            none, QStringLiteral("a😀b"), 1, 2);
        row(
            "caret after two emoji",
            [](World& w) {
                w.field->text = QStringLiteral("😀😀x");
                w.field->caret = 2;
            },
            none, QStringLiteral("😀😀x"), 4, 0);
        row(
            "composer placeholder with paragraph",
            [](World& w) {
                w.field->text = kComposer;
                w.field->attributes[QStringLiteral("placeholder-text")] = kComposer;
                w.accessibility.add(QStringLiteral("p"), w.field)->attributes[QStringLiteral("class")] =
                    QStringLiteral("is-empty placeholder");
            },
            none, kComposer, 0, 0, true, false);
        row(
            "composer placeholder without paragraph",
            [](World& w) {
                w.field->text = kComposer;
                w.field->attributes[QStringLiteral("placeholder-text")] = kComposer;
                w.accessibility.add(QStringLiteral("p"), w.field);
            },
            none, kComposer, 0, 0, false, true);
        row(
            "composer label and one line feed",
            [](World& w) {
                w.field->label = QStringLiteral("Work with Codex");
                w.field->text = QStringLiteral("Work with Codex\n");
            },
            none, QStringLiteral("Work with Codex\n"), 0, 0, false, true);
        row(
            "composer label and two line feeds",
            [](World& w) {
                w.field->label = QStringLiteral("Work with Codex");
                w.field->text = QStringLiteral("Work with Codex\n\n");
            },
            none, QStringLiteral("Work with Codex\n\n"), 0, 0, false, false);
        row(
            "another field showing its own placeholder",
            [](World& w) {
                w.field->text = QStringLiteral("Search");
                w.field->attributes[QStringLiteral("placeholder-text")] = QStringLiteral("Search");
                w.accessibility.add(QStringLiteral("p"), w.field)->attributes[QStringLiteral("class")] =
                    QStringLiteral("placeholder");
            },
            none, QStringLiteral("Search"), 0, 0, false, true);
        row(
            "composer editor drops its extra line feed",
            [](World& w) {
                w.field->attributes[QStringLiteral("placeholder-text")] = kComposer;
                w.field->attributes[QStringLiteral("class")] = QStringLiteral("ProseMirror");
                w.field->text = QStringLiteral("abc\n\n");
                w.field->caret = 5;
            },
            none, QStringLiteral("abc\n"), 4, 0);
    }
    void captureClassifies() {
        QFETCH(std::function<void(World&)>, setUp);
        QFETCH(QString, failure);
        World w;
        setUp(w);
        const CodexInputResult<CodexInputTarget> target = w.input.capture();
        if (!failure.isEmpty()) {
            QVERIFY(!target);
            QCOMPARE(codexInputErrorName(target.error()), failure);
            return;
        }
        QVERIFY2(target, qPrintable(target ? QString() : codexInputErrorName(target.error())));
        QTEST(target->text, "text");
        QTEST(target->location, "location");
        QTEST(target->length, "length");
        QTEST(target->emptyPlaceholder, "emptyPlaceholder");
        QTEST(target->ambiguousPlaceholder, "ambiguous");
        QCOMPARE(target->appName, QStringLiteral("codex"));
    }

    // The second word selected: prefix is the first word and the space, the text replaces the selection, and
    // the field is read only after the target fetched the clipboard.
    void fillPastesAndConfirms() {
        World w;
        w.field->text = QStringLiteral("hello world");
        w.field->selection = std::make_pair(6, 11);
        const CodexInputTarget target = *w.input.capture();
        w.pasteLands(QStringLiteral("hello 你好"));
        bool readBeforeFetch = false;
        w.accessibility.onRead = [&](Node&) { readBeforeFetch |= w.keys.pastes > 0 && w.board.fetches == 0; };
        const CodexInputResult<VoiceSpan> span = w.fill(QStringLiteral("你好"), target);
        QVERIFY(span);
        QCOMPARE(span->prefix, QStringLiteral("hello "));
        QCOMPARE(span->suffix, QString());
        QCOMPARE(span->original, QStringLiteral("你好"));
        QCOMPARE(w.keys.pastes, 1);
        QCOMPARE(w.board.text, QStringLiteral("你好")); // the filled text stays on the clipboard
        QVERIFY(!readBeforeFetch);
    }

    void emptyPlaceholderExpectsOnlyTheText() {
        World w;
        w.field->text = kComposer;
        w.field->attributes[QStringLiteral("placeholder-text")] = kComposer;
        w.accessibility.add(QStringLiteral("p"), w.field)->attributes[QStringLiteral("class")] =
            QStringLiteral("placeholder");
        const CodexInputTarget target = *w.input.capture();
        w.pasteLands(QStringLiteral("dictated"));
        const CodexInputResult<VoiceSpan> span = w.fill(QStringLiteral("dictated"), target);
        QVERIFY(span);
        QVERIFY(span->prefix.isEmpty() && span->suffix.isEmpty());
    }

    // Refusals before the keystroke post nothing.
    void refusalsPostNothing_data() {
        QTest::addColumn<std::function<void(World&)>>("change");
        QTest::addColumn<QString>("failure");
        QTest::newRow("typed since capture")
            << std::function<void(World&)>([](World& w) { w.field->text = QStringLiteral("abcd"); })
            << QStringLiteral("changed");
        QTest::newRow("caret moved") << std::function<void(World&)>([](World& w) { w.field->caret = 1; })
                                     << QStringLiteral("changed");
        QTest::newRow("another window active right before the key")
            << std::function<void(World&)>([](World& w) {
                   // Reads of the fill: capture, capture again, then the one right before the key.
                   const int base = w.focus.reads;
                   w.focus.onRead = [&w, base](int read) {
                       if (read == base + 3)
                           w.focus.active = ActiveWindow{78, kPid};
                   };
               })
            << QStringLiteral("changed");
        QTest::newRow("clipboard written by another application")
            << std::function<void(World&)>([](World& w) {
                   const int base = w.focus.reads;
                   w.focus.onRead = [&w, base](int read) {
                       if (read == base + 2)
                           ++w.board.changes;
                   };
               })
            << QStringLiteral("changed");
        QTest::newRow("clipboard refuses")
            << std::function<void(World&)>([](World& w) { w.board.refuse = true; })
            << QStringLiteral("unsupported");
        QTest::newRow("no paste key") << std::function<void(World&)>([](World& w) { w.keys.can = false; })
                                      << QStringLiteral("unsupported");
    }
    void refusalsPostNothing() {
        QFETCH(std::function<void(World&)>, change);
        QFETCH(QString, failure);
        World w;
        w.field->text = QStringLiteral("abc");
        w.field->caret = 3;
        const CodexInputTarget target = *w.input.capture();
        change(w);
        const CodexInputResult<VoiceSpan> span = w.fill(QStringLiteral("x"), target);
        QVERIFY(!span);
        QCOMPARE(codexInputErrorName(span.error()), failure);
        QCOMPARE(w.keys.pastes, 0);
    }

    void ambiguousPlaceholderIsRefused() {
        World w;
        w.field->text = kComposer;
        w.field->attributes[QStringLiteral("placeholder-text")] = kComposer;
        const CodexInputTarget target = *w.input.capture();
        QVERIFY(target.ambiguousPlaceholder);
        const CodexInputResult<VoiceSpan> span = w.fill(QStringLiteral("x"), target);
        QCOMPARE(span.error(), CodexInputError::Placeholder);
        QCOMPARE(w.keys.pastes, 0);
        QVERIFY(w.board.text.isEmpty());
    }

    // A different text fails at the first read; an unchanged one after all its reads; no fetch, no reads.
    void readBack() {
        {
            World w;
            w.field->text = QStringLiteral("abc");
            w.field->caret = 3;
            const CodexInputTarget target = *w.input.capture();
            w.pasteLands(QStringLiteral("something else"));
            const int before = w.accessibility.textReads;
            QCOMPARE(w.fill(QStringLiteral("x"), target).error(), CodexInputError::Unconfirmed);
            QCOMPARE(w.accessibility.textReads - before,
                     2 + 1); // two captures before the key, one read after
        }
        {
            World w;
            w.field->text = QStringLiteral("abc");
            w.field->caret = 3;
            const CodexInputTarget target = *w.input.capture();
            w.pasteLands(QStringLiteral("abc"));
            const int before = w.accessibility.textReads;
            QCOMPARE(w.fill(QStringLiteral("x"), target).error(), CodexInputError::Unconfirmed);
            QCOMPARE(w.accessibility.textReads - before, 2 + 20);
        }
        {
            World w;
            w.field->text = QStringLiteral("abc");
            const CodexInputTarget target = *w.input.capture();
            const int before = w.accessibility.textReads;
            QCOMPARE(w.fill(QStringLiteral("x"), target).error(), CodexInputError::Unconfirmed);
            QCOMPARE(w.keys.pastes, 1);
            QCOMPARE(w.accessibility.textReads - before, 2);
        }
    }

    // While the push-to-talk combination holds the keyboard X keeps the focus from the other application's
    // window, and GTK reports its field as not focused: the element the focus was last seen on stands for the
    // focused one, checked as any other. Without the grab, or without following the focus, nothing does.
    void grabHidesTheFocus() {
        World w;
        w.field->text = QStringLiteral("draft");
        w.field->caret = 2;
        w.input.followFocus(true);
        QVERIFY(w.accessibility.watchingFocus);
        w.accessibility.focus(kPid, nullptr); // the grab takes it
        QCOMPARE(w.input.capture().error(), CodexInputError::Focus);
        const CodexInputResult<CodexInputTarget> hidden = w.input.capture(true);
        QVERIFY(hidden);
        QVERIFY(hidden->element == AccessibleElement(w.field));
        QCOMPARE(hidden->text, QStringLiteral("draft"));
        QCOMPARE(hidden->location, 2);

        // The focus was last on something that takes no text: no field.
        std::shared_ptr<Node> button = w.accessibility.add(QStringLiteral("button"));
        button->role = AccessibleRole::Other;
        w.accessibility.lastSeen(kPid, button);
        QCOMPARE(w.input.capture(true).error(), CodexInputError::Focus);
        // Nothing of the application seen, or the focus not followed.
        w.accessibility.lastSeen(kPid, nullptr);
        QCOMPARE(w.input.capture(true).error(), CodexInputError::Focus);
        w.accessibility.lastSeen(kPid, w.field);
        w.input.followFocus(false);
        QCOMPARE(w.input.capture(true).error(), CodexInputError::Focus);
    }

    // The field regains the focus a moment after the grab ends: a fill waits for it, within its reads, and the
    // field is still checked as captured. A field that never regains it is not filled.
    void fillAwaitsTheFocusBack() {
        {
            World w;
            w.input.followFocus(true);
            const CodexInputTarget target = *w.input.capture();
            w.accessibility.focus(kPid, nullptr);
            QTimer::singleShot(30, [&w] { w.accessibility.focus(kPid, w.field); });
            w.pasteLands(QStringLiteral("hello"));
            const CodexInputResult<VoiceSpan> span = w.fill(QStringLiteral("hello"), target);
            QVERIFY(span);
            QCOMPARE(w.keys.pastes, 1);
        }
        {
            World w;
            const CodexInputTarget target = *w.input.capture();
            w.accessibility.focus(kPid, nullptr);
            w.pasteLands(QStringLiteral("hello"));
            QCOMPARE(w.fill(QStringLiteral("hello"), target).error(), CodexInputError::Focus);
            QCOMPARE(w.keys.pastes, 0);
        }
    }

    void capabilityReport() {
        World w;
        w.accessibility.focus(kPid, nullptr);
        QJsonObject report = w.input.capability();
        QCOMPARE(report.value(QStringLiteral("accessibilityGranted")), QJsonValue(true));
        QCOMPARE(report.value(QStringLiteral("desktopInputVerified")), QJsonValue(false));
        QCOMPARE(report.value(QStringLiteral("codexIsForeground")), QJsonValue(true));
        QCOMPARE(report.value(QStringLiteral("readableFocusedCodexInput")), QJsonValue(false));
        QCOMPARE(report.value(QStringLiteral("failure")), QJsonValue(QStringLiteral("focus")));
        w.focus.names[kPid] = QStringLiteral("gedit");
        report = w.input.capability();
        QCOMPARE(report.value(QStringLiteral("codexIsForeground")), QJsonValue(false));
        QVERIFY(!report.contains(QStringLiteral("readableFocusedCodexInput")));
        QVERIFY(!report.contains(QStringLiteral("failure")));
    }

    // What the pages say filling can do, read without starting a bus: the bus's state, the switch, and for a
    // switch that stayed off after a dictation set it, how that dictation's text went.
    void outlook_data() {
        QTest::addColumn<QString>("bus");   // missing, on demand, running
        QTest::addColumn<int>("exposed");   // the switch: -1 unreadable, 0 off, 1 on
        QTest::addColumn<bool>("stuck");    // setting the switch changes nothing (no dconf)
        QTest::addColumn<bool>("dictated"); // a dictation looked for a field (engage)
        QTest::addColumn<QString>("fill");  // how its text went: "" none told, filled, focus, changed
        QTest::addColumn<FillOutlook>("outlook");
        QTest::newRow("no bus") << "missing" << -1 << false << false << "" << FillOutlook::NoBus;
        QTest::newRow("a bus started on demand")
            << "on demand" << 0 << false << false << "" << FillOutlook::BusOnDemand;
        QTest::newRow("switch off, no dictation yet")
            << "running" << 0 << false << false << "" << FillOutlook::SwitchOnDemand;
        QTest::newRow("switch on") << "running" << 1 << false << false << "" << FillOutlook::On;
        QTest::newRow("switched on by a dictation")
            << "running" << 0 << false << true << "" << FillOutlook::On;
        QTest::newRow("switch stays off")
            << "running" << 0 << true << true << "" << FillOutlook::SwitchRefused;
        QTest::newRow("stays off, the text filled")
            << "running" << 0 << true << true << "filled" << FillOutlook::Filled;
        QTest::newRow("stays off, no field found")
            << "running" << 0 << true << true << "focus" << FillOutlook::NoField;
        QTest::newRow("stays off, the field changed")
            << "running" << 0 << true << true << "changed" << FillOutlook::SwitchRefused;
        QTest::newRow("stays off after a bus started on demand")
            << "on demand" << 0 << true << true << "" << FillOutlook::SwitchRefused;
        QTest::newRow("switch unreadable")
            << "running" << -1 << false << false << "" << FillOutlook::SwitchUnread;
    }
    void outlook() {
        QFETCH(QString, bus);
        QFETCH(int, exposed);
        QFETCH(bool, stuck);
        QFETCH(bool, dictated);
        QFETCH(QString, fill);
        QFETCH(FillOutlook, outlook);
        World w;
        w.accessibility.busOn = bus != QLatin1String("missing");
        w.accessibility.onDemand = bus == QLatin1String("on demand");
        w.accessibility.exposedValue = exposed < 0 ? std::nullopt : std::optional<bool>(exposed == 1);
        w.accessibility.switchStuck = stuck;
        if (dictated) {
            w.input.engage();
            QTRY_VERIFY(!w.input.switching());
        }
        if (fill == QLatin1String("filled"))
            w.input.noteFill(std::nullopt);
        else if (fill == QLatin1String("focus"))
            w.input.noteFill(CodexInputError::Focus);
        else if (fill == QLatin1String("changed"))
            w.input.noteFill(CodexInputError::Changed);
        const int uses = w.accessibility.busUses;
        QCOMPARE(QCoro::waitFor(w.input.outlook()), outlook);
        QCOMPARE(w.accessibility.busUses, uses); // asking started nothing
        QCOMPARE(w.accessibility.onDemand, bus == QLatin1String("on demand") && !dictated);
    }

    // The pages follow what the outlook answers: told when the switch was set, when a dictation's text went
    // differently than the last, when the voice service stops, and, while someone follows, when the bus came or
    // went (the following counted, the bus watched only while anyone follows or the service runs).
    void outlookChangedTells() {
        World w;
        QSignalSpy told(&w.input, &CodexInput::outlookChanged);
        w.input.engage();
        QTRY_COMPARE(told.size(), 1);
        w.input.noteFill(std::nullopt);
        w.input.noteFill(std::nullopt);
        QCOMPARE(told.size(), 2);
        w.input.noteFill(CodexInputError::Focus);
        QCOMPARE(told.size(), 3);

        QVERIFY(!w.accessibility.watchingBus);
        w.input.followOutlook(true);
        w.input.followOutlook(true);
        QVERIFY(w.accessibility.watchingBus);
        w.accessibility.changeBus();
        QCOMPARE(told.size(), 4);
        w.input.followOutlook(false);
        QVERIFY(w.accessibility.watchingBus);
        w.input.followOutlook(false);
        QVERIFY(!w.accessibility.watchingBus);
        w.accessibility.changeBus();
        QCOMPARE(told.size(), 4);

        w.input.start();
        QVERIFY(w.accessibility.watchingBus);
        w.input.stop();
        QCOMPARE(told.size(), 5);
        QVERIFY(!w.accessibility.watchingBus);
    }

    // The voice service follows the focus from its start where the bus runs, and from the moment it appears
    // where it starts later (the first GTK application starts it); its start starts no bus.
    void focusFollowedOnceTheBusAppears() {
        World w;
        w.accessibility.onDemand = true;
        w.input.start();
        QVERIFY(!w.accessibility.watchingFocus);
        QCOMPARE(w.accessibility.busUses, 0);
        w.accessibility.onDemand = false; // the first GTK application started it
        w.accessibility.changeBus();
        QVERIFY(w.accessibility.watchingFocus);
        w.input.stop();
        QVERIFY(!w.accessibility.watchingFocus);
    }

    // The switch is marked in the defaults, on disk, before it is set, and unmarked once it is off again: a run
    // killed in between leaves the mark, and the next start switches the switch off. A switch that does not
    // turn on leaves no mark; one that cannot be put back keeps it for the start after.
    void switchMarkedUntilItIsOff() {
        World w;
        std::optional<bool> markedOnDisk;
        w.accessibility.onSetExposed = [&](bool on) {
            if (on)
                markedOnDisk =
                    Defaults(w.defaults.filePath()).boolValue(QStringLiteral("accessibilitySwitchedOn"));
        };
        QCoro::waitFor(w.input.prepareAccessibility());
        QCOMPARE(markedOnDisk, std::optional<bool>(true));
        QCOMPARE(w.accessibility.exposedValue, std::optional<bool>(true));
        w.input.releaseAccessibility();
        QCOMPARE(w.accessibility.exposedValue, std::optional<bool>(false));
        QVERIFY(w.defaults.flush());
        QVERIFY(!Defaults(w.defaults.filePath()).contains(QStringLiteral("accessibilitySwitchedOn")));

        // Killed with the switch on: the next start, on the same defaults file, puts it back.
        auto killed = std::make_unique<Defaults>(w.defaults.filePath() + QStringLiteral(".killed"));
        {
            CodexInput run(w.accessibility, w.focus, w.board, w.keys, *killed);
            QCoro::waitFor(run.prepareAccessibility());
            QCOMPARE(w.accessibility.exposedValue, std::optional<bool>(true));
        }
        const QString file = killed->filePath();
        killed.reset();
        {
            Defaults next(file);
            w.accessibility.busOn = false; // not now: kept for the start after
            CodexInput unreachable(w.accessibility, w.focus, w.board, w.keys, next);
            unreachable.start();
            QCoreApplication::processEvents();
            QVERIFY(next.boolValue(QStringLiteral("accessibilitySwitchedOn"), false));
            unreachable.stop();
        }
        Defaults next(file);
        w.accessibility.busOn = true;
        CodexInput restarted(w.accessibility, w.focus, w.board, w.keys, next);
        restarted.start();
        QTRY_COMPARE(w.accessibility.exposedValue, std::optional<bool>(false));
        QTRY_VERIFY(!next.contains(QStringLiteral("accessibilitySwitchedOn")));
        QVERIFY(next.flush());
        QVERIFY(!Defaults(file).contains(QStringLiteral("accessibilitySwitchedOn")));
        restarted.stop();

        World stuck;
        stuck.accessibility.switchStuck = true;
        QCoro::waitFor(stuck.input.prepareAccessibility());
        QCOMPARE(stuck.accessibility.exposedValue, std::optional<bool>(false));
        QVERIFY(!stuck.defaults.contains(QStringLiteral("accessibilitySwitchedOn")));
    }

    // Switched on when it was off, and off again only then; a screen reader's setting is left alone.
    void accessibilitySwitch() {
        World w;
        QCoro::waitFor(w.input.prepareAccessibility());
        QCOMPARE(w.accessibility.exposedValue, std::optional<bool>(true));
        w.input.releaseAccessibility();
        QCOMPARE(w.accessibility.exposedValue, std::optional<bool>(false));

        World reader;
        reader.accessibility.exposedValue = true;
        QCoro::waitFor(reader.input.prepareAccessibility());
        reader.input.releaseAccessibility();
        QCOMPARE(reader.accessibility.exposedValue, std::optional<bool>(true));
        QCOMPARE(reader.accessibility.exposedSets, 0);
    }
};

QTEST_GUILESS_MAIN(TestCodexInput)
#include "test_codex_input.moc"
