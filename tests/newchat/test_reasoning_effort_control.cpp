// The reasoning-effort control on the offscreen platform, reading and changing a thread's effort through the
// fake bridge: the track's geometry, keyboard and accessibility, the summary's states, refresh cadence and its
// stale results, commit refusals, thread switches, the long press and the popup, and renders.

#include "NewChatFixture.h"
#include "codex/KeptReadsFixture.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeLoopTimer.h"
#include "l10n/Localization.h"
#include "newchat/EffortTrack.h"
#include "newchat/EffortViews.h"
#include "newchat/ReasoningEffortControl.h"
#include "ui/MarluneAppearance.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>

using namespace newchatfixture;

namespace {

// Drives a ReasoningEffortControl against scripted bridge answers and checks what it shows, what
// it reads and which changes it sends. A test sets a scenario of verbs and answers, builds the
// control with a FakeLoopTimer and moves the read loop on by firing that timer. The verb
// --effort-settings brings levels, label and effort, --effort-state just the model and effort, and
// --set-effort asks for a change. A heldAnswer waits until its gate file exists, so a test can act
// while a read or change is under way. Expected lists of bridge runs count from the latest
// setScenario.
const QString kB = QStringLiteral("019a0000-0000-7000-8000-0000000000bb");

// A full settings answer. The defaults describe kThread with "medium" in force out of three
// levels, so a test passes only what differs.
QJsonObject settingsJson(const QString& thread = kThread,
                         const QJsonValue& effective = QStringLiteral("medium"),
                         const QJsonArray& levels = QJsonArray{"low", "medium", "high"},
                         const QString& label = QStringLiteral("GPT-6-Codex")) {
    QJsonObject s{{"threadId", thread},
                  {"model", "gpt-6-codex"},
                  {"modelLabel", label},
                  {"supportedEfforts", levels},
                  {"defaultEffort", "medium"}};
    // A null effective value leaves both effort keys out instead of sending null, which is how a
    // thread with no effort in force is described. The keyboard test relies on this by passing
    // QJsonValue().
    if (effective.isString()) {
        s.insert("reasoningEffort", effective);
        s.insert("effectiveReasoningEffort", effective);
    }
    return s;
}

// The light answer: no levels, label or default effort, so the control has to keep those from an
// earlier full read. Giving it another effort than the full answer lets a test tell which of the
// two verbs was used.
QJsonObject stateJson(const QString& thread, const QString& effective) {
    return QJsonObject{{"threadId", thread},
                       {"model", "gpt-6-codex"},
                       {"reasoningEffort", effective},
                       {"effectiveReasoningEffort", effective}};
}

// Makes the folder for the images next to the test binary and returns its path. mkpath also
// succeeds when the folder is already there, so the function can be called for each image.
QString renders() {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
    QDir().mkpath(folder);
    return folder;
}

// Reduces the recorded --set-effort runs to "thread:effort" in the order they ran. The request is
// read from the run's stdin, not from its arguments, and the thread is cut to its last two
// characters: kB with "high" gives "bb:high", and kThread gives "aa:...". Other verbs are skipped.
QStringList setEffortsSent() {
    QStringList efforts;
    for (const QJsonObject& run : bridgefixture::runs()) {
        if (run.value("verb").toString() == QLatin1String("--set-effort")) {
            const QJsonObject request = bridgefixture::json(run.value("stdin").toString().toUtf8());
            efforts << request.value("threadId").toString().right(2) + QLatin1Char(':') +
                           request.value("effort").toString();
        }
    }
    return efforts;
}

} // namespace

// Tests share the gate file and the bridge scenario, so each one sets its scenario before it
// builds a control. Waiting for idle before the steps that matter keeps the control's first read
// from mixing with the reads or changes under test.
class TestReasoningEffortControl : public QObject {
    Q_OBJECT

    static QString gate() { return testsupport::testRoot() + QStringLiteral("/gate"); }

    // A shown control of kThread that has read its settings; timer paces its loop.
    struct Shown {
        // Declared before control, so it is destroyed after it: control is built on kept.reads.
        keptreadsfixture::KeptReads kept;
        // Not owned. It points at the loop timer that was moved into control, so it must not be
        // used once control is gone.
        FakeLoopTimer* timer = nullptr;
        std::unique_ptr<ReasoningEffortControl> control;

        // Takes the raw timer pointer before the unique_ptr is moved away, as that is the test's
        // one handle on the loop. show() starts the first read, and the constructor does not wait
        // for it; callers wait for settings themselves.
        explicit Shown(const QString& thread = kThread) {
            auto loop = std::make_unique<FakeLoopTimer>();
            timer = loop.get();
            control = std::make_unique<ReasoningEffortControl>(thread, kept.reads, bridgefixture::bridge(),
                                                               std::move(loop));
            control->show();
        }
        // Runs the next turn of the loop once the current one has ended.
        bool nextTurn() {
            // An armed timer is the sign that the previous turn has ended; firing earlier would
            // find nothing to fire. Gives up after 10 s and returns false, which the caller's
            // QVERIFY turns into a failure.
            if (!QTest::qWaitFor([this] { return timer->isActive(); }, 10000))
                return false;
            return timer->fire();
        }
        // Waits until neither a read nor a change is running. It says nothing about the outcome,
        // so tests check settings or failureText afterwards.
        bool idle() {
            return QTest::qWaitFor([this] { return !control->reading() && !control->saving(); }, 10000);
        }
    };

private slots:
    void initTestCase() {
        // Fixes the language because the expected texts below are compared in Chinese, whatever
        // the machine's own setting is.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        MarluneAppearance::apply(QStringLiteral("light"));
    }
    // Runs after each test and each data row. A gate left behind would release the next test's
    // held answer at once, and the moment it wants to observe would be over.
    void cleanup() { QFile::remove(gate()); }

    // The rows fit stops that start 14 px in from each end, with the nearest stop chosen and the
    // result kept within the levels. For width 228 and four levels the step is (228 - 28) / 3 =
    // 66.67: x 47 gives 33 / 66.67 = 0.495, so 0, and x 48 gives 34 / 66.67 = 0.51, so 1. x 400
    // gives about 5.8 and is held at 3. With three levels the step is 100 and x 114 lies on stop
    // 1. Widths of 28 or less leave no room between the insets and yield 0.
    void trackIndex_data() {
        QTest::addColumn<qreal>("x");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::newRow("x 47 of 228, four levels") << 47.0 << 228.0 << 4 << 0;
        QTest::newRow("x 48 of 228, four levels") << 48.0 << 228.0 << 4 << 1;
        QTest::newRow("before the first stop") << 3.0 << 228.0 << 4 << 0;
        QTest::newRow("beyond the track") << 400.0 << 228.0 << 4 << 3;
        QTest::newRow("last stop") << 214.0 << 228.0 << 4 << 3;
        QTest::newRow("half way rounds up") << 114.0 << 228.0 << 3 << 1;
        QTest::newRow("one level") << 200.0 << 228.0 << 1 << 0;
        QTest::newRow("narrower than the insets") << 20.0 << 27.0 << 4 << 0;
        QTest::newRow("exactly the insets") << 20.0 << 28.0 << 4 << 0;
    }
    void trackIndex() {
        QFETCH(qreal, x);
        QFETCH(qreal, width);
        QFETCH(int, count);
        QTEST(EffortTrack::index(x, width, count), "index");
        // Scaled by 100 and rounded so that 66.67 can be compared as a whole number instead of an
        // inexact fraction.
        QCOMPARE(qRound(EffortTrack::step(228, 4) * 100), 6667);
    }

    void summaryFollowsTheReads() {
        // Declared before the reads and the control so that the ages they measure follow this
        // clock; the catalogue's age and the wait after a failure can then pass without real
        // waiting.
        FakeClock clock;
        bridgefixture::setScenario({{"--effort-settings", answer(settingsJson())}});
        auto loop = std::make_unique<FakeLoopTimer>();
        FakeLoopTimer* timer = loop.get();
        keptreadsfixture::KeptReads kept;
        ReasoningEffortControl control(kThread, kept.reads, bridgefixture::bridge(), std::move(loop));
        // Not shown yet, so nothing has been read: the summary says it is syncing while the
        // accessible value says model and effort are unread.
        QCOMPARE(control.summary()->modelText(), QStringLiteral("正在同步…"));
        QCOMPARE(control.accessibilityValue(), QStringLiteral("模型未读取 未读取"));
        control.show();
        QVERIFY(control.loading()); // nothing to show while the first read runs
        QTRY_VERIFY(control.settings().has_value());
        QCOMPARE(control.summary()->modelText(), QStringLiteral("GPT-6 Codex"));
        QCOMPARE(control.summary()->effortText(), QStringLiteral("中"));
        QCOMPARE(control.accessibilityValue(), QStringLiteral("GPT-6 Codex 中"));
        QCOMPARE(control.summaryButton()->accessibleName(), QStringLiteral("调整思考强度"));
        QCOMPARE(control.summaryButton()->toolTip(), QStringLiteral("长按调整思考强度"));

        // The catalogue is fresh: the next turns read the thread's state only, until it is 60 s old.
        bridgefixture::setScenario({{"--effort-state", answer(stateJson(kThread, "high"))},
                                    {"--effort-settings", answer(settingsJson(kThread, "low"))}});
        QTRY_VERIFY(timer->isActive());
        // The pause between turns is read off the fake timer and never waited for.
        QCOMPARE(timer->interval(), std::chrono::milliseconds(3000));
        timer->fire();
        QTRY_COMPARE(control.summary()->effortText(), QStringLiteral("高"));
        // Makes the catalogue just old enough. The scenario answers "high" to the state verb and
        // "low" to the full one, so the summary turning to 低 proves that this turn used the full
        // read.
        clock.advance(ReasoningEffortControl::kCatalogueSeconds);
        QTRY_VERIFY(timer->isActive());
        timer->fire();
        QTRY_COMPARE(control.summary()->effortText(), QStringLiteral("低"));
        // One light read, then one full read. The very first full read is not in the list, as it
        // came before the scenario was set.
        QCOMPARE(verbsRun(), (QStringList{"--effort-state " + kThread, "--effort-settings " + kThread}));

        // A failed read forgets the settings and says so; the next good one clears it.
        bridgefixture::setScenario({{"--effort-state", failure()}});
        QTRY_VERIFY(timer->isActive());
        timer->fire();
        QTRY_VERIFY(control.failureText().has_value());
        QCOMPARE(*control.failureText(), QStringLiteral("暂时无法同步，正在自动重连…"));
        QCOMPARE(control.summary()->modelText(), QStringLiteral("模型未读取"));
        QCOMPARE(control.picker()->statusLabel()->text(), QStringLiteral("暂时无法同步，正在自动重连…"));
        // isVisibleTo asks whether the track itself is hidden within the picker. The popover is
        // closed here, so isVisible() would be false in either case and prove nothing.
        QVERIFY(!control.picker()->track()->isVisibleTo(control.picker()));
        // The thread's reads wait out the failure before they run the bridge again.
        bridgefixture::setScenario({{"--effort-settings", answer(settingsJson())}});
        // Without this step the next turn would still fall within the wait after the failure, and
        // no bridge run would follow.
        clock.advance(CodexThreadReads::kFirstRetrySeconds);
        QTRY_VERIFY(timer->isActive());
        timer->fire();
        QTRY_VERIFY(control.settings().has_value());
        QVERIFY(!control.failureText());
        QCOMPARE(verbsRun(), QStringList{"--effort-settings " + kThread}); // no settings: a full read
    }

    // Each row pairs a situation, which the test body sets up, with an effort that must be refused
    // in it. An empty situation leaves the control as it was read, with "medium" in force and low,
    // medium and high on offer, so there the effort itself is the reason.
    void commitRefusals_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("effort");
        QTest::newRow("disabled") << "disabled"
                                  << "high";
        QTest::newRow("no settings") << "failed read"
                                     << "high";
        QTest::newRow("not a level") << ""
                                     << "ultra";
        QTest::newRow("already in force") << ""
                                          << "medium";
        QTest::newRow("while saving") << "saving"
                                      << "low";
        QTest::newRow("settings of another thread") << "switched"
                                                    << "high";
    }
    void commitRefusals() {
        QFETCH(QString, situation);
        QFETCH(QString, effort);
        // The change is held at the gate so that the "while saving" row stays in that state for as
        // long as it needs.
        bridgefixture::setScenario({{"--effort-settings", answer(settingsJson())},
                                    {"--set-effort", heldAnswer(gate(), settingsJson(kThread, "high"))}});
        Shown shown;
        ReasoningEffortControl& control = *shown.control;
        QTRY_VERIFY(control.settings().has_value());
        QVERIFY(shown.idle());
        int expectedChanges = 0;
        if (situation == QLatin1String("disabled")) {
            control.setChangesDisabled(true);
            QVERIFY(!control.summaryButton()->isEnabled());
        } else if (situation == QLatin1String("failed read")) {
            // The scenario still answers --set-effort, so a change that slipped through would run
            // and be counted. The failed read is what takes the settings away.
            bridgefixture::setScenario(
                {{"--effort-state", failure()}, {"--set-effort", answer(settingsJson())}});
            QVERIFY(shown.nextTurn());
            QTRY_VERIFY(!control.settings());
        } else if (situation == QLatin1String("saving")) {
            // The first change is accepted and waits at the gate. Its run must be on record before
            // the second commit, so that the count of 1 stands for this change alone.
            control.commit(QStringLiteral("high"));
            QVERIFY(control.saving());
            QVERIFY(!control.summaryButton()->isEnabled());
            QTRY_COMPARE(setEffortsSent().size(), 1);
            expectedChanges = 1;
        } else if (situation == QLatin1String("switched")) {
            // As if the settings of the thread shown before were still held: only the shown thread's count.
            bridgefixture::setScenario({{"--effort-settings", heldAnswer(gate(), settingsJson(kB))}});
            // The new thread's read is held, so the control has no settings when the commit comes.
            control.setThreadID(kB);
            QVERIFY(!control.settings());
        }
        // A refused commit must leave the revision alone. It is what marks a running read as
        // outdated, so raising it here would throw away a good reading for a change that was never
        // made.
        const quint64 revision = control.revision();
        // Sets a preview first, as a drag would, to show that the refusal also clears it;
        // otherwise the track would go on showing an effort that was not applied.
        control.picker()->track()->preview(effort);
        QCOMPARE(control.preview(), std::optional<QString>(effort));
        control.commit(effort);
        QVERIFY(!control.preview());
        QCOMPARE(control.revision(), revision);
        QCOMPARE(int(setEffortsSent().size()), expectedChanges);
        // Lets the held answers through and counts again once all is quiet: a refused effort must
        // not have been queued and sent after the running change.
        testsupport::writeAll(gate(), "go");
        QVERIFY(shown.idle());
        QCOMPARE(int(setEffortsSent().size()), expectedChanges);
    }

    void commitAppliesAndAFailureRereadsInFull() {
        bridgefixture::setScenario({{"--effort-settings", answer(settingsJson())},
                                    {"--set-effort", answer(settingsJson(kThread, "high"))}});
        Shown shown;
        ReasoningEffortControl& control = *shown.control;
        QTRY_VERIFY(control.settings().has_value());
        QVERIFY(shown.idle());
        QSignalSpy saving(&control, &ReasoningEffortControl::savingChanged);
        control.commit(QStringLiteral("high"));
        // The preview stands in for the chosen effort from the commit until the answer is applied,
        // which is why picker and summary differ in between.
        QCOMPARE(control.preview(), std::optional<QString>("high"));
        QCOMPARE(control.picker()->titleLabel()->text(), QStringLiteral("高")); // the chosen effort shows
        QCOMPARE(control.summary()->effortText(), QStringLiteral("中"));        // the thread's, until applied
        QVERIFY(control.summary()->showsSpinner() && control.picker()->showsSpinner());
        QCOMPARE(control.picker()->statusLabel()->text(), QStringLiteral("正在保存…"));
        QVERIFY(shown.idle());
        // Once when saving starts and once when it ends.
        QCOMPARE(saving.count(), 2);
        QCOMPARE(control.settings()->effectiveReasoningEffort, std::optional<QString>("high"));
        QVERIFY(!control.preview());

        // The change does not show the requested effort in force: forgotten, then read in full.
        bridgefixture::setScenario({{"--set-effort", answer(settingsJson(kThread, "high"))},
                                    {"--effort-settings", answer(settingsJson(kThread, "high"))},
                                    {"--effort-state", answer(stateJson(kThread, "high"))}});
        // The bridge answers without an error but reports "high" for a request of "low". The
        // control does not take that as success: it drops its settings and reports the result as
        // unconfirmed.
        control.commit(QStringLiteral("low"));
        QVERIFY(shown.idle());
        QVERIFY(!control.settings());
        QCOMPARE(*control.failureText(), QStringLiteral("修改结果待确认，正在自动同步…"));
        QVERIFY(shown.nextTurn());
        QTRY_VERIFY(control.settings().has_value());
        // --effort-state was scripted too, yet is not used: a light read cannot restore the
        // forgotten levels, so the turn after an unconfirmed change is a full one.
        QCOMPARE(verbsRun(), (QStringList{"--set-effort", "--effort-settings " + kThread}));
    }

    // A refresh that started before a change finishes after it: its older reading is dropped.
    void staleRefreshIsDroppedByTheRevision() {
        bridgefixture::setScenario({{"--effort-settings", answer(settingsJson())}});
        Shown shown;
        ReasoningEffortControl& control = *shown.control;
        QTRY_VERIFY(control.settings().has_value());
        // The read is held with the old effort "low", while the change is answered at once with
        // "high". This fixes the order: read starts, change starts, change ends, read ends.
        bridgefixture::setScenario({{"--effort-state", heldAnswer(gate(), stateJson(kThread, "low"))},
                                    {"--set-effort", answer(settingsJson(kThread, "high"))}});
        QVERIFY(shown.nextTurn());
        QTRY_COMPARE(bridgefixture::runs().size(), 1);
        QVERIFY(control.reading());
        // A running read does not block a change; only a change already being saved does.
        control.commit(QStringLiteral("high"));
        QTRY_VERIFY(!control.saving());
        QCOMPARE(control.settings()->effectiveReasoningEffort, std::optional<QString>("high"));
        testsupport::writeAll(gate(), "go");
        QTRY_VERIFY(!control.reading());
        // Checked after the read has ended. Were its result applied, "low" would now replace the
        // effort just set.
        QCOMPARE(control.settings()->effectiveReasoningEffort, std::optional<QString>("high"));
    }

    // Switching threads while a refresh of the old one runs: the old settings are gone at once, no change can
    // reach the old thread, the old read is ended and dropped, and changes go to the new thread.
    void threadSwitchCannotCommitToTheOldThread() {
        bridgefixture::setScenario({{"--effort-settings", answer(settingsJson())}});
        Shown shown;
        ReasoningEffortControl& control = *shown.control;
        QTRY_VERIFY(control.settings().has_value());
        bridgefixture::setScenario(
            {{"--effort-state", heldAnswer(gate(), stateJson(kThread, "low"))},
             {"--effort-settings " + kB, heldAnswer(gate() + "-b", settingsJson(kB, "low"))},
             {"--set-effort", answer(settingsJson(kB, "high"))}});
        QVERIFY(shown.nextTurn());
        QTRY_COMPARE(bridgefixture::runs().size(), 1);
        // Kept to check that the old read's process is really ended by the switch, beyond its
        // result being ignored.
        const qint64 oldRead = bridgefixture::runs().at(0).value("pid").toInteger();

        control.setThreadID(kB);
        QVERIFY(!control.settings() && !control.preview() && !control.failureText());
        // There are no settings for kB yet, so there is nothing to base a change on. The commit is
        // refused at once, and saving never starts.
        control.commit(QStringLiteral("high"));
        QVERIFY(!control.saving());
        QTRY_VERIFY(bridgefixture::notRunning(oldRead));
        testsupport::writeAll(gate(), "go");
        // The test fires no timer here: the switch itself starts the new thread's read. The two
        // runs are the old thread's state read and the new thread's full read.
        QTRY_COMPARE(bridgefixture::runs().size(), 2);
        QCOMPARE(verbsRun().last(), "--effort-settings " + kB);
        QVERIFY(!control.settings()); // the old thread's reading never lands
        testsupport::writeAll(gate() + "-b", "go");
        QTRY_VERIFY(control.settings().has_value());
        QCOMPARE(control.settings()->threadId, kB);
        control.commit(QStringLiteral("high"));
        QVERIFY(shown.idle());
        QCOMPARE(setEffortsSent(), QStringList{"bb:high"});
        // cleanup() removes only gate(), so the second gate is removed here.
        QFile::remove(gate() + "-b");
    }

    // A change that returns after the user moved to another thread is not taken for the new thread's.
    void changeReturningAfterASwitchIsDropped() {
        bridgefixture::setScenario({{"--effort-settings", answer(settingsJson())},
                                    {"--set-effort", heldAnswer(gate(), settingsJson(kThread, "high"))}});
        Shown shown;
        ReasoningEffortControl& control = *shown.control;
        QTRY_VERIFY(control.settings().has_value());
        QVERIFY(shown.idle());
        control.commit(QStringLiteral("high"));
        QTRY_COMPARE(setEffortsSent().size(), 1);
        // Switches while the change for kThread is still at the gate. The change was really sent,
        // but its answer belongs to a thread that is no longer shown.
        control.setThreadID(kB);
        testsupport::writeAll(gate(), "go");
        QTRY_VERIFY(!control.saving());
        // Neither outcome may show: taking the settings would put kThread's effort under kB, and
        // an error would blame kB for a change it never had.
        QVERIFY(!control.settings() && !control.failureText());
        bridgefixture::setScenario({{"--effort-settings", answer(settingsJson(kB, "low"))}});
        QVERIFY(shown.nextTurn());
        QTRY_VERIFY(control.settings().has_value());
        QCOMPARE(control.settings()->threadId, kB);
    }

    void keyboardAndAccessibility() {
        // No effort in force: the right arrow commits the second level.
        bridgefixture::setScenario({{"--effort-settings", answer(settingsJson(kThread, QJsonValue()))},
                                    {"--set-effort", answer(settingsJson(kThread, "medium"))}});
        Shown shown;
        ReasoningEffortControl& control = *shown.control;
        QTRY_VERIFY(control.settings().has_value());
        QVERIFY(shown.idle());
        EffortTrack* track = control.picker()->track();
        QVERIFY(!track->selected());
        // With nothing selected the step counts from the first level, index 0, and so lands on
        // index 1, "medium".
        QTest::keyClick(track, Qt::Key_Right);
        QVERIFY(shown.idle());
        QCOMPARE(setEffortsSent(), QStringList{"aa:medium"});
        QCOMPARE(track->selected(), std::optional<QString>("medium"));
        QCOMPARE(track->value(), track->levels().indexOf(QStringLiteral("medium"))); // the slider's value

        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(track);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Slider);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("思考强度"));
        QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("中"));
        QCOMPARE(accessible->childCount(), 0);
        bridgefixture::setScenario({{"--set-effort", answer(settingsJson(kThread, "high"))}});
        // Goes through the accessibility action instead of a key, and must reach the bridge in the
        // same way: from "medium" up to "high".
        accessible->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
        QVERIFY(shown.idle());
        QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("高"));
        // At the last level the step commits the level in force: refused, nothing sent.
        QTest::keyClick(track, Qt::Key_Right);
        // An accepted commit sets saving before it returns, so a false value straight after the
        // key is enough to show the refusal.
        QCOMPARE(control.saving(), false);
        bridgefixture::setScenario({{"--set-effort", answer(settingsJson(kThread, "medium"))}});
        accessible->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
        QVERIFY(shown.idle());
        // Just the decrease from "high" to "medium"; the changes before the last setScenario are
        // no longer on record.
        QCOMPARE(setEffortsSent(), QStringList{"aa:medium"});
    }

    void oneLevelTrack() {
        bridgefixture::setScenario({{"--effort-settings", answer(settingsJson(kThread, "high", {"high"}))}});
        Shown shown;
        ReasoningEffortControl& control = *shown.control;
        QTRY_VERIFY(control.settings().has_value());
        QVERIFY(shown.idle());
        // With one level there is no gap to divide by, so the step is the whole usable width, 228
        // - 28 = 200.
        QCOMPARE(EffortTrack::step(228, 1), 200.0);
        // Both keys stay on the one level, which is already in force, so neither may send
        // anything.
        QTest::keyClick(control.picker()->track(), Qt::Key_Right);
        QTest::keyClick(control.picker()->track(), Qt::Key_Left);
        QVERIFY(!control.saving());
        QCOMPARE(setEffortsSent().size(), 0);
    }

    // Dragging previews the level under the pointer and commits where it ends; a click on the stop in force
    // commits nothing.
    void dragAndClickOnTheTrack() {
        bridgefixture::setScenario({{"--effort-settings", answer(settingsJson())},
                                    {"--effort-state", answer(stateJson(kThread, "medium"))},
                                    {"--set-effort", answer(settingsJson(kThread, "high"))}});
        Shown shown;
        ReasoningEffortControl& control = *shown.control;
        QTRY_VERIFY(control.settings().has_value());
        QVERIFY(shown.idle());
        // Opening starts a read of its own; the test waits for it so that it cannot change the
        // track in the middle of the drag.
        control.setExpanded(true);
        QVERIFY(shown.idle());
        QVERIFY(control.settings().has_value());
        EffortTrack* track = control.picker()->track();
        // Gives the pointer positions a known meaning: three levels over 228 px put the stops at
        // 14, 114 and 214. x 120 is then (120 - 14) / 100 = 1.06, the second level, "medium".
        track->resize(228, EffortTrack::kHeight);
        QTest::mousePress(track, Qt::LeftButton, {}, QPoint(14, 14));
        QCOMPARE(control.preview(), std::optional<QString>("low"));
        QTest::mouseMove(track, QPoint(120, 14));
        QCOMPARE(control.preview(), std::optional<QString>("medium"));
        QCOMPARE(control.picker()->titleLabel()->text(), QStringLiteral("中"));
        QTest::mouseRelease(track, Qt::LeftButton, {}, QPoint(120, 14));
        QVERIFY(!control.preview()); // the level in force: refused
        QVERIFY(!control.saving());
        QCOMPARE(setEffortsSent().size(), 0);
        QTest::mouseClick(track, Qt::LeftButton, {}, QPoint(214, 14));
        QVERIFY(shown.idle());
        QCOMPARE(setEffortsSent(), QStringList{"aa:high"});
        // The request carries the settings' defaultEffort, "medium". The scripted answer still
        // says "high", so what counts here is the request sent, not the settings afterwards.
        control.picker()->resetButton()->click(); // back to the model's default
        QVERIFY(shown.idle());
        QCOMPARE(setEffortsSent(), (QStringList{"aa:high", "aa:medium"}));
    }

    // A long press opens the picker even while changes are refused; moving away cancels it. Opening reads once;
    // closing drops the preview.
    void longPressAndPopup() {
        bridgefixture::setScenario({{"--effort-settings", answer(settingsJson())},
                                    {"--effort-state", answer(stateJson(kThread, "medium"))}});
        Shown shown;
        ReasoningEffortControl& control = *shown.control;
        QTRY_VERIFY(control.settings().has_value());
        // Showing the window activates the application, which reads too: settled before the reads are counted.
        QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
        QVERIFY(shown.idle());
        // Starts the record afresh, so that the count below holds just what opening the picker
        // causes.
        bridgefixture::setScenario({{"--effort-state", answer(stateJson(kThread, "medium"))}});
        control.setChangesDisabled(true);
        QAbstractButton* button = control.summaryButton();
        QVERIFY(!button->isEnabled());
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(control.longPressPending());
        // 25 px from the press, which is beyond the 10 px allowed: the press counts as a drag, and
        // the picker must not open later.
        QTest::mouseMove(button, QPoint(30, 5));
        QVERIFY(!control.longPressPending());
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(30, 5));
        QVERIFY(!control.expanded());

        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
        // 7 px across and 4 px down is about 8.1 px in a straight line but 11 px when added up, so
        // the limit cannot be a sum of the two.
        QTest::mouseMove(button, QPoint(12, 9)); // within 10 px
        QTRY_VERIFY(control.expanded());
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(12, 9));
        QVERIFY(control.popover()->isVisible());
        QVERIFY(control.popover()->windowFlags().testFlag(Qt::Popup));
        QCOMPARE(control.popover()->width(), ReasoningEffortControl::kPickerWidth);
        QVERIFY(shown.idle());
        QCOMPARE(verbsRun(), QStringList{"--effort-state " + kThread}); // opening reads once
        QVERIFY(control.settings().has_value());
        // The long press opens the picker for reading only: while changes are disabled the track
        // stays disabled too.
        QVERIFY(!control.picker()->track()->isEnabled());
        control.picker()->track()->preview(QStringLiteral("high"));
        // Hides the popover directly, not through setExpanded, as a popup is closed by a click
        // outside it. The control has to notice this and reset its own state.
        control.popover()->hide();
        QVERIFY(!control.expanded());
        QVERIFY(!control.preview());
    }

    void renders_data() {
        QTest::addColumn<QString>("appearance");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void renders() {
        QFETCH(QString, appearance);
        MarluneAppearance::apply(appearance);
        bridgefixture::setScenario(
            {{"--effort-settings",
              answer(settingsJson(kThread, "high", {"minimal", "low", "medium", "high", "xhigh"}))},
             {"--effort-state", answer(stateJson(kThread, "high"))}});
        // Declared before page, so it outlives the control, which page owns and deletes.
        keptreadsfixture::KeptReads kept;
        QWidget page;
        page.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(12, 8, 12, 8);
        auto loop = std::make_unique<FakeLoopTimer>();
        auto* control =
            new ReasoningEffortControl(kThread, kept.reads, bridgefixture::bridge(), std::move(loop), &page);
        layout->addWidget(control, 0, Qt::AlignLeft);
        page.resize(320, 52);
        page.move(200, 300);
        page.show();
        QTRY_VERIFY(control->settings().has_value());
        QTRY_VERIFY(!control->reading());
        // The leading :: is needed because this slot has the same name as the free function and
        // hides it inside the class.
        QVERIFY(page.grab().save(::renders() + QStringLiteral("/effort-collapsed-%1.png").arg(appearance)));
        control->setExpanded(true);
        QTRY_VERIFY(!control->reading());
        // Previews a level other than the one in force, so the open picker is drawn with a pending
        // choice.
        control->picker()->track()->preview(QStringLiteral("xhigh"));
        // A grab during the movement would catch the track at a chance position and make the image
        // differ from run to run.
        QTRY_VERIFY(!control->picker()->track()->animating());
        QVERIFY(control->popover()->grab().save(::renders() +
                                                QStringLiteral("/effort-open-%1.png").arg(appearance)));
        control->setExpanded(false);
        // The appearance is shared by the whole process and initTestCase sets it just once, so it
        // is put back after each row.
        MarluneAppearance::apply(QStringLiteral("light"));
    }
};

QTEST_MAIN(TestReasoningEffortControl)
#include "test_reasoning_effort_control.moc"
