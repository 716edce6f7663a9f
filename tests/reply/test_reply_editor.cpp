// The reply field on the offscreen platform: keys, press-and-hold, pastes, heights, the store round trip,
// focus and capture.

#include "PageFixture.h"
#include "ReaderFixture.h"
#include "ReplyFixture.h"
#include "codex/CodexConnectionMonitor.h"
#include "codex/CodexReadKeeper.h"
#include "codex/CodexReminders.h"
#include "content/ReplyMarkdownText.h"
#include "fakes/FakeCodexAppProcess.h"
#include "fakes/FakeLoopTimer.h"
#include "fakes/IdleReplyVoice.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "platform/qt/QtImageCodec.h"
#include "reply/QuestionAnswerField.h"
#include "reply/QuestionBlockView.h"
#include "reply/QuestionControlsView.h"
#include "reply/QuestionReply.h"
#include "reply/ReplyConfirmation.h"
#include "reply/ReplyEditorVoice.h"
#include "reply/ReplyTextView.h"
#include "reply/ReplyVoice.h"
#include "reply/TaskReplyHost.h"
#include "reply/TaskReplyPage.h"
#include "ui/AccessibleButton.h"
#include "ui/Symbols.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCoroTask>
#include <QDir>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QVBoxLayout>

using namespace replyfixture;

namespace {

// Records what the field asks of dictation. The ends list takes one entry per voiceEnd, in call
// order, so {false} stands for one hold that finished normally, {true} for one that was cancelled
// and {} for no end at all. An end reported twice would show up as a second entry.
class Voice final : public ReplyEditorVoice {
public:
    // The answer voiceStart gives. While it is true, a hold whose timer fires is expected to leave
    // the view holding.
    bool accept = true;
    int starts = 0;
    QList<bool> ends;
    int activations = 0;
    bool voiceStart() override {
        ++starts;
        return accept;
    }
    void voiceEnd(bool cancelled) override { ends << cancelled; }
    // Counted apart from starts, so a test can tell the accessibility action, which arrives here,
    // from a press that outlasts the wait.
    bool voiceActivate() override {
        ++activations;
        return true;
    }
};

// One reply field in a window of its own, over a store in a fresh folder. Member order matters:
// drafts is built from folder and images, and since members are destroyed in reverse, window goes
// before voice and drafts. The window deletes the view as its child, so the view can still reach
// its store and its voice while it is torn down.
struct Rig {
    QtImageCodec images;
    QString folder = freshFolder();
    ReplyDrafts drafts{folder, QStringLiteral("task-replies.json"), fakeBridgeCalls(), images};
    Voice voice;
    QWidget window;
    FakeLoopTimer* hold = nullptr;
    ReplyTextView* view = nullptr;

    explicit Rig(const QString& thread = A) {
        // The view takes ownership of the timer; hold only borrows it so that a test can read its
        // interval and fire it by hand instead of waiting. The pointer is good for as long as the
        // view lives.
        auto timer = std::make_unique<FakeLoopTimer>();
        hold = timer.get();
        view = new ReplyTextView(drafts, &window, std::move(timer));
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(view);
        view->setVoice(&voice);
        // A fixed line height of 17 keeps the expected heights independent of the fonts installed
        // on the machine.
        view->setLineMetric([](const QFont&) { return 17.0; });
        view->setThreadID(thread);
        window.resize(320, 200);
    }
    // Returns the result instead of checking it here: a failed QVERIFY only returns from the
    // function it stands in, so each test has to wrap this call in its own QVERIFY to stop.
    bool show() {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    // Delivers the press straight to the view, so it needs no keyboard focus and is handled before
    // the call returns. The event carries no text, which suits keys recognised by their code, such
    // as Return and Escape; it would not type a letter. The repeat flag marks the event as an
    // auto-repeat, as from a key held down.
    void key(int key, Qt::KeyboardModifiers modifiers = {}, bool repeat = false) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), repeat);
        QApplication::sendEvent(view, &press);
    }
    // Starts or changes a composition: the event has preedit text but no commit string, so the
    // text is displayed at the cursor without becoming part of the document.
    void preedit(const QString& text) {
        QInputMethodEvent event(text, {});
        QApplication::sendEvent(view, &event);
    }
    // Goes to the viewport because a scroll area such as QTextEdit gets its mouse input there. The
    // fifth argument is the set of buttons still down after the event, so it is empty for a
    // release and holds the left button for a press or a move.
    void mouse(QEvent::Type type, QPoint at) {
        QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &event);
    }
};

// Lets a page be built without a window around it: it answers no to each confirmation, reports no
// focused editor and ignores artifacts and previews.
class NoHost final : public TaskReplyHost {
public:
    QCoro::Task<bool> confirm(QString, QString, QString) override { co_return false; }
    std::optional<ReplyCapture> focusedEditor(const QString&, const ReplyDrafts&) override { return {}; }
    void updateArtifacts(const QList<ReplyArtifact>&, const QString&) override {}
    QString artifactOwner() const override { return {}; }
    void closePreview() override {}
};

using pagefixture::NoTasks;

// A page of thread A whose progress asks the given questions.
struct QuestionRig {
    QtImageCodec images;
    QString folder = freshFolder();
    ReplyDrafts drafts{folder, QStringLiteral("task-replies.json"), fakeBridgeCalls(), images};
    readerfixture::ThreadReads threadReads{A};
    TaskReplyReader reader{threadReads.reads()};
    IdleReplyVoice voice;
    FakeCodexAppProcess app;
    CodexReadKeeper keeper{CodexBridge{}, app, 60000};
    CodexConnectionMonitor connection{CodexBridge{}, app, keeper, [] { return std::optional<QString>(); },
                                      60000};
    Defaults defaults{folder + QStringLiteral("/defaults.json")};
    NoTasks source;
    CodexReminders reminders{defaults, 0, source};
    NoHost host;
    std::unique_ptr<TaskReplyPage> page;

    // The detail and the progress must be in place before the refresh, and the refresh is waited
    // for before the page is built. Tests can therefore take reader.questions() as soon as the rig
    // exists, without running the event loop themselves.
    explicit QuestionRig(const QJsonArray& questions) {
        threadReads.setDetail(readerfixture::detail(A, kTurn));
        threadReads.setProgress(
            readerfixture::progress(A, kTurn, QStringLiteral("waiting"), {{"questions", questions}}));
        QCoro::waitFor(reader.refreshProgress(A));
        CodexTask task;
        task.id = A;
        page = std::make_unique<TaskReplyPage>(task, TaskReplyPage::Services{drafts, drafts.questionReplies(),
                                                                             reader, voice, connection,
                                                                             reminders, source, host});
    }
};

// The id is itself JSON text, an array of three strings: askedID("i1") gives
// ["request_user_input_async", the value of kTurn, "i1"]. Answers are matched to questions by this
// whole string, so a test has to use the same item for the question and for its expected answer.
// Passing both values to one arg call fills the places in a single pass, so a percent sign in the
// first is not taken for a place.
QString askedID(const QString& item) {
    return QStringLiteral("[\"request_user_input_async\",\"%1\",\"%2\"]").arg(kTurn, item);
}

// A real encoded image, so that a paste has something to decode. The format is named because a
// buffer has no file suffix to derive it from.
QByteArray png() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Qt Test runs each private slot as a test, after initTestCase. A slot named like a test with
// _data added fills its table, and the test then runs once per row; the names and types in QFETCH
// have to match the columns. Each test builds its own rig and store, but the clipboard and the
// interface language belong to the whole process, so a test that changes them affects those that
// follow.
class TestReplyEditor : public QObject {
    Q_OBJECT
private slots:
    // The expected labels, notes and errors below are the Chinese texts, so the language is set
    // before the first test and must be the same again after any test that switches it.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    void keys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<bool>("composing");
        QTest::addColumn<int>("sends");
        QTest::addColumn<QString>("text"); // the stored text after the key, typed after "ab"
        QTest::newRow("Return") << int(Qt::Key_Return) << 0 << false << false << 1 << "ab";
        QTest::newRow("Return repeated") << int(Qt::Key_Return) << 0 << true << false << 0 << "ab";
        QTest::newRow("keypad Enter")
            << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << false << 1 << "ab";
        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << false << false << 0
                                     << "ab\n";
        QTest::newRow("Shift+Return")
            << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false << false << 0 << "ab\n";
        // The default handling: Qt's text edit takes Alt+Return as nothing, and Return in a composition as a
        // line break; neither sends.
        QTest::newRow("Alt+Return") << int(Qt::Key_Return) << int(Qt::AltModifier) << false << false << 0
                                    << "ab";
        QTest::newRow("Return in a composition") << int(Qt::Key_Return) << 0 << false << true << 0 << "ab\n";
    }
    void keys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, repeat);
        QFETCH(bool, composing);
        QFETCH(int, sends);
        QFETCH(QString, text);
        Rig rig;
        QVERIFY(rig.show());
        // The text comes in through the store, not the keyboard. The rows that expect "ab\n" also
        // show that the field puts its cursor after text it has loaded.
        rig.drafts.edit(A, QStringLiteral("ab"));
        QSignalSpy send(rig.view, &ReplyTextView::sendRequested);
        // With "ni" being composed, Return gives "ab\n": the line break is stored and the
        // unfinished "ni" is not.
        if (composing)
            rig.preedit(QStringLiteral("ni"));
        rig.key(key, Qt::KeyboardModifiers(modifiers), repeat);
        QCOMPARE(send.size(), sends);
        QCOMPARE(rig.drafts.draft(A).text, text);
    }

    // A press outlasting 0.45 s dictates; a release or a 6 px move before does not; Escape and hiding cancel.
    void pressAndHold_data() {
        QTest::addColumn<QString>("before"); // what happens before the wait ends
        QTest::addColumn<QString>("after");  // how the hold ends
        QTest::addColumn<int>("starts");
        QTest::addColumn<QList<bool>>("ends");
        QTest::newRow("held, released") << ""
                                        << "release" << 1 << QList<bool>{false};
        QTest::newRow("released early") << "release"
                                        << "" << 0 << QList<bool>{};
        QTest::newRow("moved 6 px") << "move6"
                                    << "release" << 0 << QList<bool>{};
        QTest::newRow("moved 4 px") << "move4"
                                    << "release" << 1 << QList<bool>{false};
        QTest::newRow("Escape") << ""
                                << "escape" << 1 << QList<bool>{true};
        QTest::newRow("hidden") << ""
                                << "hide" << 1 << QList<bool>{true};
    }
    void pressAndHold() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, starts);
        QFETCH(QList<bool>, ends);
        Rig rig;
        QVERIFY(rig.show());
        const QPoint at(10, 10);
        rig.mouse(QEvent::MouseButtonPress, at);
        // The interval is checked because the timer is fired by hand; nothing else here would
        // notice a different waiting time.
        QCOMPARE(rig.hold->interval(), std::chrono::milliseconds(450));
        if (before == "release")
            rig.mouse(QEvent::MouseButtonRelease, at);
        else if (before.startsWith("move"))
            rig.mouse(QEvent::MouseMove, at + QPoint(before == "move6" ? 6 : 4, 0));
        // Fired in every row, also after an early release or a long move. Those rows expect no
        // start even so, which shows that the press was given up and not merely that too little
        // time had passed.
        rig.hold->fire();
        QCOMPARE(rig.view->holding(), starts == 1);
        if (after == "release")
            rig.mouse(QEvent::MouseButtonRelease, at);
        else if (after == "escape")
            rig.key(Qt::Key_Escape);
        else if (after == "hide")
            rig.window.hide();
        QCOMPARE(rig.voice.starts, starts);
        QCOMPARE(rig.voice.ends, ends);
        // Checked after both phases: whichever way the press ended, before the wait or after it,
        // no hold may be left over.
        QVERIFY(!rig.view->holding());
    }

    // Files and images become attachments; text is pasted as text.
    void paste_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file URL") << "file";
        QTest::newRow("PNG") << "png";
        QTest::newRow("plain text") << "text";
    }
    void paste() {
        QFETCH(QString, kind);
        Rig rig;
        QVERIFY(rig.show());
        rig.drafts.edit(A, QStringLiteral("x"));
        auto* data = new QMimeData;
        if (kind == "file") {
            const QString file = rig.folder + QStringLiteral("/note.txt");
            testsupport::writeAll(file, "hello");
            data->setUrls({QUrl::fromLocalFile(file)});
            // A file copied in a file manager often comes with its path as text too. The draft has
            // to stay "x" and gain one attachment, so the URL must win over the text.
            data->setText(file);
        } else if (kind == "png") {
            data->setData(QStringLiteral("image/png"), png());
        } else {
            data->setText(QStringLiteral("粘贴"));
        }
        // The clipboard takes ownership of the data, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(data);
        QVERIFY(rig.view->canPaste()); // the menu's Paste is offered
        QSignalSpy ended(&rig.drafts, &ReplyDrafts::pasteEnded);
        // Pasted text goes in at the cursor; from the end, "x" becomes "x粘贴".
        rig.view->moveCursor(QTextCursor::End);
        rig.view->paste();
        if (kind == "text") {
            QCOMPARE(rig.drafts.draft(A).text, QStringLiteral("x粘贴"));
            QCOMPARE(rig.drafts.draft(A).attachmentCount(), 0);
        } else {
            // Attachments are stored after paste() has returned. QSignalSpy::wait only counts a
            // signal that arrives while it is waiting, so this relies on pasteEnded not being
            // emitted inside paste() itself. Plain text needs no wait and is compared at once.
            QVERIFY(ended.wait(10000));
            QCOMPARE(rig.drafts.draft(A).text, QStringLiteral("x"));
            QCOMPARE(rig.drafts.draft(A).attachmentCount(), 1);
        }
    }

    // A text the draft cannot hold (13 MB) is refused by its size before the document takes it: the field and
    // the draft keep their text, nothing enters the undo history, and the store says why.
    void oversizedPasteRefusedUnread() {
        Rig rig;
        QVERIFY(rig.show());
        rig.drafts.edit(A, QStringLiteral("x"));
        // Empties the history left by loading "x", so that an undo step found later can only have
        // come from the refused paste.
        rig.view->document()->clearUndoRedoStacks();
        auto* data = new QMimeData;
        // 13 × 1024 × 1024 is 13,631,488 characters of one byte each in UTF-8.
        data->setText(QString(13 * 1024 * 1024, QLatin1Char('h')));
        QGuiApplication::clipboard()->setMimeData(data);
        rig.view->moveCursor(QTextCursor::End);
        rig.view->paste();
        QCOMPARE(rig.view->toPlainText(), QStringLiteral("x"));
        QVERIFY(!rig.view->document()->isUndoAvailable());
        QCOMPARE(rig.drafts.draft(A).text, QStringLiteral("x"));
        // The error holds the key of the message, which is the Chinese source text, so this
        // comparison does not depend on a translation.
        QCOMPARE(rig.drafts.error()->key, QStringLiteral("草稿过长，这次修改未保存。"));
        // Measured in UTF-8: 400,000 CJK characters are 1.2 MB.
        data = new QMimeData;
        // The character takes three bytes in UTF-8 but one unit in a QString: 400,000 × 3 =
        // 1,200,000 bytes. A limit that counted characters would see only 400,000.
        data->setText(QStringLiteral("粘").repeated(400'000));
        QGuiApplication::clipboard()->setMimeData(data);
        rig.view->paste();
        QCOMPARE(rig.view->toPlainText(), QStringLiteral("x"));
        // Drops the large text, so that later tests do not start with it on the clipboard.
        QGuiApplication::clipboard()->clear();
    }

    // One line is 28; a trailing line feed counts its empty line; three lines stop at 72.
    void heights_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("height");
        QTest::newRow("empty") << "" << 28;
        QTest::newRow("one line") << "hello" << 28;
        QTest::newRow("trailing line feed") << "hello\n" << 53; // 17 + 24.375 + 2 × 5.5
        QTest::newRow("three lines") << "a\nb\nc" << 72;
    }
    void heights() {
        QFETCH(QString, text);
        QFETCH(int, height);
        Rig rig;
        QVERIFY(rig.show());
        // The conversion to int only drops a fraction, so fittingHeight has to do the rounding up
        // itself. The second check sees the same height reach the widget once the text arrives
        // from the store; it is polled because the layout may need the event loop.
        QCOMPARE(int(rig.view->fittingHeight(300, text)), height);
        rig.drafts.edit(A, text);
        QTRY_COMPARE(rig.view->height(), height);
    }

    // The field shows the store's text exactly (U+00A0 kept), sends its edits back, and leaves a composition
    // alone; undo never reaches another thread's text; a composition left at teardown is stored.
    void storeRoundTrip() {
        auto rig = std::make_unique<Rig>();
        QVERIFY(rig->show());
        const QString nbsp = QStringLiteral("a\u00a0b");
        rig->drafts.edit(A, nbsp);
        // QTextEdit's toPlainText turns U+00A0 into an ordinary space, so the exact text has to be
        // read with rawText.
        QCOMPARE(rig->view->rawText(), nbsp);
        const QUuid revision = rig->drafts.draft(A).revision;
        rig->view->setFocus();
        QTest::keyClicks(rig->view, QStringLiteral("c"));
        QCOMPARE(rig->drafts.draft(A).text, nbsp + QStringLiteral("c"));
        QVERIFY(rig->drafts.draft(A).revision != revision);
        // Three characters and the typed one put the cursor at 4. The edit goes to the store and
        // the store reports it back; were the field to load that text anew, the cursor could jump.
        QCOMPARE(rig->view->textCursor().position(), 4);

        rig->drafts.edit(B, QStringLiteral("另一个"));
        rig->view->setThreadID(B);
        QCOMPARE(rig->view->rawText(), QStringLiteral("另一个"));
        // The "c" typed for thread A would be an undo step if the history survived the switch, and
        // undoing it would write into B's draft. The undo() that follows confirms this through the
        // stored text.
        QVERIFY(!rig->view->document()->isUndoAvailable());
        rig->view->undo();
        QCOMPARE(rig->drafts.draft(B).text, QStringLiteral("另一个"));

        rig->preedit(QStringLiteral("zhong"));
        rig->drafts.edit(B, QStringLiteral("dictated")); // not shown during the composition
        QCOMPARE(rig->view->rawText(), QStringLiteral("另一个"));
        QString stored;
        // The store belongs to the rig and outlives the view, so it can still be read after the
        // delete. Deleting the view also takes it out of its window, which therefore does not
        // delete it again. The field's own text with the composition, "另一个zhong", replaces the
        // "dictated" it had not shown.
        ReplyDrafts* drafts = &rig->drafts;
        delete rig->view;
        stored = drafts->draft(B).text;
        QCOMPARE(stored, QStringLiteral("另一个zhong"));
    }

    // A focus request is carried out once per value, or at the first show.
    void focusRequests() {
        Rig rig;
        QWidget other;
        // A second widget that can hold the focus, so the test can see whether a request takes it
        // away.
        auto* field = new QLineEdit(&rig.window);
        rig.window.layout()->addWidget(field);
        const QUuid first = QUuid::createUuid();
        // The request has to be kept until the window appears, and only then be carried out.
        rig.view->requestFocus(first); // not shown yet
        QVERIFY(rig.show());
        // A widget has the keyboard focus only in the active window, so the window is activated
        // explicitly. The focus may arrive through the event loop, hence the polling check.
        QApplication::setActiveWindow(&rig.window);
        QTRY_VERIFY(rig.view->hasFocus());
        field->setFocus();
        // The same value again must do nothing, or a repeated update would pull the cursor out of
        // the field the user has moved to. The fresh value below takes the focus at once.
        rig.view->requestFocus(first);
        QVERIFY(field->hasFocus());
        rig.view->requestFocus(QUuid::createUuid());
        QVERIFY(rig.view->hasFocus());
    }

    // The capture is the stored draft and the selection, only while the field has the keyboard and shows it.
    void capture() {
        Rig rig;
        rig.drafts.edit(A, QStringLiteral("hello"));
        QVERIFY(!rig.view->capture(rig.drafts)); // not shown, no focus
        QVERIFY(rig.show());
        QApplication::setActiveWindow(&rig.window);
        rig.view->setFocus();
        QTRY_VERIFY(rig.view->hasFocus());
        QTextCursor cursor = rig.view->textCursor();
        // The anchor is at 1 and the cursor at 3, which selects "el" in "hello": location 1,
        // length 2.
        cursor.setPosition(1);
        cursor.setPosition(3, QTextCursor::KeepAnchor);
        rig.view->setTextCursor(cursor);
        const std::optional<ReplyCapture> capture = rig.view->capture(rig.drafts);
        QVERIFY(capture);
        QCOMPARE(capture->draft, rig.drafts.draft(A));
        QCOMPARE(capture->location, 1);
        QCOMPARE(capture->length, 2);
        rig.preedit(QStringLiteral("x"));
        // The field still has the keyboard, so it is the difference between its text and the
        // stored draft that must make the capture empty. Otherwise the selection would be
        // positions in a text the user does not see.
        rig.drafts.edit(A, QStringLiteral("changed")); // not shown during the composition: the field differs
        QVERIFY(!rig.view->capture(rig.drafts));
    }

    // Name, placeholder as description, the dictation action, the text interfaces kept.
    void accessibility() {
        Rig rig;
        QVERIFY(rig.show());
        rig.view->setPlaceholder(QStringLiteral("输入消息"));
        rig.drafts.edit(A, QStringLiteral("hello"));
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(rig.view);
        QVERIFY(access);
        QCOMPARE(access->text(QAccessible::Name), QStringLiteral("此会话的回复草稿"));
        QCOMPARE(access->text(QAccessible::Description), QStringLiteral("输入消息"));
        QVERIFY(access->textInterface());
        QCOMPARE(access->textInterface()->text(0, 5), QStringLiteral("hello"));
        QVERIFY(access->editableTextInterface());
        // Inserting through the accessibility interface has to reach the store in the same way as
        // typing does.
        access->editableTextInterface()->insertText(5, QStringLiteral("!"));
        QCOMPARE(rig.drafts.draft(A).text, QStringLiteral("hello!"));
        QVERIFY(access->actionInterface()->actionNames().contains(QStringLiteral("开始语音输入")));
        // The action is found by its translated name, so the name depends on the language set in
        // initTestCase.
        access->actionInterface()->doAction(QStringLiteral("开始语音输入"));
        QCOMPARE(rig.voice.activations, 1);
    }

    // Options carry whether they are chosen; the field shows the stored answer unless it is composing; spaces
    // alone are no answer.
    void questionViews() {
        const QJsonArray asked{QJsonObject{{"id", askedID("i1")},
                                           {"text", "颜色？<oai-mem-citation>x</oai-mem-citation>"},
                                           {"options", QJsonArray{"Red", "Blue"}}}};
        // The block and the controls are two separate views that share only the page. Choosing an
        // option in one has to enable Submit in the other, so the answer must travel through the
        // page. Both views are declared after the rig and are gone before the page is.
        QuestionRig rig(asked);
        QuestionBlockView block(*rig.page, rig.reader.questions().value(0), true);
        QuestionControlsView controls(*rig.page, true);
        QCOMPARE(block.optionButtons().size(), 2);
        QCOMPARE(block.optionButtons()[0]->accessibleValue(), QStringLiteral("未选择"));
        QVERIFY(!controls.submitButton()->isEnabled());
        QCOMPARE(controls.note(), QStringLiteral("可只提交已回答的问题"));

        block.optionButtons()[0]->click();
        QCOMPARE(block.optionButtons()[0]->accessibleValue(), QStringLiteral("已选择"));
        QCOMPARE(block.optionButtons()[1]->accessibleValue(), QStringLiteral("未选择"));
        QCOMPARE(block.answerField()->text(), QStringLiteral("Red"));
        QVERIFY(controls.submitButton()->isEnabled());

        QuestionAnswerField* field = block.answerField();
        field->setCursorPosition(1);
        // QLineEdit::setText moves the cursor to the end, so a cursor still at 1 shows that an
        // equal answer was not written into the field again.
        rig.page->setAnswer(QStringLiteral("Red"), rig.reader.questions()[0]); // unchanged: cursor stays
        QCOMPARE(field->cursorPosition(), 1);
        QInputMethodEvent composing(QStringLiteral("lan"), {});
        QApplication::sendEvent(field, &composing);
        block.optionButtons()[1]->click();
        QCOMPARE(field->text(), QStringLiteral("Red")); // not replaced during the composition
        // An event with neither preedit nor commit text ends the composition and adds nothing.
        QInputMethodEvent done;
        done.setCommitString(QString());
        QApplication::sendEvent(field, &done);

        // Empties whatever answer the field shows, so that the two spaces are its only input. Each
        // blank is turned into no answer and the field follows the page back to empty.
        field->clear();
        QTest::keyClicks(field, QStringLiteral("  "));
        QVERIFY(field->text().isEmpty()); // a blank answer is not kept
        QVERIFY(rig.page->selectedAnswers().isEmpty());
    }

    // Return (or Enter) in the answer field submits the answers once, as Return sends a reply; with nothing to
    // submit, during a composition or as a key repeat it submits nothing.
    void returnInTheAnswerFieldSubmits() {
        // Holds the run until the test answers it, so that the submitting state can be observed in
        // between.
        HeldBridge bridge;
        const QJsonArray asked{
            QJsonObject{{"id", askedID("i3")}, {"text", "颜色？"}, {"options", QJsonArray{"Red"}}}};
        QuestionRig rig(asked);
        QuestionBlockView block(*rig.page, rig.reader.questions().value(0), true);
        QuestionAnswerField* field = block.answerField();
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!rig.page->submittingQuestion());
        QTest::keyClicks(field, QStringLiteral("Green"));
        QInputMethodEvent composing(QStringLiteral("lv"), {});
        QApplication::sendEvent(field, &composing);
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!rig.page->submittingQuestion());
        // Ends the composition without committing "lv", so the answer is still "Green", which the
        // request's text confirms further down.
        QInputMethodEvent done;
        done.setCommitString(QString());
        QApplication::sendEvent(field, &done);
        // Built by hand because QTest::keyClick makes an ordinary press, not an auto-repeat.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(field, &repeat);
        QVERIFY(!rig.page->submittingQuestion());

        QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(rig.page->submittingQuestion());
        QString verb;
        CodexSendRequest request;
        QVERIFY(bridge.waitForRun(&verb, &request));
        QCOMPARE(verb, QStringLiteral("--send"));
        // The expected text is made by QuestionReply::text itself. The check is that the right
        // question and answer were sent, not how they are worded.
        QCOMPARE(request.text,
                 QuestionReply::text(rig.reader.questions(), {{askedID("i3"), QStringLiteral("Green")}}));
        QVERIFY(bridge.answer(rig.drafts.questionReplies(), receiptFor(request, "confirmed")));
        QTRY_VERIFY(!rig.page->submittingQuestion());
        // Counts the runs over the whole test: the three earlier presses must have started none
        // and the keypad Enter exactly one.
        QCOMPARE(bridgefixture::runs().size(), 1);
    }

    // Each option's circle sits on the middle of the option's first line, for Latin and Chinese text and for an
    // option that wraps.
    void optionCirclesSitOnTheirFirstLine() {
        const QJsonArray asked{QJsonObject{
            {"id", askedID("i2")},
            {"text", "颜色？"},
            {"options", QJsonArray{"Red", "红色", QStringLiteral("一个很长的选项，").repeated(8)}}}};
        QuestionRig rig(asked);
        QuestionBlockView block(*rig.page, rig.reader.questions().value(0), true);
        block.resize(360, 600);
        block.show();
        QVERIFY(QTest::qWaitForWindowExposed(&block));
        for (AccessibleButton* option : block.optionButtons()) {
            auto* mark = option->findChild<SymbolView*>();
            auto* label = option->findChild<QLabel*>();
            QVERIFY(mark && label);
            const QImage image = block.grab().toImage();
            // The rows with ink in a widget's columns; for the label only its first line's.
            const auto inked = [&](QWidget* widget, bool firstRun) {
                const QRect area(widget->mapTo(&block, QPoint()), widget->size());
                int top = -1;
                int bottom = -1;
                // The bottom and right of a QRect are the last row and column inside it, so both
                // loops include them.
                for (int y = area.top(); y <= area.bottom(); ++y) {
                    bool ink = false;
                    for (int x = area.left(); x <= area.right() && !ink; ++x)
                        ink = qGray(image.pixel(x, y)) < 128;
                    if (ink && top < 0)
                        top = y;
                    if (ink)
                        bottom = y;
                    else if (firstRun && top >= 0)
                        break;
                }
                return (top + bottom) / 2.0;
            };
            const double circle = inked(mark, false);
            const double line = inked(label, true);
            QVERIFY2(qAbs(circle - line) <= 3,
                     qPrintable(QStringLiteral("%1 vs %2 for %3").arg(circle).arg(line).arg(label->text())));
        }
        const QString renders = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
        QDir().mkpath(renders);
        // The picture is kept beside the test program to be looked at. Saving it is checked as
        // well, so a folder that cannot be written to fails the test.
        QVERIFY(block.grab().save(renders + QStringLiteral("/question-options.png")));
    }

    // A question that cannot be answered here shows its options as lines and offers Codex instead.
    void questionsNotAnswerable() {
        const QJsonArray asked{
            QJsonObject{{"id", "approval-1"}, {"text", "Allow?"}, {"options", QJsonArray{"Yes"}}}};
        QuestionRig rig(asked);
        // Whether a question can be answered is told to both views by the caller, so both must get
        // the same value.
        QuestionBlockView block(*rig.page, rig.reader.questions().value(0), false);
        QuestionControlsView controls(*rig.page, false);
        QVERIFY(block.optionButtons().isEmpty());
        QVERIFY(!block.answerField());
        // isHidden reports an explicit hide, also for a child of a window that is not shown. These
        // controls are not shown, so isVisible would be false for both buttons and tell nothing.
        QVERIFY(controls.submitButton()->isHidden());
        QVERIFY(!controls.openButton()->isHidden());
        QCOMPARE(controls.note(), QStringLiteral("此类问题暂需在原会话确认"));
        QSignalSpy open(&controls, &QuestionControlsView::openRequested);
        controls.openButton()->click();
        QCOMPARE(open.size(), 1);
        // A citation that is opened but not closed takes the rest of the text with it.
        QCOMPARE(QuestionBlockView::displayText(QStringLiteral("A<oai-mem-citation>note")),
                 QStringLiteral("A"));
    }

    // A request Codex gives only to the session that started the turn, as the bridge reads it: an approval (or a
    // question whose words could not be read) is worded here in the interface language and follows a switch of
    // it; a blocking question shows its own words and its options as lines. Each offers only Codex.
    void pendingRequests_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("inEnglish");
        QTest::newRow("an approval")
            << R"(["waitingOnApproval","t"])"
            << "" << QStringList{}
            << "Codex 正在等待你批准一项操作，本轮在批准前暂停。要批准的内容只在原会话中显示。"
            << "Codex is waiting for you to approve an action; the turn is paused until you do. What it asks to do "
               "is shown only in the original session.";
        QTest::newRow("a question not read")
            << R"(["waitingOnUserInput","t"])"
            << "" << QStringList{} << "Codex 正在等待你回答一个问题，本轮在回答前暂停。问题只在原会话中显示。"
            << "Codex is waiting for you to answer a question; the turn is paused until you do. The question is "
               "shown only in the original session.";
        QTest::newRow("a blocking question")
            << R"(["request_user_input","t","call_ask_1"])"
            << "Which colour?" << QStringList{"Red", "Blue"} << "Which colour?"
            << "Which colour?";
        QTest::newRow("no words of its own") << R"(["request_user_input","t","call_ask_1"])"
                                             << "" << QStringList{} << ""
                                             << "";
    }
    void pendingRequests() {
        QFETCH(QString, id);
        QFETCH(QString, text);
        QFETCH(QStringList, options);
        QFETCH(QString, shown);
        QFETCH(QString, inEnglish);
        QuestionRig rig(QJsonArray{
            QJsonObject{{"id", id}, {"text", text}, {"options", QJsonArray::fromStringList(options)}}});
        QuestionBlockView block(*rig.page, rig.reader.questions().value(0), false);
        QuestionControlsView controls(*rig.page, false);
        QCOMPARE(block.textView()->plainText(), shown);
        QStringList lines;
        // Collects every label in the block, so the comparison also fails if a label other than
        // the option lines appears; rows without options expect none. The question itself is in
        // the text view and is not among them.
        for (const QLabel* label : block.findChildren<QLabel*>())
            lines << label->text();
        QStringList expected;
        for (const QString& option : options)
            expected << QStringLiteral("• ") + option;
        QCOMPARE(lines, expected);
        QVERIFY(!block.answerField());
        QVERIFY(controls.submitButton()->isHidden());
        QVERIFY(!controls.openButton()->isHidden());
        QCOMPARE(controls.note(), QStringLiteral("此类问题暂需在原会话确认"));
        L10n::applyPreference(QStringLiteral("en"));
        const QString english = block.textView()->plainText();
        // The language is put back before the comparison, because a failed QCOMPARE returns at
        // once and would leave English set for the rows and tests after it.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QCOMPARE(english, inEnglish);
    }

    // The confirmation is window-modal and awaited; only the second button is yes.
    void confirmation_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("yes");
        QTest::newRow("second button") << "second" << true;
        QTest::newRow("取消") << "cancel" << false;
        QTest::newRow("Escape") << "escape" << false;
        QTest::newRow("window gone") << "gone" << false;
    }
    void confirmation() {
        QFETCH(QString, answer);
        QFETCH(bool, yes);
        // On the heap because one row deletes it while the question is still open.
        auto* window = new QWidget;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The coroutine runs up to its first wait inside this call, so the message box already
        // exists as a child of the window when ask returns.
        auto task = ReplyConfirmation::ask(window, QStringLiteral("要重新发送这条消息吗？"),
                                           QStringLiteral("detail"), QStringLiteral("未收到，重新发送"));
        auto* box = window->findChild<QMessageBox*>();
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QPushButton* second = nullptr;
        QPushButton* cancel = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QStringLiteral("未收到，重新发送"))
                second = qobject_cast<QPushButton*>(button);
            else if (button->text() == QStringLiteral("取消"))
                cancel = qobject_cast<QPushButton*>(button);
        }
        QVERIFY(second && cancel);
        if (answer == "second")
            second->click();
        else if (answer == "cancel")
            cancel->click();
        else if (answer == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            delete window;
        // Runs the event loop until the question is settled. In the last row the box went with its
        // window, and the task still has to finish, with no, instead of waiting forever.
        QCOMPARE(QCoro::waitFor(std::move(task)), yes);
        // The last row has already deleted the window.
        if (answer != "gone")
            delete window;
    }
};

// Q_OBJECT is used in a .cpp here, so the .moc file made from it has to be included after the
// class.
QTEST_MAIN(TestReplyEditor)
#include "test_reply_editor.moc"
