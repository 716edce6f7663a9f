// The task page's view on the offscreen platform: its derived values, which sections show, the rename and
// turn handlers, showing and hiding, the reading area's contents and height, and the progress header.

#include "../codex/ObserverFixture.h"
#include "ReaderFixture.h"
#include "ReplyFixture.h"
#include "content/MarkdownRuns.h"
#include "content/ReplyAnswerText.h"
#include "content/ReplyMarkdownText.h"
#include "content/ResultPreview.h"
#include "fakes/FakeLoopTimer.h"
#include "fakes/FakePasteBoard.h"
#include "fakes/FakeScreenModel.h"
#include "fakes/FakeWindowFocus.h"
#include "fakes/FakeWindowShape.h"
#include "fakes/FakeWindowTraits.h"
#include "fakes/NamedControl.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "platform/qt/QtImageCodec.h"
#include "reply/QuestionBlockView.h"
#include "reply/QuestionControlsView.h"
#include "reply/QuestionRecoveryView.h"
#include "reply/QuestionReply.h"
#include "reply/ReplyTextView.h"
#include "reply/ReplyVoice.h"
#include "reply/TaskComposerRow.h"
#include "reply/TaskHeaderRow.h"
#include "reply/TaskHeaderWidgets.h"
#include "reply/TaskReadingArea.h"
#include "reply/TaskReplyReader.h"
#include "reply/TaskReplyView.h"
#include "ui/AccessibleButton.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneAppearance.h"

#include <QAction>
#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace replyfixture;

namespace {

// Two more turn ids beside the fixture's kTurn. Where they appear, kTurn is the turn under test,
// kOldTurn a turn whose answer or progress came before it, and kNewTurn one that starts
// afterwards.
const QString kOldTurn = QStringLiteral("019a0000-0000-7000-8000-0000000000e1");
const QString kNewTurn = QStringLiteral("019a0000-0000-7000-8000-0000000000f2");

// The dictation side of the page, reduced to what a test sets: the three fields are returned as
// they stand and the actions do nothing. A test therefore puts the voice into a state by writing
// fields, not by calling begin() or cancel().
class TestVoice final : public ReplyVoice {
public:
    // Busy and visible are separate because a result can be on show with no dictation running. In
    // derived(), "voice-result" sets only visibleNow, and recordingHere() has to stay false
    // although the thread is this page's.
    bool busyNow = false;
    bool visibleNow = false;
    std::optional<QString> thread;
    bool busy() const override { return busyNow; }
    bool showingResult() const override { return false; }
    bool visible() const override { return visibleNow; }
    std::optional<QString> replyThreadID() const override { return thread; }
    QString shortcutLabel() const override { return QStringLiteral("F5"); }
    void begin(const ReplyCapture&) override {}
    void endHold() override {}
    void cancel() override {}
    void dismissResult() override {}
};

// Builds a question whose id is itself JSON text, an array of the tool's name, the turn and the
// item: item "q1" gives ["request_user_input_async","<kTurn>","q1"]. The item goes in unescaped,
// so it must hold no quote or backslash. Passing both values to one arg() call keeps a percent
// sign in either from being taken as a placeholder.
QJsonObject question(const QString& item, const QString& text) {
    const QString id = QStringLiteral("[\"request_user_input_async\",\"%1\",\"%2\"]").arg(kTurn, item);
    return QJsonObject{{"id", id}, {"text", text}, {"options", QJsonArray{"是", "否"}}};
}

// Ids follow the position in the list: m0, m1, m2. A longer list that repeats the same beginning
// therefore gives those messages the same ids again, which progressMessageText relies on, and
// questionNotListedTwice names a message by its id "m1".
QJsonArray messages(const QStringList& texts) {
    QJsonArray list;
    for (qsizetype i = 0; i < texts.size(); ++i)
        list.append(readerfixture::answer(QStringLiteral("m%1").arg(i), kTurn, texts.at(i)));
    return list;
}

// A page of thread A over a real draft store (on the fake bridge), a real observer (idle), the real preview on
// fake windows, and the thread's records the test sets, answered by the fake bridge. The page's waits never end
// by themselves.
struct Rig {
    // Members are built in this order and destroyed in reverse, and the order matters. The reader
    // is made from reads, the preview from the four fakes above it, and the view, which works with
    // nearly all of them, comes last so that it is gone before anything it uses.
    QtImageCodec images;
    // A test that needs a stored draft writes the store's file here before make(), because the
    // store is opened on this folder there.
    QString folder = freshFolder();
    // Null until make() runs, so a test may touch rig.drafts only after building the page.
    std::unique_ptr<ReplyDrafts> drafts;
    readerfixture::ThreadReads reads{A};
    // Shared, because the page, a separate area from area() and the test all use the same reader.
    // It also lets destroyedWhileShown question the reader after the page is gone.
    std::shared_ptr<TaskReplyReader> reader = std::make_shared<TaskReplyReader>(reads.reads());
    TestVoice voice;
    ObserverFixture observer{QStringLiteral("page")};
    FakeWindowTraits traits;
    FakeWindowShape shape;
    FakeWindowFocus focus;
    FakeScreenModel screens{{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875), QStringLiteral("d1")}}};
    ResultPreview preview{traits, shape, focus, screens};
    FakePasteBoard pasteBoard;
    // The page's own tick timer, borrowed: the view owns it from make() on. Null before make() and
    // dangling once the view is destroyed.
    FakeLoopTimer* tick = nullptr;
    std::unique_ptr<TaskReplyView> view;

    // defaults() and make() dereference what the observer fixture holds, so the fixture is set up
    // before a test can call either.
    Rig() { observer.make(); }
    Defaults& defaults() { return *observer.defaults; }
    // Builds the page from what the test has prepared. The task's id and folder are overwritten
    // with the rig's own, and the name is filled in only when the caller left it empty, so a test
    // can pass callbacks or a name and leave the rest. Whatever was loaded before this call is
    // already there for the page's first render. The draft store is created on the first call and
    // kept by later ones.
    TaskReplyView& make(TaskPageArguments arguments = {}) {
        if (!drafts)
            drafts = std::make_unique<ReplyDrafts>(folder, QStringLiteral("task-replies.json"),
                                                   fakeBridgeCalls(), images);
        arguments.task.id = A;
        if (arguments.task.name.isEmpty())
            arguments.task.name = QStringLiteral("列表里的名称");
        arguments.task.cwd = folder;
        TaskReplyViewTimers timers{{std::make_unique<FakeLoopTimer>(), std::make_unique<FakeLoopTimer>()},
                                   std::make_unique<FakeLoopTimer>(),
                                   std::make_unique<FakeLoopTimer>()};
        // Taken before the timers are moved into the view, since afterwards the unique_ptr here is
        // empty. The cast is sound because this function put a FakeLoopTimer there itself.
        tick = static_cast<FakeLoopTimer*>(timers.page.tick.get());
        view = std::make_unique<TaskReplyView>(arguments, reader, voice,
                                               TaskReplyView::Services{*drafts, *observer.observer,
                                                                       defaults(), preview, pasteBoard,
                                                                       bridgefixture::bridge()},
                                               std::move(timers));
        view->resize(560, 800);
        return *view;
    }
    // Reads both streams once with what reads holds.
    void load() {
        // A stream the test gave no record is skipped, so it stays unread instead of turning into
        // a failed read. Tests that want the failure call refresh() or refreshProgress()
        // themselves. Both reads are waited for, so the reader holds the new records when load()
        // returns.
        if (reads.detail())
            QCoro::waitFor(reader->refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry));
        if (reads.progress())
            QCoro::waitFor(reader->refreshProgress(A));
    }
    // Sets only what the next read will answer. The reader keeps its old value until load() or a
    // read of the page's own, and several tests use that gap to change the thread behind the
    // page's back.
    void progress(const QString& state, const QJsonObject& extra = {}, const QString& turn = kTurn) {
        reads.setProgress(readerfixture::progress(A, turn, state, extra));
    }
    // The same for the detail stream. Giving it another turn than the progress makes its answer
    // belong to an earlier turn, as newTurnCollapsesPreviousAnswer does.
    void detail(const QJsonObject& extra = {}, const QString& turn = kTurn) {
        reads.setDetail(readerfixture::detail(A, turn, extra));
    }
    // A reading area of its own over the page, as the page builds it, shown at width.
    std::unique_ptr<TaskReadingArea> area(double limit = 400, int width = 560) {
        // The state passed to the area comes from the page, so there has to be one. A test that
        // wants particular arguments calls make() first.
        if (!view)
            make();
        // This is a second area beside the one inside the page, on the same page object and
        // reader. After a new load the tests render it again by hand with state(). The caller owns
        // it and must drop it before the rig, which a local declared after the rig does.
        auto area = std::make_unique<TaskReadingArea>(
            TaskReadingArea::Services{view->page(), reader, defaults(), preview, pasteBoard});
        area->resize(width, 600);
        area->render(state(limit));
        return area;
    }
    // A snapshot of the page's derived values at the moment of the call. Take a fresh one for each
    // render, because an older one still carries the display state from before the last load.
    TaskReadingArea::State state(double limit = 400) {
        return {view->arguments().task, view->displayState(), view->completedAnswer(), true, limit};
    }
};

// Asks whether the widget would be visible if the ancestor were, so sections can be checked on a
// page that was never shown. A null widget counts as hidden, which covers views that exist only
// while they have something to show.
bool shows(const QWidget* widget, const QWidget* in) {
    return widget && widget->isVisibleTo(const_cast<QWidget*>(in));
}

// The store's file as it lies on disk: one object keyed by thread id, here with the single draft
// of thread A. Without a delivery the key is left out altogether instead of being written as an
// empty object.
QByteArray draftStore(const QString& text, const QJsonObject& delivery = {}) {
    QJsonObject draft{{"id", A},
                      {"text", text},
                      {"revision", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                      {"organized", false}};
    if (!delivery.isEmpty())
        draft.insert("delivery", delivery);
    return QJsonDocument(QJsonObject{{A, draft}}).toJson(QJsonDocument::Compact);
}

// A delivery of "草稿" with the given receipt state and reason (none: no receipt).
QJsonObject delivery(const QString& state, const QString& reason = {}) {
    // The request is written twice, as a struct for receiptFor() and as JSON for the file. Both
    // carry the same request id and text, so the receipt answers exactly the stored request. The
    // delivery's revision is a random id of its own and so differs from the one draftStore() gives
    // the draft.
    CodexSendRequest request;
    request.threadId = A;
    request.requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    request.text = QStringLiteral("草稿");
    QJsonObject delivery{
        {"request", QJsonObject{{"threadId", A}, {"requestId", request.requestId}, {"text", "草稿"}}},
        {"revision", QUuid::createUuid().toString(QUuid::WithoutBraces)}};
    // Three shapes come out of this: delivery({}) has no receipt, delivery("rejected") has a
    // receipt without a reason, and delivery("rejected", "turn_unavailable") has both.
    if (!state.isEmpty())
        delivery.insert(
            "receipt",
            receiptFor(request, state, reason.isEmpty() ? QJsonObject{} : QJsonObject{{"reason", reason}}));
    return delivery;
}

} // namespace

// Qt Test runs the private slots in order and calls a slot once per row of its _data partner. Each
// test builds its own Rig, except oneLine and progressHeaderPrompt, which need no page, so no
// reader, store or observer carries over from one to the next. Language and palette belong to the
// whole process and do carry over.
class TestTaskPage : public QObject {
    Q_OBJECT
private slots:
    // The expected texts below are the Chinese ones. A test that switches the language has to
    // switch it back.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // --- Derived values -----------------------------------------------------------------------------------

    void derived_data() {
        // setup is a list of words joined by '+'. A state word sets the progress record,
        // "questions" and "answer" add to it, the "-fails" words make that stream's read fail
        // after the load, and the "voice-" words set up the dictation.
        QTest::addColumn<QString>("setup");
        using S = TaskStatus::State;
        QTest::addColumn<S>("displayState");
        QTest::addColumn<bool>("completedAnswer");
        QTest::addColumn<bool>("recordingHere");
        QTest::newRow("nothing loaded") << "" << S::Unknown << false << false;
        // A wait without its questions is not shown as waiting: the page has nothing to offer for
        // it, so the state is Unknown. Tests that need the Waiting state therefore supply a
        // question.
        QTest::newRow("waiting without questions") << "waiting" << S::Unknown << false << false;
        QTest::newRow("waiting with questions") << "waiting+questions" << S::Waiting << false << false;
        QTest::newRow("working with an answer") << "working+answer" << S::Working << false << false;
        QTest::newRow("finished with an answer") << "finished+answer" << S::Finished << true << false;
        QTest::newRow("finished without an answer") << "finished" << S::Finished << false << false;
        // The failed read takes over the displayed state, yet the turn's finished answer still
        // counts as complete. The two values are derived separately.
        QTest::newRow("detail read failed") << "finished+answer+detail-fails" << S::Error << true << false;
        QTest::newRow("progress read failed") << "progress-fails" << S::Error << false << false;
        QTest::newRow("both failed") << "detail-fails+progress-fails" << S::Error << false << false;
        QTest::newRow("dictating into this page") << "working+voice-here" << S::Working << false << true;
        QTest::newRow("dictating into another page")
            << "working+voice-elsewhere" << S::Working << false << false;
        QTest::newRow("a result shown for this page")
            << "working+voice-result" << S::Working << false << false;
    }
    void derived() {
        QFETCH(QString, setup);
        QFETCH(TaskStatus::State, displayState);
        QFETCH(bool, completedAnswer);
        QFETCH(bool, recordingHere);
        // Skipping empty parts matters for the "nothing loaded" row: an empty setup gives an empty
        // list, not a list with one empty word.
        const QStringList parts = setup.split('+', Qt::SkipEmptyParts);
        Rig rig;
        // A row without a state word, such as "progress-fails", leaves the progress stream empty.
        // load() then skips that stream, and the direct refreshProgress() further down is what
        // fails.
        for (const QString state : {"waiting", "working", "finished"}) {
            if (!parts.contains(state))
                continue;
            QJsonObject extra;
            if (parts.contains("questions"))
                extra.insert("questions", QJsonArray{question("q1", "继续吗？")});
            if (parts.contains("answer"))
                extra.insert("answer", readerfixture::answer("a1", kTurn, "完成了"));
            rig.progress(state, extra);
        }
        // Every row but "nothing loaded" starts with a detail read that succeeds, so the failure
        // rows test a failure that follows a good read.
        if (!setup.isEmpty()) {
            rig.detail();
            rig.load();
        }
        // The record is taken away after it was read once, and the second read then finds nothing
        // and fails.
        if (parts.contains("detail-fails")) {
            rig.reads.setDetail(std::nullopt);
            QCoro::waitFor(rig.reader->refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry));
        }
        if (parts.contains("progress-fails"))
            QCoro::waitFor(rig.reader->refreshProgress(A));
        // Busy implies visible here, as "voice-here" and "voice-elsewhere" set both. Rows without
        // a voice word keep thread A but are not busy, so recordingHere() is false because nothing
        // is recorded, not because the thread differs.
        rig.voice.busyNow = parts.contains("voice-here") || parts.contains("voice-elsewhere");
        rig.voice.visibleNow = rig.voice.busyNow || parts.contains("voice-result");
        rig.voice.thread = parts.contains("voice-elsewhere") ? B : A;
        // The page is built last, so its values are derived at once from a reader that already
        // holds everything.
        TaskReplyView& view = rig.make();
        QCOMPARE(view.displayState(), displayState);
        QCOMPARE(view.completedAnswer(), completedAnswer);
        QCOMPARE(view.recordingHere(), recordingHere);
    }

    // --- Sections -----------------------------------------------------------------------------------------

    void sections_data() {
        QTest::addColumn<QString>("state");    // the progress state, empty: none loaded
        QTest::addColumn<QByteArray>("store"); // the reply store's file, empty: none
        QTest::addColumn<QStringList>("shown");
        // What the page shows in every row except the interrupted one. The rows add to it, and a
        // section in neither list is expected to be hidden.
        const QStringList always{"header", "reading", "composer"};
        QTest::newRow("nothing loaded") << "" << QByteArray() << always;
        QTest::newRow("retrying") << "retrying" << QByteArray() << always + QStringList{"retrying"};
        QTest::newRow("working") << "working" << QByteArray() << always + QStringList{"progressHeader"};
        // The notice says why; the reading area, with nothing to show, takes no room under it.
        QTest::newRow("interrupted") << "interrupted" << QByteArray()
                                     << QStringList{"header", "interruption", "composer"};
        QTest::newRow("waiting with questions")
            << "waiting+questions" << QByteArray() << always + QStringList{"questionControls"};
        // The limit counts UTF-8 bytes, not characters. U+00E9 takes two bytes, so 20,000 of them
        // make exactly 40,000 and pass, and the single "x" in the next row makes 40,001 and brings
        // the notice. A count of characters would see about 20,000 in both rows.
        QTest::newRow("40,000 bytes") << "" << draftStore(QString(20000, QChar(0x00e9))) << always;
        QTest::newRow("40,001 bytes")
            << "" << draftStore(QString(20000, QChar(0x00e9)) + "x") << always + QStringList{"tooLong"};
        // delivery({}) passes an empty state, which leaves the receipt out: the send was recorded
        // but its outcome is unknown, so the page must say something about it.
        QTest::newRow("delivery without receipt")
            << "" << draftStore("草稿", delivery({})) << always + QStringList{"delivery"};
        QTest::newRow("rejected for another reason")
            << "" << draftStore("草稿", delivery("rejected", "turn_unavailable"))
            << always + QStringList{"delivery"};
        QTest::newRow("rejected without reason")
            << "" << draftStore("草稿", delivery("rejected")) << always + QStringList{"delivery"};
        // This is the one rejection without a delivery line. The reason says the user already
        // declared the message not sent, so there is nothing left to tell, while the two
        // rejections above still have to be explained.
        QTest::newRow("declared not received")
            << "" << draftStore("草稿", delivery("rejected", "user_confirmed_not_sent")) << always;
        QTest::newRow("confirmed") << "" << draftStore("草稿", delivery("confirmed")) << always;
    }
    void sections() {
        QFETCH(QString, state);
        QFETCH(QByteArray, store);
        QFETCH(QStringList, shown);
        Rig rig;
        // Written before make(), because the store is opened there and reads the file then.
        if (!store.isEmpty())
            testsupport::writeAll(storeFile(rig.folder), store);
        if (!state.isEmpty()) {
            const QStringList parts = state.split('+');
            // "waiting+questions" splits into the state and a flag. The other states are a single
            // word and get no extra fields.
            rig.progress(parts.first(),
                         parts.contains("questions")
                             ? QJsonObject{{"questions", QJsonArray{question("q1", "继续吗？")}}}
                             : QJsonObject{});
            rig.load();
        }
        TaskReplyView& view = rig.make();
        // The progress header, the question controls and the recovery row are looked up with
        // findChild(), which may return null when there is nothing to show. shows() then reports
        // them as hidden.
        const QList<std::pair<QString, QWidget*>> sections{
            {"header", testsupport::named<TaskHeaderRow>(view, "task-header-row")},
            {"retrying", testsupport::named<QLabel>(view, "retrying-notice")},
            {"interruption", testsupport::named<QLabel>(view, "interruption-notice")},
            {"progressHeader", view.findChild<TaskProgressHeader*>(QStringLiteral("progress-header"))},
            {"reading", testsupport::named<TaskReadingArea>(view, "reading-area")},
            {"questionControls", view.findChild<QuestionControlsView*>(QStringLiteral("question-controls"))},
            {"questionError", testsupport::named<QLabel>(view, "question-error")},
            {"questionStoreError", testsupport::named<QLabel>(view, "question-store-error")},
            {"pendingQuestion", view.findChild<QuestionRecoveryView*>(QStringLiteral("pending-question"))},
            {"composer", testsupport::named<TaskComposerRow>(view, "task-composer")},
            {"replyStoreError", testsupport::named<QLabel>(view, "reply-store-error")},
            {"tooLong", testsupport::named<QLabel>(view, "too-long-notice")},
            {"sent", testsupport::named<QLabel>(view, "sent-notice")},
            {"delivery", testsupport::named<QLabel>(view, "delivery-line")},
        };
        // Compared both ways: a section that is missing fails the row, and so does one that shows
        // without being listed. The two question errors, the pending question, the store error and
        // the sent notice are in no row's list, so each row also checks that they stay hidden.
        for (const auto& [name, widget] : sections)
            QVERIFY2(shows(widget, &view) == shown.contains(name), qPrintable(name));
        // A visible but empty line would pass the check above, so its text is checked as well.
        if (shown.contains("delivery"))
            QVERIFY(!testsupport::named<QLabel>(view, "delivery-line")->text().isEmpty());
    }

    // "在 Codex 中打开" that fails says so on the page of the task it was for, and only there; the next open
    // starts without it.
    void openFailureShows() {
        Rig rig;
        TaskReplyView& view = rig.make();
        // Set before the action, so that the very first open fails.
        rig.observer.launcher.opens = false;
        testsupport::named<TaskHeaderRow>(view, "task-header-row")->openInCodex();
        // The outcome arrives through the event loop, hence the waiting check, both for the
        // error's coming and for its going.
        QTRY_VERIFY(shows(testsupport::named<QLabel>(view, "open-error"), &view));
        QCOMPARE(testsupport::named<QLabel>(view, "open-error")->text(),
                 QStringLiteral("无法打开对应 Codex 会话"));
        // The failure stays with the page. If it reached the observer's error as well, it would
        // show beyond this one task.
        QVERIFY(!rig.observer.observer->error());
        rig.observer.launcher.opens = true;
        testsupport::named<TaskHeaderRow>(view, "task-header-row")->openInCodex();
        QTRY_VERIFY(!shows(testsupport::named<QLabel>(view, "open-error"), &view));
    }

    // Both question lines show, the question flow's failure first.
    void questionErrorsInOrder() {
        Rig rig;
        rig.progress("waiting", {{"questions", QJsonArray{question("q1", "继续吗？")}}});
        rig.load();
        TaskReplyView& view = rig.make();
        // The answer is given for the question the reader holds now, q1. The record changed next
        // is not loaded, so the page still believes in q1 when it submits.
        view.page().setAnswer(QStringLiteral("是"), rig.reader->questions().first());
        // The questions change under the submission: the page says so and keeps the choice.
        rig.progress("waiting", {{"questions", QJsonArray{question("q2", "换个问题？")}}});
        // The submission meets q2 in place of the q1 it was answering, and the error appears only
        // after that has come back, hence the wait.
        view.page().submitQuestions();
        QTRY_VERIFY(view.page().questionError().has_value());
        // An answer too large for the store: the store says why.
        QVERIFY(!rig.drafts->questionReplies().edit(A, QString(ReplyDrafts::kMaxDraftBytes, 'x')));
        QVERIFY(shows(testsupport::named<QLabel>(view, "question-error"), &view));
        QVERIFY(shows(testsupport::named<QLabel>(view, "question-store-error"), &view));
        QCOMPARE(testsupport::named<QLabel>(view, "question-error")->text(), *view.page().questionError());
        QCOMPARE(testsupport::named<QLabel>(view, "question-store-error")->text(),
                 rig.drafts->questionReplies().errorText());
        // Both labels sit directly in the page's layout, and their index there is their order on
        // the page.
        QVERIFY(view.layout()->indexOf(testsupport::named<QLabel>(view, "question-error")) <
                view.layout()->indexOf(testsupport::named<QLabel>(view, "question-store-error")));
    }

    // While a submitted answer's own send is with the bridge its record is pending, yet there is nothing to
    // recover: no recovery row. Once the receipt is in, the page acts on it at once, with no verification
    // or timer in between: a confirmed answer shows "已发送", an unconfirmed one offers recovery.
    void answerInFlight_data() {
        QTest::addColumn<QString>("receipt");
        QTest::newRow("confirmed") << "confirmed";
        QTest::newRow("unknown") << "unknown";
    }
    void answerInFlight() {
        QFETCH(QString, receipt);
        const bool confirmed = receipt == "confirmed";
        Rig rig;
        // Holds the bridge run open until answer() is called, so the state during the send can be
        // examined at rest. It has to exist before the submission that starts the run.
        HeldBridge bridge;
        rig.progress("waiting", {{"questions", QJsonArray{question("q1", "继续吗？")}}});
        rig.load();
        TaskReplyView& view = rig.make();
        TaskReplyPage& page = view.page();
        // Once true it stays true. The handler looks at the row on every change of the page, so a
        // recovery row that flashes up between two of the checks below is still caught by the
        // final one.
        bool offeredInFlight = false;
        connect(&page, &TaskReplyPage::changed, &view, [&] {
            offeredInFlight |=
                page.answerSending() &&
                shows(view.findChild<QuestionRecoveryView*>(QStringLiteral("pending-question")), &view);
        });
        page.setAnswer(QStringLiteral("是"), rig.reader->questions().first());
        page.submitQuestions();
        QString verb;
        CodexSendRequest request;
        // Returns once the page has started its run and hands out the request, which is needed
        // further down: the receipt is built from it so that it matches the answer that was sent.
        QVERIFY(bridge.waitForRun(&verb, &request));
        QCOMPARE(verb, QStringLiteral("--send"));
        // All three hold together while the run is open: the answer is on its way, its delivery is
        // recorded as pending, and the question cannot be edited. The pending record alone would
        // call for the recovery row, so it is answerSending() that keeps the row away.
        QVERIFY(page.answerSending() && page.pendingQuestionDelivery() && page.questionLocked());
        QVERIFY(!shows(view.findChild<QuestionRecoveryView*>(QStringLiteral("pending-question")), &view));

        // From here on the checks are plain ones without a wait, up to the end of the submission.
        // That is the point of the test: the page has to act on the receipt within this call.
        QVERIFY(bridge.answer(rig.drafts->questionReplies(), receiptFor(request, receipt)));
        QVERIFY(!page.answerSending());
        QCOMPARE(page.sentNotice(), confirmed);
        QCOMPARE(shows(testsupport::named<QLabel>(view, "sent-notice"), &view), confirmed);
        QCOMPARE(shows(view.findChild<QuestionRecoveryView*>(QStringLiteral("pending-question")), &view),
                 !confirmed);
        // Still the one --send. A second run would mean that the page asked the bridge to verify
        // what the receipt had already told it.
        QCOMPARE(bridge.runCount(), 1);
        // The submission as a whole ends a little later than the send, through the event loop. The
        // checks after it make sure that this end neither starts another run nor changes the
        // recovery row.
        QTRY_VERIFY(!page.submittingQuestion());
        QVERIFY(!offeredInFlight);
        QCOMPARE(bridge.runCount(), 1);
        QCOMPARE(shows(view.findChild<QuestionRecoveryView*>(QStringLiteral("pending-question")), &view),
                 !confirmed);
        if (!confirmed)
            QVERIFY(view.findChild<QuestionRecoveryView*>(QStringLiteral("pending-question"))
                        ->recoverButton()
                        ->isEnabled());
    }

    // --- Handlers -----------------------------------------------------------------------------------------

    void renameKeptAgainstEmptyName() {
        // Which name wins is followed step by step. A saved rename beats the name read before it
        // and any empty name read after it, a later name from Codex beats the rename and removes
        // it, and with neither the task record's name is left.
        Rig rig;
        rig.detail({{"name", "Codex 的名称"}});
        rig.load();
        TaskReplyView& view = rig.make();
        QCOMPARE(view.topicName(), QStringLiteral("Codex 的名称"));
        // Put in place before the rename, because renamed() makes the page read the thread again
        // and this is what that read is to bring.
        rig.detail({{"name", ""}});
        view.renamed(QStringLiteral("新名称"));
        QCOMPARE(view.topicName(), QStringLiteral("新名称"));
        // The read after the rename brings an empty name: the saved one stays.
        QTRY_VERIFY(rig.reader->detail() && rig.reader->detail()->name.isEmpty());
        QCOMPARE(view.topicName(), QStringLiteral("新名称"));
        rig.detail({{"name", "Codex 改过的名称"}});
        rig.load();
        QCOMPARE(view.topicName(), QStringLiteral("Codex 改过的名称"));
        // With no name from Codex at all, the task record's name: the rename went once Codex named it.
        rig.detail({{"name", ""}});
        rig.load();
        // The name make() gives the task record. Had the rename merely been hidden by Codex's name
        // and not removed, "新名称" would come back here.
        QCOMPARE(view.topicName(), QStringLiteral("列表里的名称"));
    }

    // A rename the observer's poll brings (the rail's row took it from that answer) titles the page at once,
    // before the page's own read; a later read of the thread with a name of its own wins again.
    void renameFromThePollTitlesThePage() {
        Rig rig;
        rig.detail({{"name", "旧名称"}});
        rig.load();
        // The observer is fed with times built on the shared clock, each later than the one
        // before, so that the second feed counts as newer.
        const double now = Clock::shared().now();
        rig.observer.feed({now, {taskJson(A, "finished", {{"name", "旧名称"}})}});
        TaskReplyView& view = rig.make();
        QCOMPARE(testsupport::named<TaskHeaderRow>(view, "task-header-row")->inputs().topicName,
                 QStringLiteral("旧名称"));
        // Only the poll's answer changes here. What the detail stream would answer is still the
        // old name.
        rig.observer.feed({now + 1, {taskJson(A, "finished", {{"name", "新名称"}})}});
        QCOMPARE(testsupport::named<TaskHeaderRow>(view, "task-header-row")->inputs().topicName,
                 QStringLiteral("新名称"));
        // The reader still holds the old name, so the new title can have come only from the poll.
        QCOMPARE(rig.reader->detail()->name, QStringLiteral("旧名称"));
        rig.detail({{"name", "再改的名称"}});
        rig.load();
        QCOMPARE(testsupport::named<TaskHeaderRow>(view, "task-header-row")->inputs().topicName,
                 QStringLiteral("再改的名称"));
    }

    // The header row's actions reach the island's callbacks, the reader and the rename handling.
    void headerActions() {
        // The counters are captured by reference and outlive the page's use of them within this
        // test. Each of the three actions must reach its callback exactly once.
        Rig rig;
        int backs = 0, closes = 0, toggles = 0;
        TaskPageArguments arguments;
        arguments.back = [&backs] { ++backs; };
        arguments.close = [&closes] { ++closes; };
        arguments.toggleWidth = [&toggles] { ++toggles; };
        arguments.showsTopicHeader = true;
        rig.detail({{"name", "Codex 的名称"}});
        rig.load();
        TaskReplyView& view = rig.make(arguments);
        TaskHeaderRow* header = testsupport::named<TaskHeaderRow>(view, "task-header-row");
        QCOMPARE(header->inputs().topicName, QStringLiteral("Codex 的名称"));
        // The row is told whether there is a width action, not given the action itself. It follows
        // from toggleWidth being set, as the end of the test shows by clearing it.
        QVERIFY(header->inputs().hasToggleWidth);
        header->backButton()->click();
        header->closeButton()->click();
        header->widthAction()->trigger();
        QCOMPARE(backs, 1);
        QCOMPARE(closes, 1);
        QCOMPARE(toggles, 1);
        // Refresh reads the thread again.
        rig.detail({{"name", "刷新后的名称"}});
        header->refreshAction()->trigger();
        QTRY_COMPARE(header->inputs().topicName, QStringLiteral("刷新后的名称"));
        // A saved rename shows at once and stays while Codex reports no name.
        rig.detail({{"name", ""}});
        // Emitted directly in place of typing a name into the row. The detail was set to an empty
        // name first, so the read that follows cannot bring a title of its own.
        emit header->renamed(QStringLiteral("新名称"));
        QTRY_VERIFY(rig.reader->detail()->name.isEmpty());
        QCOMPARE(header->inputs().topicName, QStringLiteral("新名称"));
        // The island hands the page new arguments from inside an action (the width it flips re-renders the
        // island): the running action and what it captured outlive them.
        QStringList flips;
        // Makes an action that replaces itself. When "w" runs it installs "w+", which drops the
        // function object being executed, and only then reads its own label. If the page ran its
        // stored action without keeping a copy, that label would already be freed. Two triggers
        // run "w" and then "w+", so flips ends as exactly those two, and "w++" is installed but
        // not run.
        std::function<std::function<void()>(QString)> flip = [&](QString label) -> std::function<void()> {
            return [&, label] {
                TaskPageArguments next = view.arguments();
                next.toggleWidth = flip(label + QLatin1Char('+'));
                view.setArguments(next);
                flips << label; // read after the page dropped this action
            };
        };
        arguments = view.arguments();
        arguments.toggleWidth = flip(QStringLiteral("w"));
        view.setArguments(arguments);
        header->widthAction()->trigger();
        header->widthAction()->trigger();
        QCOMPARE(flips, (QStringList{QStringLiteral("w"), QStringLiteral("w+")}));
        // What changes without another task reaches the live row; without a width action there is no item.
        arguments = view.arguments();
        // The same header pointer is asked before and after, so the live row is updated and not
        // rebuilt. Clearing the action also drops the last closure that refers to this test's
        // locals.
        arguments.toggleWidth = {};
        arguments.showsTopicHeader = false;
        view.setArguments(arguments);
        QVERIFY(!header->inputs().hasToggleWidth);
        QVERIFY(!header->inputs().showsTopicHeader);
    }

    void newTurnCollapsesPreviousAnswer() {
        Rig rig;
        // The detail still holds the answer of the turn before while the progress is already in
        // kTurn. That difference of turns is what makes the answer a previous one and folds it
        // away behind the toggle.
        rig.detail({{"answer", readerfixture::answer("a0", kOldTurn, "上一轮的回答")}}, kOldTurn);
        rig.progress("working", {}, kTurn);
        rig.load();
        TaskReplyView& view = rig.make();
        TaskReadingArea* area = testsupport::named<TaskReadingArea>(view, "reading-area");
        AccessibleButton* toggle = testsupport::named<AccessibleButton>(*area, "previous-toggle");
        QVERIFY(shows(toggle, area));
        QCOMPARE(toggle->accessibleValue(), QStringLiteral("已收起"));
        toggle->click();
        QCOMPARE(toggle->accessibleValue(), QStringLiteral("已展开"));
        QVERIFY(shows(testsupport::named<QLabel>(*area, "previous-heading"), area));
        // The text view exists only while the section is open. After folding, the test looks for
        // it to be gone, not just hidden.
        QVERIFY(area->findChild<ReplyAnswerText*>(QStringLiteral("previous-answer")));
        QCOMPARE(toggle->toolTip(), QStringLiteral("收起上一轮回答"));
        // Another turn: the previous answer folds away.
        rig.progress("working", {}, kNewTurn);
        rig.load();
        QCOMPARE(toggle->accessibleValue(), QStringLiteral("已收起"));
        QVERIFY(!shows(testsupport::named<QLabel>(*area, "previous-heading"), area));
        QVERIFY(!area->findChild<ReplyAnswerText*>(QStringLiteral("previous-answer")));
    }

    // The page runs while it shows: shown and hidden, also with the window it lies in (the island's collapse
    // hides its panel).
    void appearsWhileShown() {
        // The page learns about showing from the widget's own events, so all three ways are tried:
        // its own show and hide, the first showing of a parent window, and that window being
        // hidden and shown again.
        Rig rig;
        rig.progress("finished");
        TaskReplyView& view = rig.make();
        QVERIFY(!view.page().shown());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.page().shown());
        view.hide();
        QVERIFY(!view.page().shown());
        QWidget panel;
        view.setParent(&panel);
        // The panel deletes its children when it goes out of scope, which happens before the rig
        // does. If the rig kept ownership, the view would be deleted a second time.
        rig.view.release(); // the panel owns it now
        view.show();
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QVERIFY(view.page().shown());
        // The view itself is never told to hide here. Being inside a hidden window has to be
        // enough to stop the page, and showing the window again enough to start it.
        panel.hide();
        QVERIFY(!view.page().shown());
        panel.show();
        QVERIFY(view.page().shown());
    }

    // A turn that ends on the thread of the open page (started from a terminal) is seen there, not announced:
    // the page reads at once what the observer's poll saw, as does a turn the poll sees start. Hidden, the
    // page's thread is announced again.
    void turnsOnTheOpenPageAreSeenNotAnnounced() {
        Rig rig;
        // Set but not loaded: the page reads these itself when it is shown.
        rig.progress("finished", {}, kOldTurn);
        rig.detail({}, kOldTurn);
        TaskReplyView& view = rig.make();
        CodexObserver& codex = *rig.observer.observer;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The tick starts once the first reads are over. Feeding a poll earlier would mix its read
        // with those of the showing.
        QTRY_VERIFY(rig.tick->isActive()); // the showing's first reads are done
        const double now = Clock::shared().now();
        // Feeds the observer one answer about thread A, with the event at the same time as the
        // poll. The calls below use now + 1, + 2 and + 3, so each is newer than the last.
        const auto poll = [&](double at, const QString& state, const QString& turn) {
            rig.observer.feed({at, {taskJson(A, state, {{"turnId", turn}, {"eventAt", at}})}});
        };
        // The reader's next answer is prepared before the poll is fed, because the page reads in
        // response to the poll.
        rig.progress("working", {}, kTurn);
        poll(now + 1, "working", kTurn);
        // The rig's timers do not run out on their own, so a changed progress here comes from the
        // read that the poll caused and not from the regular tick.
        QTRY_COMPARE(rig.reader->progress()->state.word(), QStringLiteral("working"));
        QCOMPARE(rig.reader->progress()->turnId, kTurn);
        rig.progress("finished", {}, kTurn);
        rig.detail({}, kTurn);
        poll(now + 2, "finished", kTurn);
        // The turn ended while the page was showing its thread, so no reminder is left waiting for
        // the user.
        QVERIFY(codex.completions().pendingCompletions().isEmpty());
        QTRY_COMPARE(rig.reader->progress()->state.word(), QStringLiteral("finished"));

        view.hide();
        // The same kind of event with the page hidden leaves a reminder. The list holds kNewTurn
        // alone, which also shows that kTurn was not announced late.
        poll(now + 3, "finished", kNewTurn);
        QCOMPARE(codex.completions().pendingCompletions(),
                 (QList<CodexCompletionReminder>{CodexCompletionReminder{A, kNewTurn}}));
    }

    // A page closed while it shows stops its reader on the way out; nothing renders into the half-gone view.
    void destroyedWhileShown() {
        Rig rig;
        rig.progress("working");
        TaskReplyView& view = rig.make();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.page().shown());
        QTRY_VERIFY(rig.reader->progress());
        // From this line on view and its page are gone. Only the shared reader may be used, and it
        // must no longer be reading on their behalf.
        rig.view.reset();
        QVERIFY(!rig.reader->loading());
    }

    // The larger text setting is followed while the page shows.
    void followsTheTextSetting() {
        Rig rig;
        // 40,001 one-byte characters are just over the limit, which brings up the too-long notice,
        // the label whose font is measured.
        testsupport::writeAll(storeFile(rig.folder), draftStore(QString(40001, 'x')));
        TaskReplyView& view = rig.make();
        const qreal large = testsupport::named<QLabel>(view, "too-long-notice")->font().pixelSize();
        Setting::largeIslandFont.set(false, rig.defaults());
        // The page is not rebuilt. Changing the setting alone has to make the existing label
        // smaller, which also means that the page started out with the large text.
        QVERIFY(testsupport::named<QLabel>(view, "too-long-notice")->font().pixelSize() < large);
        QCOMPARE(MarluneTypography{false}.font(11, 12).pixelSize(),
                 testsupport::named<QLabel>(view, "too-long-notice")->font().pixelSize());
    }

    // Dictation goes into the page's own editor only while it has the keyboard.
    void focusedEditorCaptures() {
        Rig rig;
        TaskReplyView& view = rig.make();
        // Written to the store after the page was built, so the capture further down also proves
        // that the page follows the store.
        rig.drafts->edit(A, QStringLiteral("草稿"));
        // There is a draft, but the editor has no focus yet, so there is nothing to capture.
        QVERIFY(!view.focusedEditor(A, *rig.drafts));
        // Shown, the page asks its editor to take the keyboard.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // A widget gets the keyboard focus only in the active window, so the page's window is made
        // active explicitly.
        QApplication::setActiveWindow(&view);
        QTRY_VERIFY(testsupport::named<TaskComposerRow>(view, "task-composer")->editor()->hasFocus());
        const std::optional<ReplyCapture> capture = view.focusedEditor(A, *rig.drafts);
        QVERIFY(capture);
        QCOMPARE(capture->draft.id, A);
        QCOMPARE(capture->draft.text, QStringLiteral("草稿"));
        // The editor has the focus, but it belongs to thread A. Text dictated for another thread
        // must not land in it.
        QVERIFY(!view.focusedEditor(B, *rig.drafts));
        testsupport::named<TaskComposerRow>(view, "task-composer")->editor()->clearFocus();
        QVERIFY(!view.focusedEditor(A, *rig.drafts));
    }

    // The preview the page publishes to is the one in its services.
    void forwardsThePreview() {
        Rig rig;
        TaskReplyView& view = rig.make();
        // The owner is set through the page and read back twice, from the page and from the
        // preview itself. The second check fails if the page keeps a value of its own.
        view.updateArtifacts({}, QStringLiteral("owner-1"));
        QCOMPARE(view.artifactOwner(), QStringLiteral("owner-1"));
        QCOMPARE(rig.preview.artifactOwner(), QStringLiteral("owner-1"));
    }

    // --- Reading area -------------------------------------------------------------------------------------

    void readingHeight() {
        // The scroll area's height is the content's height rounded up, at least 1 and at most the
        // limit. An unmeasured area assumes 175, so a limit of 400 gives 175 and a limit of 120
        // gives 120. Measured empty content gives 0 and so a height of 1, while twelve messages
        // give 150 under a limit of 150 and their own height under 2000.
        Rig rig;
        rig.progress("finished");
        rig.load();
        std::unique_ptr<TaskReadingArea> area = rig.area(400);
        // Not measured yet.
        QCOMPARE(area->readingHeight(), 175.0);
        QCOMPARE(testsupport::named<QScrollArea>(*area, "reading-scroll")->height(), 175);
        area->render(rig.state(120));
        QCOMPARE(testsupport::named<QScrollArea>(*area, "reading-scroll")->height(), 120);
        // Nothing to show: one point.
        area->show();
        // Being shown is what gets the content measured: the assumed 175 is replaced by the real
        // height, here 0, since a finished turn without an answer or a detail has nothing to show.
        QVERIFY(QTest::qWaitForWindowExposed(area.get()));
        QCOMPARE(area->readingHeight(), 0.0);
        QCOMPARE(testsupport::named<QScrollArea>(*area, "reading-scroll")->height(), 1);
        // Content taller than the limit: capped, and it scrolls.
        QStringList texts;
        for (int i = 0; i < 12; ++i)
            texts << QStringLiteral("第 %1 条进展：正在检查构建输出和测试结果。").arg(i);
        rig.progress("working", {{"messages", messages(texts)}});
        rig.load();
        area->render(rig.state(150));
        // New content is measured after layout has run, not within render(), so the height has to
        // be waited for.
        QTRY_VERIFY(area->readingHeight() > 150);
        QCOMPARE(testsupport::named<QScrollArea>(*area, "reading-scroll")->height(), 150);
        QTRY_VERIFY(testsupport::named<QScrollArea>(*area, "reading-scroll")->verticalScrollBar()->maximum() >
                    0);
        // A limit well above the content lifts the cap, and the height is the content's own again,
        // rounded up so that no fraction of a line is cut off.
        area->render(rig.state(2000));
        QCOMPARE(testsupport::named<QScrollArea>(*area, "reading-scroll")->height(),
                 int(std::ceil(area->readingHeight())));
    }

    // At the limit the scroll bar's coming and going rewraps nothing: the content keeps its width, and the
    // height stops changing.
    void scrollBarDoesNotRewrap() {
        // The danger is a loop: a bar that takes width from the text makes the text wrap into more
        // lines, which changes the height, which decides about the bar again. The narrow width and
        // the long messages make sure that a few pixels less would really rewrap something.
        Rig rig;
        const QString long_ = QStringLiteral("这是一条很长的进展消息，用来在窄的宽度下换行。").repeated(6);
        rig.progress("working", {{"messages", messages({long_, long_, long_})}});
        rig.load();
        std::unique_ptr<TaskReadingArea> area = rig.area(2000, 420);
        area->show();
        QVERIFY(QTest::qWaitForWindowExposed(area.get()));
        QTRY_VERIFY(area->readingHeight() > 40);
        // Measured under a limit that is far too high to matter, so there is no bar yet. All later
        // values are compared with this height and width.
        const double natural = area->readingHeight();
        const int width = testsupport::named<QScrollArea>(*area, "reading-scroll")->widget()->width();
        QCOMPARE(width, area->contentWidth());
        // Just below the content's height: the bar shows, the text stays as it was.
        QSignalSpy heights(area.get(), &TaskReadingArea::readingHeightChanged);
        // One less than the content needs, the smallest step that brings the bar. With a content
        // height of 300 the limit would be 299 and the area 299 high.
        area->render(rig.state(natural - 1));
        QTRY_VERIFY(
            testsupport::named<QScrollArea>(*area, "reading-scroll")->verticalScrollBar()->isVisible());
        // Layout work that the bar may have queued runs here. Without this a rewrap would come
        // only after the checks.
        QCoreApplication::processEvents();
        QCOMPARE(testsupport::named<QScrollArea>(*area, "reading-scroll")->widget()->width(), width);
        QCOMPARE(area->readingHeight(), natural);
        QCOMPARE(testsupport::named<QScrollArea>(*area, "reading-scroll")->height(), int(natural) - 1);
        // And back: the bar goes, still the same width and height.
        area->render(rig.state(natural));
        QTRY_VERIFY(
            !testsupport::named<QScrollArea>(*area, "reading-scroll")->verticalScrollBar()->isVisible());
        QCoreApplication::processEvents();
        QCOMPARE(testsupport::named<QScrollArea>(*area, "reading-scroll")->widget()->width(), width);
        QCOMPARE(area->readingHeight(), natural);
        // The spy was set up after the first layout, so neither the bar's coming nor its going may
        // have reported a changed height, not even one that changed back.
        QCOMPARE(heights.size(), 0);
        // The text is laid out inside what the viewport shows with the bar.
        QVERIFY(testsupport::named<QScrollArea>(*area, "reading-scroll")->widget()->width() +
                    testsupport::named<QScrollArea>(*area, "reading-scroll")
                        ->verticalScrollBar()
                        ->sizeHint()
                        .width() <=
                testsupport::named<QScrollArea>(*area, "reading-scroll")->width());
    }

    void progressSection_data() {
        // The messages are listed only while the turn is running or waiting. The line saying that
        // work goes on stands in for them when a running turn has none yet. A finished or
        // interrupted turn shows neither, whether or not it has messages.
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("withMessages");
        QTest::addColumn<bool>("progress");
        QTest::addColumn<bool>("working");
        QTest::newRow("working with messages") << "working" << true << true << false;
        QTest::newRow("working without messages") << "working" << false << false << true;
        QTest::newRow("waiting with messages") << "waiting" << true << true << false;
        QTest::newRow("finished with messages") << "finished" << true << false << false;
        QTest::newRow("interrupted with messages") << "interrupted" << true << false << false;
        QTest::newRow("finished without messages") << "finished" << false << false << false;
    }
    void progressSection() {
        QFETCH(QString, state);
        QFETCH(bool, withMessages);
        QFETCH(bool, progress);
        QFETCH(bool, working);
        Rig rig;
        rig.progress(state, withMessages ? QJsonObject{{"messages", messages({"第一步", "第二步"})}}
                                         : QJsonObject{});
        rig.load();
        std::unique_ptr<TaskReadingArea> area = rig.area();
        QCOMPARE(shows(testsupport::named<QWidget>(*area, "progress-section"), area.get()), progress);
        QCOMPARE(shows(testsupport::named<QLabel>(*area, "working-text"), area.get()), working);
        if (progress)
            QCOMPARE(area->findChildren<ReplyMarkdownText*>(QStringLiteral("progress-message")).size(), 2);
    }

    // The message in which Codex asks its questions shows as those questions and is not listed again as
    // progress; the turn's other messages are.
    void questionNotListedTwice() {
        // The question carries the item "m1", the id messages() gives the second entry, and the
        // same text. So the second message is the question and the first is ordinary progress.
        Rig rig;
        const QJsonArray listed = messages({"先看解析器。", "要继续吗？"});
        rig.progress("waiting", {{"lastState", "working"},
                                 {"messages", listed},
                                 {"questions", QJsonArray{question("m1", "要继续吗？")}}});
        rig.load();
        std::unique_ptr<TaskReadingArea> area = rig.area();
        QCOMPARE(area->findChildren<QWidget*>(QStringLiteral("question-block")).size(), 1);
        const QList<ReplyMarkdownText*> shown =
            area->findChildren<ReplyMarkdownText*>(QStringLiteral("progress-message"));
        // Exactly one is left, and the check on its text makes sure that it was the right one that
        // was dropped.
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first()->plainText(), QStringLiteral("先看解析器。"));
    }

    // The turn's latest message, shown below as its answer, is not listed again above it as progress.
    void answerNotListedTwice() {
        Rig rig;
        // The answer is the list's last entry itself, with the same id and text, as when the
        // latest message of a running turn is also its answer so far.
        QJsonArray listed = messages({"第一步", "先看解析器。"});
        rig.progress("working", {{"messages", listed}, {"answer", listed.at(1)}});
        rig.load();
        std::unique_ptr<TaskReadingArea> area = rig.area();
        QCOMPARE(area->findChildren<ReplyMarkdownText*>(QStringLiteral("progress-message")).size(), 1);
        QCOMPARE(
            area->findChildren<ReplyMarkdownText*>(QStringLiteral("progress-message")).at(0)->plainText(),
            QStringLiteral("第一步"));
        QVERIFY(area->findChild<ReplyAnswerText*>(QStringLiteral("current-answer")));
        QCOMPARE(area->findChild<ReplyAnswerText*>(QStringLiteral("current-answer"))->input().text,
                 QStringLiteral("先看解析器。"));
        // The answer alone: no progress section, and no "no progress yet" line beside the answer.
        rig.progress("working", {{"messages", messages({"先看解析器。"})}, {"answer", listed.at(1)}});
        rig.load();
        area->render(rig.state());
        QVERIFY(!shows(testsupport::named<QWidget>(*area, "progress-section"), area.get()));
        QVERIFY(!shows(testsupport::named<QLabel>(*area, "working-text"), area.get()));
    }

    // A message is plain text without its memory citations; an unclosed citation runs to the end.
    void progressMessageText() {
        // The asterisks stay as they are, since the text is shown plain. The closed citation is
        // cut out from tag to tag, and the unclosed one takes the rest of the message with it,
        // which leaves the second message empty though it still has its view.
        Rig rig;
        rig.progress("working",
                     {{"messages", messages({"看 **这里**<oai-mem-citation>记忆</oai-mem-citation>",
                                             "<oai-mem-citation>没有结尾"})}});
        rig.load();
        std::unique_ptr<TaskReadingArea> area = rig.area();
        const QList<ReplyMarkdownText*> views =
            area->findChildren<ReplyMarkdownText*>(QStringLiteral("progress-message"));
        QCOMPARE(views.size(), 2);
        QCOMPARE(views.at(0)->plainText(), QStringLiteral("看 **这里**"));
        QCOMPARE(views.at(1)->plainText(), QString());
        // A new message joins; the first keeps its view.
        ReplyMarkdownText* first = views.at(0);
        // The first message keeps the id m0 and loses its citation, so what it shows does not
        // change. The test compares pointers: making a new view for it would fail even with the
        // same text.
        rig.progress("working",
                     {{"messages", messages({"看 **这里**", "<oai-mem-citation>没有结尾", "第三条"})}});
        rig.load();
        area->render(rig.state());
        QCOMPARE(area->findChildren<ReplyMarkdownText*>(QStringLiteral("progress-message")).size(), 3);
        QCOMPARE(area->findChildren<ReplyMarkdownText*>(QStringLiteral("progress-message")).at(0), first);
    }

    void currentAnswer_data() {
        // An answer seen before the turn has finished is marked as unconfirmed and shown in full.
        // A finished one has no note and may have its middle collapsed.
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("note");
        QTest::addColumn<bool>("collapses");
        QTest::newRow("finished") << "finished" << false << true;
        QTest::newRow("working") << "working" << true << false;
        QTest::newRow("waiting") << "waiting" << true << false;
    }
    void currentAnswer() {
        QFETCH(QString, state);
        QFETCH(bool, note);
        QFETCH(bool, collapses);
        Rig rig;
        rig.progress(state, {{"answer", readerfixture::answer("a1", kTurn, "本轮回答")}});
        rig.load();
        std::unique_ptr<TaskReadingArea> area = rig.area();
        QCOMPARE(shows(testsupport::named<QLabel>(*area, "unconfirmed-note"), area.get()), note);
        QVERIFY(area->findChild<ReplyAnswerText*>(QStringLiteral("current-answer")));
        QCOMPARE(area->findChild<ReplyAnswerText*>(QStringLiteral("current-answer"))->collapsesMiddle(),
                 collapses);
        QCOMPARE(area->findChild<ReplyAnswerText*>(QStringLiteral("current-answer"))->input().text,
                 QStringLiteral("本轮回答"));
    }

    // An answer's view lives as long as its turn and id: another answer gets a fresh one.
    void answerViewPerAnswer() {
        Rig rig;
        rig.progress("working", {{"answer", readerfixture::answer("a1", kTurn, "第一版")}});
        rig.load();
        std::unique_ptr<TaskReadingArea> area = rig.area();
        // A QPointer turns null when the view is deleted, which lets the test see the old view go
        // without touching freed memory.
        QPointer<ReplyAnswerText> first = area->findChild<ReplyAnswerText*>(QStringLiteral("current-answer"));
        rig.progress("working", {{"answer", readerfixture::answer("a1", kTurn, "第一版，更长")}});
        rig.load();
        area->render(rig.state());
        // Same turn and same id a1 with longer text: the view is kept and given the new text, so a
        // growing answer does not lose its view at every read.
        QCOMPARE(area->findChild<ReplyAnswerText*>(QStringLiteral("current-answer")), first.data());
        QCOMPARE(first->input().text, QStringLiteral("第一版，更长"));
        rig.progress("working", {{"answer", readerfixture::answer("a2", kTurn, "第二条回答")}});
        rig.load();
        area->render(rig.state());
        QVERIFY(area->findChild<ReplyAnswerText*>(QStringLiteral("current-answer")) != nullptr);
        // The old view may be deleted only when control returns to the event loop, so its end is
        // waited for.
        QTRY_VERIFY(!first);
        // Empty text and no images: the empty-answer words instead of a view.
        rig.progress("working", {{"answer", readerfixture::answer("a3", kTurn, "")}});
        rig.load();
        area->render(rig.state());
        QVERIFY(!area->findChild<ReplyAnswerText*>(QStringLiteral("current-answer")));
        QVERIFY(shows(testsupport::named<QLabel>(*area, "current-empty"), area.get()));
        // Empty text with images: a view.
        rig.progress("working", {{"answer", readerfixture::answer("a4", kTurn, "",
                                                                  {{"images", QJsonArray{"/tmp/a.png"}}})}});
        rig.load();
        area->render(rig.state());
        QVERIFY(area->findChild<ReplyAnswerText*>(QStringLiteral("current-answer")));
        QVERIFY(!shows(testsupport::named<QLabel>(*area, "current-empty"), area.get()));
    }

    // No answer while Codex works or waits: nothing, not even the reader's empty message.
    void emptyMessage_data() {
        // Every row has read a detail without an answer, so the reader's message would be possible
        // in each of them. Only the finished turn may show it.
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("shown");
        QTest::newRow("finished") << "finished" << true;
        QTest::newRow("working") << "working" << false;
        QTest::newRow("waiting with questions") << "waiting" << false;
        QTest::newRow("interrupted") << "interrupted" << false;
    }
    void emptyMessage() {
        QFETCH(QString, state);
        QFETCH(bool, shown);
        Rig rig;
        rig.detail();
        // The waiting row needs a question, since a wait without one counts as Unknown and would
        // test something else.
        rig.progress(state, state == "waiting"
                                ? QJsonObject{{"questions", QJsonArray{question("q1", "继续吗？")}}}
                                : QJsonObject{});
        rig.load();
        std::unique_ptr<TaskReadingArea> area = rig.area();
        QCOMPARE(shows(testsupport::named<QLabel>(*area, "empty-message"), area.get()), shown);
        if (shown)
            QCOMPARE(testsupport::named<QLabel>(*area, "empty-message")->text(), *rig.reader->emptyMessage());
    }

    // The pictures come from the detail and the answer from the progress. The note appears when
    // both belong to the same turn and the answer carries no pictures itself. Pictures of an older
    // turn say nothing about this answer.
    void imageNote_data() {
        QTest::addColumn<QString>("detailTurn");
        QTest::addColumn<bool>("answerImages");
        QTest::addColumn<bool>("shown");
        QTest::newRow("this turn, answer without images") << kTurn << false << true;
        QTest::newRow("this turn, answer with images") << kTurn << true << false;
        QTest::newRow("an older turn") << kOldTurn << false << false;
    }
    void imageNote() {
        QFETCH(QString, detailTurn);
        QFETCH(bool, answerImages);
        QFETCH(bool, shown);
        Rig rig;
        rig.detail({{"images", QJsonArray{"/tmp/shot.png"}}}, detailTurn);
        QJsonObject extra;
        if (answerImages)
            extra.insert("images", QJsonArray{"/tmp/shot.png"});
        rig.progress("finished", {{"answer", readerfixture::answer("a1", kTurn, "看图", extra)}});
        rig.load();
        std::unique_ptr<TaskReadingArea> area = rig.area();
        QCOMPARE(shows(testsupport::named<QLabel>(*area, "image-note"), area.get()), shown);
    }

    // A failed read shows with its retry, which reads both streams again; the detail's failure first.
    void errorRowRetries() {
        Rig rig;
        rig.load();
        // load() above read nothing, as both streams are empty. These two direct reads do go out
        // and fail, so both streams have an error when the area is built.
        QCoro::waitFor(rig.reader->refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry));
        QCoro::waitFor(rig.reader->refreshProgress(A));
        std::unique_ptr<TaskReadingArea> area = rig.area();
        QVERIFY(shows(testsupport::named<QWidget>(*area, "read-error-row"), area.get()));
        QCOMPARE(testsupport::named<QLabel>(*area, "read-error-text")->text(), *rig.reader->error());
        rig.detail();
        rig.progress("finished");
        // Both records are in place before the click, so a retry that read only one stream would
        // leave the wait below without the other.
        testsupport::named<AccessibleButton>(*area, "read-retry")->click();
        QTRY_VERIFY(rig.reader->detail() && rig.reader->progress() && !rig.reader->loading());
        area->render(rig.state());
        QVERIFY(!shows(testsupport::named<QWidget>(*area, "read-error-row"), area.get()));
    }

    // Question texts are the answer's text views, without memory citations.
    void questionTexts() {
        Rig rig;
        // The citation has no closing tag, so everything from its opening tag on is cut. The
        // asterisks stay, as they do in progress messages.
        rig.progress("waiting",
                     {{"questions", QJsonArray{question("q1", "要**继续**吗？<oai-mem-citation>x")}}});
        rig.load();
        std::unique_ptr<TaskReadingArea> area = rig.area();
        QCOMPARE(area->findChildren<QuestionBlockView*>(QStringLiteral("question-block")).size(), 1);
        QCOMPARE(area->findChildren<QuestionBlockView*>(QStringLiteral("question-block"))
                     .first()
                     ->textView()
                     ->plainText(),
                 QStringLiteral("要**继续**吗？"));
    }

    // --- Progress header ----------------------------------------------------------------------------------

    void oneLine_data() {
        // The prompt is split at line breaks of any kind, empty pieces are dropped and the rest is
        // joined by one space. "a\r\n\r\n\nb" has only two pieces and becomes "a b".
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("line");
        QTest::newRow("two lines") << "第一行\n第二行"
                                   << "第一行 第二行";
        QTest::newRow("CR LF and empty lines") << "a\r\n\r\n\nb"
                                               << "a b";
        // The Unicode line separator, next line and paragraph separator break lines as well. The
        // last one stands at the end and leaves no trailing space, because the piece after it is
        // empty.
        QTest::newRow("separators") << QString("a") + QChar(0x2028) + "b" + QChar(0x0085) + "c" +
                                           QChar(0x2029)
                                    << "a b c";
        QTest::newRow("only breaks") << "\n\n"
                                     << "";
        // Spaces inside a piece are not trimmed: "  a  " plus the joining space plus "b" gives
        // three spaces between the letters.
        QTest::newRow("spaces kept") << "  a  \nb"
                                     << "  a   b";
    }
    void oneLine() {
        QFETCH(QString, prompt);
        QFETCH(QString, line);
        QCOMPARE(TaskProgressHeader::oneLine(prompt), line);
    }

    // Without a prompt the header shows its "missing" label in place of the button. With one, the
    // visible line is shortened to a single line, while the accessible value, the popup and the
    // copy keep the line breaks.
    void progressHeaderPrompt() {
        FakePasteBoard pasteBoard;
        TaskProgressHeader header(pasteBoard);
        QVERIFY(!header.promptButton()->isVisibleTo(&header));
        QVERIFY(header.missingPrompt()->isVisibleTo(&header));
        header.setPrompt(QStringLiteral("修复构建\n然后运行测试"));
        QVERIFY(header.promptButton()->isVisibleTo(&header));
        QCOMPARE(header.summary()->text(), QStringLiteral("修复构建 然后运行测试"));
        QCOMPARE(header.promptButton()->accessibleValue(), QStringLiteral("修复构建\n然后运行测试"));
        header.show();
        QVERIFY(QTest::qWaitForWindowExposed(&header));
        header.promptButton()->click();
        QVERIFY(header.expanded());
        QVERIFY(header.popover()->isVisible());
        // Qt::Popup consists of more than one bit, one of them shared with every kind of window,
        // so the masked value is compared with the whole flag. A test for non-zero would accept a
        // plain window.
        QCOMPARE(header.popover()->windowFlags() & Qt::Popup, Qt::Popup);
        QCOMPARE(header.promptView()->toPlainText(), QStringLiteral("修复构建\n然后运行测试"));
        QCOMPARE(header.copyButton()->text(), QStringLiteral("复制全文"));
        header.copyButton()->click();
        QVERIFY(header.copied());
        QCOMPARE(pasteBoard.text, QStringLiteral("修复构建\n然后运行测试"));
        QCOMPARE(header.copyButton()->text(), QStringLiteral("已复制"));
        // A new prompt: closed and not copied.
        header.setPrompt(QStringLiteral("下一轮"));
        QVERIFY(!header.expanded());
        QVERIFY(!header.popover()->isVisible());
        QVERIFY(!header.copied());
        QCOMPARE(header.copyButton()->text(), QStringLiteral("复制全文"));
        // A refused clipboard leaves it not copied.
        pasteBoard.refuse = true;
        // copied() reports that the clipboard took the text, not that the user asked for it.
        header.copy();
        QVERIFY(!header.copied());
        // Closed from outside (a click elsewhere hides the popup).
        header.setExpanded(true);
        // Qt hides a popup by itself on an outside click, without going through setExpanded(). The
        // header has to notice, or it would still count as expanded with nothing on the screen.
        header.popover()->hide();
        QVERIFY(!header.expanded());
    }

    // After the user answered Codex's questions the turn's prompt is the tagged answer message: the banner shows
    // the answers given, in words of the interface's language (also after a live switch), in its line, its
    // popup, its accessible value and what it copies; the line under the title says the turn runs. The page is
    // drawn to the build folder in both languages and schemes.
    void runningAfterAnAnswer_data() {
        // The expected banner holds the answers in the order of the questions, without the
        // questions themselves. The label and the separators follow the interface's language, and
        // the answers stay as they were given.
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("banner");
        QTest::addColumn<QString>("status");
        QTest::newRow("zh light") << "zh-Hans" << false << "已回答：红色；Python"
                                  << "正在处理";
        QTest::newRow("en dark") << "en" << true << "Answered: 红色; Python"
                                 << "Working";
    }
    void runningAfterAnAnswer() {
        QFETCH(QString, language);
        QFETCH(bool, dark);
        QFETCH(QString, banner);
        QFETCH(QString, status);
        // Ids of the same three-part form as question() makes, here as the typed value
        // QuestionReply::text() takes. The two have to differ, because the answers are looked up
        // by id.
        const auto asked = [](const QString& item, const QString& text) {
            CodexQuestion question;
            question.id =
                QStringLiteral("[\"request_user_input_async\",\"019a0000-0000-7000-8000-0000000000f1\","
                               "\"%1\"]")
                    .arg(item);
            question.text = text;
            return question;
        };
        const QList<CodexQuestion> questions{asked(QStringLiteral("1"), QStringLiteral("哪种颜色？")),
                                             asked(QStringLiteral("2"), QStringLiteral("Which language?"))};
        // Produced by the app's own function, so the prompt has exactly the tagged form that the
        // header must recognise, and a change of that form is followed here without an edit.
        const QString answer = QuestionReply::text(questions, {{questions[0].id, QStringLiteral("红色")},
                                                               {questions[1].id, QStringLiteral("Python")}});
        QApplication::setPalette(dark ? MarluneAppearance::darkPalette() : MarluneAppearance::lightPalette());
        Rig rig;
        rig.progress("working", {{"prompt", answer}});
        rig.load();
        TaskReplyView& view = rig.make();
        view.resize(560, 420);
        TaskProgressHeader* header = view.findChild<TaskProgressHeader*>(QStringLiteral("progress-header"));
        QVERIFY(header);
        QCOMPARE(*header->prompt(), answer);
        // Applied only now, with the page already built in Chinese. In the English row the banner
        // therefore has to be put into words again from the stored prompt.
        L10n::applyPreference(language); // switched live, the page already shown
        QCOMPARE(header->summary()->text(), banner);
        QCOMPARE(header->promptButton()->accessibleValue(), banner);
        QVERIFY(!header->summary()->text().contains(QuestionReply::kOpenTag));
        // What is copied is the readable banner and not the tagged message, unlike an ordinary
        // prompt, which is copied as it is.
        header->copy();
        QCOMPARE(rig.pasteBoard.text, banner);
        // The status lies under the title, in another part of the page than the banner, and must
        // agree with it that the turn is running.
        auto* icon = testsupport::named<TaskHeaderRow>(view, "task-header-row")
                         ->titleBlock()
                         ->findChild<TaskStatusIcon*>();
        QVERIFY(icon);
        QCOMPARE(icon->word(), status);
        QVERIFY(icon->isVisibleTo(&view));

        const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
        QDir().mkpath(shots);
        QImage page(view.size(), QImage::Format_ARGB32);
        // The picture is filled by hand because the render below draws only the child widgets and
        // not the page's own background.
        page.fill(view.palette().color(QPalette::Window));
        // Called through QWidget so that the painting overload is the one meant, whatever the page
        // class itself names render.
        static_cast<QWidget&>(view).render(&page, QPoint(), QRegion(), QWidget::DrawChildren);
        QVERIFY(
            page.save(shots + QStringLiteral("/task-page-after-answer-%1-%2.png")
                                  .arg(language, dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        // Language and palette are set for the whole process. Later rows and tests expect Chinese
        // and the light palette, so both are put back.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QApplication::setPalette(MarluneAppearance::lightPalette());
    }

    // The page's header is one per turn: a new turn starts closed and not copied.
    void progressHeaderPerTurn() {
        // The first header is put into a state worth losing, copied, so that the check after the
        // new turn can tell a fresh header from a reused one.
        Rig rig;
        rig.progress("working", {{"prompt", "第一轮"}});
        rig.load();
        TaskReplyView& view = rig.make();
        QPointer<TaskProgressHeader> first =
            view.findChild<TaskProgressHeader*>(QStringLiteral("progress-header"));
        QVERIFY(first);
        first->copy();
        QVERIFY(first->copied());
        // Another turn id and not just another prompt: the header belongs to the turn, and the
        // change of id is what replaces it.
        rig.progress("working", {{"prompt", "第二轮"}}, kNewTurn);
        rig.load();
        QVERIFY(view.findChild<TaskProgressHeader*>(QStringLiteral("progress-header")));
        QVERIFY(!view.findChild<TaskProgressHeader*>(QStringLiteral("progress-header"))->copied());
        QCOMPARE(*view.findChild<TaskProgressHeader*>(QStringLiteral("progress-header"))->prompt(),
                 QStringLiteral("第二轮"));
        // The replacement is in place at once, while the old header may wait for the event loop to
        // be deleted.
        QTRY_VERIFY(!first);
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because a Q_OBJECT class declared in a .cpp file has no header through which its meta-object
// code could be built.
QTEST_MAIN(TestTaskPage)
#include "test_task_page.moc"
