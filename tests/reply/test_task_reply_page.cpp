// The task page's behaviour: the guarded send through the fake bridge, the delivery sentences, the polling on
// a fake timer and clock, dictation into the page's draft, and question answers.
#include "PageFixture.h"
#include "ReaderFixture.h"
#include "ReplyFixture.h"
#include "codex/CodexConnectionMonitor.h"
#include "codex/CodexReadKeeper.h"
#include "codex/CodexReminders.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeCodexAppProcess.h"
#include "fakes/FakeImageCodec.h"
#include "fakes/FakeLoopTimer.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "reply/ReplyVoice.h"
#include "reply/TaskReplyHost.h"
#include "reply/TaskReplyPage.h"
#include "reply/TaskReplyReader.h"

#include <QCoroSignal>
#include <QCoroTask>

using namespace replyfixture;

namespace {

class FakeVoice final : public ReplyVoice {
public:
    bool busyNow = false;
    bool result = false;
    std::optional<QString> thread;
    QList<ReplyCapture> begun;
    int cancels = 0;
    int endHolds = 0;
    int dismissals = 0;

    bool busy() const override { return busyNow; }
    bool showingResult() const override { return result; }
    bool visible() const override { return busyNow || result; }
    std::optional<QString> replyThreadID() const override { return thread; }
    QString shortcutLabel() const override { return QStringLiteral("Fn"); }
    void begin(const ReplyCapture& capture) override { begun.append(capture); }
    void endHold() override { ++endHolds; }
    void cancel() override { ++cancels; }
    void dismissResult() override {
        ++dismissals;
        result = false;
    }
};

// The alert waits until the test answers it.
class FakeHost final : public QObject, public TaskReplyHost {
    Q_OBJECT
public:
    int alerts = 0;
    QString lastMessage;
    std::optional<ReplyCapture> editor;
    QString owner;
    int closed = 0;
    QList<QPair<QString, int>> updates; // owner, count

    QCoro::Task<bool> confirm(QString message, QString, QString) override {
        ++alerts;
        lastMessage = message;
        const bool yes = co_await qCoro(this, &FakeHost::answered);
        co_return yes;
    }
    std::optional<ReplyCapture> focusedEditor(const QString&, const ReplyDrafts&) override { return editor; }
    void updateArtifacts(const QList<ReplyArtifact>& artifacts, const QString& o) override {
        updates.append({o, int(artifacts.size())});
    }
    QString artifactOwner() const override { return owner; }
    void closePreview() override { ++closed; }

signals:
    void answered(bool yes);
};

const QString kTurn2 = QStringLiteral("019a0000-0000-7000-8000-0000000000f2");

QString askedID(const QString& item) {
    return QStringLiteral("[\"request_user_input_async\",\"%1\",\"%2\"]").arg(kTurn, item);
}

// One page of thread A over real stores and the thread's records the test sets, all on the fake bridge.
struct Rig {
    FakeClock clock;
    FakeImageCodec images;
    QString folder = freshFolder();
    ReplyDrafts drafts{folder, QStringLiteral("task-replies.json"), fakeBridgeCalls(), images};
    ReplyDrafts& questions = drafts.questionReplies();
    QString name = QStringLiteral("topic"); // the thread's name in Codex
    readerfixture::ThreadReads reads{A};
    TaskReplyReader reader{reads.reads()};
    FakeVoice voice;
    FakeCodexAppProcess app;
    CodexReadKeeper keeper{CodexBridge{}, app, 60000};
    CodexConnectionMonitor connection{CodexBridge{}, app, keeper, [] { return std::optional<QString>(); },
                                      60000};
    Defaults defaults{folder + QStringLiteral("/defaults.json")};
    pagefixture::SomeTasks source; // the observer's picture
    CodexReminders reminders{defaults, clock.now(), source};
    FakeHost host;
    FakeLoopTimer* tick = nullptr;
    FakeLoopTimer* notice = nullptr;
    std::unique_ptr<TaskReplyPage> page;

    Rig() {
        rename(name);
        setProgress(QStringLiteral("finished"));
        CodexTask task;
        task.id = A;
        task.cwd = folder;
        task.name = name;
        source.set({task});
        TaskReplyPage::Timers timers;
        auto t = std::make_unique<FakeLoopTimer>(&clock);
        auto n = std::make_unique<FakeLoopTimer>(&clock);
        tick = t.get();
        notice = n.get();
        timers.tick = std::move(t);
        timers.notice = std::move(n);
        page = std::make_unique<TaskReplyPage>(
            task,
            TaskReplyPage::Services{drafts, questions, reader, voice, connection, reminders, source, host},
            std::move(timers));
    }

    // Shows the page and waits for its first reads.
    bool show() {
        page->appear();
        return QTest::qWaitFor([&] { return tick->isActive(); }, 10000);
    }
    // One 3 s tick, waited for until the next is armed.
    bool step() {
        return tick->fire() && QTest::qWaitFor([&] { return tick->isActive(); }, 20000);
    }
    void setProgress(const QString& state, const QString& turn = kTurn, const QJsonObject& extra = {}) {
        reads.setProgress(readerfixture::progress(A, turn, state, extra));
    }
    // Renames the thread in Codex: its detail says so from now on.
    void rename(const QString& to) {
        name = to;
        reads.setDetail(readerfixture::detail(A, kTurn, {{"name", name}}));
    }
    int progressReads() const { return reads.progressRuns(); }
    int detailReads() const { return reads.detailRuns(); }
    std::optional<ReplyDelivery> delivery(ReplyDrafts& store) const { return store.draft(A).delivery; }
    // Sends the draft and has the bridge leave it unconfirmed.
    bool pendingSend(HeldBridge& bridge, ReplyDrafts& store, std::optional<QString> turn = std::nullopt) {
        auto task = store.send(A, turn);
        QString verb;
        CodexSendRequest request;
        if (!bridge.waitForRun(&verb, &request))
            return false;
        if (!bridge.answer(store,
                           receiptFor(request, QStringLiteral("unknown"), {{"reason", "unconfirmed"}})))
            return false;
        QCoro::waitFor(std::move(task));
        return delivery(store) && delivery(store)->pending();
    }
};

ReplyDelivery rejected(const QString& reason) {
    ReplyDelivery delivery;
    delivery.request.threadId = A;
    delivery.request.requestId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    CodexSendReceipt receipt;
    receipt.threadId = A;
    receipt.requestId = delivery.request.requestId;
    receipt.state = QStringLiteral("rejected");
    if (!reason.isEmpty())
        receipt.reason = reason;
    delivery.receipt = receipt;
    return delivery;
}

} // namespace

class TestTaskReplyPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // Nothing goes out while dictation is busy, an effort change saves, or the store refuses the draft.
    void guards_data() {
        QTest::addColumn<QString>("guard");
        QTest::addColumn<QString>("text");
        QTest::newRow("dictation busy") << "busy"
                                        << "hello";
        QTest::newRow("effort saving") << "effort"
                                       << "hello";
        QTest::newRow("blank") << ""
                               << " \n\u3000";
        QTest::newRow("NUL") << "" << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        QTest::newRow("over 40,000 bytes") << "" << QString(13'334, QChar(0x4e00));
    }
    void guards() {
        QFETCH(QString, guard);
        QFETCH(QString, text);
        Rig rig;
        HeldBridge bridge;
        rig.drafts.edit(A, text);
        rig.voice.busyNow = guard == "busy";
        rig.page->setEffortSaving(guard == "effort");
        rig.page->sendReply();
        QVERIFY(!rig.page->sendingReply()); // a send that passed its guards would be running now
        QCOMPARE(bridge.runCount(), 0);
        QCOMPARE(rig.drafts.draft(A).text, text); // nothing lost
    }

    // A plain send: recorded, confirmed, the sent notice for 3 s, a result dictated for this reply closed.
    void sendConfirmed() {
        Rig rig;
        HeldBridge bridge;
        rig.drafts.edit(A, QStringLiteral("继续"));
        rig.voice.thread = A;
        rig.voice.result = true;
        rig.page->sendReply();
        rig.page->sendReply(); // ignored: one send at a time
        QVERIFY(rig.page->sendingReply());
        QString verb;
        CodexSendRequest request;
        QVERIFY(bridge.waitForRun(&verb, &request));
        QCOMPARE(verb, QStringLiteral("--send"));
        QCOMPARE(rig.page->deliveryMessage(*rig.delivery(rig.drafts)), QStringLiteral("正在发送…"));
        QVERIFY(bridge.answer(rig.drafts, receiptFor(request, "confirmed")));
        // Confirmed as the receipt comes: no verification and no timer in between.
        QVERIFY(rig.page->sentNotice());
        QCOMPARE(rig.delivery(rig.drafts)->receipt->state, QStringLiteral("confirmed"));
        QCOMPARE(bridge.runCount(), 1);
        QTRY_VERIFY(!rig.page->sendingReply());
        QCOMPARE(bridge.runCount(), 1);
        QVERIFY(rig.page->sentNotice());
        QCOMPARE(rig.voice.dismissals, 1);
        QVERIFY(rig.drafts.draft(A).text.isEmpty());
    }

    // A pending delivery that Codex confirms on verification: no alert, nothing new sent, notice 3 s.
    void confirmedOnVerify() {
        Rig rig;
        QVERIFY(rig.show());
        HeldBridge bridge;
        rig.drafts.edit(A, QStringLiteral("继续"));
        QVERIFY(rig.pendingSend(bridge, rig.drafts));
        const int reads = rig.detailReads();
        rig.page->sendReply();
        QString verb;
        CodexSendRequest request;
        QVERIFY(bridge.waitForRun(&verb, &request));
        QCOMPARE(verb, QStringLiteral("--verify-send"));
        QVERIFY(bridge.answer(rig.drafts, receiptFor(request, "confirmed")));
        QTRY_VERIFY(!rig.page->sendingReply());
        QCOMPARE(rig.host.alerts, 0);
        QCOMPARE(bridge.runCount(), 2);
        QVERIFY(rig.page->sentNotice());
        QTRY_COMPARE(rig.detailReads(), reads + 1);
        QVERIFY(rig.notice->isActive());
        QCOMPARE(rig.notice->interval(), std::chrono::milliseconds(3000));
        rig.notice->fire();
        QVERIFY(!rig.page->sentNotice());
    }

    // Verification cannot settle it: the alert decides, and only about the delivery it asked about.
    void unsettled_data() {
        QTest::addColumn<QString>("meanwhile"); // what happens while the alert is open
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("sendsNew");
        QTest::newRow("取消") << "" << false << false;
        QTest::newRow("second button") << "" << true << true;
        QTest::newRow("settled during the alert") << "confirm" << true << false;
        QTest::newRow("replaced during the alert") << "replace" << true << false;
    }
    void unsettled() {
        QFETCH(QString, meanwhile);
        QFETCH(bool, yes);
        QFETCH(bool, sendsNew);
        Rig rig;
        HeldBridge bridge;
        rig.drafts.edit(A, QStringLiteral("继续"));
        QVERIFY(rig.pendingSend(bridge, rig.drafts));
        const QString old = rig.delivery(rig.drafts)->request.requestId;
        rig.page->sendReply();
        QString verb;
        CodexSendRequest request;
        QVERIFY(bridge.waitForRun(&verb, &request));
        QVERIFY(bridge.answer(rig.drafts, receiptFor(request, "unknown")));
        QTRY_COMPARE(rig.host.alerts, 1);
        QCOMPARE(rig.host.lastMessage, QStringLiteral("要重新发送这条消息吗？"));
        if (meanwhile == "confirm") {
            // A poll's verification settles it while the alert is open.
            auto check = rig.drafts.checkDelivery(A);
            QVERIFY(bridge.waitForRun(&verb, &request));
            QVERIFY(bridge.answer(rig.drafts, receiptFor(request, "confirmed")));
            QCoro::waitFor(std::move(check));
        } else if (meanwhile == "replace") {
            rig.drafts.confirmNotSent(A, old);
            QVERIFY(rig.pendingSend(bridge, rig.drafts));
        }
        const std::optional<ReplyDelivery> before = rig.delivery(rig.drafts);
        const int runs = bridge.runCount();
        emit rig.host.answered(yes);
        if (sendsNew) {
            QVERIFY(bridge.waitForRun(&verb, &request));
            QCOMPARE(verb, QStringLiteral("--send"));
            QVERIFY(request.requestId != old);
            // The old request was released as not received before the new one went out.
            QVERIFY(bridge.answer(rig.drafts, receiptFor(request, "confirmed")));
            QTRY_VERIFY(!rig.page->sendingReply());
            QVERIFY(rig.page->sentNotice());
        } else {
            QTRY_VERIFY(!rig.page->sendingReply());
            QCOMPARE(bridge.runCount(), runs);
            QCOMPARE(rig.delivery(rig.drafts), before);
            QVERIFY(!rig.page->sentNotice());
        }
    }

    // The page's sentence for each outcome; the connection rows follow the observer's connection.
    void deliveryMessages_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("sentence");
        const QString unconfirmed = QStringLiteral("暂未确认是否送达，文字已保留。");
        QTest::newRow("2 no receipt") << ""
                                      << "" << false << unconfirmed;
        QTest::newRow("3 unknown") << "unknown"
                                   << "unconfirmed" << false << unconfirmed;
        QTest::newRow("4 incompatible") << "rejected"
                                        << "desktop_incompatible" << false
                                        << "未发送：当前 Codex 不支持这次发送。草稿已保留，请回原会话发送。";
        QTest::newRow("5 owner, ready")
            << "rejected"
            << "owner_unavailable" << true << "连接已恢复。上次消息未发送，请点击发送；草稿和附件已保留。";
        QTest::newRow("6 desktop, not ready")
            << "rejected"
            << "desktop_unavailable" << false
            << "未发送：请点击打开原会话以恢复 Codex 连接，草稿和附件已保留。不会自动重发。";
        QTest::newRow("7 turn") << "rejected"
                                << "turn_unavailable" << false
                                << "未发送：会话回合刚发生变化。请刷新后重试，文字和附件已保留。";
        QTest::newRow("8 attachment")
            << "rejected"
            << "attachment_unavailable" << false
            << "未发送：附件已丢失、改变或超出大小限制。请移除后重新粘贴，文字草稿已保留。";
        QTest::newRow("9 local save")
            << "rejected"
            << "local_save_failed" << false << "暂时无法发送，文字已保留。请稍后重试。";
        QTest::newRow("9 none") << "rejected"
                                << "" << false << "暂时无法发送，文字已保留。请稍后重试。";
    }
    void deliveryMessages() {
        QFETCH(QString, state);
        QFETCH(QString, reason);
        QFETCH(bool, ready);
        QFETCH(QString, sentence);
        Rig rig;
        ReplyDelivery delivery = rejected(reason);
        if (state.isEmpty())
            delivery.receipt.reset();
        else
            delivery.receipt->state = state;
        rig.app.set(4242);
        QCoro::waitFor(rig.connection.recover(A, 4242, [ready](QString) -> QCoro::Task<CodexResult<QString>> {
            co_return QString(ready ? "ready" : "owner_unavailable");
        }));
        QCOMPARE(rig.page->deliveryMessage(delivery), sentence);
        if (ready) {
            // The connection thread is another one: row 6.
            QCoro::waitFor(rig.connection.recover(B, 4242, [](QString) -> QCoro::Task<CodexResult<QString>> {
                co_return QStringLiteral("ready");
            }));
            QVERIFY(
                rig.page->deliveryMessage(delivery).startsWith(QStringLiteral("未发送：请点击打开原会话")));
        }
    }

    // A send refused for the connection invalidates it once, so the observer checks it again at once.
    void connectionInvalidated() {
        Rig rig;
        HeldBridge bridge;
        rig.app.set(4242);
        QCoro::waitFor(rig.connection.recover(A, 4242, [](QString) -> QCoro::Task<CodexResult<QString>> {
            co_return QStringLiteral("ready");
        }));
        QCOMPARE(rig.connection.state(), QStringLiteral("ready"));
        rig.drafts.edit(A, QStringLiteral("继续"));
        rig.page->sendReply();
        QString verb;
        CodexSendRequest request;
        QVERIFY(bridge.waitForRun(&verb, &request));
        QVERIFY(
            bridge.answer(rig.drafts, receiptFor(request, "rejected", {{"reason", "owner_unavailable"}})));
        QTRY_VERIFY(!rig.page->sendingReply());
        QCOMPARE(rig.connection.state(), QStringLiteral("desktop_unavailable"));
        QVERIFY(!rig.page->sentNotice());
    }

    // Progress every tick; the detail at start, on a change of turn or state, and every 30 s while running.
    void polling() {
        Rig rig;
        rig.setProgress("finished");
        QVERIFY(rig.show());
        QCOMPARE(rig.progressReads(), 1);
        QCOMPARE(rig.detailReads(), 1);
        QCOMPARE(rig.tick->interval(), std::chrono::milliseconds(3000));
        for (int i = 0; i < 11; ++i)
            QVERIFY(rig.step());
        QCOMPARE(rig.progressReads(), 12);
        QCOMPARE(rig.detailReads(), 1); // finished and unchanged: never again

        rig.setProgress("working");
        QVERIFY(rig.step()); // the state changed
        QCOMPARE(rig.detailReads(), 2);
        for (int i = 0; i < 9; ++i)
            QVERIFY(rig.step());
        QCOMPARE(rig.detailReads(), 2);
        QVERIFY(rig.step()); // 30 s later
        QCOMPARE(rig.detailReads(), 3);

        rig.setProgress("working", kTurn2);
        QVERIFY(rig.step()); // another turn
        QCOMPARE(rig.detailReads(), 4);

        rig.page->disappear();
        QVERIFY(!rig.tick->isActive());
        QVERIFY(!rig.tick->fire());
        QCOMPARE(rig.progressReads(), 24);
    }

    // A rename elsewhere (the CLI) reaches the observer's next poll but not the progress: the next tick reads
    // the detail, whose name the header shows, and the ticks after it read it no more.
    void renamedElsewhere() {
        Rig rig;
        QVERIFY(rig.show());
        QVERIFY(rig.step());
        QCOMPARE(rig.detailReads(), 1);
        rig.rename(QStringLiteral("Renamed in the CLI"));
        CodexTask renamed = rig.page->task();
        renamed.name = rig.name;
        rig.source.set({renamed});
        QVERIFY(rig.step());
        QCOMPARE(rig.detailReads(), 2);
        QCOMPARE(rig.reader.detail()->name, rig.name);
        for (int i = 0; i < 3; ++i)
            QVERIFY(rig.step());
        QCOMPARE(rig.detailReads(), 2);
    }

    // Unconfirmed sends of both stores are verified on the first tick and then at most every 15 s.
    void deliveryChecks() {
        Rig rig;
        HeldBridge bridge;
        rig.drafts.edit(A, QStringLiteral("继续"));
        QVERIFY(rig.pendingSend(bridge, rig.drafts));
        QVERIFY(rig.show());
        QString verb;
        CodexSendRequest request;
        for (int round = 0; round < 2; ++round) {
            QVERIFY(rig.tick->fire());
            QVERIFY(bridge.waitForRun(&verb, &request));
            QCOMPARE(verb, QStringLiteral("--verify-send"));
            QVERIFY(bridge.answer(rig.drafts, receiptFor(request, "unknown")));
            QTRY_VERIFY(rig.tick->isActive());
            const int runs = bridge.runCount();
            for (int i = 0; i < 4; ++i)
                QVERIFY(rig.step());
            QCOMPARE(bridge.runCount(), runs);
        }
    }

    // The shown finished turn is marked seen, not while a dictation into this page is under way (preparing,
    // recording, transcribing or polishing all count), and its artifact list goes to the preview under the
    // page's owner key.
    void seenAndArtifacts_data() {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("intoThisPage");
        QTest::addColumn<bool>("seen");
        QTest::newRow("reading") << false << false << true;
        QTest::newRow("dictating into this reply") << true << true << false;
        QTest::newRow("dictating into another reply") << true << false << true;
    }
    void seenAndArtifacts() {
        QFETCH(bool, busy);
        QFETCH(bool, intoThisPage);
        QFETCH(bool, seen);
        Rig rig;
        // The fake has no phases: busy is any of the four.
        rig.voice.busyNow = busy;
        rig.voice.thread = intoThisPage ? A : B;
        rig.setProgress(
            "finished", kTurn,
            {{"answer", readerfixture::answer("item-9", kTurn, "Done: see `main.cpp`.\n\n```\nx\n```")}});
        QVERIFY(rig.show());
        QCOMPARE(rig.reminders.reminders().handled.value(A).contains(kTurn), seen);
        const QString owner =
            rig.reader.previewID().toString(QUuid::WithoutBraces) + QStringLiteral(":%1:%2").arg(A, kTurn);
        QTRY_VERIFY(!rig.host.updates.isEmpty() &&
                    rig.host.updates.last().first.compare(owner, Qt::CaseInsensitive) == 0);
        QVERIFY(rig.host.updates.last().second > 0);
        if (!seen) {
            // The dictation moves on to its result: now the answer is seen.
            rig.voice.busyNow = false;
            rig.voice.result = true;
            emit rig.voice.changed();
            QVERIFY(rig.reminders.reminders().handled.value(A).contains(kTurn));
        }
    }

    // Hidden and shown again while a tick waits for the bridge: the new showing's first reads wait behind that
    // tick's run on the bridge's queue, and polling goes on once that tick ends.
    void reshownDuringATick() {
        Rig rig;
        HeldBridge bridge;
        rig.drafts.edit(A, QStringLiteral("继续"));
        QVERIFY(rig.pendingSend(bridge, rig.drafts));
        QVERIFY(rig.show());
        QVERIFY(rig.tick->fire());
        QString verb;
        CodexSendRequest request;
        QVERIFY(bridge.waitForRun(&verb, &request));
        const int reads = rig.progressReads();
        rig.page->disappear();
        rig.page->appear();
        QVERIFY(!rig.tick->isActive());
        QVERIFY(bridge.answer(rig.drafts, receiptFor(request, "unknown")));
        QTRY_VERIFY(rig.tick->isActive());
        QTRY_COMPARE(rig.progressReads(), reads + 1);
    }

    // Leaving the page ends a press-and-hold and closes the preview only when it shows this page's list.
    void disappear_data() {
        QTest::addColumn<bool>("own");
        QTest::newRow("own preview") << true;
        QTest::newRow("another page's preview") << false;
    }
    void disappear() {
        QFETCH(bool, own);
        Rig rig;
        QVERIFY(rig.show());
        rig.host.owner = (own ? rig.reader.previewID() : QUuid::createUuid()).toString(QUuid::WithoutBraces) +
                         QStringLiteral(":%1:%2").arg(A, kTurn);
        QVERIFY(rig.page->voiceStart());
        QVERIFY(rig.page->holding());
        QVERIFY(!rig.page->voiceStart()); // a second press while holding
        rig.page->disappear();
        QVERIFY(!rig.page->holding());
        QCOMPARE(rig.voice.cancels, 1);
        QCOMPARE(rig.host.closed, own ? 1 : 0);
    }

    // Dictation goes to the focused editor's selection, else to the end of the stored draft.
    void beginVoice() {
        Rig rig;
        rig.drafts.edit(A, QStringLiteral("前文🐙"));
        const QUuid before = rig.page->editorFocusRequest();
        rig.page->beginVoice();
        QCOMPARE(rig.voice.begun.size(), 1);
        QCOMPARE(rig.voice.begun[0].draft, rig.drafts.draft(A));
        QCOMPARE(rig.voice.begun[0].location, 4); // UTF-16 units
        QCOMPARE(rig.voice.begun[0].length, 0);
        QVERIFY(rig.page->editorFocusRequest() != before);

        rig.host.editor = ReplyCapture{rig.drafts.draft(A), 1, 1};
        rig.page->beginVoice();
        QCOMPARE(rig.voice.begun[1].location, 1);
        QCOMPARE(rig.voice.begun[1].length, 1);

        rig.voice.busyNow = true;
        QVERIFY(!rig.page->voiceStart());
        QVERIFY(!rig.page->voiceActivate());
        QVERIFY(!rig.page->holding());
        rig.voice.busyNow = false;
        QVERIFY(rig.page->voiceStart());
        rig.page->voiceEnd(false);
        QCOMPARE(rig.voice.endHolds, 1);
        rig.page->voiceEnd(true); // not holding any more
        QCOMPARE(rig.voice.cancels, 0);
    }

    // A submission goes out only for the turn and questions the user answered; Codex's refusals are worded.
    void submitQuestions_data() {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("error");
        QTest::newRow("turn changed") << "turn"
                                      << "问题已变化或暂时无法核对，请查看最新问题。原选择已保留。";
        QTest::newRow("question_changed") << "question_changed"
                                          << "问题已变化，请刷新后重新选择。";
        QTest::newRow("other rejection") << "bad"
                                         << "回答未发送，选择已保留，可重试或回原会话。";
        QTest::newRow("confirmed") << "confirmed"
                                   << "";
    }
    void submitQuestions() {
        QFETCH(QString, outcome);
        QFETCH(QString, error);
        Rig rig;
        HeldBridge bridge;
        const QJsonArray asked{
            QJsonObject{{"id", askedID("i1")}, {"text", "颜色？"}, {"options", QJsonArray{"Red"}}}};
        rig.setProgress("waiting", kTurn, {{"questions", asked}});
        QVERIFY(rig.show());
        const QList<CodexQuestion> questions = rig.reader.questions();
        QCOMPARE(questions.size(), 1);
        QVERIFY(!rig.page->canSubmitQuestions());
        rig.page->setAnswer(QStringLiteral("Red"), questions[0]);
        QCOMPARE(rig.page->selectedAnswers().value(askedID("i1")), QStringLiteral("Red"));
        QVERIFY(rig.page->canSubmitQuestions());
        if (outcome == "turn")
            rig.setProgress("waiting", kTurn2, {{"questions", asked}});
        rig.page->submitQuestions();
        if (outcome != "turn") {
            QVERIFY(rig.page->submittingQuestion());
            QVERIFY(rig.page->questionLocked());
            QString verb;
            CodexSendRequest request;
            QVERIFY(bridge.waitForRun(&verb, &request));
            QCOMPARE(request.questionTurnId, std::optional<QString>(kTurn));
            QCOMPARE(request.text, QuestionReply::text(questions, {{askedID("i1"), "Red"}}));
            const QJsonObject changes =
                outcome == "confirmed" ? QJsonObject{} : QJsonObject{{"reason", outcome}};
            QVERIFY(bridge.answer(
                rig.questions,
                receiptFor(request, outcome == "confirmed" ? "confirmed" : "rejected", changes)));
        }
        QTRY_VERIFY(!rig.page->submittingQuestion());
        QCOMPARE(rig.page->questionError().value_or(QString()), error);
        QCOMPARE(rig.page->sentNotice(), outcome == "confirmed");
        QCOMPARE(bridge.runCount(), outcome == "turn" ? 0 : 1);
        if (outcome != "confirmed") // the choice stays
            QCOMPARE(rig.page->selectedAnswers().value(askedID("i1")), QStringLiteral("Red"));
    }

    // An unconfirmed answer locks the questions until verification or the user releases it.
    void pendingLock() {
        Rig rig;
        HeldBridge bridge;
        const QJsonArray asked{
            QJsonObject{{"id", askedID("i1")}, {"text", "颜色？"}, {"options", QJsonArray{"Red"}}}};
        rig.setProgress("waiting", kTurn, {{"questions", asked}});
        QVERIFY(rig.show());
        const CodexQuestion question = rig.reader.questions().value(0);
        rig.page->setAnswer(QStringLiteral("Red"), question);
        QVERIFY(rig.pendingSend(bridge, rig.questions, kTurn));
        QVERIFY(rig.page->questionLocked());
        QVERIFY(!rig.page->canSubmitQuestions());
        rig.page->setAnswer(QStringLiteral("Blue"), question); // refused while locked
        QCOMPARE(rig.page->selectedAnswers().value(question.id), QStringLiteral("Red"));

        for (const bool yes : {false, true}) {
            rig.page->recoverQuestionReply(*rig.delivery(rig.questions));
            QString verb;
            CodexSendRequest request;
            QVERIFY(bridge.waitForRun(&verb, &request));
            QCOMPARE(verb, QStringLiteral("--verify-send"));
            QVERIFY(bridge.answer(rig.questions, receiptFor(request, "unknown")));
            QTRY_COMPARE(rig.host.lastMessage, QStringLiteral("恢复这次回答？"));
            rig.host.lastMessage.clear();
            emit rig.host.answered(yes);
            QTRY_VERIFY(!rig.page->submittingQuestion());
            QCOMPARE(rig.page->questionLocked(), !yes);
        }
        QCOMPARE(rig.page->selectedAnswers().value(question.id), QStringLiteral("Red"));
        QVERIFY(rig.page->canSubmitQuestions());
    }
};

QTEST_GUILESS_MAIN(TestTaskReplyPage)
#include "test_task_reply_page.moc"
