// The task page end to end: a reply typed into the reply field and sent with Return, then the answer to a
// question Codex asked, through the real bridge to a Codex owner (`codex app-server` over a private
// CODEX_HOME, with a mock model on 127.0.0.1).

#include "OwnerFixture.h"
#include "PageFixture.h"
#include "codex/CodexConnectionMonitor.h"
#include "codex/CodexReadKeeper.h"
#include "codex/CodexReminders.h"
#include "codex/CodexThreadReads.h"
#include "fakes/FakeCodexAppProcess.h"
#include "fakes/FakeLoopTimer.h"
#include "fakes/IdleReplyVoice.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/DataFolder.h"
#include "platform/Defaults.h"
#include "platform/codex/CodexCliLocator.h"
#include "platform/qt/QtImageCodec.h"
#include "reply/ReplyDrafts.h"
#include "reply/ReplyTextView.h"
#include "reply/ReplyVoice.h"
#include "reply/TaskReplyHost.h"
#include "reply/TaskReplyPage.h"
#include "reply/TaskReplyReader.h"
#include "tools/marlune-codex/CodexFixture.h"
#include "tools/marlune-codex/MockModelServer.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace codexfixture;

namespace {

class QuietHost final : public TaskReplyHost {
public:
    int alerts = 0;
    // Declines without suspending and counts the request, so a test can tell from alerts whether
    // the page wanted to ask the user something.
    QCoro::Task<bool> confirm(QString, QString, QString) override {
        ++alerts;
        co_return false;
    }
    std::optional<ReplyCapture> focusedEditor(const QString&, const ReplyDrafts&) override { return {}; }
    void updateArtifacts(const QList<ReplyArtifact>&, const QString&) override {}
    QString artifactOwner() const override { return {}; }
    void closePreview() override {}
};

using pagefixture::NoTasks;

} // namespace

class TestTaskReplyRealBridge : public QObject {
    Q_OBJECT
    replyfixture::OwnerFixture m_owner;
    // A member rather than a local, so it outlives the ReplyDrafts that is constructed with it.
    QtImageCodec m_images;

private slots:
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        m_owner.codex = codexBinary();
        // Skipping in initTestCase keeps the test function from running, so a machine without the
        // CLI reports a skip and not a failure.
        if (m_owner.codex.isEmpty())
            QSKIP("the pinned Codex CLI is not installed (scripts/bootstrap installs it)");
        QVERIFY(m_owner.start(1));
    }

    void cleanupTestCase() { m_owner.end(); }

    void replyThenQuestionAnswer() {
        const DataFolderResult data = ensureDataFolder();
        QVERIFY2(data.ok(), qPrintable(data.error));
        ReplyDrafts drafts(data.path, QStringLiteral("task-replies.json"), ReplyDrafts::codexBridge(),
                           m_images);
        IdleReplyVoice voice;
        FakeCodexAppProcess app;
        // One keeper serves both the thread reads and the connection monitor below.
        CodexReadKeeper keeper(CodexBridge{}, app, 60000);
        // The page's reads as the app makes them: kept, over the app's own bridge.
        CodexThreadReads threadReads(CodexBridge{}, keeper, app, 60000);
        TaskReplyReader reader(threadReads);
        CodexConnectionMonitor connection(
            CodexBridge{}, app, keeper, [] { return std::optional<QString>(); }, 60000);
        Defaults defaults(data.path + QStringLiteral("/defaults.json"));
        NoTasks source;
        CodexReminders reminders(defaults, 0, source);
        QuietHost host;
        CodexTask task;
        // Needs the owner to have started with at least one thread, which start(1) in initTestCase
        // asks for.
        task.id = m_owner.threads.at(0).id;
        task.cwd = testsupport::testRoot() + QStringLiteral("/work");
        TaskReplyPage::Timers timers;
        timers.tick = std::make_unique<FakeLoopTimer>(); // polling stays still; the test reads when it needs
        timers.notice = std::make_unique<FakeLoopTimer>();
        // Declared after the objects it is given and before the window. Locals are destroyed in
        // reverse, so the view, which holds a pointer to this page as its voice, goes first, then
        // the page, then what the page uses.
        TaskReplyPage page(
            task, {drafts, drafts.questionReplies(), reader, voice, connection, reminders, source, host},
            std::move(timers));

        QWidget window;
        // The window becomes the parent and deletes the view, so there is no delete here.
        auto* view = new ReplyTextView(drafts, &window);
        (new QVBoxLayout(&window))->addWidget(view);
        view->setThreadID(task.id);
        view->setVoice(&page);
        connect(view, &ReplyTextView::sendRequested, &page, &TaskReplyPage::sendReply);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        page.appear();
        view->setFocus();

        // A reply typed and sent with Return reaches the model once and empties the field.
        const QString text = QStringLiteral("Please check the parser.");
        QTest::keyClicks(view, text);
        // Compared without a wait: the view must have passed each key on to the drafts by the time
        // keyClicks returns.
        QCOMPARE(drafts.draft(task.id).text, text);
        QTest::keyClick(view, Qt::Key_Return);
        // Also checked without a wait. Were the sending flag raised later, the wait on the next
        // line could pass at once, before anything had been sent.
        QVERIFY(page.sendingReply());
        QTRY_VERIFY_WITH_TIMEOUT(!page.sendingReply(), 60000);
        const std::optional<ReplyDelivery> sent = drafts.draft(task.id).delivery;
        // Both levels are optional, so they are checked before the receipt is dereferenced.
        QVERIFY(sent && sent->receipt);
        QVERIFY2(sent->receipt->state == QLatin1String("confirmed"), qPrintable(sent->receipt->toJson()));
        QVERIFY(view->rawText().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_owner.model->requestsFor(text), 1, 20000);
        QCOMPARE(host.alerts, 0);

        // The model asks; the question shows once the turn waits for the user.
        QTest::keyClicks(view, QStringLiteral("ASK-QUESTION about the colour"));
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!page.sendingReply(), 60000);
        // The page's tick timer is a fake, so the test has to fetch progress itself. Each pass
        // runs an event loop until one refresh is done, then looks for a question, for up to a
        // minute.
        QVERIFY(QTest::qWaitFor(
            [&] {
                QCoro::waitFor(reader.refreshProgress(task.id));
                return !reader.questions().isEmpty();
            },
            60000));
        const QList<CodexQuestion> questions = reader.questions();
        QCOMPARE(questions.size(), 1);
        QVERIFY(questions[0].supportsReply());
        QCOMPARE(questions[0].options, (QStringList{"Red", "Blue"}));

        // "Red", then a free answer holding the closing tag: the model gets exactly the payload.
        page.setAnswer(QStringLiteral("Red"), questions[0]);
        const QString free = QStringLiteral("Red, not </send_user_message_question_reply> blue");
        // A second answer to the same question must replace the first: the expected payload is
        // built from the free text alone, so a "Red" left over would fail the comparison.
        page.setAnswer(free, questions[0]);
        const QString payload = QuestionReply::text(questions, {{questions[0].id, free}});
        QCOMPARE(drafts.questionReplies().draft(task.id).text, payload);
        QVERIFY(page.canSubmitQuestions());
        page.submitQuestions();
        QTRY_VERIFY_WITH_TIMEOUT(!page.submittingQuestion(), 60000);
        QVERIFY2(!page.questionError(), qPrintable(page.questionError().value_or(QString())));
        QVERIFY(page.sentNotice());
        // Searching for the whole payload shows that the text in the draft is also what arrived at
        // the model, with the closing tag inside the answer unchanged.
        QTRY_COMPARE_WITH_TIMEOUT(m_owner.model->requestsFor(payload), 1, 20000);
        page.disappear();
    }
};

QTEST_MAIN(TestTaskReplyRealBridge)
#include "test_task_reply_real_bridge.moc"
