// The new-session store: its records, the drafts in the user defaults, edits, the options read with its fill,
// the project list, the session pages and the project names, against the fake bridge.

#include "NewChatFixture.h"
#include "l10n/Localization.h"
#include "platform/Uuid.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace newchatfixture;

// A test that needs the state makes its own Store on a fresh defaults file, so drafts do not leak
// from one test to the next. The scenario has to be set before the call that starts a run. Reads
// are coroutines: a test either waits for one to end or holds it at the gate to look at the state
// while it runs.
class TestChatBrowserState : public QObject {
    Q_OBJECT

    static QString gate() { return testsupport::testRoot() + QStringLiteral("/gate"); }

private slots:
    // The expected error texts and names below are the Chinese ones, so the language is fixed
    // before the first test.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }
    // Runs after each test function and each data row. A gate left behind would let the next held
    // run answer at once, and the tests that look at a running read would fail.
    void cleanup() { QFile::remove(gate()); }

    // Each member of a request must be there with the right type; a null is not accepted for a
    // string. Just pending may be absent or null. One bad draft refuses the whole record.
    void recordsDecodeStrictly_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        // A complete request. The failing rows below change one thing in it, so that one thing is
        // what the decoder must refuse.
        const QByteArray request =
            R"({"requestId":"r","projectId":"p","text":"t","model":"m","effort":"e",)"
            R"("worktree":false,"branch":"b","environment":"","environmentDigest":""})";
        QTest::newRow("empty object") << QByteArray("{}") << true;
        QTest::newRow("one draft") << QByteArray(R"({"p":{"request":)" + request + "}}") << true;
        QTest::newRow("pending null")
            << QByteArray(R"({"p":{"request":)" + request + R"(,"pending":null}})") << true;
        // The empty key is valid: it holds the draft that belongs to no project.
        QTest::newRow("pending present")
            << QByteArray(R"({"":{"request":)" + request + R"(,"pending":)" + request + "}}") << true;
        QByteArray noWorktree = request;
        // The replaced text has to match the literal above exactly. If it did not, the request
        // would stay valid and the row would fail.
        noWorktree.replace(R"("worktree":false,)", "");
        QTest::newRow("missing worktree") << QByteArray(R"({"p":{"request":)" + noWorktree + "}}") << false;
        QByteArray numberText = request;
        numberText.replace(R"("text":"t")", R"("text":3)");
        QTest::newRow("number for text") << QByteArray(R"({"p":{"request":)" + numberText + "}}") << false;
        QByteArray nullModel = request;
        nullModel.replace(R"("model":"m")", R"("model":null)");
        QTest::newRow("null model") << QByteArray(R"({"p":{"request":)" + nullModel + "}}") << false;
        QTest::newRow("pending of another type")
            << QByteArray(R"({"p":{"request":)" + request + R"(,"pending":"x"}})") << false;
        QTest::newRow("no request") << QByteArray(R"({"p":{}})") << false;
        QTest::newRow("array") << QByteArray("[]") << false;
        QTest::newRow("not JSON") << QByteArray("{\"p\":") << false;
    }
    void recordsDecodeStrictly() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        const CodexResult<QMap<QString, NewChatDraft>> decoded = NewChatDrafts::decode(json);
        QCOMPARE(decoded.ok(), ok);
        // Compares the decoded values and not the bytes, so member order and spacing may differ
        // after encoding.
        if (ok) // what is read is written back the same
            QCOMPARE(NewChatDrafts::decode(NewChatDrafts::encode(*decoded)).value(), decoded.value());
    }

    void repliesDecodeStrictly() {
        QVERIFY(ChatOptions::fromJsonBytes(QJsonDocument(options()).toJson()).ok());
        QJsonObject noBranch = options();
        // Removes a single member from an otherwise good reply, so the missing branch is the
        // reason for the refusal.
        noBranch.remove(QStringLiteral("branch"));
        QVERIFY(!ChatOptions::fromJsonBytes(QJsonDocument(noBranch).toJson()).ok());
        // A null cursor is a valid reply and means that there is no further page; the list of
        // threads may be empty but must be there.
        QVERIFY(ChatPage::fromJsonBytes(R"({"threads":[],"cursor":null})").ok());
        QVERIFY(!ChatPage::fromJsonBytes(R"({"cursor":"c"})").ok());
        // The one task has no state, and that refuses the page as a whole instead of leaving the
        // task out.
        QVERIFY(!ChatPage::fromJsonBytes(R"({"threads":[{"id":"a","name":"n","cwd":"/"}]})").ok());
        // A single project is no list, even if its members were right.
        QVERIFY(!ChatProject::listFromJsonBytes(R"({"id":"p"})").ok());
        const CodexResult<NewChatReceipt> receipt = NewChatReceipt::fromJsonBytes(
            R"({"requestId":"r","threadId":"t","cwd":"/","state":"confirmed","delivery":{"threadId":"t",)"
            R"("requestId":"r","sha256":"s","state":"confirmed"}})");
        QVERIFY(receipt.ok() && receipt->delivery);
        // This receipt lacks cwd and delivery, which the accepted one above has.
        QVERIFY(!NewChatReceipt::fromJsonBytes(R"({"requestId":"r","threadId":"t","state":"created"})").ok());
    }

    // Drafts written by one store are read by the next, through the defaults file.
    void draftsRoundTripThroughDefaults() {
        // Kept in a variable because both stores must open the same file, and defaultsPath() names
        // a new one on each call.
        const QString path = defaultsPath();
        QMap<QString, NewChatDraft> written;
        {
            Store store(path);
            ChatBrowserState& state = store.make();
            QVERIFY(state.storageReadable() && state.drafts().isEmpty());
            // There is no draft yet, so edit() creates one for the project before it runs the
            // change on it.
            state.edit(kProject, [](NewChatRequest& r) { r.text = QStringLiteral("第一条消息\n两行"); });
            state.edit(QString(), [](NewChatRequest& r) { r.worktree = true; });
            const NewChatDraft first = state.drafts().value(kProject);
            QCOMPARE(first.request.projectId, kProject);
            // The request id is made by the store, not by the test. It must be a strict UUID and
            // in lower case.
            QVERIFY(isStrictUuid(first.request.requestId));
            QCOMPARE(first.request.requestId, first.request.requestId.toLower());
            // The edit has already reached the defaults object here; flush() below brings it to
            // the file before this store goes away.
            QVERIFY(store.stored()); // written at once
            written = state.drafts();
            QVERIFY(store.defaults->flush());
        }
        Store again(path);
        QCOMPARE(again.make().drafts(), written);
    }

    // A stored value that does not decode is never replaced, whatever the store is asked to do.
    void undecodableDraftsStayByteIdentical_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not JSON") << QByteArray("{\"proj-1\":{\"request\":");
        QTest::newRow("missing worktree")
            << QByteArray(R"({"proj-1":{"request":{"requestId":"r","projectId":"p","text":"t","model":"m",)"
                          R"("effort":"e","branch":"b","environment":"","environmentDigest":""}}})");
        QTest::newRow("top-level array") << QByteArray("[1]");
    }
    void undecodableDraftsStayByteIdentical() {
        QFETCH(QByteArray, bytes);
        const QString path = defaultsPath();
        {
            // The first block just plants the bytes in the file. The store under test opens the
            // file anew in the second block, and a third store reads the result at the end.
            Store store(path);
            Setting::projectNewChatDrafts.set(bytes, *store.defaults);
            QVERIFY(store.defaults->flush());
        }
        {
            Store store(path);
            // Must come before make(), since the warning is logged while the state reads its
            // drafts. Qt Test also fails the test if the announced message does not arrive.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("new-session drafts unreadable"));
            ChatBrowserState& state = store.make();
            QVERIFY(!state.storageReadable());
            bridgefixture::setScenario({{"--new-options", answer(options())}});
            // An edit, a model choice and a load would each write a draft in a readable store.
            // Here none may, as any write would replace the record that could not be read.
            state.edit(kProject, [](NewChatRequest& r) { r.text = QStringLiteral("x"); });
            state.selectModel(ChatModel{QStringLiteral("gpt-a"), {}, QStringLiteral("low"), {}}, kProject);
            QCoro::waitFor(state.load(kProject));
            QVERIFY(state.drafts().isEmpty());
            // The options are still published, so just the drafts are blocked and not the reading
            // of them.
            QVERIFY(state.options().contains(kProject));
            // The load succeeded, yet the storage text is shown: an unreadable record outlasts a
            // good read of the options.
            QCOMPARE(state.errorText(kProject),
                     QStringLiteral("草稿记录无法读取，原记录已保留。暂不能创建会话。"));
            QCOMPARE(store.stored(), std::optional<QByteArray>(bytes));
            QVERIFY(store.defaults->flush());
        }
        // Reads the file through a new store, because the check above sees the value held in
        // memory only.
        QCOMPARE(Store(path).stored(), std::optional<QByteArray>(bytes));
    }

    void pendingDraftRefusesEdits() {
        Store store;
        // The second request is the pending one. While it is set, the draft must stay as it was
        // sent.
        NewChatDraft draft{request(QStringLiteral("待确认")), request(QStringLiteral("待确认"))};
        store.seed({{kProject, draft}});
        // Flushed before the count is taken, so that writing the seed does not show up as a write
        // made by the state.
        QVERIFY(store.defaults->flush());
        const int writes = store.defaults->writeCount();
        ChatBrowserState& state = store.make();
        QSignalSpy changed(&state, &ChatBrowserState::draftsChanged);
        state.edit(kProject, [](NewChatRequest& r) { r.text = QStringLiteral("改了"); });
        state.selectModel(ChatModel{QStringLiteral("gpt-b"), {}, QStringLiteral("high"), {}}, kProject);
        QCOMPARE(state.drafts().value(kProject), draft);
        QCOMPARE(changed.count(), 0);
        // A write that was still waiting would happen now and raise the count, so the equal count
        // shows that the refused edits queued nothing.
        QVERIFY(store.defaults->flush());
        QCOMPARE(store.defaults->writeCount(), writes);
    }

    // The model's default is low in each row. The current effort stays if the model lists it, and
    // otherwise the default replaces it.
    void selectModelKeepsASupportedEffort_data() {
        QTest::addColumn<QString>("effort");
        QTest::addColumn<QStringList>("levels");
        QTest::addColumn<QString>("expected");
        QTest::newRow("supported stays") << "high" << QStringList{"low", "high"} << "high";
        QTest::newRow("unsupported takes default") << "xhigh" << QStringList{"low", "high"} << "low";
        QTest::newRow("empty takes default") << "" << QStringList{"low", "high"} << "low";
        // The empty string is listed as a level here, so it is kept. The rule asks whether the
        // level is in the list, not whether it is empty.
        QTest::newRow("empty level keeps empty") << "" << QStringList{"", "high"} << "";
    }
    void selectModelKeepsASupportedEffort() {
        QFETCH(QString, effort);
        QFETCH(QStringList, levels);
        QFETCH(QString, expected);
        Store store;
        ChatBrowserState& state = store.make();
        // Creates the draft with the effort of the row, so that the choice of a model has
        // something to keep or replace.
        state.edit(kProject, [&](NewChatRequest& r) { r.effort = effort; });
        ChatModel model{QStringLiteral("gpt-x"), QStringLiteral("X"), QStringLiteral("low"), {}};
        for (const QString& level : levels)
            model.supportedReasoningEfforts.append({level});
        state.selectModel(model, kProject);
        QCOMPARE(state.drafts().value(kProject).request.model, QStringLiteral("gpt-x"));
        QCOMPARE(state.drafts().value(kProject).request.effort, expected);
    }

    // The fill rule, as one table: what the options change in a request.
    void fillRule_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("effort");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("expectedModel");
        QTest::addColumn<QString>("expectedEffort");
        QTest::addColumn<QString>("expectedBranch");
        // Without a model, both model and effort come from the options. The effort becomes low
        // although gpt-a supports high, because an effort chosen without a model does not count.
        QTest::newRow("empty model takes model and effort") << ""
                                                            << "high"
                                                            << ""
                                                            << "gpt-a"
                                                            << "low"
                                                            << "main";
        QTest::newRow("listed model keeps a supported effort") << "gpt-a"
                                                               << "high"
                                                               << "dev"
                                                               << "gpt-a"
                                                               << "high"
                                                               << "dev";
        // gpt-b lists high alone, so low is replaced by that model's default. The empty branch
        // takes main.
        QTest::newRow("listed model, unsupported effort") << "gpt-b"
                                                          << "low"
                                                          << ""
                                                          << "gpt-b"
                                                          << "high"
                                                          << "main";
        // The effort comes from the default of gpt-a, medium, and not from the low that the
        // options name at the top.
        QTest::newRow("listed model, empty effort") << "gpt-a"
                                                    << ""
                                                    << "dev"
                                                    << "gpt-a"
                                                    << "medium"
                                                    << "dev";
        // There are no levels to check an unlisted model against, so model and effort both stay.
        QTest::newRow("unlisted model keeps both") << "gpt-old"
                                                   << "max"
                                                   << "x"
                                                   << "gpt-old"
                                                   << "max"
                                                   << "x";
        // A branch is filled only when it is empty. "gone" is in no list and still stays, so a
        // choice is not lost without notice.
        QTest::newRow("chosen branch stays even unlisted") << "gpt-a"
                                                           << "low"
                                                           << "gone"
                                                           << "gpt-a"
                                                           << "low"
                                                           << "gone";
    }
    void fillRule() {
        QFETCH(QString, model);
        QFETCH(QString, effort);
        QFETCH(QString, branch);
        NewChatRequest r = request(QStringLiteral("text"));
        r.model = model;
        r.effort = effort;
        r.branch = branch;
        r.worktree = true;
        // These differ from the environment the options list, /env/a with d-a, so a fill that
        // touched them would be noticed below.
        r.environment = QStringLiteral("/env/z");
        r.environmentDigest = QStringLiteral("d-z");
        const NewChatRequest before = r;
        ChatBrowserState::fill(r, *ChatOptions::fromJsonBytes(QJsonDocument(options()).toJson()));
        // QTEST compares the value with the named column of the current row.
        QTEST(r.model, "expectedModel");
        QTEST(r.effort, "expectedEffort");
        QTEST(r.branch, "expectedBranch");
        QCOMPARE(r.text, before.text);
        QCOMPARE(r.worktree, before.worktree);
        QCOMPARE(r.environment, before.environment);
        QCOMPARE(r.environmentDigest, before.environmentDigest);
        QCOMPARE(r.requestId, before.requestId);
    }

    // The empty project id stands for a session without a project. It is passed to the bridge as
    // __none__, while options and draft are kept under the empty string.
    void loadFillsAndNamesNoProject() {
        Store store;
        ChatBrowserState& state = store.make();
        bridgefixture::setScenario({{"--new-options __none__", answer(options())}});
        QCoro::waitFor(state.load(QString()));
        QCOMPARE(verbsRun(), QStringList{"--new-options __none__"});
        QVERIFY(state.options().contains(QString()));
        // No draft existed, so the load created one and filled it: the model was empty, and
        // therefore the effort is low as the options say.
        const NewChatRequest filled = state.drafts().value(QString()).request;
        QCOMPARE(filled.model, QStringLiteral("gpt-a"));
        QCOMPARE(filled.effort, QStringLiteral("low"));
        QCOMPARE(filled.branch, QStringLiteral("main"));
        QCOMPARE(filled.projectId, QString());
        QVERIFY(state.loading().isEmpty());
        // The filled draft is stored too, without an edit by the user.
        QVERIFY(store.stored());
    }

    // The call runs up to its first wait before it returns, so the project is marked as loading at
    // once. The second call sees the mark and finishes without starting a process.
    void loadRunsOncePerProject() {
        Store store;
        ChatBrowserState& state = store.make();
        bridgefixture::setScenario({{"--new-options", heldAnswer(gate(), options())}});
        QCoro::Task<void> first = state.load(kProject);
        QVERIFY(state.loading().contains(kProject));
        QCoro::Task<void> second = state.load(kProject); // returns at once
        QVERIFY(second.isReady());
        // Creating the gate lets the held run answer; until then neither the read nor its mark can
        // end.
        testsupport::writeAll(gate(), "go");
        QCoro::waitFor(std::move(first));
        QCOMPARE(bridgefixture::runs().size(), 1);
        QVERIFY(!state.loading().contains(kProject));
    }

    // A reply with a read error gets a text naming its stage and reason. A bare exit status and a
    // reply that is no valid options object share the general text.
    void loadFailureTexts_data() {
        QTest::addColumn<QJsonObject>("action");
        QTest::addColumn<QString>("text");
        QTest::newRow("failure record") << failure(readError("model/list", "timeout"))
                                        << QStringLiteral("读取模型列表失败：超时。请重试。草稿已保留。");
        QTest::newRow("exit status") << failure()
                                     << QStringLiteral("暂时无法读取 Codex 的项目或模型设置。草稿已保留。");
        QTest::newRow("not options") << answer(QJsonObject{{"models", QJsonArray()}})
                                     << QStringLiteral("暂时无法读取 Codex 的项目或模型设置。草稿已保留。");
    }
    void loadFailureTexts() {
        QFETCH(QJsonObject, action);
        QFETCH(QString, text);
        Store store;
        ChatBrowserState& state = store.make();
        // A good read comes first, so that there are options to lose. The failed read must remove
        // them and not leave old ones beside the error.
        bridgefixture::setScenario({{"--new-options", answer(options())}});
        QCoro::waitFor(state.load(kProject));
        QVERIFY(state.options().contains(kProject));
        bridgefixture::setScenario({{"--new-options", action}});
        QCoro::waitFor(state.load(kProject));
        QVERIFY(!state.options().contains(kProject));
        QCOMPARE(state.errorText(kProject), text);
        // The next success clears it.
        bridgefixture::setScenario({{"--new-options", answer(options())}});
        QCoro::waitFor(state.load(kProject));
        QCOMPARE(state.errorText(kProject), QString());
    }

    // A pending request keeps the creation's text: neither a failure nor a success of the options read
    // touches it.
    void loadLeavesTheCreationTextOfAPendingDraft() {
        // The draft has a pending request, which reserves the error text of the project for the
        // creation.
        Store store;
        store.seed({{kProject, NewChatDraft{request(QStringLiteral("x")), request(QStringLiteral("x"))}}});
        ChatBrowserState& state = store.make();
        bridgefixture::setScenario({{"--new-options", failure()}});
        QCoro::waitFor(state.load(kProject));
        QCOMPARE(state.errorText(kProject), QString());
        bridgefixture::setScenario({{"--new-options", answer(options())}});
        QCoro::waitFor(state.load(kProject));
        QVERIFY(state.options().contains(kProject));
        QCOMPARE(state.drafts().value(kProject).request, request(QStringLiteral("x"))); // no fill either
    }

    void cancelledLoadPublishesNothing() {
        Store store;
        ChatBrowserState& state = store.make();
        bridgefixture::setScenario({{"--new-options", heldAnswer(gate(), options())}});
        const CodexCancellation caller = CodexCancelToken::create();
        QCoro::Task<void> read = state.load(kProject, caller);
        // Waits until the process is recorded. Cancelling earlier could end the read before there
        // is a process whose end can be checked.
        QTRY_COMPARE(bridgefixture::runs().size(), 1);
        caller->cancel();
        QCoro::waitFor(std::move(read));
        // The read ending is not enough: the process it started must be gone as well, although its
        // gate was never opened.
        QVERIFY(bridgefixture::notRunning(bridgefixture::runs().at(0).value("pid").toInteger()));
        // Cancelling is no failure, so it leaves no error text, and it creates no draft.
        QVERIFY(state.options().isEmpty() && state.drafts().isEmpty() && state.errors().isEmpty());
        QVERIFY(state.loading().isEmpty());
    }

    void projectsReadAndReplaced() {
        Store store;
        ChatBrowserState& state = store.make();
        const QJsonArray two{
            QJsonObject{{"id", "a"}, {"name", "A"}, {"roots", QJsonArray()}},
            QJsonObject{{"id", "b"}, {"name", ""}, {"roots", QJsonArray{QJsonObject{{"path", "/b"}}}}}};
        bridgefixture::setScenario({{"--projects", answer(two)}});
        QCoro::waitFor(state.loadProjects(false));
        QCOMPARE(state.projects().size(), 2);
        QCOMPARE(state.name(QStringLiteral("a")), QStringLiteral("A"));
        // An empty name in the list is returned as it is. The two placeholder texts below are for
        // an id that is not listed and for no project.
        QCOMPARE(state.name(QStringLiteral("b")), QString()); // listed with an empty name
        QCOMPARE(state.name(QStringLiteral("zz")), QStringLiteral("项目暂不可用"));
        QCOMPARE(state.name(QString()), QStringLiteral("无项目"));

        bridgefixture::setScenario({{"--projects", failure(readError("project/list", "closed"))}});
        QCoro::waitFor(state.loadProjects(false));
        // A failed read keeps the list already shown and sets the error beside it, unlike the
        // options, which a failed read removes.
        QCOMPARE(state.projects().size(), 2);
        QCOMPARE(state.projectErrorText(), QStringLiteral("读取项目列表失败：连接中断。请重试。"));
        // The run itself succeeds here, but its reply has the wrong shape, which gives the general
        // text without stage or reason.
        bridgefixture::setScenario({{"--projects", answer(QJsonObject())}}); // not an array
        QCoro::waitFor(state.loadProjects(false));
        QCOMPARE(state.projectErrorText(), QStringLiteral("项目暂时读取失败，请重试。"));
        bridgefixture::setScenario({{"--projects", answer(QJsonArray{two.at(1)})}});
        QCoro::waitFor(state.loadProjects(false));
        // The new list holds b alone and replaces the old one; a does not survive from it. The
        // success clears the error as well.
        QCOMPARE(state.projects().size(), 1);
        QVERIFY(!state.projectError());
    }

    // Without force a running read is left alone; with force it is replaced: its process ends and only the
    // newer list is published, while loadingProjects stays true until the newer read ends.
    void forcedProjectReadReplacesTheRunningOne() {
        Store store;
        ChatBrowserState& state = store.make();
        const QJsonArray old{QJsonObject{{"id", "old"}, {"name", "Old"}, {"roots", QJsonArray()}}};
        bridgefixture::setScenario({{"--projects", heldAnswer(gate(), old)}});
        QCoro::Task<void> first = state.loadProjects(false);
        QTRY_COMPARE(bridgefixture::runs().size(), 1);
        QVERIFY(state.loadingProjects());
        QCoro::Task<void> ignored = state.loadProjects(false);
        QVERIFY(ignored.isReady());
        // The newer read has its own gate, so each run can be held or released by itself. The
        // first gate is never opened in this test.
        const QString second = gate() + QStringLiteral("-2");
        const QJsonArray fresh{QJsonObject{{"id", "new"}, {"name", "New"}, {"roots", QJsonArray()}}};
        changeScenario({{"--projects", heldAnswer(second, fresh)}});
        QCoro::Task<void> forced = state.loadProjects(true);
        // The older read ends although its gate is still closed, because the forced one has
        // cancelled it.
        QCoro::waitFor(std::move(first));
        QVERIFY(bridgefixture::notRunning(bridgefixture::runs().at(0).value("pid").toInteger()));
        // The mark now belongs to the newer read, so the end of the older one must not clear it.
        // The older one also publishes neither its list nor an error.
        QVERIFY(state.loadingProjects());
        QVERIFY(state.projects().isEmpty() && !state.projectError());
        testsupport::writeAll(second, "go");
        QCoro::waitFor(std::move(forced));
        QCOMPARE(bridgefixture::runs().size(), 2);
        QCOMPARE(state.projects().value(0).id, QStringLiteral("new"));
        QVERIFY(!state.loadingProjects());
        // cleanup() removes the common gate alone, so this test has to remove its second one.
        QFile::remove(second);
    }

    void browseDeduplicatesAndPages() {
        Store store;
        ChatBrowserState& state = store.make();
        // The page lists a twice, as A1 and A2. The first entry wins, which leaves two tasks.
        bridgefixture::setScenario(
            {{"--browse-chats",
              answer(QJsonObject{{"threads", QJsonArray{task("a", "A1"), task("b"), task("a", "A2")}},
                                 {"cursor", "c1"}})}});
        QCoro::waitFor(state.browse(kProject, false));
        // The query travels as JSON on standard input. The first page sends no cursor member at
        // all, not an empty one.
        const QJsonObject firstQuery =
            bridgefixture::json(bridgefixture::runs().at(0).value("stdin").toString().toUtf8());
        QCOMPARE(firstQuery, (QJsonObject{{"projectId", kProject}, {"query", ""}}));
        QCOMPARE(state.projectTasks().value(kProject).size(), 2);
        QCOMPARE(state.projectTasks().value(kProject).at(0).name, QStringLiteral("A1"));
        QCOMPARE(state.cursors().value(kProject), QStringLiteral("c1"));

        // The next page: what is listed keeps its place and content; the end of paging removes the cursor.
        state.setQuery(kProject, QStringLiteral("lexer"));
        bridgefixture::setScenario(
            {{"--browse-chats", answer(QJsonObject{{"threads", QJsonArray{task("b", "B2"), task("c")}},
                                                   {"cursor", QJsonValue()}})}});
        QCoro::waitFor(state.browse(kProject, true));
        const QJsonObject nextQuery =
            bridgefixture::json(bridgefixture::runs().at(0).value("stdin").toString().toUtf8());
        QCOMPARE(nextQuery, (QJsonObject{{"projectId", kProject}, {"query", "lexer"}, {"cursor", "c1"}}));
        QStringList ids;
        for (const CodexTask& t : state.projectTasks().value(kProject))
            ids << t.id + QLatin1Char(':') + t.name;
        // The list a, b meets a page of b, c. b is known already and keeps its old name t instead
        // of B2, and c is added at the end.
        QCOMPARE(ids, (QStringList{"a:A1", "b:t", "c:t"}));
        QVERIFY(!state.cursors().contains(kProject));
        // A next page needs a cursor, and the last reply removed it, so the call ends without a
        // run and the count stays at 1.
        QCoro::waitFor(state.browse(kProject, true)); // no further page: nothing runs
        QCOMPARE(bridgefixture::runs().size(), 1);

        // A failed read keeps list and cursor; the next success removes its text.
        bridgefixture::setScenario({{"--browse-chats", failure(readError("thread/list", "timeout"))}});
        QCoro::waitFor(state.browse(kProject, false));
        QCOMPARE(state.browseErrorText(kProject), QStringLiteral("读取会话列表失败：超时。请重试。"));
        QCOMPARE(state.projectTasks().value(kProject).size(), 3);
        bridgefixture::setScenario({{"--browse-chats", failure()}});
        // This failure carries no stage or reason, so the general text replaces the specific one
        // of the read before.
        QCoro::waitFor(state.browse(kProject, false));
        QCOMPARE(state.browseErrorText(kProject), QStringLiteral("项目会话暂时读取失败，请重试。"));
        // A reply may leave the cursor out altogether, which means the same as null.
        bridgefixture::setScenario(
            {{"--browse-chats", answer(QJsonObject{{"threads", QJsonArray{task("d")}}})}});
        QCoro::waitFor(state.browse(kProject, false));
        QCOMPARE(state.browseErrorText(kProject), QString());
        // A first-page read replaces the list: three tasks become the single d.
        QCOMPARE(state.projectTasks().value(kProject).size(), 1);
        QVERIFY(state.browsing().isEmpty());
    }

    // A first-page read while a next-page read runs: the older process is killed and its page never lands;
    // only the newest read publishes.
    void supersededBrowseIsKilledAndDropped() {
        Store store;
        ChatBrowserState& state = store.make();
        bridgefixture::setScenario(
            {{"--browse-chats", answer(QJsonObject{{"threads", QJsonArray{task("a")}}, {"cursor", "c1"}})}});
        // Supplies the cursor c1, without which the next-page read below would not start.
        QCoro::waitFor(state.browse(kProject, false));
        bridgefixture::setScenario(
            {{"--browse-chats", heldAnswer(gate(), QJsonObject{{"threads", QJsonArray{task("stale")}}})}});
        QCoro::Task<void> older = state.browse(kProject, true);
        QTRY_COMPARE(bridgefixture::runs().size(), 1);
        // A next-page read gives way to a running read of the same project, whereas the first-page
        // read below takes its place.
        QCoro::Task<void> refused = state.browse(kProject, true); // a read of the project runs
        QVERIFY(refused.isReady());
        changeScenario(
            {{"--browse-chats", answer(QJsonObject{{"threads", QJsonArray{task("b"), task("c")}}})}});
        QCoro::Task<void> newer = state.browse(kProject, false);
        // The older read has to end by itself although the gate is still closed; both are waited
        // for before the result is checked.
        QCoro::waitFor(std::move(older));
        QCoro::waitFor(std::move(newer));
        const QList<QJsonObject> runs = bridgefixture::runs();
        QCOMPARE(runs.size(), 2);
        QVERIFY(bridgefixture::notRunning(runs.at(0).value("pid").toInteger()));
        QVERIFY(bridgefixture::notRunning(runs.at(1).value("pid").toInteger()));
        QStringList ids;
        for (const CodexTask& t : state.projectTasks().value(kProject))
            ids << t.id;
        // Neither "stale" from the dropped page nor a from the first list is left, so the newest
        // reply alone makes up the list.
        QCOMPARE(ids, (QStringList{"b", "c"}));
        QVERIFY(!state.cursors().contains(kProject));
        QVERIFY(state.browsing().isEmpty());
        // The killed process is not reported as a failed read.
        QVERIFY(state.browseErrors().isEmpty());
    }

    // A cancelled read must still take back its browsing mark, or later next-page reads of the
    // project would be refused as if one were running.
    void cancelledBrowseClearsItsMarkerOnly() {
        Store store;
        ChatBrowserState& state = store.make();
        bridgefixture::setScenario(
            {{"--browse-chats", heldAnswer(gate(), QJsonObject{{"threads", QJsonArray{task("a")}}})}});
        const CodexCancellation caller = CodexCancelToken::create();
        QCoro::Task<void> read = state.browse(kProject, false, caller);
        // The run has to be recorded first, so the cancel meets a process that is waiting at the
        // gate.
        QTRY_COMPARE(bridgefixture::runs().size(), 1);
        caller->cancel();
        QCoro::waitFor(std::move(read));
        QVERIFY(state.projectTasks().isEmpty() && state.browseErrors().isEmpty());
        QVERIFY(state.browsing().isEmpty());
    }
};

// Provides the Qt event loop the coroutines and processes need, without a display.
QTEST_GUILESS_MAIN(TestChatBrowserState)
#include "test_chat_browser_state.moc"
