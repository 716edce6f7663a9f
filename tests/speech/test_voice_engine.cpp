// The engine client and the model store's engine against the fake engine (tests/fakes/fake_voice_engine.cpp), a
// real child process following a scenario: ids, replies, bounds, failures, reuse, and that no process is left.

#include "fakes/FakeDictationActivity.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "speech/VoiceEngine.h"
#include "speech/VoiceModels.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

using namespace std::chrono_literals;
using namespace testsupport;
using Kind = VoiceError::Kind;

namespace {

// Order is part of the value: the store treats the same terms in another order as a different
// engine, so the tests compare this list as it stands.
const QStringList kTerms{"Marlune", "Codex", "Mac"};

QString fakeEngine() {
    return testpaths::testBinDir(u"/fake-voice-engine");
}

// Our child, reaped: no such process any more.
bool gone(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the pid exists. An exited child that has not
    // been reaped still counts as existing, so ESRCH proves both exit and reaping. The pid > 0
    // guard matters because kill() reads 0 and negative values as process groups.
    return pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH;
}

// One object per logged line, in the order written. The split leaves an empty piece after the last
// line feed, which is skipped; a line that is not a JSON object would come back as an empty
// object, not be dropped.
QList<QJsonObject> logOf(const QString& folder) {
    QList<QJsonObject> lines;
    for (const QByteArray& line : readAll(folder + "/log.jsonl").split('\n')) {
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

// Counts log lines that have a "started" key, whatever its value. The log outlives a single
// process, so two engines run one after the other on the same folder give 2.
int starts(const QString& folder) {
    int count = 0;
    for (const QJsonObject& line : logOf(folder))
        count += line.contains("started") ? 1 : 0;
    return count;
}

// Runs an event loop until the task finishes, so process output and timers are handled meanwhile.
// It takes an rvalue, so a task kept in a variable to overlap with another must be moved in and is
// used up.
template <typename T> T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

} // namespace

// Each test writes a scenario into a folder, starts the fake engine on it through VoiceEngine or
// VoiceModels, and then checks results, the log the child wrote and, where it matters, that its
// pid is gone. Folders are numbered and not shared between tests, so counts and line positions in
// a log belong to one test.
class TestVoiceEngine : public QObject {
    Q_OBJECT
    QString m_root;
    // Incremented before use and shared by the engine-N and store-N folders, so no number comes up
    // twice in a run.
    int m_count = 0;
    FakeDictationActivity m_dictation;

    // A model folder whose engine follows the scenario; its log is <folder>/log.jsonl.
    QString folder(QJsonObject scenario, const QString& at = QString()) {
        // The counter moves only when no path is given. Passing an existing folder replaces its
        // scenario but leaves its log, which lets a test change the engine's behaviour between two
        // starts.
        const QString dir = at.isEmpty() ? m_root + QStringLiteral("/engine-%1").arg(++m_count) : at;
        QDir().mkpath(dir);
        scenario.insert("log", dir + "/log.jsonl");
        writeAll(dir + "/scenario.json", QJsonDocument(scenario).toJson());
        return dir;
    }

    // Creates a client and waits until it is ready. Either failure gives null and drops the error,
    // so callers check the pointer first, and tests about load errors call create and load
    // themselves.
    std::shared_ptr<VoiceEngine> loaded(const QString& dir, VoiceEngine::Limits limits = {}) {
        VoiceResult<std::shared_ptr<VoiceEngine>> made = VoiceEngine::create(fakeEngine(), limits);
        if (!made)
            return nullptr;
        const VoiceResult<void> result = await((*made)->load(dir, kTerms));
        return result ? *made : nullptr;
    }

private slots:
    void initTestCase() {
        // Pins the language, because the pipe test compares a whole translated message.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        m_root = testRoot();
        QVERIFY(QFile::exists(fakeEngine()));
    }

    // The terms line carries no id; command lines carry 1, 2, 3 … whether sent or requested.
    void idsRunOneTwoThree() {
        // Two partial texts are scripted but one partial command is sent, so just the first text
        // is expected in the callback.
        const QString dir = folder(
            {{"commands",
              QJsonObject{{"partial", QJsonObject{{"texts", QJsonArray{"你", "你好"}}}},
                          {"finalize", QJsonObject{{"reply", QJsonObject{{"text", "你好 HELLO"}}}}}}}});
        const std::shared_ptr<VoiceEngine> engine = loaded(dir);
        QVERIFY(engine);
        QVERIFY(engine->isLoaded() && engine->matches(dir, kTerms));
        QStringList partials;
        engine->setPartial([&](const QString& text) { partials << text; });
        QCOMPARE(*await(engine->request("reset")), QString());
        // The samples include both ends of the 16-bit range, to show that sign and extremes
        // survive the trip as JSON numbers. The id is 2 because the reset took 1.
        QCOMPARE(*engine->send("feed", QList<qint16>{1, -2, 32767, -32768}), 2);
        QCOMPARE(*engine->send("partial"), 3);
        QCOMPARE(*await(engine->request("finalize")), QStringLiteral("你好 HELLO"));
        QCOMPARE(partials, QStringList{"你"}); // in order, before the later reply

        const QList<QJsonObject> lines = logOf(dir);
        // Six lines: one from the start, one with the terms and four commands. Command i is
        // therefore at index 2 + i with id i + 1; the feed, i = 1, is lines[3] with id 2.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[1], (QJsonObject{{"terms", QJsonArray::fromStringList(kTerms)}}));
        const QStringList commands{"reset", "feed", "partial", "finalize"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(lines[2 + i].value("id").toInt(), i + 1);
            QCOMPARE(lines[2 + i].value("command").toString(), commands[i]);
        }
        QCOMPARE(lines[3].value("pcm").toArray(), (QJsonArray{1, -2, 32767, -32768}));
    }

    // Garbage, replies for ids nobody waits for and replies to sends change nothing; a reply without text is the
    // empty text; a line with "ready" and an id answers that request.
    void repliesAreMatchedById() {
        // The partial will be request 3 (reset 1, feed 2), so the text id "3" has the right digits
        // but the wrong type and must not answer it. Id 2 belongs to the feed, which was sent
        // without waiting for a reply.
        const QJsonArray garbage{"not json",
                                 "[1,2]",
                                 "",
                                 R"({"id":"3","text":"a text id"})",
                                 R"({"id":999,"text":"nobody waits"})",
                                 R"({"id":2,"text":"for the send"})"};
        const QString dir = folder(
            {{"commands",
              QJsonObject{{"reset", QJsonObject{{"reply", QJsonObject{{"ready", true}, {"text", "both"}}}}},
                          {"partial",
                           QJsonObject{{"lines", garbage}, {"reply", QJsonObject{{"text", "the partial"}}}}},
                          {"finalize", QJsonObject{{"reply", QJsonObject{}}}}}}});
        const std::shared_ptr<VoiceEngine> engine = loaded(dir);
        QVERIFY(engine);
        QCOMPARE(*await(engine->request("reset")), QStringLiteral("both"));
        QVERIFY(engine->send("feed", QList<qint16>{0}));
        QCOMPARE(*await(engine->request("partial")), QStringLiteral("the partial"));
        QCOMPARE(*await(engine->request("finalize")), QString());
        QVERIFY(engine->isLoaded() && !engine->isStopped());
    }

    // The first failure stops the client once: every waiting request gets that one error, later stops change
    // nothing, and the process is gone.
    void anEngineThatExitsFailsEveryWaitingRequest() {
        // The reset gets no reply, so it is still waiting when the finalize makes the process exit
        // with code 3.
        const QString dir = folder({{"commands", QJsonObject{{"reset", QJsonObject{{"reply", false}}},
                                                             {"finalize", QJsonObject{{"exit", 3}}}}}});
        const std::shared_ptr<VoiceEngine> engine = loaded(dir);
        QVERIFY(engine);
        const pid_t pid = engine->pid();
        // Both requests are started before either is awaited; awaiting the first at once would
        // block on a reply that never comes.
        auto reset = engine->request("reset");
        auto finalize = engine->request("finalize");
        const VoiceResult<QString> first = await(std::move(reset));
        const VoiceResult<QString> second = await(std::move(finalize));
        QCOMPARE(first.error().kind, Kind::ExecutableRuntimeMismatch);
        QCOMPARE(second.error(), first.error());
        QVERIFY(engine->isStopped() && !engine->isLoaded());
        // A second stop with a different kind shows that the first error is kept. Commands after
        // the stop get ExecutableNotLoadable, not the stored error.
        engine->stop(VoiceError::make(Kind::TimedOut));
        QCOMPARE(engine->stopError(), std::optional<VoiceError>(first.error()));
        QCOMPARE(engine->send("partial").error().kind, Kind::ExecutableNotLoadable);
        QTRY_VERIFY_WITH_TIMEOUT(gone(pid), 10000);
    }

    void aMissingReplyTimesOut() {
        const QString dir = folder(
            {{"commands", QJsonObject{{"finalize", QJsonObject{{"sleepMs", 3000},
                                                               {"reply", QJsonObject{{"text", "late"}}}}}}}});
        VoiceEngine::Limits limits;
        // Shortens just the wait for replies, so loading keeps its default limit. The scripted
        // reply comes after 3000 ms, far beyond these 500 ms.
        limits.reply = 500ms;
        const std::shared_ptr<VoiceEngine> engine = loaded(dir, limits);
        QVERIFY(engine);
        QCOMPARE(await(engine->request("finalize")).error().kind, Kind::TimedOut);
        // A single missing reply ends the whole client, not just the request that waited.
        QVERIFY(engine->isStopped());
    }

    void anOutputLineOfAMebibyteStopsTheClient() {
        const QString dir =
            folder({{"commands", QJsonObject{{"partial", QJsonObject{{"bytes", 1024 * 1024}}}}}});
        const std::shared_ptr<VoiceEngine> engine = loaded(dir);
        QVERIFY(engine);
        const VoiceResult<QString> result = await(engine->request("partial"));
        QCOMPARE(result.error().kind, Kind::ExecutableRuntimeMismatch);
        // An engine that exits gives the same error kind, so the detail text is what tells the two
        // cases apart.
        QVERIFY(result.error().detail.contains("without a line feed"));
    }

    void loadFailures_data() {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<int>("kind");
        QTest::newRow("exits while loading")
            << QJsonObject{{"beforeReady", QJsonObject{{"sleepMs", 100}, {"exit", 3}}}} << kTerms
            << int(Kind::ExecutableLoad);
        // Running out of time while loading is reported as ExecutableLoad, unlike a late reply,
        // which is TimedOut.
        QTest::newRow("never ready") << QJsonObject{{"ready", false}} << kTerms << int(Kind::ExecutableLoad);
        QTest::newRow("a refused hot word") << QJsonObject{} << QStringList{"a:b"} << int(Kind::Hotwords);
    }
    void loadFailures() {
        QFETCH(QJsonObject, scenario);
        QFETCH(QStringList, terms);
        QFETCH(int, kind);
        const QString dir = folder(scenario);
        VoiceEngine::Limits limits;
        // Bounds the "never ready" row, yet leaves ample room for the row that exits after 100 ms.
        limits.ready = 1500ms;
        const std::shared_ptr<VoiceEngine> engine = *VoiceEngine::create(fakeEngine(), limits);
        const VoiceResult<void> result = await(engine->load(dir, terms));
        QCOMPARE(int(result.error().kind), kind);
        QVERIFY(engine->isStopped());
        if (kind == int(Kind::Hotwords)) {
            QVERIFY(!QFile::exists(dir + "/log.jsonl")); // refused before any process
        } else {
            QVERIFY(engine->pid() > 0);
            QTRY_VERIFY_WITH_TIMEOUT(gone(engine->pid()), 10000);
        }
        // A stopped client cannot be loaded again, even with good terms; a new one has to be
        // created.
        QCOMPARE(await(engine->load(dir, kTerms)).error().kind, Kind::ExecutableNotLoadable);
    }

    void noExecutable() {
        QCOMPARE(VoiceEngine::create(m_root + "/no-engine").error().kind, Kind::ExecutableNotLoadable);
        QCOMPARE(VoiceEngine::create(m_root).error().kind, Kind::ExecutableNotLoadable); // a folder
        struct sigaction action {};
        QVERIFY(VoiceEngine::create(fakeEngine()));
        // A null new action makes sigaction only read the current handler. Ignoring SIGPIPE
        // matters because writing to the pipe of a dead engine would by default kill the whole
        // application instead of failing the write.
        QVERIFY(::sigaction(SIGPIPE, nullptr, &action) == 0);
        QVERIFY(action.sa_handler == SIG_IGN); // process-wide, once an engine exists
    }

    // An engine that stops reading: past 1 MiB waiting, the next send fails with the pipe error, which every
    // waiting request gets as well.
    void anEngineThatStopsReadingGivesThePipeError() {
        const QString dir = folder({{"stopReading", true}});
        const std::shared_ptr<VoiceEngine> engine = loaded(dir);
        QVERIFY(engine);
        auto waiting = engine->request("finalize");
        // Each sample is written as "-12345,", 7 bytes, so a chunk is about 112,000 bytes. Some
        // ten chunks pass 1 MiB, and the cap of 60 sends just keeps the loop finite.
        const QList<qint16> chunk(16000, -12345);
        std::optional<VoiceError> error;
        qsizetype waited = 0;
        for (int sent = 0; !error && sent < 60; ++sent) {
            // Read before the send, so that after the loop it holds the backlog the refused line
            // met.
            waited = engine->pendingInput();
            const VoiceResult<qint64> result = engine->send("feed", chunk);
            if (!result)
                error = result.error();
        }
        QVERIFY(error);
        // The refused line (about 112 KB) would have taken the backlog past 1 MiB.
        QVERIFY2(waited > 1024 * 1024 - 120'000 && waited <= 1024 * 1024,
                 qPrintable(QString::number(waited)));
        QCOMPARE(error->kind, VoiceError::Kind::Pipe);
        QCOMPARE(error->code, 1);
        QCOMPARE(error->errorDescription(), QStringLiteral("语音引擎处理过慢，本次录音已中断，请重试。"));
        QCOMPARE(await(std::move(waiting)).error(), *error);
        QVERIFY(engine->isStopped());
        QTRY_VERIFY_WITH_TIMEOUT(gone(engine->pid()), 10000);
    }

    // Bytes that wait while the pipe takes none of them for 5 s stop the client with the time-out.
    void noWriteProgressForFiveSecondsTimesOut() {
        const QString dir = folder({{"stopReading", true}});
        const std::shared_ptr<VoiceEngine> engine = loaded(dir);
        QVERIFY(engine);
        QElapsedTimer clock;
        // About 96,000 bytes each ("32767," is 6 bytes), 288,000 in all: too much for a default 64
        // KiB Linux pipe, so bytes stay waiting, but far below the 1 MiB at which a send is
        // refused.
        for (int i = 0; i < 3; ++i)
            QVERIFY(engine->send("feed", QList<qint16>(16000, 32767)));
        clock.start();
        auto waiting = engine->request("finalize");
        const VoiceResult<QString> result = await(std::move(waiting));
        QCOMPARE(result.error().kind, Kind::TimedOut);
        // The clock starts after the sends, when the stall may already have begun, hence 4500 ms
        // and not the full 5000.
        QVERIFY2(clock.elapsed() >= 4500, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(gone(engine->pid()), 10000);
    }

    // Two loads in a row start one process and give the same client; the same terms reuse it; the same terms in
    // another order replace it; stopping leaves no process.
    void loadEngineReusesJoinsAndReplaces() {
        const QString root = m_root + QStringLiteral("/store-%1").arg(++m_count);
        const QString dir = folder({}, root + "/models");
        VoiceModels models(root, m_dictation, fakeEngine());
        // Neither load is awaited yet, so the second call finds the first under way and joins it.
        auto first = models.loadEngine(kTerms);
        auto second = models.loadEngine(kTerms);
        QVERIFY(models.isLoadingEngine());
        const VoiceResult<std::shared_ptr<VoiceEngine>> a = await(std::move(first));
        const VoiceResult<std::shared_ptr<VoiceEngine>> b = await(std::move(second));
        QVERIFY(a && b);
        QCOMPARE(*a, *b);
        QCOMPARE(starts(dir), 1);
        QVERIFY(!models.isLoadingEngine());
        QCOMPARE(*await(models.loadEngine(kTerms)), *a);
        QCOMPARE(starts(dir), 1);

        const QStringList reordered{"Codex", "Marlune", "Mac"};
        const VoiceResult<std::shared_ptr<VoiceEngine>> c = await(models.loadEngine(reordered));
        // The test still holds the old client through a, so its state and pid can be read after
        // the store has replaced it.
        QVERIFY(c && *c != *a);
        QVERIFY((*a)->isStopped());
        QCOMPARE(starts(dir), 2);
        QTRY_VERIFY_WITH_TIMEOUT(gone((*a)->pid()), 10000);

        const pid_t last = (*c)->pid();
        models.stopEngine();
        QVERIFY(!models.engine() && (*c)->isStopped());
        QTRY_VERIFY_WITH_TIMEOUT(gone(last), 10000);
    }

    // Stopping while a load is under way fails everyone waiting for it with the cancellation.
    void stopEngineCancelsALoad() {
        const QString root = m_root + QStringLiteral("/store-%1").arg(++m_count);
        folder({{"beforeReady", QJsonObject{{"sleepMs", 5000}}}}, root + "/models");
        VoiceModels models(root, m_dictation, fakeEngine());
        auto first = models.loadEngine(kTerms);
        auto second = models.loadEngine(kTerms);
        // Waits for a real process, so the stop interrupts a running engine; the 5000 ms sleep
        // keeps it from becoming ready first. The pid is taken before stopEngine, after which the
        // store has no engine to ask.
        QTRY_VERIFY(models.engine() && models.engine()->pid() > 0);
        const pid_t pid = models.engine()->pid();
        models.stopEngine();
        QCOMPARE(await(std::move(first)).error().kind, Kind::Cancelled);
        QCOMPARE(await(std::move(second)).error().kind, Kind::Cancelled);
        QTRY_VERIFY_WITH_TIMEOUT(gone(pid), 10000);
    }

    // A failed load leaves its stopped client until the next load replaces it.
    void aFailedLoadIsReplacedByTheNext() {
        const QString root = m_root + QStringLiteral("/store-%1").arg(++m_count);
        const QString dir = folder({{"beforeReady", QJsonObject{{"exit", 3}}}}, root + "/models");
        VoiceModels models(root, m_dictation, fakeEngine());
        QCOMPARE(await(models.loadEngine(kTerms)).error().kind, Kind::ExecutableLoad);
        QVERIFY(models.engine() && models.engine()->isStopped());
        // Same folder, now with an engine that loads normally. The log is kept, so the final count
        // of 2 is the failed start plus the good one.
        folder({}, dir);
        const VoiceResult<std::shared_ptr<VoiceEngine>> next = await(models.loadEngine(kTerms));
        QVERIFY(next && (*next)->isLoaded());
        QCOMPARE(starts(dir), 2);
    }
};

// Gives the tests an application object and event loop, which the child process and timers need,
// without requiring a display.
QTEST_GUILESS_MAIN(TestVoiceEngine)
#include "test_voice_engine.moc"
