// The task page's header row and its composer controls on the offscreen platform: real widgets over a real
// page, real draft store (its sends on the fake bridge) and real files; the dictation controller faked.

#include "PageFixture.h"
#include "ReaderFixture.h"
#include "ReplyFixture.h"
#include "codex/CodexConnectionMonitor.h"
#include "codex/CodexReadKeeper.h"
#include "codex/CodexReminders.h"
#include "codex/CodexThreadReads.h"
#include "codex/ObserverFixture.h"
#include "fakes/FakeClipboard.h"
#include "fakes/FakeCodexAppProcess.h"
#include "fakes/FakeLoopTimer.h"
#include "l10n/Localization.h"
#include "newchat/ReasoningEffortControl.h"
#include "platform/Defaults.h"
#include "platform/qt/QtImageCodec.h"
#include "reply/ReplyTextView.h"
#include "reply/ReplyVoice.h"
#include "reply/TaskAttachmentStrip.h"
#include "reply/TaskComposerRow.h"
#include "reply/TaskHeaderRow.h"
#include "reply/TaskHeaderWidgets.h"
#include "reply/TaskReplyHost.h"
#include "reply/TaskReplyPage.h"
#include "reply/TaskStatus.h"
#include "ui/AccessibleButton.h"
#include "ui/ClampedText.h"
#include "ui/IslandSettings.h"
#include "ui/Surfaces.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPicture>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyleHints>
#include <QVBoxLayout>

using namespace replyfixture;

namespace {

class FakeVoice final : public ReplyVoice {
public:
    bool busyNow = false;
    int endHolds = 0;
    int cancels = 0;

    bool busy() const override { return busyNow; }
    bool showingResult() const override { return false; }
    bool visible() const override { return busyNow; }
    // No thread is claimed even while busyNow is true, so a busy fake reads as a dictation that
    // does not belong to the page's thread.
    std::optional<QString> replyThreadID() const override { return std::nullopt; }
    // The label ends up in the expected placeholders and in the composer box's tooltip, so
    // changing it means changing those texts too.
    QString shortcutLabel() const override { return QStringLiteral("F5"); }
    void begin(const ReplyCapture&) override {}
    void endHold() override { ++endHolds; }
    void cancel() override { ++cancels; }
    void dismissResult() override {}
};

// Gives the page a host that has nothing to offer: a confirmation is declined without asking, no
// editor has the focus, and artifacts and the preview are ignored.
class NoHost final : public TaskReplyHost {
public:
    QCoro::Task<bool> confirm(QString, QString, QString) override { co_return false; }
    std::optional<ReplyCapture> focusedEditor(const QString&, const ReplyDrafts&) override { return {}; }
    void updateArtifacts(const QList<ReplyArtifact>&, const QString&) override {}
    QString artifactOwner() const override { return {}; }
    void closePreview() override {}
};

// Asks the accessibility interface rather than a widget property, so the tests compare what a
// screen reader would be told.
QString accessibleText(QWidget* widget, QAccessible::Text text) {
    return QAccessible::queryAccessibleInterface(widget)->text(text);
}

// Hidden actions stay in QMenu::actions(), so they are skipped here; the order of the rest is kept
// and the tests compare it too.
QStringList visibleTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions())
        if (action->isVisible())
            texts << action->text();
    return texts;
}

// The fake bridge's first run with verb (the effort control and the observer run it too).
std::optional<QJsonObject> runOf(const QString& verb) {
    // Stays empty when no such run turns up within 20 seconds. The wait's own result is dropped
    // because the optional already tells a timeout, so callers must check it before use.
    std::optional<QJsonObject> found;
    (void)QTest::qWaitFor(
        [&] {
            // The runs are fetched afresh on each poll while the event loop keeps turning between
            // polls, so a run recorded during the wait is found as well.
            for (const QJsonObject& run : bridgefixture::runs())
                if (run.value("verb").toString() == verb) {
                    found = run;
                    return true;
                }
            return false;
        },
        20000);
    return found;
}

// The paint events of a window's widgets, in order: the widget and the region it was asked to paint.
class PaintLog : public QObject {
public:
    // QPointer turns null if a logged widget is destroyed later, which the reader of the log can
    // check. The region is a copy, since the event is gone once it has been delivered.
    QList<std::pair<QPointer<QWidget>, QRegion>> paints;

    // Covers the window and the descendants it has at this moment. Widgets added later are not
    // logged, so call it once the widget tree is complete.
    void watch(QWidget* window) {
        window->installEventFilter(this);
        for (QWidget* widget : window->findChildren<QWidget*>())
            widget->installEventFilter(this);
    }
    int count(const QWidget* widget) const {
        return int(std::count_if(paints.cbegin(), paints.cend(),
                                 [widget](const auto& paint) { return paint.first == widget; }));
    }

protected:
    // Logs before the widget handles the event, then passes on the base result, which is false, so
    // painting goes on as usual. The casts rely on the filter being installed on widgets alone.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            paints.append({static_cast<QWidget*>(watched), static_cast<QPaintEvent*>(event)->region()});
        return QObject::eventFilter(watched, event);
    }
};

// A page of thread A with its composer controls in a shown window.
struct ComposerRig {
    // The order of the members matters: later ones are built from earlier ones (drafts from folder
    // and images, reads from keeper and app), and C++ destroys them in reverse, so a dependency
    // outlives its user.
    QtImageCodec images;
    // A new folder for each rig keeps the drafts and defaults written by one test out of the next.
    QString folder = freshFolder();
    ReplyDrafts drafts{folder, QStringLiteral("task-replies.json"), fakeBridgeCalls(), images};
    readerfixture::ThreadReads threadReads{A};
    TaskReplyReader reader{threadReads.reads()};
    FakeVoice voice;
    FakeCodexAppProcess app;
    CodexReadKeeper keeper{CodexBridge{}, app, 60000};
    CodexThreadReads reads{bridgefixture::bridge(), keeper, app, 60000};
    CodexConnectionMonitor connection{CodexBridge{}, app, keeper, [] { return std::optional<QString>(); },
                                      60000};
    Defaults defaults{folder + QStringLiteral("/defaults.json")};
    pagefixture::NoTasks source;
    CodexReminders reminders{defaults, 0, source};
    NoHost host;
    // Held by pointer because it is built in the constructor body, after threadReads has been
    // given its answers, and must be destroyed at a chosen moment.
    std::unique_ptr<TaskReplyPage> page;
    QWidget window;
    // Belongs to the widget tree through its parent. The pointer stays good when a test moves the
    // row into another layout.
    TaskComposerRow* row = nullptr;
    TaskComposerRow::Inputs inputs;
    // Borrowed: the row owns the timer, so the pointer may be used only while the row lives.
    FakeLoopTimer* hold = nullptr;

    ComposerRig() {
        // Thread A is given one finished turn before the page exists, so a read the page starts
        // already has an answer.
        threadReads.setDetail(readerfixture::detail(A, kTurn));
        threadReads.setProgress(readerfixture::progress(A, kTurn, QStringLiteral("finished")));
        CodexTask task;
        task.id = A;
        page = std::make_unique<TaskReplyPage>(task, TaskReplyPage::Services{drafts, drafts.questionReplies(),
                                                                             reader, voice, connection,
                                                                             reminders, source, host});
        auto holdTimer = std::make_unique<FakeLoopTimer>();
        // The raw pointer must be taken before the std::move below, which leaves holdTimer empty.
        // It is the test's handle for firing the hold without waiting.
        hold = holdTimer.get();
        row = new TaskComposerRow({*page, drafts, drafts.questionReplies(), voice, reads,
                                   bridgefixture::bridge(), std::make_unique<FakeLoopTimer>(),
                                   std::move(holdTimer)},
                                  &window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(row);
        window.resize(420, 300);
        window.show();
        render();
    }
    ~ComposerRig() {
        // The row refers to the page, and the page to the members above, so they go in that order.
        // Deleting the row also takes it out of its parent's children, so the window does not
        // delete it a second time.
        delete row;
        page.reset();
    }
    // Hands the current inputs to the row. Tests change inputs, drafts, voice or page first and
    // then call this, as nothing in the rig re-renders by itself.
    void render() { row->render(inputs); }
    void mouse(QEvent::Type type) {
        // A text edit is a scroll area and gets its mouse events through the viewport, so the
        // events go there and not to the editor.
        QWidget* target = row->editor()->viewport();
        const QPoint at(10, 10);
        // Qt reports the buttons still down after the event: the left one for a press, none for a
        // release. The button that caused the event is the left one in both.
        QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
        // sendEvent delivers at once, so the handlers have run when mouse() returns and the next
        // line can check their effect.
        QApplication::sendEvent(target, &event);
    }
    TaskAttachmentStrip* strip() const { return row->attachmentStrip(); }
};

} // namespace

// Qt Test runs each private slot as a test, once per row of the matching _data slot if there is
// one. Each run builds its own rig or header row, so the tests share little beyond
// application-wide settings such as the language and the caret's flash time.
class TestTaskPageRows : public QObject {
    Q_OBJECT
private slots:
    // The expected texts below are Simplified Chinese, so the language is fixed up front instead
    // of following the system. A test that switches it has to switch it back.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // --- Composer ---

    void placeholder_data() {
        using S = TaskStatus::State;
        QTest::addColumn<bool>("holding");
        QTest::addColumn<S>("state");
        QTest::addColumn<QString>("expected");
        // Both texts could apply here, as the mouse is held while a turn is working. How to stop
        // the recording must win.
        QTest::newRow("holding beats working") << true << S::Working << "松开鼠标结束录音…";
        QTest::newRow("working") << false << S::Working << "正在处理，可以补充要求…";
        QTest::newRow("finished names the shortcut") << false << S::Finished << "输入消息，或按住 F5 说话…";
        QTest::newRow("nothing loaded") << false << S::Unknown << "输入消息，或按住 F5 说话…";
    }

    void placeholder() {
        QFETCH(bool, holding);
        QFETCH(TaskStatus::State, state);
        QFETCH(QString, expected);
        ComposerRig rig;
        // Holding is reached through the page's own voiceStart. The fake voice's begin does
        // nothing, so the state that row reads is the page's.
        if (holding)
            QVERIFY(rig.page->voiceStart());
        // The state comes in through the inputs, so each row of the table can be shown without
        // bringing a thread into that state.
        rig.inputs.displayState = state;
        rig.render();
        QCOMPARE(rig.row->editor()->placeholderText(), expected);
        // Linux texts: Ctrl, not the Mac's command key.
        QCOMPARE(rig.row->sendButton()->toolTip(), QStringLiteral("Enter 发送，Ctrl+Enter 换行"));
        QCOMPARE(rig.row->composerBox()->toolTip(),
                 QStringLiteral("输入文字；按住输入框或 F5 录音。Enter 发送，Ctrl+Enter 换行。"));
    }

    // A press and hold on the editor dictates through the page: the placeholder says how to stop, the release
    // ends the dictation. While dictation is busy elsewhere the press is refused.
    void holdToDictate_data() {
        QTest::addColumn<bool>("busyElsewhere");
        QTest::newRow("idle") << false;
        QTest::newRow("busy elsewhere") << true;
    }

    void holdToDictate() {
        QFETCH(bool, busyElsewhere);
        ComposerRig rig;
        rig.voice.busyNow = busyElsewhere;
        rig.mouse(QEvent::MouseButtonPress);
        // Fires the hold timer by hand, so no real time passes. It has to succeed in both rows: a
        // busy dictation is turned away when the hold completes, not when the button goes down.
        QVERIFY(rig.hold->fire());
        QCOMPARE(rig.page->holding(), !busyElsewhere);
        rig.render();
        // Compares two truths: idle must show the stop text, and busy must show something else,
        // whatever that is.
        QCOMPARE(rig.row->editor()->placeholderText() == QStringLiteral("松开鼠标结束录音…"), !busyElsewhere);
        rig.mouse(QEvent::MouseButtonRelease);
        QVERIFY(!rig.page->holding());
        // After a refused press the release must leave the other dictation alone, hence 0. A hold
        // that did start is ended exactly once.
        QCOMPARE(rig.voice.endHolds, busyElsewhere ? 0 : 1);
        QCOMPARE(rig.voice.cancels, 0);
    }

    void disableRules_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dictating");
        QTest::addColumn<bool>("saving");
        QTest::addColumn<bool>("sendEnabled");
        QTest::addColumn<bool>("effortEnabled");
        QTest::newRow("a draft to send") << "回复" << false << false << true << true;
        // Spaces and a line break count as no text: the draft is not empty, yet there is nothing
        // to send.
        QTest::newRow("blank draft") << "  \n" << false << false << false << true;
        // Dictation locks both controls, whereas a save of the effort, in the next row, locks
        // sending but leaves the effort control open to changes.
        QTest::newRow("dictation busy") << "回复" << true << false << false << false;
        QTest::newRow("effort being saved") << "回复" << false << true << false << true;
    }

    void disableRules() {
        QFETCH(QString, text);
        QFETCH(bool, dictating);
        QFETCH(bool, saving);
        QFETCH(bool, sendEnabled);
        QFETCH(bool, effortEnabled);
        ComposerRig rig;
        // The text goes into the store rather than being typed, so the send button must follow the
        // draft at the next render.
        rig.drafts.edit(A, text);
        rig.voice.busyNow = dictating;
        rig.page->setEffortSaving(saving);
        rig.render();
        QCOMPARE(rig.row->sendButton()->isEnabled(), sendEnabled);
        // The control exposes the negative, changesDisabled, so the column is inverted.
        QCOMPARE(rig.row->effortControl()->changesDisabled(), !effortEnabled);
        QCOMPARE(rig.row->effortControl()->threadID(), A);
    }

    // Return in the editor sends through the page; while the send runs both controls are locked and the
    // button says so; afterwards the editor is empty and still the same widget.
    void sendingLocksControls() {
        // Declared before the rig so that it is destroyed after it. The send stays open until
        // bridge.answer below, which gives time to look at the locked controls.
        HeldBridge bridge;
        ComposerRig rig;
        ReplyTextView* editor = rig.row->editor();
        rig.drafts.edit(A, QStringLiteral("请继续"));
        rig.render();
        QCOMPARE(editor->rawText(), QStringLiteral("请继续"));
        QCOMPARE(accessibleText(rig.row->sendButton(), QAccessible::Name), QStringLiteral("发送"));

        QTest::keyClick(editor, Qt::Key_Return);
        // The page counts as sending as soon as the key press returns, while the store's own set
        // is waited for on the next line, since it may fill later.
        QVERIFY(rig.page->sendingReply());
        QTRY_VERIFY(rig.drafts.sending().contains(A));
        rig.render();
        QVERIFY(!rig.row->sendButton()->isEnabled());
        QVERIFY(rig.row->effortControl()->changesDisabled());
        QCOMPARE(accessibleText(rig.row->sendButton(), QAccessible::Name), QStringLiteral("正在发送"));

        const std::optional<QJsonObject> run = runOf(QStringLiteral("--send"));
        QVERIFY(run);
        // The receipt has to match the request that really went out, so the request is parsed back
        // from what the run got on stdin and is not made up here.
        const CodexResult<CodexSendRequest> request =
            CodexSendRequest::fromJsonBytes(run->value("stdin").toString().toUtf8());
        QVERIFY(request.ok());
        QVERIFY(bridge.answer(rig.drafts, receiptFor(request.value(), QStringLiteral("confirmed"))));
        // The answer reaches the page through the event loop, so the end of the send is waited
        // for, and only then does a render show the controls unlocked.
        QTRY_VERIFY(!rig.page->sendingReply());
        rig.render();
        QCOMPARE(rig.row->editor(), editor);
        QCOMPARE(editor->rawText(), QString());
        QVERIFY(!rig.row->effortControl()->changesDisabled());
        QCOMPARE(accessibleText(rig.row->sendButton(), QAccessible::Name), QStringLiteral("发送"));
    }

    // Renders leave the editor alone: the same widget, its text and caret.
    void editorSurvivesRenders() {
        ComposerRig rig;
        ReplyTextView* editor = rig.row->editor();
        QTest::keyClicks(editor, QStringLiteral("abc"));
        QTextCursor caret = editor->textCursor();
        // Typing abc leaves the caret at 3, and replacing the text would put it at 0. Position 1
        // is neither, so a render that sets the text again is noticed.
        caret.setPosition(1);
        editor->setTextCursor(caret);
        // Working and Finished have different placeholders, so each of these renders really
        // changes something on the editor.
        for (const TaskStatus::State state : {TaskStatus::State::Working, TaskStatus::State::Finished}) {
            rig.inputs.displayState = state;
            rig.render();
        }
        QCOMPARE(rig.row->editor(), editor);
        QCOMPARE(editor->rawText(), QStringLiteral("abc"));
        QCOMPARE(editor->textCursor().position(), 1);
    }

    // Pasted images get thumbnails read off the main thread; one whose copy is gone shows the "doc" symbol, and
    // its remove button takes exactly that attachment out of the draft.
    void attachmentChips() {
        ComposerRig rig;
        QVERIFY(rig.strip()->isHidden());
        QStringList sources;
        for (const QString& name : {QStringLiteral("shot.png"), QStringLiteral("gone.png")}) {
            QImage image(40, 20, QImage::Format_RGB32);
            image.fill(Qt::red);
            const QString path = rig.folder + QLatin1Char('/') + name;
            QVERIFY(image.save(path));
            sources << path;
        }
        // The spy is set up before the paste, so the signal cannot be missed however soon the
        // copying ends.
        QSignalSpy ended(&rig.drafts, &ReplyDrafts::pasteEnded);
        QVERIFY(rig.drafts.pasteAttachments(A, FakeClipboard::ofFiles(sources)));
        QVERIFY(ended.wait(20000));
        // A copy of the list, which keeps both paths at hand after the draft has changed.
        const QList<ReplyAttachment> attached = *rig.drafts.entries().value(A).attachments;
        QCOMPARE(attached.size(), 2);
        QVERIFY(attached[0].isImage && attached[1].isImage);
        // Removed before the first render, so the thumbnail read finds no file. The entry still
        // says isImage, which means the Doc preview comes from the failed read and not from the
        // kind of file.
        QVERIFY(QFile::remove(attached[1].path));

        rig.render();
        QVERIFY(!rig.strip()->isHidden());
        QCOMPARE(rig.strip()->paths(), (QStringList{attached[0].path, attached[1].path}));
        // Previews arrive after the render has returned, so they are waited for.
        QTRY_COMPARE(rig.strip()->preview(attached[0].path), TaskAttachmentStrip::Preview::Image);
        QTRY_COMPARE(rig.strip()->preview(attached[1].path), TaskAttachmentStrip::Preview::Doc);
        QCOMPARE(rig.strip()->nameLabel(attached[1].path)->text(), QStringLiteral("gone.png"));
        AccessibleButton* remove = rig.strip()->removeButton(attached[1].path);
        QCOMPARE(accessibleText(remove, QAccessible::Name), QStringLiteral("移除附件 gone.png"));

        // The click changes the draft at once, but the strip shows it only after the render below,
        // as nothing connects the store to the row yet.
        remove->click();
        const QList<ReplyAttachment> left = *rig.drafts.entries().value(A).attachments;
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0].path, attached[0].path);
        rig.render();
        QCOMPARE(rig.strip()->paths(), QStringList{attached[0].path});
        // The kept chip was not rebuilt: its thumbnail stays.
        QCOMPARE(rig.strip()->preview(attached[0].path), TaskAttachmentStrip::Preview::Image);

        // The last one by a pointer click while the strip follows the store as the page does: the removal
        // re-renders the strip within the click, and the chip goes after the click has returned.
        connect(&rig.drafts, &ReplyDrafts::entriesChanged, rig.strip(), [&rig] { rig.render(); });
        // QPointer shows when the button is really deleted, and keeps the check at the end from
        // touching a dead widget.
        QPointer<AccessibleButton> last = rig.strip()->removeButton(attached[0].path);
        QTest::mouseClick(last, Qt::LeftButton, {}, last->rect().center());
        QVERIFY(rig.strip()->isHidden());
        QVERIFY(rig.strip()->paths().isEmpty());
        // The strip is already empty and hidden by now, but the button is deleted later from the
        // event loop, so its end is waited for.
        QTRY_VERIFY(!last);
    }

    // A blink of the reply field's caret repaints the caret's rectangle: each widget under it (the field, the
    // composer's box, the glass behind the page) is asked for that rectangle, draws nothing beyond it, and draws
    // it as it does when the whole is painted.
    void caretBlinkRepaintsTheCaretOnly() {
        QStyleHints* hints = QGuiApplication::styleHints();
        const int flash = hints->cursorFlashTime();
        // The flash time is a full cycle, shown and then hidden, so 200 ms means a repaint about
        // every 100 ms and six blinks take some 0.6 seconds. It is set before the field exists.
        hints->setCursorFlashTime(200);
        // The setting belongs to the whole application. The guard puts it back even when a failed
        // check returns early.
        const auto restore = qScopeGuard([hints, flash] { hints->setCursorFlashTime(flash); });
        ComposerRig rig;
        // Behind the page, as in the island: the glass.
        auto* glass = new PassiveGlassSurface(16, &rig.window);
        // The glass's own layout then takes the row, which reparents it from the window to the
        // glass. The glass thus lies beneath the row's widgets, and a repaint of the caret has to
        // go through it.
        rig.window.layout()->addWidget(glass);
        (new QVBoxLayout(glass))->addWidget(rig.row);
        ReplyTextView* editor = rig.row->editor();
        // The effort control's read has ended: nothing else repaints meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.row->effortControl()->reading(), 20000);
        // A caret blinks only in the focused field of the active window.
        QApplication::setActiveWindow(&rig.window);
        editor->setFocus();
        QTRY_VERIFY(editor->hasFocus());
        QTest::keyClicks(editor, QStringLiteral("abc"));
        // In the viewport's coordinates, with 6 pixels of room on each side and 1 above and below:
        // a caret 1 wide and 16 high allows 13 by 18. Taken after the typing, when the caret no
        // longer moves.
        const QRect caret = editor->cursorRect().adjusted(-6, -1, 6, 1);
        PaintLog log;
        log.watch(&rig.window);
        // Six blinks after the typing's own repaints (those end with the field's second paint).
        QTRY_VERIFY_WITH_TIMEOUT(log.count(editor->viewport()) >= 8, 10000);
        // Steps just past the field's second paint. With box, field, box, field, glass in the log,
        // seen reaches 2 at index 3 and from ends at 4. The wait above guarantees eight field
        // paints, so the loop cannot run off the end.
        qsizetype from = 0;
        for (int seen = 0; seen < 2; ++from)
            seen += log.paints[from].first == editor->viewport();
        const auto blinks = log.paints.mid(from);
        // Regions are logged in each widget's own coordinates, so the caret and every request are
        // mapped to the window before they are compared.
        const QRect area(editor->viewport()->mapTo(&rig.window, caret.topLeft()), caret.size());
        QSet<QWidget*> painted;
        for (const auto& [widget, region] : blinks) {
            QVERIFY(widget);
            // The bounding rectangle is the strict choice: a region of several pieces must fit
            // inside the caret's area as a whole.
            const QRect asked(widget->mapTo(&rig.window, region.boundingRect().topLeft()),
                              region.boundingRect().size());
            QVERIFY2(area.contains(asked), qPrintable(QStringLiteral("%1 asked for %2,%3 %4x%5")
                                                          .arg(widget->metaObject()->className())
                                                          .arg(asked.x())
                                                          .arg(asked.y())
                                                          .arg(asked.width())
                                                          .arg(asked.height())));
            painted.insert(widget);
        }
        // Without these two checks the loop above would also pass if the field alone had been
        // repainted and nothing behind it.
        QVERIFY(painted.contains(rig.row->composerBox()));
        QVERIFY(painted.contains(glass));
        for (QWidget* surface :
             {static_cast<QWidget*>(rig.row->composerBox()), static_cast<QWidget*>(glass)}) {
            const QRect part(editor->viewport()->mapTo(surface, caret.topLeft()), caret.size());
            // A QPicture records drawing commands instead of pixels, and its bounding rectangle
            // tells how far they reach. It is read only after the recorder has ended.
            QPicture drawn;
            QPainter recorder(&drawn);
            // render() moves the region's top left corner to the target offset, so passing the
            // same point keeps the coordinates unchanged. The empty flags leave out children and
            // window background, so only the surface's own drawing counts.
            surface->render(&recorder, part.topLeft(), QRegion(part), {});
            recorder.end();
            QVERIFY2(part.contains(drawn.boundingRect()), surface->metaObject()->className());
            // The same pixels are painted twice, once as part of the whole surface and once alone,
            // and then compared. A surface that fits a gradient or an outline to the update
            // rectangle would differ here, and a blink would leave a visible patch.
            QImage whole(surface->size(), QImage::Format_ARGB32_Premultiplied);
            whole.fill(Qt::transparent);
            surface->render(&whole, QPoint(), QRegion(surface->rect()), {});
            QImage piece = whole;
            // Clears the copy so that it holds nothing but the partial paint. QImage detaches on
            // writing, so whole keeps its pixels.
            piece.fill(Qt::transparent);
            surface->render(&piece, part.topLeft(), QRegion(part), {});
            QCOMPARE(piece.copy(part), whole.copy(part));
        }
    }

    void fontSizes_data() {
        QTest::addColumn<bool>("large");
        QTest::addColumn<qreal>("editor");
        QTest::addColumn<int>("chip");
        // The editor's size is in points and the chip's in pixels, and the two are read through
        // different font getters below. The large font adds one to each.
        QTest::newRow("large font") << true << 15.0 << 12;
        QTest::newRow("large font off") << false << 14.0 << 11;
    }

    void fontSizes() {
        QFETCH(bool, large);
        QFETCH(qreal, editor);
        QFETCH(int, chip);
        ComposerRig rig;
        const QString path = rig.folder + QStringLiteral("/note.txt");
        testsupport::writeAll(path, "note");
        QSignalSpy ended(&rig.drafts, &ReplyDrafts::pasteEnded);
        QVERIFY(rig.drafts.pasteAttachments(A, FakeClipboard::ofFiles({path})));
        QVERIFY(ended.wait(20000));
        rig.inputs.largeFont = large;
        rig.render();
        QCOMPARE(rig.row->editor()->font().pointSizeF(), editor);
        // The strip lists the store's copy, not the file that was pasted, so the path is taken
        // from the strip.
        const QString copy = rig.strip()->paths().value(0);
        QCOMPARE(rig.strip()->nameLabel(copy)->font().pixelSize(), chip);
        // A file that is no image never waits for a thumbnail.
        QCOMPARE(rig.strip()->preview(copy), TaskAttachmentStrip::Preview::Doc);
    }

    // --- Header ---

    // Both forms show the state under the name alike: a finished turn as words, any other state as the status
    // icon with its word where the state has one; an unknown state is named, but not before the page's first
    // read. The back button's accessible value is the state's sentence, or "已查看" when no symbol shows.
    void headerForm_data() {
        using S = TaskStatus::State;
        QTest::addColumn<bool>("backForm");
        QTest::addColumn<S>("state");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<bool>("namesUnknown");
        QTest::addColumn<QString>("finishedText");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("backValue");
        // An empty finishedText means the icon is expected instead of words, and an empty word
        // means the icon stands alone.
        struct Case {
            const char* name;
            S state;
            bool unread;
            bool namesUnknown;
            const char* finishedText;
            const char* word;
            const char* backValue;
        };
        // The last two cases differ only in namesUnknown: the visible word disappears, while the
        // back button's spoken value stays the same. Retrying likewise shows no word but still
        // speaks a full sentence.
        const Case cases[] = {
            {"working", S::Working, false, true, "", "正在处理", "正在处理"},
            {"waiting", S::Waiting, false, true, "", "待回应", "待回应"},
            {"finished and seen", S::Finished, false, true, "已完成", "", "已查看"},
            {"finished unread", S::Finished, true, true, "有新结果", "", "有新结果"},
            {"retrying shows the icon alone", S::Retrying, false, true, "", "", "模型繁忙，等待重试"},
            {"a failed turn", S::Failed, false, true, "", "本轮失败", "本轮失败，展开查看"},
            {"a failed read", S::Error, false, true, "", "读取失败", "更新失败，展开查看"},
            {"unknown", S::Unknown, false, true, "", "状态未知", "状态未知"},
            {"unknown before the first read", S::Unknown, false, false, "", "", "状态未知"},
        };
        // Runs the nine cases once per form, 18 rows, with the form put into the row's name so
        // that a failure tells which one broke.
        for (const bool back : {true, false})
            for (const Case& c : cases)
                QTest::addRow("%s: %s", back ? "back" : "title", c.name)
                    << back << c.state << c.unread << c.namesUnknown << QString::fromUtf8(c.finishedText)
                    << QString::fromUtf8(c.word) << QString::fromUtf8(c.backValue);
    }

    void headerForm() {
        QFETCH(bool, backForm);
        QFETCH(TaskStatus::State, state);
        QFETCH(bool, unread);
        QFETCH(bool, namesUnknown);
        QFETCH(QString, finishedText);
        QFETCH(QString, word);
        QFETCH(QString, backValue);
        ObserverFixture codex("header-form");
        TaskHeaderRow row(*codex.defaults, codex.make());
        TaskHeaderRow::Inputs in;
        in.task.id = A;
        in.topicName = QStringLiteral("解析器");
        in.displayState = state;
        in.unread = unread;
        in.namesUnknown = namesUnknown;
        in.showsTopicHeader = backForm;
        row.render(in);
        row.render(in); // idempotent
        row.resize(468, row.sizeHint().height());
        // isVisible() is true only when the parents are shown too, so the row must be on screen
        // before the checks below.
        row.show();
        QCOMPARE(row.title()->text(), QStringLiteral("解析器"));
        QVERIFY(row.title()->isVisible());
        // The two forms exclude each other: either the back button or the plain title block
        // carries the name and the state.
        QCOMPARE(row.backButton()->isVisible(), backForm);
        QCOMPARE(row.titleBlock()->isVisible(), !backForm);
        if (backForm) {
            QCOMPARE(accessibleText(row.backButton(), QAccessible::Name), QStringLiteral("返回任务列表"));
            QCOMPARE(accessibleText(row.backButton(), QAccessible::Value), backValue);
        }
        // The icon is looked up inside the form being shown, so an icon belonging to the other
        // form cannot be picked by mistake.
        QWidget* form = backForm ? static_cast<QWidget*>(row.backButton()) : row.titleBlock();
        auto* icon = form->findChild<TaskStatusIcon*>();
        // Exactly one of the two shows the state: the words for a finished turn, or the icon for
        // the rest.
        QCOMPARE(row.statusText()->isVisible(), !finishedText.isEmpty());
        QCOMPARE(icon->isVisible(), finishedText.isEmpty());
        if (!finishedText.isEmpty())
            QCOMPARE(row.statusText()->text(), finishedText);
        else
            QCOMPARE(icon->state(), state);
        QCOMPARE(icon->word(), word);
        const QLabel* shownWord = icon->findChild<QLabel*>();
        QCOMPARE(shownWord->isVisible(), !word.isEmpty());
        if (!word.isEmpty())
            QCOMPARE(shownWord->text(), word);
        // The state sits under the name, in either form.
        const QWidget* shownState = finishedText.isEmpty() ? static_cast<QWidget*>(icon) : row.statusText();
        // The name and the state may have different parents, so both are mapped to the row. The
        // state's top must not lie above the name's bottom edge.
        QVERIFY(shownState->mapTo(&row, QPoint(0, 0)).y() >=
                row.title()->mapTo(&row, QPoint(0, row.title()->height())).y());
    }

    // In a narrow row a long name is cut and the empty stretch keeps at least its minimum; the buttons keep
    // their width, the open-in-Codex text whole.
    void narrowRowKeepsButtons() {
        ObserverFixture codex("header-narrow");
        TaskHeaderRow row(*codex.defaults, codex.make());
        TaskHeaderRow::Inputs in;
        in.task.id = A;
        // Eighty wide characters cannot fit into 360 pixels, so the name has to give way.
        in.topicName = QString(80, QChar(u'长'));
        in.displayState = TaskStatus::State::Working;
        in.showsTopicHeader = true;
        row.render(in);
        row.resize(360, 40);
        row.show();
        // Widths are final only once the window has been laid out and exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QCOMPARE(row.openButton()->width(), row.openButton()->sizeHint().width());
        const QLabel* open = row.openButton()->findChild<QLabel*>();
        QVERIFY(open->width() >= open->fontMetrics().horizontalAdvance(open->text()));
        QCOMPARE(row.closeButton()->width(), 32);
        QCOMPARE(row.moreButton()->width(), 32);
        QVERIFY(row.title()->shownLines().value(0).endsWith(QChar(0x2026)));
        // QRect::right() is the last pixel inside, so the free pixels between are left - right -
        // 1. With right 199 and left 230 that is 30, just the 6 + 24 required.
        QVERIFY(row.moreButton()->geometry().left() - row.backButton()->geometry().right() - 1 >= 6 + 24);
        QCOMPARE(row.closeButton()->geometry().right(), row.width() - 1);
    }

    // A long name in either form, language and state, at the page's width: the name is cut with "…" within
    // its own part of the row, the open-in-Codex text is whole, and no two parts overlap.
    void longNameKeepsTheRowWhole_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("backForm");
        QTest::addColumn<TaskStatus::State>("state");
        using S = TaskStatus::State;
        for (const char* language : {"zh-Hans", "en"})
            for (const bool back : {false, true})
                for (const S state : {S::Finished, S::Interrupted, S::Working})
                    QTest::addRow("%s %s %d", language, back ? "back" : "title", int(state))
                        << language << back << state;
    }
    void longNameKeepsTheRowWhole() {
        QFETCH(QString, language);
        QFETCH(bool, backForm);
        QFETCH(TaskStatus::State, state);
        // Set before the row is built, so its texts are made in this language.
        L10n::applyPreference(language);
        ObserverFixture codex("header-long");
        TaskHeaderRow row(*codex.defaults, codex.make());
        TaskHeaderRow::Inputs in;
        in.task.id = A;
        in.topicName =
            language == QLatin1String("en")
                ? QStringLiteral("Investigate the flaky typography regression in the nightly sidebar build")
                : QStringLiteral("整理发布说明并核对每一个平台的安装包签名与校验和，然后更新用户文档");
        in.displayState = state;
        in.showsTopicHeader = backForm;
        row.render(in);
        row.resize(468, row.sizeHint().height());
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        const QLabel* open = row.openButton()->findChild<QLabel*>();
        // The content rectangle leaves out the label's margins, so this is the space the text
        // really has.
        QVERIFY2(open->contentsRect().width() >= open->fontMetrics().horizontalAdvance(open->text()),
                 qPrintable(QString::number(open->width())));
        ClampedText* title = row.title();
        const QString shown = title->shownLines().value(0);
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        // Ending in "…" is not enough: the shortened line itself must also fit the title's width,
        // or it would still be clipped.
        QVERIFY(title->fontMetrics().horizontalAdvance(shown) <= title->width());
        const QRect titleRect(title->mapTo(&row, QPoint(0, 0)), title->size());
        QVERIFY(QRect(QPoint(0, 0), row.size()).contains(titleRect));
        // Strictly less, because right() is a pixel the title still covers; equal values would
        // mean an overlap of one pixel.
        QVERIFY(titleRect.right() < row.moreButton()->geometry().left());
        QVERIFY(row.moreButton()->geometry().right() < row.openButton()->geometry().left());
        QCOMPARE(row.closeButton()->geometry().right(), row.width() - 1);
        // The language is shared by the whole run, and the tests that follow compare Chinese
        // texts.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
    }

    void moreMenu_data() {
        QTest::addColumn<bool>("hasToggleWidth");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<QStringList>("items");
        // wide is true here on purpose: without a width toggle the item must be missing whatever
        // the width is.
        QTest::newRow("no width item") << false << true << false << QStringList{"重命名会话", "刷新会话"};
        QTest::newRow("wide") << true << true << false << QStringList{"重命名会话", "收窄详情", "刷新会话"};
        QTest::newRow("narrow, loading")
            << true << false << true << QStringList{"重命名会话", "加宽详情", "刷新会话"};
    }

    // The menu's items, refresh off while the reader loads, and every action reaching its signal.
    void moreMenu() {
        QFETCH(bool, hasToggleWidth);
        QFETCH(bool, wide);
        QFETCH(bool, loading);
        QFETCH(QStringList, items);
        ObserverFixture codex("header-menu");
        TaskHeaderRow row(*codex.defaults, codex.make());
        TaskHeaderRow::Inputs in;
        in.task.id = A;
        in.hasToggleWidth = hasToggleWidth;
        in.wideDetail = wide;
        in.loading = loading;
        row.render(in);
        QCOMPARE(visibleTexts(row.moreMenu()), items);
        QCOMPARE(row.refreshAction()->isEnabled(), !loading);
        QVERIFY(row.renameAction()->isEnabled());
        // The width action remains in the menu object when it is not offered, hidden and also
        // disabled, so triggering it cannot send the signal.
        QCOMPARE(row.widthAction()->isEnabled(), hasToggleWidth);
        QCOMPARE(accessibleText(row.moreButton(), QAccessible::Name), QStringLiteral("更多操作"));
        QCOMPARE(row.moreButton()->toolTip(), QStringLiteral("更多操作"));
        QCOMPARE(accessibleText(row.openButton(), QAccessible::Name), QStringLiteral("在 Codex 中打开"));
        QCOMPARE(accessibleText(row.closeButton(), QAccessible::Name), QStringLiteral("收起面板"));

        QSignalSpy width(&row, &TaskHeaderRow::toggleWidth);
        QSignalSpy refresh(&row, &TaskHeaderRow::refresh);
        QSignalSpy open(&row, &TaskHeaderRow::openInCodex);
        QSignalSpy back(&row, &TaskHeaderRow::back);
        QSignalSpy close(&row, &TaskHeaderRow::closeRequested);
        // trigger() on a disabled action emits nothing, which is what the zero counts below rely
        // on. In the narrow, loading row the width signal comes once and the refresh signal not at
        // all.
        row.widthAction()->trigger();
        row.refreshAction()->trigger();
        row.openButton()->click();
        // click() works on a hidden button as long as it is enabled, so the row need not be shown
        // for the signals to be checked.
        row.backButton()->click();
        row.closeButton()->click();
        QCOMPARE(width.size(), hasToggleWidth ? 1 : 0);
        QCOMPARE(refresh.size(), loading ? 0 : 1);
        QCOMPARE(open.size(), 1);
        QCOMPARE(back.size(), 1);
        QCOMPARE(close.size(), 1);
    }

    // The rename item opens the popover with the shown name; a save renames through the Codex link and
    // reports the trimmed name once Codex echoed it; cancel closes without a report.
    void renameThroughPopover() {
        // The fake bridge answers a rename by echoing its input, which stands for Codex confirming
        // the new name. It is set before the row exists, so the first rename already meets it.
        bridgefixture::setScenario({{"--rename", QJsonObject{{"echoStdin", true}}}});
        ObserverFixture codex("header-rename");
        TaskHeaderRow row(*codex.defaults, codex.make());
        TaskHeaderRow::Inputs in;
        in.task.id = A;
        in.topicName = QStringLiteral("旧名字");
        row.render(in);
        row.show();
        QSignalSpy renamed(&row, &TaskHeaderRow::renamed);

        row.renameAction()->trigger();
        QVERIFY(row.editing());
        auto* editor = row.renamePopover()->findChild<TaskNameEditor*>();
        QCOMPARE(editor->nameField()->text(), QStringLiteral("旧名字"));
        editor->cancelButton()->click();
        // Closing may finish after the click has returned, so it is waited for before the check
        // that nothing was reported.
        QTRY_VERIFY(!row.editing());
        QCOMPARE(renamed.size(), 0);

        row.renameAction()->trigger();
        // The editor is looked up again after reopening, so the pointer from the cancelled popover
        // is not reused.
        editor = row.renamePopover()->findChild<TaskNameEditor*>();
        // Spaces on both sides test the trimming: the report and the request must both carry the
        // bare name.
        editor->nameField()->setText(QStringLiteral("  新名字 "));
        editor->save();
        QTRY_COMPARE(renamed.size(), 1);
        QCOMPARE(renamed[0][0].toString(), QStringLiteral("新名字"));
        QTRY_VERIFY(!row.editing());
        // runOf returns the first rename, so this also proves that cancelling sent none: such a
        // run would come first and lack the new name.
        const std::optional<QJsonObject> run = runOf(QStringLiteral("--rename"));
        QVERIFY(run);
        const QJsonObject sent = QJsonDocument::fromJson(run->value("stdin").toString().toUtf8()).object();
        QCOMPARE(sent.value("threadId").toString(), A);
        QCOMPARE(sent.value("name").toString(), QStringLiteral("新名字"));
    }
};

// Supplies main() with the application object. The test class is declared in a .cpp, so the moc
// output has to be included here, after the class.
QTEST_MAIN(TestTaskPageRows)
#include "test_task_page_rows.moc"
