// The bridge against the real Codex CLI on a hand-made CODEX_HOME of 200 legacy threads, standalone (no
// owner).

#include "CodexFixture.h"
#include "codex/CodexRecords.h"
#include "fakes/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <csignal>

using namespace codexfixture;
using namespace std::chrono_literals;

namespace {

// A missing key reads as undefined, not as a number, so this fails on an absent field as well as
// on one of the wrong type.
bool isNumber(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).isDouble();
}

// The app's own strict decoder is the judge of the bridge's shapes.
QString taskShapeError(const QJsonObject& t) {
    // Returns the decoder's own description, empty for a good shape. Callers compare it with
    // QString(), so a failing test prints why the object was refused and not just that it was.
    const CodexResult<CodexTask> task = CodexTask::fromJson(t);
    return task.ok() ? QString() : task.error().description;
}

// The state has two values only: Failed, Aborted and an open turn all read as "interrupted". The
// finer difference shows in the detail's latestTurnStatus, which is checked on its own below.
QString expectedState(FixtureThread::End end) {
    return end == FixtureThread::End::Completed ? QStringLiteral("finished") : QStringLiteral("interrupted");
}

} // namespace

// Runs the bridge as a separate process against Codex homes written by the fixture, and compares
// its JSON with the fixture's own records. Cases that only read share m_home; those that create
// projects, set efforts or need their own first start take a copy or write a home. Qt Test runs
// the slots in the order they are declared, and two things lean on that: the rename case changes
// thread 50 in the shared home, so the snapshot that compares every name comes before it, and the
// check of refused renames comes after it.
class TestCodexBridgeRead : public QObject {
    Q_OBJECT

private:
    // Empty if no pinned CLI is found, in which case initTestCase skips the whole class.
    QString m_codex;
    // The untouched original. No bridge is started on it; it is only the source freshHome copies
    // from, so each copy starts in the same state whatever the earlier cases did.
    QString m_fixture;
    QString m_home; // shared by the read-only cases
    // The expected values for the homes copied from the fixture. The index sets a thread's traits
    // and its age: the last element has the newest activity. Tests pick threads by index, so a
    // change in how standardThreads lays them out changes what those cases cover.
    QList<FixtureThread> m_threads;
    // Carried from the rename case to refusedRenamesNeverReachedCodex. If that second case is run
    // alone, this is still empty and the comparison there has nothing to go by.
    QString m_lastAcceptedName;

    // The name becomes a folder under the test root, so two cases must not use the same one: the
    // second would copy over what the first had changed.
    QString freshHome(const QString& name) {
        const QString home = testsupport::testRoot() + u'/' + name;
        copyTree(m_fixture, home);
        return home;
    }

    // An empty home means the shared one. A case that changes what Codex stores should call
    // runBridge with its own home, or the cases after it see the change.
    BridgeRun run(const QStringList& args, const QByteArray& input = {}, const QString& home = {}) {
        return runBridge(args, input, home.isEmpty() ? m_home : home, m_codex);
    }

    // Looks a thread up by id. An unknown id gives a blank thread instead of a failure, so the
    // caller must check that the id of the result is not empty before comparing anything else.
    const FixtureThread& fixtureThread(const QString& id) const {
        for (const FixtureThread& t : m_threads) {
            if (t.id == id)
                return t;
        }
        // Static, because the function returns a reference: a local object would be gone by the
        // time the caller reads it.
        static FixtureThread none;
        return none;
    }

private slots:
    void initTestCase() {
        // Looked up before anything is written. A skip raised in initTestCase skips all the test
        // functions, so none of them has to check for the CLI again.
        m_codex = codexBinary();
        if (m_codex.isEmpty())
            QSKIP("the pinned Codex CLI is not installed (scripts/bootstrap installs it)");
        // Later cases rely on this size: the counts of 200, the 20 sub-agents and the indexes up
        // to 60 all come from it.
        m_threads = standardThreads(200);
        m_fixture = testsupport::testRoot() + QStringLiteral("/fixture");
        writeCodexHome(m_fixture, m_threads);
        // Copied once here and then used by every run() that names no home, so Codex indexes it
        // once and not anew for each case.
        m_home = freshHome(QStringLiteral("shared"));
    }

    // Checks the plain call, without a verb, at two levels: that the app's decoder accepts the
    // whole answer, and that the raw JSON has the exact keys, types and values the fixture calls
    // for. It compares all names, so it has to run while the shared home still has the names it
    // was written with.
    void fullSnapshotMapsEveryThread() {
        const BridgeRun r = run({});
        QVERIFY2(r.exitCode == 0, r.err.left(2000).constData());
        const CodexResult<CodexSnapshot> decoded = CodexSnapshot::fromJsonBytes(r.out);
        // The message is guarded by its own ok() test because the macro may evaluate it even when
        // the check passes, and a good result has no error to describe.
        QVERIFY2(decoded.ok(), qPrintable(decoded.ok() ? QString() : decoded.error().description));
        QCOMPARE(decoded->threads.size(), 200);
        QCOMPARE(decoded->limits.value(QStringLiteral("codex")).windows.size(), 2);
        QVERIFY(decoded->codexReadState.has_value());
        // The raw object is read as well: comparisons on it pin the key names and JSON types
        // themselves, which a decoded record no longer shows.
        const QJsonObject snapshot = r.object();
        QVERIFY(isNumber(snapshot, "observedAt"));
        QVERIFY(snapshot.value(QStringLiteral("hasMore")).isBool());
        QVERIFY(snapshot.value(QStringLiteral("limits")).isObject());
        const QJsonArray threads = snapshot.value(QStringLiteral("threads")).toArray();
        QCOMPARE(threads.size(), 200);
        // All 200 threads came in one answer, so there is nothing left to announce as more.
        QCOMPARE(snapshot.value(QStringLiteral("hasMore")).toBool(), false);
        int parents = 0;
        for (const QJsonValue& v : threads) {
            const QJsonObject t = v.toObject();
            QCOMPARE(taskShapeError(t), QString());
            // fixtureThread gives a blank record for an unknown id. The check on the next line has
            // to come first, or the comparisons below would fail with a misleading field instead
            // of the real cause.
            const FixtureThread& f = fixtureThread(t.value(QStringLiteral("id")).toString());
            QVERIFY2(!f.id.isEmpty(), "a thread the fixture does not have");
            // A thread that was never given a name is shown by its prompt. The same rule is
            // checked for the detail further down.
            QCOMPARE(t.value(QStringLiteral("name")).toString(), f.name.isEmpty() ? f.prompt : f.name);
            QCOMPARE(t.value(QStringLiteral("cwd")).toString(), f.cwd);
            QCOMPARE(t.value(QStringLiteral("state")).toString(), expectedState(f.end));
            // A missing key reads as an empty string, so a top-level thread passes whether the
            // bridge leaves parentId out or sends it empty.
            QCOMPARE(t.value(QStringLiteral("parentId")).toString(), f.parentId);
            QCOMPARE(t.value(QStringLiteral("turnId")).toString(), f.turnId);
            QCOMPARE(t.value(QStringLiteral("model")).toString(), f.model);
            // No turn is running in a home that was only written to disk, so every thread has to
            // be reported from storage.
            QCOMPARE(t.value(QStringLiteral("syncState")).toString(), QStringLiteral("stored"));
            // The cast is needed because QCOMPARE wants the same type on both sides, and JSON
            // numbers are read as doubles here.
            QCOMPARE(t.value(QStringLiteral("eventAt")).toDouble(), double(f.mtime));
            QCOMPARE(t.value(QStringLiteral("localLastTurnUsage"))
                         .toObject()
                         .value(QStringLiteral("input_tokens"))
                         .toDouble(),
                     double(f.inputTokens));
            parents += f.parentId.isEmpty() ? 0 : 1;
        }
        // One thread in ten is a sub-agent. The count shows that the parentId comparison above met
        // real parents and did not just match empty strings 200 times.
        QCOMPARE(parents, 20);
        // Newest activity first.
        QCOMPARE(threads.first().toObject().value(QStringLiteral("id")).toString(), m_threads.last().id);
        // No login: the limits come from the newest rollout's own record.
        const QJsonObject codex =
            snapshot.value(QStringLiteral("limits")).toObject().value(QStringLiteral("codex")).toObject();
        const QJsonArray windows = codex.value(QStringLiteral("windows")).toArray();
        QCOMPARE(windows.size(), 2);
        // These figures have to agree with the rate limit record the fixture writes. The windows
        // are in a fixed order, the short one first: 300 minutes is five hours, 10080 minutes is 7
        // * 24 * 60, a week.
        QCOMPARE(windows.at(0).toObject().value(QStringLiteral("remainingPercent")).toDouble(), 75.0);
        QCOMPARE(windows.at(0).toObject().value(QStringLiteral("durationMinutes")).toDouble(), 300.0);
        QCOMPARE(windows.at(1).toObject().value(QStringLiteral("durationMinutes")).toDouble(), 10080.0);
        // The limits carry a time of their own, since they come from a stored record and can be
        // older than the snapshot's observedAt.
        QVERIFY(isNumber(snapshot, "limitsObservedAt"));
        const QJsonObject readState = snapshot.value(QStringLiteral("codexReadState")).toObject();
        // The scope must hold some text, but its value is not pinned. The unread list may be empty
        // and still has to be an array.
        QVERIFY(!readState.value(QStringLiteral("scope")).toString().isEmpty());
        QVERIFY(readState.value(QStringLiteral("unread")).isArray());
    }

    // Shows that an unchanged home gives the same thread list again without the turn cache. The
    // order matters: warm up, read once so that the cache is written, delete the cache, then read
    // again. If a repeat had to rebuild the turns, the cache file would be back at the end.
    void tasksRepeatFromCache() {
        const QString home = freshHome(QStringLiteral("tasks"));
        QProcessEnvironment env;
        // A cache folder of its own, so the file looked for below is the one these runs write and
        // not one left by another case.
        env.insert(QStringLiteral("XDG_CACHE_HOME"),
                   testsupport::testRoot() + QStringLiteral("/tasks-cache"));
        // The app-server's own first start on a fresh home fills its databases: not the bridge's cost.
        runBridge({QStringLiteral("--projects")}, {}, home, m_codex, env);
        // The reference answer. Its thread list is compared with that of the last repeat, so
        // nothing may change this home in between.
        const BridgeRun first = runBridge({QStringLiteral("--tasks")}, {}, home, m_codex, env);
        QCOMPARE(first.exitCode, 0);
        const QString cacheFile =
            testsupport::testRoot() + QStringLiteral("/tasks-cache/Marlune/codex-bridge.json");
        // This has to hold before the file is removed: otherwise its absence at the end would
        // prove nothing, as it might never have been written at all.
        QVERIFY(QFile::exists(cacheFile));
        // Readable and writable by the owner only, since the file holds data about the user's
        // threads.
        QCOMPARE(testsupport::modeOf(cacheFile), 0600);
        // Timing figures come from the benchmark (bench-codex-bridge) on a release build; runBridge's own
        // bound is the only hang guard here, and the calls a repeat makes are counted on the fake app-server.
        // Codex writes the read states in no set order; an unchanged poll is still answered as before without
        // rebuilding anything (the turn cache, removed here, is not even needed).
        QVERIFY(QFile::remove(cacheFile));
        // Declared outside the loop because the comparison below needs the last run, not the
        // first.
        BridgeRun repeat;
        for (int i = 0; i < 2; ++i) {
            repeat = runBridge({QStringLiteral("--tasks")}, {}, home, m_codex, env);
            QCOMPARE(repeat.exitCode, 0);
        }
        // Only the threads are compared. Other fields, such as the time of observation, may differ
        // between two runs.
        QCOMPARE(repeat.object().value(QStringLiteral("threads")),
                 first.object().value(QStringLiteral("threads")));
        QVERIFY(!QFile::exists(cacheFile));
        // The --tasks answer brings no limits. The check passes for an empty object as well as for
        // a missing key, since both read as an empty object.
        QCOMPARE(first.object().value(QStringLiteral("limits")).toObject(), QJsonObject());
    }

    // Three kinds of unusable cache: text that is not JSON, a well-formed file that belongs to
    // another home, and one that fits this home but holds wrong entries.
    void cacheIsNeverTrusted_data() {
        QTest::addColumn<QByteArray>("cache");
        QTest::newRow("garbage") << QByteArray("{not json");
        QTest::newRow("foreign home") << QByteArray(
            R"({"format":"marlune-codex-cache-1","codexHome":"/elsewhere","turns":{},"rollouts":{}})");
        // Only a marker. The test body replaces it with a cache built from m_home and a real
        // thread id, which the first two rows do not need.
        QTest::newRow("poisoned") << QByteArray("POISON");
    }

    // Plants a cache file before the run and requires the answer to be the same as without it: all
    // 200 threads, the right turn for the thread that was tampered with, and none that Codex does
    // not know. Afterwards the file has to be in the bridge's own format again.
    void cacheIsNeverTrusted() {
        QFETCH(QByteArray, cache);
        // One folder for each row, made from the row's name: "foreign home" gives
        // "/poison-foreign-home". A cache rebuilt in one row can therefore not serve the next.
        const QString cacheHome = testsupport::testRoot() + QStringLiteral("/poison-") +
                                  QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        const QString cacheFile = cacheHome + QStringLiteral("/Marlune/codex-bridge.json");
        // Any listed thread would do. Its real turnId is compared below, where the planted
        // "forged" id would show.
        const FixtureThread& victim = m_threads.at(40);
        if (cache == "POISON") {
            // Our own format and home, but a wrong turn for a listed thread under a stale key, and a thread
            // Codex does not have: neither may reach the answer.
            cache =
                QJsonDocument(
                    QJsonObject{
                        {QStringLiteral("format"), QStringLiteral("marlune-codex-cache-1")},
                        {QStringLiteral("codexHome"), m_home},
                        {QStringLiteral("turns"),
                         QJsonObject{
                             {victim.id,
                              QJsonObject{
                                  {QStringLiteral("key"), QStringLiteral("0.000|notLoaded:")},
                                  {QStringLiteral("turn"),
                                   QJsonObject{{QStringLiteral("id"), QStringLiteral("forged")},
                                               {QStringLiteral("status"), QStringLiteral("completed")}}}}},
                             {QStringLiteral("00000000-0000-7000-8000-000000000000"),
                              QJsonObject{{QStringLiteral("key"), QStringLiteral("x")},
                                          {QStringLiteral("turn"), QJsonObject()}}}}},
                        {QStringLiteral("rollouts"), QJsonObject()}})
                    .toJson(QJsonDocument::Compact);
        }
        testsupport::writeAll(cacheFile, cache);
        // The same mode the rebuilt file must have, so the planted file does not differ from a
        // genuine one by its permissions. What gives it away has to be its content.
        QFile::setPermissions(cacheFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome);
        // Runs on the shared home, which is fine here: what is planted lies in the cache folder,
        // outside the Codex home.
        const BridgeRun r = runBridge({QStringLiteral("--tasks")}, {}, m_home, m_codex, env);
        QVERIFY2(r.exitCode == 0, r.err.left(2000).constData());
        const QJsonArray threads = r.object().value(QStringLiteral("threads")).toArray();
        // Checked before the loop, which would pass without testing anything if the list were
        // empty.
        QCOMPARE(threads.size(), 200);
        for (const QJsonValue& v : threads) {
            QVERIFY(v.toObject().value(QStringLiteral("id")).toString() !=
                    QLatin1String("00000000-0000-7000-8000-000000000000"));
            if (v.toObject().value(QStringLiteral("id")).toString() == victim.id)
                QCOMPARE(v.toObject().value(QStringLiteral("turnId")).toString(), victim.turnId);
        }
        // Rebuilt as our own private file.
        QCOMPARE(QJsonDocument::fromJson(testsupport::readAll(cacheFile))
                     .object()
                     .value(QStringLiteral("format"))
                     .toString(),
                 QStringLiteral("marlune-codex-cache-1"));
        // A rewrite must not widen the mode: the cache stays private after it is replaced, too.
        QCOMPARE(testsupport::modeOf(cacheFile), 0600);
    }

    // Each row is an index into m_threads. Together they cover the four ways a turn can end:
    // completed, aborted, failed and still open. The last two rows show that "failed" keeps a
    // status of its own while an open turn is reported like an aborted one.
    void threadDetailAndProgressEchoIds_data() {
        QTest::addColumn<int>("index");
        QTest::newRow("completed, patch, image") << 0; // i%4==0, i%5==0, i%7==0
        QTest::newRow("aborted") << 2;
        QTest::newRow("failed") << 1;
        QTest::newRow("sub-agent, open turn, patch") << 35;
    }

    // Reads one thread through both of its verbs. The ids of thread and turn are compared at each
    // level, because the app has to be able to tell which thread and which turn an answer belongs
    // to.
    void threadDetailAndProgressEchoIds() {
        QFETCH(int, index);
        const FixtureThread& f = m_threads.at(index);
        const BridgeRun detailRun = run({QStringLiteral("--thread"), f.id});
        QCOMPARE(detailRun.exitCode, 0);
        // The answer wraps the record in a "detail" key, and "progress" below in the same way. The
        // decoders take the inner object.
        const QJsonObject detail = detailRun.object().value(QStringLiteral("detail")).toObject();
        const CodexResult<CodexDetail> decodedDetail = CodexDetail::fromJson(detail);
        QVERIFY2(decodedDetail.ok(),
                 qPrintable(decodedDetail.ok() ? QString() : decodedDetail.error().description));
        QCOMPARE(detail.value(QStringLiteral("id")).toString(), f.id);
        QCOMPARE(detail.value(QStringLiteral("latestTurnId")).toString(), f.turnId);
        QCOMPARE(detail.value(QStringLiteral("prompt")).toString(), f.prompt);
        QCOMPARE(detail.value(QStringLiteral("name")).toString(), f.name.isEmpty() ? f.prompt : f.name);
        QVERIFY(isNumber(detail, "updatedAt"));
        const QString status = detail.value(QStringLiteral("latestTurnStatus")).toString();
        // Three values here against two for the state. For the failed row this is "failed", while
        // the progress state of the same thread below is "interrupted". Aborted and open turns are
        // "interrupted" in both.
        QCOMPARE(status, f.end == FixtureThread::End::Completed ? QStringLiteral("completed")
                         : f.end == FixtureThread::End::Failed  ? QStringLiteral("failed")
                                                                : QStringLiteral("interrupted"));
        const QJsonObject answer = detail.value(QStringLiteral("answer")).toObject();
        // Compared for every row, not just the completed one: the detail gives the last answer
        // text, and its turn, even if the turn did not finish.
        QCOMPARE(answer.value(QStringLiteral("text")).toString(), f.answer);
        QCOMPARE(answer.value(QStringLiteral("turnId")).toString(), f.turnId);
        // A missing array counts as zero, so threads without images may leave the key out.
        QCOMPARE(detail.value(QStringLiteral("images")).toArray().size(), f.images.size());
        // The fixture's patch touches two files, and the order of the changes is not assumed: the
        // loop tells them apart by their kind.
        if (f.patch) {
            const QJsonArray changes = detail.value(QStringLiteral("changes")).toArray();
            QCOMPARE(changes.size(), 2);
            for (const QJsonValue& c : changes) {
                const QJsonObject change = c.toObject();
                if (change.value(QStringLiteral("kind")).toString() == QLatin1String("add")) {
                    QCOMPARE(change.value(QStringLiteral("added")).toInt(), 2);
                    // For an added file the diff is the plain content, without plus signs or hunk
                    // headers. Its two lines are the 2 that "added" counts.
                    QCOMPARE(change.value(QStringLiteral("diff")).toString(), QStringLiteral("one\ntwo\n"));
                } else {
                    QCOMPARE(change.value(QStringLiteral("kind")).toString(), QStringLiteral("update"));
                    QCOMPARE(change.value(QStringLiteral("added")).toInt(), 1);
                    QCOMPARE(change.value(QStringLiteral("removed")).toInt(), 1);
                }
                // The default of true makes a missing key fail: the bridge has to say outright
                // that a diff was not cut.
                QCOMPARE(change.value(QStringLiteral("truncated")).toBool(true), false);
            }
        } else {
            // Without a patch the key is left out altogether. An empty array would fail here.
            QVERIFY(!detail.contains(QStringLiteral("changes")));
        }

        const BridgeRun progressRun = run({QStringLiteral("--thread"), f.id, QStringLiteral("--progress")});
        QCOMPARE(progressRun.exitCode, 0);
        const QJsonObject progress = progressRun.object().value(QStringLiteral("progress")).toObject();
        const CodexResult<CodexProgress> decodedProgress = CodexProgress::fromJson(progress);
        QVERIFY2(decodedProgress.ok(),
                 qPrintable(decodedProgress.ok() ? QString() : decodedProgress.error().description));
        QCOMPARE(progress.value(QStringLiteral("id")).toString(), f.id);
        QCOMPARE(progress.value(QStringLiteral("turnId")).toString(), f.turnId);
        QCOMPARE(progress.value(QStringLiteral("state")).toString(), expectedState(f.end));
        const QJsonArray messages = progress.value(QStringLiteral("messages")).toArray();
        // The count comes first, so that the loop over the turn ids cannot pass on an empty list.
        QCOMPARE(messages.size(), 1);
        for (const QJsonValue& m : messages)
            QCOMPARE(m.toObject().value(QStringLiteral("turnId")).toString(), f.turnId);
        // Progress has an answer only once the turn is completed. This differs from the detail
        // above, which gives one for every row.
        QCOMPARE(progress.contains(QStringLiteral("answer")), f.end == FixtureThread::End::Completed);
        // The reason is looked for only in the failed row; the other rows say nothing about
        // whether the key may be there.
        if (f.end == FixtureThread::End::Failed)
            QCOMPARE(progress.value(QStringLiteral("failureReason")).toString(),
                     QStringLiteral("usage limit reached"));
    }

    // The task page's first reads of a thread from one run: each part is, byte for byte, what its own verb
    // answers (the app gives the parts as those reads' answers).
    void threadReadsAnswerAsTheFourReadsDo_data() { threadDetailAndProgressEchoIds_data(); }

    // Compares one combined run with four separate ones on the same home. The reads must leave the
    // home as it is, since any change between the runs would make the texts differ.
    void threadReadsAnswerAsTheFourReadsDo() {
        QFETCH(int, index);
        const FixtureThread& f = m_threads.at(index);
        const BridgeRun together = run({QStringLiteral("--thread-reads"), f.id});
        QCOMPARE(together.exitCode, 0);
        const QJsonObject parts = together.object();
        // The four verbs as the app would call them one by one. Two of them start with --thread
        // and differ only in the third argument, which matters for the lookup below.
        const QList<QStringList> reads{{QStringLiteral("--thread"), f.id},
                                       {QStringLiteral("--thread"), f.id, QStringLiteral("--progress")},
                                       {QStringLiteral("--effort-state"), f.id},
                                       {QStringLiteral("--effort-settings"), f.id}};
        // No part beyond these four may appear. Together with the isObject check for each one,
        // this pins the exact set of keys.
        QCOMPARE(parts.size(), reads.size());
        for (const QStringList& read : reads) {
            const BridgeRun alone = run(read);
            QCOMPARE(alone.exitCode, 0);
            // A part is stored under the option that tells it apart: {"--thread", id,
            // "--progress"} is under "--progress", {"--effort-state", id} under "--effort-state".
            // Taking the first word each time would find the --thread part twice.
            const QJsonValue part = parts.value(read.size() == 3 ? read.at(2) : read.at(0));
            QVERIFY2(part.isObject(), qPrintable(read.join(u' ')));
            // Writing the part out again as compact JSON gives sorted keys and no spaces. So each
            // verb alone has to print just that form, with one line feed at the end.
            QCOMPARE(QJsonDocument(part.toObject()).toJson(QJsonDocument::Compact) + '\n', alone.out);
        }
    }

    // A word in operand position is taken as the value whatever it looks like. Were it parsed as a
    // verb, the first call would list the tasks and exit with 0 instead of refusing the id.
    void operandsAreValuesEvenWithADash() {
        // "--tasks" after "--thread" is the id to read (and not a UUID), never the tasks verb.
        const BridgeRun r = run({QStringLiteral("--thread"), QStringLiteral("--tasks")});
        // A refused call leaves stdout empty, so a reader cannot take part of an answer for a
        // whole one.
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.out.isEmpty());
        const BridgeRun c = run({QStringLiteral("--connection"), QStringLiteral("-1")});
        QCOMPARE(c.exitCode, 1);
    }

    // The refused names are those that trimming would alter or leave empty. The accepted ones show
    // the other side of the rule: two spaces inside a name and characters outside ASCII have to
    // come back unchanged.
    void renameRoundTripsAndRefusesWhatCodexWouldChange_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << QStringLiteral("Parser clean-up") << true;
        QTest::newRow("inner spaces, unicode") << QStringLiteral("整理 the  parser ✓") << true;
        QTest::newRow("leading space") << QStringLiteral(" Parser") << false;
        QTest::newRow("trailing tab") << QStringLiteral("Parser\t") << false;
        QTest::newRow("only spaces") << QStringLiteral("   ") << false;
        QTest::newRow("empty") << QString() << false;
    }

    // The rows run in order against thread 50 of the shared home and build on each other: the
    // accepted names come first, so the four refused ones afterwards each had the chance to
    // overwrite a known name.
    void renameRoundTripsAndRefusesWhatCodexWouldChange() {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        const FixtureThread& f = m_threads.at(50);
        // The request goes in on stdin as JSON, so spaces, tabs and unicode in the name reach the
        // bridge without any quoting on a command line.
        const QByteArray input =
            QJsonDocument(QJsonObject{{QStringLiteral("threadId"), f.id}, {QStringLiteral("name"), name}})
                .toJson();
        const BridgeRun r = run({QStringLiteral("--rename")}, input);
        if (accepted) {
            // The echo is what Codex stored, read back after the rename.
            QVERIFY2(r.exitCode == 0, r.err.left(2000).constData());
            // The whole object is compared, so an extra key in the echo fails too.
            QCOMPARE(r.object(),
                     (QJsonObject{{QStringLiteral("threadId"), f.id}, {QStringLiteral("name"), name}}));
            // Recorded only after the echo has matched. After the last row it holds the second
            // name, the one with the unicode characters.
            m_lastAcceptedName = name;
        } else {
            QCOMPARE(r.exitCode, 1);
            QVERIFY(r.out.isEmpty());
        }
    }

    // An exit code of 1 alone does not prove that nothing was stored. This reads the thread once
    // more: had one of the refused names been passed on, the last accepted one would no longer be
    // there.
    void refusedRenamesNeverReachedCodex() {
        const FixtureThread& f = m_threads.at(50);
        const QJsonObject detail =
            run({QStringLiteral("--thread"), f.id}).object().value(QStringLiteral("detail")).toObject();
        QCOMPARE(detail.value(QStringLiteral("name")).toString(), m_lastAcceptedName);
    }

    // Follows one thread through reading, two requests that must change nothing, and one that
    // must. It has a home of its own because the last request is stored, and each step relies on
    // the effort the step before it left.
    void effortIsReadAndSetAgainstTheModelList() {
        const QString home = freshHome(QStringLiteral("effort"));
        const FixtureThread& f = m_threads.at(60);
        const BridgeRun state = runBridge({QStringLiteral("--effort-state"), f.id}, {}, home, m_codex);
        QCOMPARE(state.exitCode, 0);
        // Nothing has been changed yet, so the stored and the effective effort are both "high".
        // This is the value the requests below have to name as expected.
        QCOMPARE(state.object(),
                 (QJsonObject{{QStringLiteral("threadId"), f.id},
                              {QStringLiteral("model"), f.model},
                              {QStringLiteral("reasoningEffort"), QStringLiteral("high")},
                              {QStringLiteral("effectiveReasoningEffort"), QStringLiteral("high")}}));
        const BridgeRun settings = runBridge({QStringLiteral("--effort-settings"), f.id}, {}, home, m_codex);
        QCOMPARE(settings.exitCode, 0);
        const QJsonObject s = settings.object();
        QCOMPARE(s.value(QStringLiteral("modelLabel")).toString(), QStringLiteral("GPT-6.2-Sol"));
        // "low" has to be on offer for this model, since the successful request below asks for it.
        // If the model list changes, this line fails first and shows why.
        QVERIFY(s.value(QStringLiteral("supportedEfforts")).toArray().contains(QStringLiteral("low")));
        QVERIFY(!s.value(QStringLiteral("defaultEffort")).toString().isEmpty());

        // Sends the request on stdin, as for a rename. Each call is a new bridge process, so a
        // result seen in a later call was stored and not just remembered.
        const auto setEffort = [&](const QJsonObject& request) {
            return runBridge({QStringLiteral("--set-effort")}, QJsonDocument(request).toJson(), home,
                             m_codex);
        };
        // An effort the model does not offer is refused before Codex sees it (Codex would store any text).
        const BridgeRun bogus = setEffort({{QStringLiteral("threadId"), f.id},
                                           {QStringLiteral("expectedModel"), f.model},
                                           {QStringLiteral("expectedEffort"), QStringLiteral("high")},
                                           {QStringLiteral("effort"), QStringLiteral("bogus")}});
        // Model and expected effort are both right in this request, so the unknown effort is the
        // only ground for refusing it.
        QCOMPARE(bogus.exitCode, 1);
        // A stale expectation changes nothing and answers with the current settings.
        const BridgeRun stale = setEffort({{QStringLiteral("threadId"), f.id},
                                           {QStringLiteral("expectedModel"), f.model},
                                           {QStringLiteral("effort"), QStringLiteral("low")}});
        // This request leaves out expectedEffort although the thread has "high", which counts as a
        // mismatch. It still exits with 0, so a caller has to look at the effort in the answer,
        // not at the exit code, to learn whether its change was made.
        QCOMPARE(stale.exitCode, 0);
        QCOMPARE(stale.object().value(QStringLiteral("effectiveReasoningEffort")).toString(),
                 QStringLiteral("high"));
        const BridgeRun set = setEffort({{QStringLiteral("threadId"), f.id},
                                         {QStringLiteral("expectedModel"), f.model},
                                         {QStringLiteral("expectedEffort"), QStringLiteral("high")},
                                         {QStringLiteral("effort"), QStringLiteral("low")}});
        QCOMPARE(set.exitCode, 0);
        // Both fields are checked: the effective effort is what applies, the other one is what is
        // stored, and the change has to show in each.
        QCOMPARE(set.object().value(QStringLiteral("effectiveReasoningEffort")).toString(),
                 QStringLiteral("low"));
        QCOMPARE(set.object().value(QStringLiteral("reasoningEffort")).toString(), QStringLiteral("low"));
        // Persisted: a new run sees it.
        QCOMPARE(runBridge({QStringLiteral("--effort-state"), f.id}, {}, home, m_codex)
                     .object()
                     .value(QStringLiteral("reasoningEffort"))
                     .toString(),
                 QStringLiteral("low"));
    }

    // Sets up a real git repository and a Codex project on it, then reads the project back through
    // --projects, --new-options and --browse-chats. Threads 3, 6 and 9 are filed in the project;
    // thread 12 is given a similar name but stays outside, so the searches have something to tell
    // apart.
    void projectsOptionsAndBrowsing() {
        const QString home = freshHome(QStringLiteral("projects"));
        const QString root = testsupport::testRoot() + QStringLiteral("/repo");
        QDir().mkpath(root);
        // The order counts: a branch needs a commit to point at, so the empty commit comes before
        // "branch feature". The name and address are given on the command line, so that no git
        // configuration on the machine is needed.
        for (const QStringList& args :
             {QStringList{QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"),
                          QStringLiteral("main")},
              QStringList{QStringLiteral("-c"), QStringLiteral("user.name=t"), QStringLiteral("-c"),
                          QStringLiteral("user.email=t@t"), QStringLiteral("commit"), QStringLiteral("-q"),
                          QStringLiteral("--allow-empty"), QStringLiteral("-m"), QStringLiteral("x")},
              QStringList{QStringLiteral("branch"), QStringLiteral("feature")}}) {
            // Passing the folder with -C spares changing the test's own working folder. A failed
            // command stops the case here, before its effects are missed further down.
            QCOMPARE(QProcess::execute(QStringLiteral("git"), QStringList{QStringLiteral("-C"), root} + args),
                     0);
        }
        // Outlives the block below, whose app-server is gone before the bridge makes its first run
        // on the same home.
        QString projectId;
        {
            // The project is made through Codex's own app-server and not through the bridge, so
            // the bridge is tested against data it had no part in writing.
            StdioAppServer server(m_codex, home);
            const QJsonObject created = server.call(
                QStringLiteral("project/create"),
                {{QStringLiteral("name"), QStringLiteral("Repo")},
                 {QStringLiteral("roots"), QJsonArray{QJsonObject{{QStringLiteral("path"), root}}}},
                 {QStringLiteral("idempotencyKey"), QStringLiteral("k1")}});
            projectId = created.value(QStringLiteral("result"))
                            .toObject()
                            .value(QStringLiteral("project"))
                            .toObject()
                            .value(QStringLiteral("id"))
                            .toString();
            // On failure the message is the server's whole reply, which holds the error it gave.
            QVERIFY2(!projectId.isEmpty(), QJsonDocument(created).toJson().constData());
            for (int i : {3, 6, 9})
                server.call(QStringLiteral("thread/metadata/update"),
                            {{QStringLiteral("threadId"), m_threads.at(i).id},
                             {QStringLiteral("projectId"), projectId}});
            // Two sessions named alike, one in the project and one outside it.
            for (const auto& [i, name] : {std::pair{3, "事故日志摘要"}, std::pair{12, "事故复盘"}})
                server.call(QStringLiteral("thread/name/set"),
                            {{QStringLiteral("threadId"), m_threads.at(i).id},
                             {QStringLiteral("name"), QString::fromUtf8(name)}});
        }
        const BridgeRun projects = runBridge({QStringLiteral("--projects")}, {}, home, m_codex);
        QCOMPARE(projects.exitCode, 0);
        // This verb answers with an array at the top level, so the output is parsed here directly
        // and not through object().
        const QJsonArray list = QJsonDocument::fromJson(projects.out).array();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().toObject(),
                 (QJsonObject{
                     {QStringLiteral("id"), projectId},
                     {QStringLiteral("name"), QStringLiteral("Repo")},
                     {QStringLiteral("roots"), QJsonArray{QJsonObject{{QStringLiteral("path"), root}}}}}));

        const BridgeRun options = runBridge({QStringLiteral("--new-options"), projectId}, {}, home, m_codex);
        QCOMPARE(options.exitCode, 0);
        const QJsonObject o = options.object();
        QCOMPARE(o.value(QStringLiteral("branch")).toString(), QStringLiteral("main"));
        // Sorted by name: "main" was made first and still comes second. The branch that is checked
        // out is given separately above.
        QCOMPARE(o.value(QStringLiteral("branches")).toArray(),
                 (QJsonArray{QStringLiteral("feature"), QStringLiteral("main")}));
        QVERIFY(o.value(QStringLiteral("models")).toArray().size() > 1);
        QVERIFY(!o.value(QStringLiteral("model")).toString().isEmpty());
        QVERIFY(!o.value(QStringLiteral("effort")).toString().isEmpty());
        // A missing key would pass as well, since it also reads as an empty array.
        QCOMPARE(o.value(QStringLiteral("environments")).toArray(), QJsonArray());
        // If the models had no efforts listed, first() would give an undefined value and the check
        // would fail without a crash. The list itself is known to have more than one entry from
        // the check above.
        const QJsonObject firstModel = o.value(QStringLiteral("models")).toArray().first().toObject();
        QVERIFY(firstModel.value(QStringLiteral("supportedReasoningEfforts"))
                    .toArray()
                    .first()
                    .toObject()
                    .contains(QStringLiteral("reasoningEffort")));

        // "__none__" stands for no project: it succeeds and has no branches, since there is no
        // folder to take them from. An id that is simply unknown is an error, as the next call
        // shows.
        const BridgeRun none =
            runBridge({QStringLiteral("--new-options"), QStringLiteral("__none__")}, {}, home, m_codex);
        QCOMPARE(none.exitCode, 0);
        QCOMPARE(none.object().value(QStringLiteral("branches")).toArray(), QJsonArray());
        const BridgeRun missing = runBridge(
            {QStringLiteral("--new-options"), QStringLiteral("no-such-project")}, {}, home, m_codex);
        QCOMPARE(missing.exitCode, 1);
        // The stage names the step that failed, so the app can tell an unknown project from, say,
        // a malformed request, which has the stage "request" below.
        QCOMPARE(missing.readError(QStringLiteral("stage")), QStringLiteral("project/path"));

        // The query travels as JSON on stdin. An empty projectId asks for the sessions outside any
        // project, an empty query for all of them.
        const auto browse = [&](const QJsonObject& query) {
            return runBridge({QStringLiteral("--browse-chats")}, QJsonDocument(query).toJson(), home,
                             m_codex);
        };
        const BridgeRun page =
            browse({{QStringLiteral("projectId"), projectId}, {QStringLiteral("query"), QString()}});
        QCOMPARE(page.exitCode, 0);
        QStringList ids;
        for (const QJsonValue& t : page.object().value(QStringLiteral("threads")).toArray()) {
            QCOMPARE(taskShapeError(t.toObject()), QString());
            ids << t.toObject().value(QStringLiteral("id")).toString();
        }
        // Newest activity first: the later index is the more recent thread, so 9 comes before 6
        // and 3.
        QCOMPARE(ids, (QStringList{m_threads.at(9).id, m_threads.at(6).id, m_threads.at(3).id}));
        // The cursor is left out when there are no more pages. Its presence is the sign to go on,
        // which browseAll in the next case relies on.
        QVERIFY(!page.object().contains(QStringLiteral("cursor")));
        // The colon closes the number, so the term cannot match a longer one such as "Task 60:".
        const BridgeRun searched = browse(
            {{QStringLiteral("projectId"), projectId}, {QStringLiteral("query"), QStringLiteral("Task 6:")}});
        QCOMPARE(searched.exitCode, 0);
        QCOMPARE(searched.object().value(QStringLiteral("threads")).toArray().size(), 1);
        // A session is found by its name, in its own project and not in another.
        const auto idsOf = [](const BridgeRun& r) {
            QStringList found;
            for (const QJsonValue& t : r.object().value(QStringLiteral("threads")).toArray())
                found << t.toObject().value(QStringLiteral("id")).toString();
            return found;
        };
        // Part of both names, that of thread 3 in the project and that of thread 12 outside it.
        // Each of the two searches must find its own and leave out the other.
        const QString incident = QStringLiteral("事故");
        QCOMPARE(
            idsOf(browse({{QStringLiteral("projectId"), projectId}, {QStringLiteral("query"), incident}})),
            QStringList{m_threads.at(3).id});
        QCOMPARE(
            idsOf(browse({{QStringLiteral("projectId"), QString()}, {QStringLiteral("query"), incident}})),
            QStringList{m_threads.at(12).id});
        const BridgeRun outside =
            browse({{QStringLiteral("projectId"), QString()}, {QStringLiteral("query"), QString()}});
        QCOMPARE(outside.exitCode, 0);
        // With three threads filed away, 197 are left, more than one page: it stops at 50 and
        // gives a cursor for the rest.
        QCOMPARE(outside.object().value(QStringLiteral("threads")).toArray().size(), 50);
        QVERIFY(outside.object().value(QStringLiteral("cursor")).isString());
        // The project id is a number and the query is missing. The request is refused as a whole
        // before any browsing, not read as an empty project id.
        const BridgeRun badQuery = browse({{QStringLiteral("projectId"), 7}});
        QCOMPARE(badQuery.exitCode, 1);
        QCOMPARE(badQuery.readError(QStringLiteral("stage")), QStringLiteral("request"));
    }

    // Sessions Codex keeps in no project (as `codex` started in a terminal leaves them) are browsed under the
    // project whose folder they ran in, the closest of nested roots; a folder whose name merely starts with a
    // root's is not in it; a session Codex files under a project stays there. Every session is listed once,
    // newest first, across the pages a cursor continues, in the browse and in a search alike. Of two projects on
    // one folder, one of them through a link, each holds the sessions started under its own path; a relative cwd
    // is in no folder, wherever the bridge runs.
    void sessionsBrowseUnderTheirFoldersProject() {
        // Written from scratch and not copied from the fixture, since the threads here need other
        // working folders.
        const QString home = testsupport::testRoot() + QStringLiteral("/folders");
        const QString repo = testsupport::testRoot() + QStringLiteral("/repo-f");
        const QString linked = testsupport::testRoot() + QStringLiteral("/linked-root");
        const QString real = testsupport::testRoot() + QStringLiteral("/real-root");
        // Where each session ran, by its index modulo the count, and where it belongs: the repo's project, the
        // one of a folder nested in it, the folder's or the link's project of the two on one folder, or none.
        const QList<std::pair<QString, char>> places{
            {repo, 'P'},
            {repo + QStringLiteral("/src/deep"), 'P'},
            {repo + QStringLiteral("c"), '-'},
            {repo + QStringLiteral("/sub"), 'Q'},
            {QStringLiteral("/srv/elsewhere"), '-'},
            {repo + QStringLiteral("/sub/../src"), 'P'},
            {real + QStringLiteral("/app"), 'R'},
            // Resolved against the bridge's working folder (this test's, below), it would be the repo's.
            {QStringLiteral("repo-f/src"), '-'},
            {linked + QStringLiteral("/app"), 'L'},
            {repo + QStringLiteral("/lib"), 'P'},
        };
        const QString workingFolder = QDir::currentPath();
        // This makes the relative entry a real test: resolved from here, "repo-f/src" would be a
        // folder of the repo. It has to be listed under no project all the same.
        QVERIFY(QDir::setCurrent(testsupport::testRoot()));
        // The check macros leave the function at the first failure, so the old folder is restored
        // by a guard and not by a last line that might not be reached.
        const auto restore = qScopeGuard([&] { QDir::setCurrent(workingFolder); });
        // 180 threads over 10 places gives 18 for each. Four places belong to P, which makes 72;
        // three belong to no project, which makes 54; Q, R and L have one each.
        QList<FixtureThread> threads = standardThreads(180);
        QMap<QString, char> expected;
        for (int i = 0; i < threads.size(); ++i) {
            FixtureThread& t = threads[i];
            // Without parents, where a session is expected depends only on its folder or on the
            // project Codex files it under.
            t.parentId.clear();
            t.cwd = places.at(i % places.size()).first;
            expected.insert(t.id, places.at(i % places.size()).second);
        }
        // Filed by Codex: one in the repo's folder under the nested project, one from elsewhere under the repo's.
        const QString toQ = threads.at(10).id;
        const QString toP = threads.at(14).id;
        // Thread 10 ran in the repo (10 % 10 = 0) but is filed under Q; thread 14 ran elsewhere
        // (14 % 10 = 4) but is filed under P. So P stays at 72, Q rises to 19 and those in no
        // project fall to 53.
        expected[toQ] = 'Q';
        expected[toP] = 'P';
        writeCodexHome(home, threads);
        // Codex resolves a relative cwd as it first indexes the home, against its own working folder: here the
        // bridge's app-server does that.
        QCOMPARE(runBridge({QStringLiteral("--projects")}, {}, home, m_codex).exitCode, 0);
        // The folder "sub" has to exist for the file system to follow "sub/../src". The "lib"
        // folder is not made in this case, yet its sessions are still expected under P.
        QVERIFY(QDir().mkpath(repo + QStringLiteral("/sub")) &&
                QDir().mkpath(repo + QStringLiteral("/src/deep")) &&
                QDir().mkpath(real + QStringLiteral("/app")));
        QFile::remove(linked); // a run before left it
        QVERIFY(QFile::link(real, linked));
        // The key '-' maps to an empty project id, which is how sessions in no project are asked
        // for. The loops below can thus treat it like the four real projects.
        QMap<char, QString> ids{{'-', QString()}};
        {
            StdioAppServer server(m_codex, home);
            // Q's root is given with a slash at its end, while its sessions ran in ".../sub"
            // without one, so the match must not depend on how the root is spelled. L and R name
            // the same folder, once through the link and once directly.
            for (const auto& [key, root] :
                 {std::pair{'P', repo}, std::pair{'Q', repo + QStringLiteral("/sub/")},
                  std::pair{'L', linked}, std::pair{'R', real}}) {
                const QJsonObject created = server.call(
                    QStringLiteral("project/create"),
                    {{QStringLiteral("name"), QString(QLatin1Char(key))},
                     {QStringLiteral("roots"), QJsonArray{QJsonObject{{QStringLiteral("path"), root}}}},
                     {QStringLiteral("idempotencyKey"), QString(QLatin1Char(key))}});
                ids[key] = created.value(QStringLiteral("result"))
                               .toObject()
                               .value(QStringLiteral("project"))
                               .toObject()
                               .value(QStringLiteral("id"))
                               .toString();
                QVERIFY2(!ids[key].isEmpty(), QJsonDocument(created).toJson().constData());
            }
            // The reply holds a "result" only if the update was accepted. Without this check, a
            // failed filing would show up much later as a session under the wrong project.
            for (const auto& [thread, key] : {std::pair{toQ, 'Q'}, std::pair{toP, 'P'}})
                QVERIFY(
                    server
                        .call(QStringLiteral("thread/metadata/update"),
                              {{QStringLiteral("threadId"), thread}, {QStringLiteral("projectId"), ids[key]}})
                        .contains(QStringLiteral("result")));
        }
        // Every page of a browse, by its cursors; the ids in the order listed.
        const auto browseAll = [&](const QString& projectId, const QString& term, int* pages) {
            QStringList listed;
            QJsonObject query{{QStringLiteral("projectId"), projectId}, {QStringLiteral("query"), term}};
            // Ten pages at most, so a cursor that never ends cannot hang the test. The list is
            // then too long or too short for the comparison and fails there.
            for (*pages = 1; *pages <= 10; ++*pages) {
                const BridgeRun r = runBridge({QStringLiteral("--browse-chats")},
                                              QJsonDocument(query).toJson(), home, m_codex);
                // QCOMPARE cannot be used here: it leaves with a plain return, while this lambda
                // has to return a list. The word "failed" is no thread id, so the caller's
                // comparison fails instead.
                if (r.exitCode != 0) {
                    qWarning() << r.err.left(2000);
                    return QStringList{QStringLiteral("failed")};
                }
                for (const QJsonValue& t : r.object().value(QStringLiteral("threads")).toArray())
                    listed << t.toObject().value(QStringLiteral("id")).toString();
                if (!r.object().value(QStringLiteral("cursor")).isString())
                    break;
                // Replaces the cursor of the page before and keeps project and term as they were:
                // each page is asked for with the same query as the first.
                query.insert(QStringLiteral("cursor"), r.object().value(QStringLiteral("cursor")));
            }
            return listed;
        };
        // Newest first: the fixture's later threads are the more recent.
        const auto expectedOf = [&](char key) {
            QStringList want;
            // Goes from the last thread to the first, which gives the newest first order the
            // bridge has to keep, also across the border between two pages.
            for (int i = threads.size() - 1; i >= 0; --i) {
                if (expected.value(threads.at(i).id) == key)
                    want << threads.at(i).id;
            }
            return want;
        };
        QSet<QString> seen;
        for (const char key : {'P', 'Q', 'L', 'R', '-'}) {
            int pages = 0;
            const QStringList listed = browseAll(ids[key], QString(), &pages);
            // Order and content in one check. As the expected ids are all different, a session
            // listed twice within one project would fail here too.
            QCOMPARE(listed, expectedOf(key));
            for (const QString& id : listed)
                QVERIFY2(!seen.contains(id), qPrintable(id));
            // Added only after the check, so that a session is compared with the earlier projects
            // and not with itself.
            seen.unite(QSet<QString>(listed.begin(), listed.end()));
            // The repo's 72 sessions are more than a page holds (it stops at 50 kept, within three of Codex's
            // pages of 50): the next page carries on from the first.
            if (key == 'P')
                QVERIFY(pages > 1);
        }
        // 72 + 19 + 18 + 18 + 53 = 180: together with the check for repeats, every session is
        // listed in exactly one place.
        QCOMPARE(seen.size(), threads.size());
        // Every session's preview holds the term; a search keeps to the same project.
        for (const char key : {'P', '-'}) {
            int pages = 0;
            QStringList found = browseAll(ids[key], QStringLiteral("tidy the parser"), &pages);
            QStringList want = expectedOf(key);
            // Both lists are sorted because the order of a search is not pinned here, only which
            // sessions it finds.
            std::sort(found.begin(), found.end());
            std::sort(want.begin(), want.end());
            QCOMPARE(found, want);
        }
    }

    // Nothing outlives the bridge: it passes SIGTERM on, and a SIGKILL to its pid alone (no handler, no group)
    // closes the app-server's input, at whose end Codex goes.
    void stoppedBridgeLeavesNoAppServerBehind_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGKILL to the pid") << int(SIGKILL);
    }
    void stoppedBridgeLeavesNoAppServerBehind() {
        QFETCH(int, signal);
        // Uses the shared home and no arguments, the full snapshot, so that the bridge has an
        // app-server running when the signal comes.
        const std::unique_ptr<ChildProcess> bridge = startBridge({}, m_home, m_codex);
        QVERIFY(bridge);
        QList<pid_t> children;
        // The condition also stores the list it finds: the pid of the child has to be known before
        // the signal is sent, because the bridge's children can no longer be looked up once it is
        // gone.
        QVERIFY(waitUntil([&] { return !(children = childrenOf(bridge->pid())).isEmpty(); }));
        QCOMPARE(children.size(), 1);
        ::kill(bridge->pid(), signal);
        // Bounded, so a bridge that ignores the signal fails the case and does not block it.
        const std::optional<ChildProcess::ExitStatus> status =
            bridge->waitForExit(ChildProcess::Clock::now() + 10s);
        QVERIFY(status);
        // After SIGTERM the bridge ends by itself with the usual shell code, 128 + 15 = 143. After
        // SIGKILL it has no exit code of its own, so only the fact that it ended is checked.
        if (signal == SIGTERM)
            QVERIFY(status->exitedWith(128 + SIGTERM));
        // The result is kept before the cleanup below. Asking again after that kill would report
        // success for a child the test itself had to stop.
        const bool gone = waitUntil([&] { return !processAlive(children.first()); }, 2000);
        if (!gone)
            ::kill(children.first(), SIGKILL); // not to outlive the test
        QVERIFY(gone);
    }
};

// Runs the class with a core application only, so no display is needed. The include after it
// brings in the meta-object code, which a Q_OBJECT class defined in a .cpp file needs to link.
QTEST_GUILESS_MAIN(TestCodexBridgeRead)
#include "test_codex_bridge_read.moc"
