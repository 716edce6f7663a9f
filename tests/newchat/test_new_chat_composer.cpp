// The new-session composer on the offscreen platform, over a store run by the fake bridge: the primary
// button's rule, the edits it routes into the store, the recovery row with its confirmation, and renders of
// the form in light and dark.

#include "NewChatFixture.h"
#include "fakes/NamedControl.h"
#include "l10n/Localization.h"
#include "newchat/CodexNewChatComposer.h"
#include "ui/MarluneAppearance.h"
#include "ui/SettingsViews.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoroTask>
#include <QDir>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

using namespace newchatfixture;
using testsupport::named;

namespace {

// The folder sits beside the test binary, so the working directory does not matter. mkpath also
// succeeds when the folder is already there. The test slot below has the same name, which is why
// it calls this one as ::renders().
QString renders() {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
    QDir().mkpath(folder);
    return folder;
}

// The combo entry standing for value, chosen as the user would.
bool pick(QComboBox* picker, const QString& value) {
    const int index = picker->findData(value);
    // findData gives -1 when no entry carries the value. Returning false lets the caller's QVERIFY
    // fail, where setCurrentIndex(-1) would quietly clear the selection.
    if (index < 0)
        return false;
    picker->setCurrentIndex(index);
    // Qt emits activated only for a choice made by the user, never for setCurrentIndex, so it is
    // emitted by hand. It also covers picking the entry that is already current, where
    // currentIndexChanged stays silent.
    emit picker->activated(index);
    return true;
}

// The display texts in picker order, so a comparison checks the order and any placeholder entry
// along with the names.
QStringList entries(const QComboBox* picker) {
    QStringList out;
    for (int i = 0; i < picker->count(); ++i)
        out << picker->itemText(i);
    return out;
}

// Finds a button by its visible text, so it depends on the language set in initTestCase. Gives
// null when no button has that text or the match is not a QPushButton.
QPushButton* dialogButton(QMessageBox* dialog, const QString& text) {
    for (QAbstractButton* button : dialog->buttons()) {
        if (button->text() == text)
            return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

} // namespace

// Each test declares its Store before the composer or the frame holding it, so the widgets are
// destroyed before the state they refer to. The tests still share what belongs to the process:
// language, appearance, clipboard, the bridge scenario and the gate file.
class TestNewChatComposer : public QObject {
    Q_OBJECT

    static QString gate() { return testsupport::testRoot() + QStringLiteral("/gate"); }

    // Plays the page around the composer by recording its callbacks. The lambdas from page()
    // capture this, so a Host must stay at its address for as long as the composer may call them.
    struct Host {
        int backs = 0;
        int closes = 0;
        QList<CodexTask> completed;
        ComposerPageArguments page(const QString& projectID) {
            return {projectID, [this] { ++backs; }, [this] { ++closes; },
                    [this](const CodexTask& task) { completed.append(task); }};
        }
    };

private slots:
    // The expected strings in the tests are the Chinese ones, so the language is fixed before the
    // first test instead of following the system.
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        MarluneAppearance::apply(QStringLiteral("light"));
    }
    // Runs after every test and every data row. A gate file left by one row would already exist
    // when the next one starts a held answer, and the submitting state could pass before it is
    // checked. Removing a file that is not there does no harm.
    void cleanup() { QFile::remove(gate()); }

    // "ready" is the base case; most other rows spoil one thing in it, so a failing row points at
    // one condition of the button's rule. "options" says whether the offered models and branches
    // are loaded before the composer is built.
    void primaryButton_data() {
        QTest::addColumn<bool>("options");
        QTest::addColumn<QString>("state"); // "editable", "pending" or "submitting"
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("effort");
        QTest::addColumn<bool>("worktree");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("ready") << true << "editable"
                               << "修复"
                               << "gpt-a"
                               << "medium" << false << "" << true;
        // The text is not empty but holds only whitespace, and that must count as nothing to send.
        QTest::newRow("blank text") << true << "editable"
                                    << " \n "
                                    << "gpt-a"
                                    << "medium" << false << "" << false;
        QTest::newRow("model not offered") << true << "editable"
                                           << "修复"
                                           << "gpt-old"
                                           << "medium" << false << "" << false;
        // "low" is a level of gpt-a, but gpt-b offers only "high". The effort has to be checked
        // against the chosen model, not against all levels of all models.
        QTest::newRow("effort not a level") << true << "editable"
                                            << "修复"
                                            << "gpt-b"
                                            << "low" << false << "" << false;
        QTest::newRow("worktree, no branch") << true << "editable"
                                             << "修复"
                                             << "gpt-a"
                                             << "low" << true << "" << false;
        // The branch is filled in but not among those offered, so a test for a non-empty branch
        // alone would let this row through. The next row differs only in naming a listed branch.
        QTest::newRow("worktree, branch gone") << true << "editable"
                                               << "修复"
                                               << "gpt-a"
                                               << "low" << true << "gone" << false;
        QTest::newRow("worktree, listed branch") << true << "editable"
                                                 << "修复"
                                                 << "gpt-a"
                                                 << "low" << true << "dev" << true;
        // The same values as "ready", yet with no options there is nothing to check the model and
        // effort against, so the button stays off.
        QTest::newRow("no options") << false << "editable"
                                    << "修复"
                                    << "gpt-a"
                                    << "medium" << false << "" << false;
        // The one row enabled without text or options: the request was already made, and the
        // button continues it instead of validating the form.
        QTest::newRow("pending, empty text") << false << "pending"
                                             << ""
                                             << ""
                                             << "" << false << "" << true;
        // Values that would pass, but a creation is running, and a second press must not start
        // another.
        QTest::newRow("submitting") << true << "submitting"
                                    << "修复"
                                    << "gpt-a"
                                    << "medium" << false << "" << false;
    }
    void primaryButton() {
        QFETCH(bool, options);
        QFETCH(QString, state);
        QFETCH(bool, enabled);
        Store store;
        NewChatRequest values = request(QString());
        QFETCH(QString, text);
        QFETCH(QString, model);
        QFETCH(QString, effort);
        QFETCH(bool, worktree);
        QFETCH(QString, branch);
        values.text = text;
        values.model = model;
        values.effort = effort;
        values.worktree = worktree;
        values.branch = branch;
        // A pending request has to come in through the stored drafts, before make() builds the
        // state: edit() hands out only the editable request and cannot set the pending one.
        if (state == QLatin1String("pending"))
            store.seed({{kProject, NewChatDraft{values, values}}});
        ChatBrowserState& chats = store.make();
        // The options are answered at once, but the creation is held until the gate file is
        // written, which keeps the submitting state in place while the button is checked.
        bridgefixture::setScenario({{"--new-options", answer(newchatfixture::options())},
                                    {"--create-new", heldAnswer(gate(), QJsonObject())}});
        // waitFor runs the event loop until the load ends, so the options are there when the
        // composer is built.
        if (options)
            QCoro::waitFor(chats.load(kProject));
        // Written through the store and not through the widgets, because the pickers could not
        // produce values such as "gpt-old" or the branch "gone".
        if (state != QLatin1String("pending"))
            chats.edit(kProject, [&values](NewChatRequest& r) { r = values; });
        Host host;
        CodexNewChatComposer composer(host.page(kProject), chats, &store.launcher);
        // Keeps the running task alive past the block that starts it, so it can be awaited at the
        // end. It stays empty in the rows that submit nothing.
        std::optional<QCoro::Task<std::optional<CodexTask>>> running;
        if (state == QLatin1String("submitting")) {
            // The submission starts after the composer was built, so the button has to follow a
            // change in the state. The next check runs with no event loop in between, so submit()
            // must mark the project before it first suspends.
            running.emplace(chats.submit(kProject));
            QVERIFY(chats.submitting().contains(kProject));
        }
        QCOMPARE(named<QPushButton>(composer, "composer-primary")->isEnabled(), enabled);
        // A first creation keeps its title while it runs; only a pending request is continued and checked.
        QCOMPARE(named<QPushButton>(composer, "composer-primary")->text(),
                 state == QLatin1String("pending") ? QStringLiteral("继续并核对")
                                                   : QStringLiteral("创建并开始"));
        // The composer is never shown in this test, so isVisible() would be false for every child.
        // isVisibleTo() asks whether the label would show if the composer did. The label needs
        // loaded options, since without them no model can be called unavailable.
        QCOMPARE(named<QLabel>(composer, "composer-unavailable")->isVisibleTo(&composer),
                 options && model == QLatin1String("gpt-old"));
        // Opens the gate and waits for the task while the store and the composer still exist. The
        // task is moved because it cannot be copied.
        if (running) {
            testsupport::writeAll(gate(), "go");
            QCoro::waitFor(std::move(*running));
        }
    }

    // Every field writes the draft at once; what the options do not offer shows as the draft holds it.
    void fieldsWriteTheDraft() {
        Store store;
        ChatBrowserState& chats = store.make();
        QJsonObject offered = newchatfixture::options();
        QJsonArray environments = offered.value("environments").toArray();
        // A second environment with the path of an existing one but another digest, for the
        // duplicate check further down. value() returned a copy of the array, so it has to be
        // inserted back into the options.
        environments.append(QJsonObject{{"path", "/env/a"}, {"name", "Env A again"}, {"digest", "d-a2"}});
        offered.insert("environments", environments);
        bridgefixture::setScenario({{"--new-options", answer(offered)}});
        Host host;
        CodexNewChatComposer composer(host.page(kProject), chats, &store.launcher);
        QVERIFY(chats.drafts().isEmpty()); // nothing stored before the first edit
        // Until the options arrive the model picker holds only a loading entry, the primary button
        // is off and the reload button is offered.
        QCOMPARE(entries(named<QComboBox>(composer, "composer-model")), QStringList{"读取模型…"});
        QVERIFY(!named<QPushButton>(composer, "composer-primary")->isEnabled());
        QVERIFY(named<QAbstractButton>(composer, "composer-reload")->isVisibleTo(&composer));
        composer.show();
        // The test never calls load() here: showing the composer is enough to get the options. It
        // also waits for loading to end, because the check on the reload button needs the settled
        // state.
        QTRY_VERIFY(chats.options().contains(kProject) && chats.loading().isEmpty());
        QCOMPARE(entries(named<QComboBox>(composer, "composer-model")), (QStringList{"GPT-A", "GPT-B"}));
        QCOMPARE(entries(named<QComboBox>(composer, "composer-effort")), (QStringList{"低", "中", "高"}));
        QVERIFY(!named<QAbstractButton>(composer, "composer-reload")->isVisibleTo(&composer));
        // The empty box names what it is for, in the reply field's text size.
        QCOMPARE(named<QPlainTextEdit>(composer, "composer-editor")->placeholderText(),
                 QStringLiteral("新会话第一条消息"));
        QCOMPARE(named<QPlainTextEdit>(composer, "composer-editor")->font().pixelSize(), 15);

        named<QPlainTextEdit>(composer, "composer-editor")->setFocus();
        QTest::keyClicks(named<QPlainTextEdit>(composer, "composer-editor"), QStringLiteral("line one"));
        // Return must add a line to the message and not start the session.
        QTest::keyClick(named<QPlainTextEdit>(composer, "composer-editor"), Qt::Key_Return);
        QTest::keyClicks(named<QPlainTextEdit>(composer, "composer-editor"), QStringLiteral("line two"));
        // There is no wait between the last key and this check, so each edit has to reach the
        // store synchronously.
        QCOMPARE(chats.drafts().value(kProject).request.text, QStringLiteral("line one\nline two"));
        QVERIFY(named<QPushButton>(composer, "composer-primary")->isEnabled());

        QVERIFY(pick(named<QComboBox>(composer, "composer-model"), "gpt-b"));
        // gpt-b has the single level "high", so changing the model also moves the effort to it.
        // Otherwise the draft would keep a level the new model lacks, which turns the button off.
        QCOMPARE(chats.drafts().value(kProject).request.effort, QStringLiteral("high"));
        QCOMPARE(entries(named<QComboBox>(composer, "composer-effort")), QStringList{"高"});
        QVERIFY(pick(named<QComboBox>(composer, "composer-model"), "gpt-a"));
        QVERIFY(pick(named<QComboBox>(composer, "composer-effort"), "low"));
        QCOMPARE(chats.drafts().value(kProject).request.effort, QStringLiteral("low"));

        // The section is opened first, so the branch picker found hidden below is hidden because
        // the worktree box is off and not because the section is closed.
        composer.setConfigurationExpanded(true);
        QVERIFY(named<QCheckBox>(composer, "composer-worktree")->isEnabled());
        QVERIFY(!named<QComboBox>(composer, "composer-branch")->isVisibleTo(&composer));
        named<QCheckBox>(composer, "composer-worktree")->click();
        QVERIFY(chats.drafts().value(kProject).request.worktree);
        QVERIFY(named<QComboBox>(composer, "composer-branch")->isVisibleTo(&composer));
        QVERIFY(pick(named<QComboBox>(composer, "composer-branch"), "dev"));
        QCOMPARE(chats.drafts().value(kProject).request.branch, QStringLiteral("dev"));

        QCOMPARE(entries(named<QComboBox>(composer, "composer-environment")),
                 (QStringList{"无", "Env A", "Env A again"}));
        // Set by index because pick() stops at the first entry with a given value and could not
        // reach the second of two entries for one path. Index 2 is "Env A again" with digest
        // "d-a2", yet the draft must end up with "d-a".
        named<QComboBox>(composer, "composer-environment")->setCurrentIndex(2);
        emit named<QComboBox>(composer, "composer-environment")
            ->activated(2); // a path listed twice takes the first digest
        QCOMPARE(chats.drafts().value(kProject).request.environment, QStringLiteral("/env/a"));
        QCOMPARE(chats.drafts().value(kProject).request.environmentDigest, QStringLiteral("d-a"));
        // The empty value stands for no environment. Path and digest must go together, or the
        // draft would keep a digest that belongs to no path.
        QVERIFY(pick(named<QComboBox>(composer, "composer-environment"), QString()));
        QCOMPARE(chats.drafts().value(kProject).request.environment, QString());
        QCOMPARE(chats.drafts().value(kProject).request.environmentDigest, QString());

        // A model no longer offered: shown as the draft's own entry; picking it again changes nothing.
        chats.edit(kProject, [](NewChatRequest& r) { r.model = QStringLiteral("gpt-old"); });
        QCOMPARE(entries(named<QComboBox>(composer, "composer-model")),
                 (QStringList{"gpt-old", "GPT-A", "GPT-B"}));
        // The draft's own model goes in front of the offered ones and is selected. The effort
        // picker is empty because levels come from an offered model, and this one is not offered.
        QCOMPARE(named<QComboBox>(composer, "composer-model")->currentIndex(), 0);
        QCOMPARE(named<QComboBox>(composer, "composer-effort")->count(), 0);
        QVERIFY(named<QLabel>(composer, "composer-unavailable")->isVisible());
        QCOMPARE(named<QLabel>(composer, "composer-unavailable")->text(),
                 QStringLiteral("原模型当前不可用，请重新选择。"));
        QVERIFY(pick(named<QComboBox>(composer, "composer-model"), "gpt-old"));
        QCOMPARE(chats.drafts().value(kProject).request.model, QStringLiteral("gpt-old"));
        QVERIFY(!named<QPushButton>(composer, "composer-primary")->isEnabled());

        named<QAbstractButton>(composer, "composer-back")->click();
        named<QAbstractButton>(composer, "composer-close")->click();
        QCOMPARE(host.backs, 1);
        QCOMPARE(host.closes, 1);
    }

    // A pasted text far larger than a draft may be is refused at the edit: the editor shows the stored draft
    // again with the reason, and the settings file, every other setting and the draft survive a restart.
    void hugePasteIsRefused() {
        Store store;
        ChatBrowserState& chats = store.make();
        Host host;
        CodexNewChatComposer composer(host.page(kProject), chats, &store.launcher);
        // insertPlainText writes straight into the document and skips the clipboard path, so a
        // refusal here comes after the editor has already changed and has to be rolled back.
        named<QPlainTextEdit>(composer, "composer-editor")->insertPlainText(QStringLiteral("keep"));
        // An unrelated setting in the same file, read back after the restart to show that the
        // refused edit did not cost the rest of the settings.
        store.defaults->setValue(QStringLiteral("marker"), true);
        // 99 letters and a newline make 100 characters; repeated 130,000 times that is 13,000,000
        // characters, one byte each in UTF-8.
        const QString line = QString(99, QLatin1Char('x')) + QLatin1Char('\n');
        named<QPlainTextEdit>(composer, "composer-editor")->insertPlainText(line.repeated(130'000)); // 13 MB
        QCOMPARE(named<QPlainTextEdit>(composer, "composer-editor")->toPlainText(), QStringLiteral("keep"));
        QCOMPARE(chats.drafts().value(kProject).request.text, QStringLiteral("keep"));
        QCOMPARE(named<QLabel>(composer, "composer-error")->text(),
                 QStringLiteral("草稿过长，这次修改未保存。"));
        QVERIFY(!named<QLabel>(composer, "composer-error")->isHidden());

        // The refusal put the old text back, which may have moved the cursor. Without this step
        // the "!" could land in front of "keep".
        named<QPlainTextEdit>(composer, "composer-editor")->moveCursor(QTextCursor::End);
        named<QPlainTextEdit>(composer, "composer-editor")
            ->insertPlainText(QStringLiteral("!")); // the next edit is taken and the reason goes
        QCOMPARE(chats.drafts().value(kProject).request.text, QStringLiteral("keep!"));
        QVERIFY(named<QLabel>(composer, "composer-error")->isHidden());

        // The settings must be on disk before a second Defaults reads the same path; the first
        // object's memory would prove nothing about a restart.
        QVERIFY(store.defaults->flush());
        Defaults restarted(store.path);
        QVERIFY2(restarted.lastError().isEmpty(), qPrintable(restarted.lastError()));
        QCOMPARE(restarted.boolValue(QStringLiteral("marker")), std::optional<bool>(true));
        const auto drafts = NewChatDrafts::decode(*Setting::projectNewChatDrafts.value(restarted));
        QCOMPARE(drafts.value().value(kProject).request.text, QStringLiteral("keep!"));
    }

    // A paste or drop is measured first: one the draft could never hold never enters the editor (no text
    // change, nothing to undo) and the reason shows at once; a paste that fits goes in.
    void hugePasteRefusedBeforeTheEditorTakesIt() {
        Store store;
        ChatBrowserState& chats = store.make();
        Host host;
        CodexNewChatComposer composer(host.page(kProject), chats, &store.launcher);
        composer.show();
        named<QPlainTextEdit>(composer, "composer-editor")->insertPlainText(QStringLiteral("keep"));
        // Typing "keep" can itself be undone. Clearing the stacks means that an available undo
        // step after the paste could only come from the paste.
        named<QPlainTextEdit>(composer, "composer-editor")->document()->clearUndoRedoStacks();
        // Created after "keep" went in, so it counts only what the paste does. A text taken and
        // then rolled back would be counted too, which is how this differs from the test above.
        QSignalSpy edits(named<QPlainTextEdit>(composer, "composer-editor"), &QPlainTextEdit::textChanged);
        auto* data = new QMimeData;
        data->setText(QString(13 * 1024 * 1024, QLatin1Char('x')));
        // The clipboard takes ownership of the data, so it is not deleted here, and the second
        // paste needs a new object.
        QGuiApplication::clipboard()->setMimeData(data);
        named<QPlainTextEdit>(composer, "composer-editor")->paste();
        QCOMPARE(edits.size(), 0);
        QVERIFY(!named<QPlainTextEdit>(composer, "composer-editor")->document()->isUndoAvailable());
        QCOMPARE(named<QPlainTextEdit>(composer, "composer-editor")->toPlainText(), QStringLiteral("keep"));
        QCOMPARE(named<QLabel>(composer, "composer-error")->text(),
                 QStringLiteral("草稿过长，这次修改未保存。"));
        QVERIFY(!named<QLabel>(composer, "composer-error")->isHidden());

        data = new QMimeData;
        data->setText(QStringLiteral(" and more"));
        QGuiApplication::clipboard()->setMimeData(data);
        named<QPlainTextEdit>(composer, "composer-editor")->moveCursor(QTextCursor::End);
        named<QPlainTextEdit>(composer, "composer-editor")->paste();
        QCOMPARE(chats.drafts().value(kProject).request.text, QStringLiteral("keep and more"));
        QVERIFY(named<QLabel>(composer, "composer-error")->isHidden());
        // The clipboard outlives this test, so its content is dropped before the next one.
        QGuiApplication::clipboard()->clear();
    }

    void noProjectHasNoWorktree() {
        Store store;
        ChatBrowserState& chats = store.make();
        // The options are loaded first, so the box cannot be off merely for want of them. With a
        // project, the same branches leave it enabled.
        bridgefixture::setScenario({{"--new-options", answer(newchatfixture::options())}});
        QCoro::waitFor(chats.load(QString()));
        Host host;
        CodexNewChatComposer composer(host.page(QString()), chats, &store.launcher);
        QVERIFY(!named<QCheckBox>(composer, "composer-worktree")->isEnabled());
        QCOMPARE(chats.name(QString()), QStringLiteral("无项目"));
    }

    // An unsettled creation: the row offers checking in Codex, copying and taking the draft back after a
    // confirmation; "继续核对" keeps the request.
    void recoveryRowFlow() {
        // Runs one creation from click to recovery: the answer is held, then comes back as
        // "queued", which does not settle the request. The dialog is then closed once keeping the
        // request and once giving it up.
        Store store;
        // No pending request yet, so the click below is a first creation and not a check of an
        // earlier one.
        store.seed({{kProject, NewChatDraft{request(QStringLiteral("修复词法分析器")), std::nullopt}}});
        ChatBrowserState& chats = store.make();
        bridgefixture::setScenario({{"--new-options", answer(newchatfixture::options())},
                                    {"--create-new", heldAnswer(gate(), QJsonObject{{"requestId", kRequestID},
                                                                                    {"threadId", kThread},
                                                                                    {"cwd", "/work/new"},
                                                                                    {"state", "queued"}})}});
        Host host;
        CodexNewChatComposer composer(host.page(kProject), chats, &store.launcher);
        composer.resize(420, 600);
        // The composer is really shown here, as the isVisible() checks and the mouse click below
        // need.
        composer.show();
        QTRY_VERIFY(chats.options().contains(kProject));
        QVERIFY(named<QPushButton>(composer, "composer-primary")->isEnabled());
        QTest::mouseClick(named<QPushButton>(composer, "composer-primary"), Qt::LeftButton);
        QTRY_VERIFY(chats.submitting().contains(kProject));
        QVERIFY(!named<QPushButton>(composer, "composer-primary")->isEnabled());
        // The store marked the request pending before sending it; the button still says it creates.
        QVERIFY(chats.drafts().value(kProject).pending);
        QCOMPARE(named<QPushButton>(composer, "composer-primary")->text(), QStringLiteral("创建并开始"));
        QVERIFY(!named<QPlainTextEdit>(composer, "composer-editor")->isEnabled());
        // The request is already pending in the store, but the recovery row waits until the
        // running call has come back without a settled result.
        QVERIFY(!named<QWidget>(composer, "composer-recovery")->isVisible());
        testsupport::writeAll(gate(), "go");
        QTRY_VERIFY(chats.submitting().isEmpty());
        // "queued" is no success: the host must not be told of a task that may not exist.
        QVERIFY(host.completed.isEmpty());

        QCOMPARE(named<QLabel>(composer, "composer-error")->text(),
                 QStringLiteral("创建或发送结果待确认。草稿已保留，再次点击只会核对，不会重复发送。"));
        QVERIFY(named<QWidget>(composer, "composer-recovery")->isVisible());
        // The primary button is the way to check the request again, so it comes back on while the
        // fields stay locked. Editing them would make the form differ from the request being
        // checked.
        QVERIFY(named<QPushButton>(composer, "composer-primary")->isEnabled());
        QCOMPARE(named<QPushButton>(composer, "composer-primary")->text(), QStringLiteral("继续并核对"));
        QVERIFY(!named<QPlainTextEdit>(composer, "composer-editor")->isEnabled() &&
                !named<QComboBox>(composer, "composer-model")->isEnabled());
        QVERIFY(!named<SettingsDisclosure>(composer, "composer-configuration")->isEnabled());

        QVERIFY(named<QAbstractButton>(composer, "composer-check-in-codex")->isVisible());
        named<QAbstractButton>(composer, "composer-check-in-codex")->click();
        // The launcher is reached asynchronously, hence the retry. The thread and its folder come
        // from the bridge's answer, so they must have been kept with the unsettled request.
        QTRY_COMPARE(store.launcher.opened, QStringList{kThread});
        QCOMPARE(store.launcher.openedIn, QStringList{"/work/new"});

        named<QAbstractButton>(composer, "composer-copy-draft")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("修复词法分析器"));

        named<QAbstractButton>(composer, "composer-recover")->click();
        // click() returns with the dialog still open, so it does not block in exec(). The QPointer
        // turns null when the dialog is destroyed. Waiting for that keeps the later lookup by name
        // from finding this first dialog again.
        QPointer<QMessageBox> dialog = named<QMessageBox>(composer, "composer-recovery-dialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->text(),
                 QStringLiteral("请先在 Codex 确认这条消息没有发送成功。取回后再次创建会使用新的请求，"
                                "已有会话会保留。"));
        dialogButton(dialog, QStringLiteral("继续核对"))->click();
        QTRY_VERIFY(!dialog);
        // The same request ID means the next press still asks about the first request and does not
        // create a second session.
        QCOMPARE(chats.drafts().value(kProject).pending->requestId, kRequestID);

        named<QAbstractButton>(composer, "composer-recover")->click();
        dialog = named<QMessageBox>(composer, "composer-recovery-dialog");
        dialogButton(dialog, QStringLiteral("已确认未发送，取回草稿"))->click();
        QTRY_VERIFY(!dialog);
        const NewChatDraft draft = chats.drafts().value(kProject);
        // Taking the draft back clears the pending request and gives the draft a new ID, so
        // creating again is not taken for a repeat of the old request.
        QVERIFY(!draft.pending && draft.request.requestId != kRequestID);
        QVERIFY(!named<QWidget>(composer, "composer-recovery")->isVisible() &&
                !named<QLabel>(composer, "composer-error")->isVisible());
        QVERIFY(named<QPlainTextEdit>(composer, "composer-editor")->isEnabled());
        QCOMPARE(named<QPushButton>(composer, "composer-primary")->text(), QStringLiteral("创建并开始"));
    }

    void checkInCodexNeedsAThreadID() {
        Store store;
        const NewChatRequest pending = request(QStringLiteral("x"));
        // The draft and its pending request are the same, as after a creation that never settled.
        // The submission below therefore needs no options loaded.
        store.seed({{kProject, NewChatDraft{pending, pending}}});
        ChatBrowserState& chats = store.make();
        // The answer names the right request, but its thread ID is malformed and its folder empty,
        // so there is nothing that could be opened in Codex.
        bridgefixture::setScenario({{"--create-new", answer(QJsonObject{{"requestId", kRequestID},
                                                                        {"threadId", "not-a-thread"},
                                                                        {"cwd", ""},
                                                                        {"state", "queued"}})}});
        QCoro::waitFor(chats.submit(kProject));
        Host host;
        // Built after the submission has ended, so the row must be drawn from the stored state and
        // not from a signal seen along the way.
        CodexNewChatComposer composer(host.page(kProject), chats, &store.launcher);
        QVERIFY(named<QWidget>(composer, "composer-recovery")->isVisibleTo(&composer));
        // Only the button that needs a thread is left out; the row and copying the draft stay
        // available.
        QVERIFY(!named<QAbstractButton>(composer, "composer-check-in-codex")->isVisibleTo(&composer));
        QVERIFY(named<QAbstractButton>(composer, "composer-copy-draft")->isVisibleTo(&composer));
    }

    void completedGetsTheNewTask() {
        Store store;
        store.seed({{kProject, NewChatDraft{request(QStringLiteral("修复")), std::nullopt}}});
        ChatBrowserState& chats = store.make();
        bridgefixture::setScenario({{"--new-options", answer(newchatfixture::options())},
                                    {"--create-new", answer(QJsonObject{{"requestId", kRequestID},
                                                                        {"threadId", kThread},
                                                                        {"cwd", "/work/new"},
                                                                        {"state", "confirmed"}})}});
        // click() does nothing on a disabled button, so the options must be in place before it.
        QCoro::waitFor(chats.load(kProject));
        Host host;
        CodexNewChatComposer composer(host.page(kProject), chats, &store.launcher);
        named<QPushButton>(composer, "composer-primary")->click();
        // The answer arrives through the event loop. The wait also guards first() below, which
        // must not be called on an empty list.
        QTRY_COMPARE(host.completed.size(), 1);
        QCOMPARE(host.completed.first().id, kThread);
        QCOMPARE(named<QPlainTextEdit>(composer, "composer-editor")->toPlainText(),
                 QString()); // a fresh blank form
    }

    // Every pairing of the two appearances with the two languages. Each row renders three states,
    // so a full run writes twelve images.
    void renders_data() {
        QTest::addColumn<QString>("appearance");
        QTest::addColumn<QString>("language");
        QTest::newRow("light") << "light"
                               << "zh-Hans";
        QTest::newRow("dark") << "dark"
                              << "zh-Hans";
        QTest::newRow("light en") << "light"
                                  << "en";
        QTest::newRow("dark en") << "dark"
                                 << "en";
    }
    // The images are not compared with anything. The test checks the button's state and that each
    // picture could be saved.
    void renders() {
        QFETCH(QString, appearance);
        QFETCH(QString, language);
        MarluneAppearance::apply(appearance);
        L10n::applyPreference(language);
        for (const QString& state :
             {QStringLiteral("editable"), QStringLiteral("unsettled"), QStringLiteral("blank")}) {
            const bool unsettled = state == QLatin1String("unsettled");
            Store store;
            NewChatRequest r =
                request(QStringLiteral("修复词法分析器在多行字符串里的位置错误，并补上测试。"));
            // The blank state seeds no draft at all, so it shows the form as it is before a first
            // edit. The unsettled state stores the same request as draft and as pending.
            if (state != QLatin1String("blank"))
                store.seed({{kProject,
                             NewChatDraft{r, unsettled ? std::optional<NewChatRequest>(r) : std::nullopt}}});
            ChatBrowserState& chats = store.make();
            // Creating and verifying both answer "sending", so whichever of them the submission
            // calls, the request stays unsettled and the recovery row is in the picture.
            bridgefixture::setScenario(
                {{"--new-options", answer(newchatfixture::options())},
                 {"--projects", answer(QJsonArray{QJsonObject{
                                    {"id", kProject}, {"name", "marlune"}, {"roots", QJsonArray()}}})},
                 {"--create-new", answer(QJsonObject{{"requestId", kRequestID},
                                                     {"threadId", kThread},
                                                     {"cwd", "/work/new"},
                                                     {"state", "sending"}})},
                 {"--verify-new", answer(QJsonObject{{"requestId", kRequestID},
                                                     {"threadId", kThread},
                                                     {"cwd", "/work/new"},
                                                     {"state", "sending"}})}});
            // Projects and options are awaited before the form is built, so the size hint taken
            // below already accounts for them.
            QCoro::waitFor(chats.loadProjects(false));
            QCoro::waitFor(chats.load(kProject));
            if (unsettled)
                QCoro::waitFor(chats.submit(kProject));
            QWidget frame;
            frame.setAutoFillBackground(true);
            auto* layout = new QVBoxLayout(&frame);
            layout->setContentsMargins(16, 16, 16, 16);
            Host host;
            // The frame is the parent and deletes the composer. It is declared after the store, so
            // both go before the state they show.
            auto* composer = new CodexNewChatComposer(host.page(kProject), chats, &store.launcher, &frame);
            // The section is disabled while a request is pending, so it is opened only in the
            // other two states.
            composer->setConfigurationExpanded(!unsettled);
            layout->addWidget(composer);
            // The width is fixed and the height follows the content. The hint is taken after the
            // composer joins the layout, or it would cover only the margins.
            frame.resize(440, frame.sizeHint().height());
            frame.show();
            QTRY_VERIFY(chats.loading().isEmpty());
            // A blank form cannot start: its button stays readable, disabled, in either appearance.
            QCOMPARE(named<QPushButton>(*composer, "composer-primary")->isEnabled(),
                     state != QLatin1String("blank"));
            // State, appearance and language all go into the name, as in
            // "/composer-blank-dark-en.png", so no row overwrites the image of another.
            const QString name = QStringLiteral("/composer-%1-%2-%3.png").arg(state, appearance, language);
            QVERIFY(frame.grab().save(::renders() + name));
        }
        // Appearance and language hold for the whole process, so they are set back to the values
        // from initTestCase for whatever runs next.
        MarluneAppearance::apply(QStringLiteral("light"));
        L10n::applyPreference(QStringLiteral("zh-Hans"));
    }
};

// Creates the QApplication the widgets need and runs the slots. The class with Q_OBJECT lives in
// this source file, so its generated moc code is included below it.
QTEST_MAIN(TestNewChatComposer)
#include "test_new_chat_composer.moc"
