// The bridge's failure paths and its cache, against a fake app-server that answers from a scenario file (the
// real one cannot be made to time out, close mid-call or speak another version on demand).

#include "CodexFixture.h"
#include "codex/CodexError.h"
#include "codex/CodexRecords.h"
#include "fakes/TestSupport.h"
#include "platform/codex/CodexVerbs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryFile>
#include <QTest>

#include <csignal>

using namespace codexfixture;
using namespace std::chrono_literals;

namespace {

QByteArray tokenCountLine(int inputTokens) {
    const QJsonObject usage{{QStringLiteral("input_tokens"), inputTokens},
                            {QStringLiteral("output_tokens"), 1},
                            {QStringLiteral("total_tokens"), inputTokens + 1}};
    const QJsonObject payload{
        {QStringLiteral("type"), QStringLiteral("token_count")},
        {QStringLiteral("info"), QJsonObject{{QStringLiteral("last_token_usage"), usage}}}};
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("event_msg")},
                                     {QStringLiteral("payload"), payload}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

QJsonObject withoutObservedAt(QJsonObject snapshot) {
    snapshot.remove(QStringLiteral("observedAt"));
    return snapshot;
}

const QString kThreadA = QStringLiteral("019ad95d-9420-7003-8003-00000000000a");
const QString kThreadB = QStringLiteral("019ad95d-9420-7003-8003-00000000000b");
const QByteArray kForeign = "019ad95d-9420-7003-8003-0000000000ff"; // a thread Codex never listed

} // namespace

class TestCodexBridgeErrors : public QObject {
    Q_OBJECT

private:
    QProcessEnvironment scenario(const QJsonObject& methods, const QString& userAgent = {},
                                 QString* logPath = nullptr) {
        return fakeScenario(methods, userAgent, logPath);
    }

    BridgeRun run(const QStringList& args, const QProcessEnvironment& env, const QByteArray& input = {},
                  const QString& codex = fakeAppServer()) {
        return runBridge(args, input, testsupport::testRoot() + QStringLiteral("/nohome"), codex, env);
    }

private slots:
    void failureRecords_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QJsonObject>("methods");
        QTest::addColumn<QString>("userAgent");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("rpcCode"); // 0: none

        const QJsonObject rejected{
            {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), -32600},
                                                  {QStringLiteral("message"), QStringLiteral("nope")}}}};
        const QJsonObject internal{
            {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), -32603},
                                                  {QStringLiteral("message"), QStringLiteral("boom")}}}};
        const QJsonObject hang{{QStringLiteral("hang"), true}};
        const QJsonObject close{{QStringLiteral("close"), true}};
        const QJsonObject garbage{{QStringLiteral("garbage"), true}};
        const QJsonObject noProjects{
            {QStringLiteral("result"), QJsonObject{{QStringLiteral("data"), QJsonArray()},
                                                   {QStringLiteral("nextCursor"), QJsonValue::Null}}}};
        const QJsonObject noModels = noProjects;
        const QStringList projects{QStringLiteral("--projects")};
        const QStringList options{QStringLiteral("--new-options"), QStringLiteral("__none__")};
        const QStringList browse{QStringLiteral("--browse-chats")};
        const QByteArray page = R"({"projectId":"","query":""})";

        QTest::newRow("projects rejected")
            << projects << QByteArray() << QJsonObject{{QStringLiteral("project/list"), rejected}}
            << QString() << "project/list"
            << "rejected" << -32600;
        QTest::newRow("projects time out")
            << projects << QByteArray() << QJsonObject{{QStringLiteral("project/list"), hang}} << QString()
            << "project/list"
            << "timeout" << 0;
        QTest::newRow("projects closed")
            << projects << QByteArray() << QJsonObject{{QStringLiteral("project/list"), close}} << QString()
            << "project/list"
            << "closed" << 0;
        QTest::newRow("projects garbage")
            << projects << QByteArray() << QJsonObject{{QStringLiteral("project/list"), garbage}} << QString()
            << "project/list"
            << "invalid_response" << 0;
        QTest::newRow("initialize refused")
            << projects << QByteArray() << QJsonObject{{QStringLiteral("initialize"), rejected}} << QString()
            << "initialize"
            << "rejected" << -32600;
        QTest::newRow("older server") << projects << QByteArray() << QJsonObject()
                                      << QStringLiteral("codex/0.150.2 (Debian)") << "initialize"
                                      << "invalid_response" << 0;
        QTest::newRow("unknown major") << projects << QByteArray() << QJsonObject()
                                       << QStringLiteral("codex/1.0.0 (Debian)") << "initialize"
                                       << "invalid_response" << 0;
        QTest::newRow("model list fails") << options << QByteArray()
                                          << QJsonObject{{QStringLiteral("project/list"), noProjects},
                                                         {QStringLiteral("model/list"), internal}}
                                          << QString() << "model/list"
                                          << "rejected" << -32603;
        QTest::newRow("config fails") << options << QByteArray()
                                      << QJsonObject{{QStringLiteral("project/list"), noProjects},
                                                     {QStringLiteral("model/list"), noModels},
                                                     {QStringLiteral("config/read"), rejected}}
                                      << QString() << "config/read"
                                      << "rejected" << -32600;
        QTest::newRow("browse list fails") << browse << page
                                           << QJsonObject{{QStringLiteral("project/list"), noProjects},
                                                          {QStringLiteral("thread/list"), internal}}
                                           << QString() << "thread/list"
                                           << "rejected" << -32603;
        QTest::newRow("browse projects fail")
            << browse << page << QJsonObject{{QStringLiteral("project/list"), internal}} << QString()
            << "project/list"
            << "rejected" << -32603;
        QTest::newRow("browse bad query")
            << browse << QByteArray("[1]") << QJsonObject() << QString() << "request"
            << "rejected" << 0;
    }

    void failureRecords() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(QJsonObject, methods);
        QFETCH(QString, userAgent);
        QFETCH(QString, stage);
        QFETCH(QString, reason);
        QFETCH(int, rpcCode);
        const BridgeRun r = run(args, scenario(methods, userAgent), input);
        QCOMPARE(r.exitCode, 1);
        const CodexResult<CodexChatReadFailure> failure = CodexChatReadFailure::fromJson(
            r.object().value(QStringLiteral("readError")), QStringLiteral("readError"));
        QVERIFY2(failure.ok(), r.out.constData());
        QCOMPARE(failure->stage, stage);
        QCOMPARE(failure->reason, reason);
        QCOMPARE(failure->rpcCode.has_value(), rpcCode != 0);
        if (rpcCode != 0)
            QCOMPARE(*failure->rpcCode, qint64(rpcCode));
        // A held call ends at the call limit (700 ms here), not at the run's own 40 s.
        QVERIFY2(r.elapsedMs < 30000, qPrintable(QStringLiteral("took %1 ms").arg(r.elapsedMs)));
    }

    void otherVerbsFailWithoutARecord() {
        const QJsonObject internal{
            {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), -32603},
                                                  {QStringLiteral("message"), QStringLiteral("boom")}}}};
        const BridgeRun tasks =
            run({QStringLiteral("--tasks")}, scenario({{QStringLiteral("thread/list"), internal}}));
        QCOMPARE(tasks.exitCode, 1);
        QVERIFY(tasks.out.isEmpty());
        // No CLI given and no owner: a clean failure, a record for the verbs that carry one.
        const BridgeRun noCli = run({QStringLiteral("--projects")}, scenario({}), {}, QString());
        QCOMPARE(noCli.exitCode, 1);
        QCOMPARE(noCli.readError(QStringLiteral("reason")), QStringLiteral("unavailable"));
        // A CLI that others may change is not run.
        const QString writable = testsupport::testRoot() + QStringLiteral("/writable-codex");
        QFile::copy(fakeAppServer(), writable);
        QFile::setPermissions(writable,
                              QFile::permissions(writable) | QFileDevice::WriteOther | QFileDevice::ExeOwner);
        QCOMPARE(run({QStringLiteral("--tasks")}, scenario({}), {}, writable).exitCode, 1);
        // Standard input that is not one JSON object.
        QCOMPARE(run({QStringLiteral("--rename")}, scenario({}), "not json").exitCode, 1);
        QCOMPARE(
            run({QStringLiteral("--send")}, scenario({}), R"({"threadId":"x","requestId":"y","text":"t"})")
                .exitCode,
            1);
    }

    // Every verb of the table the app runs is one the bridge takes, and without Codex answers as the table says:
    // a failure with its record on standard output for the verbs that carry one, never a record for the others
    // (the connection check and the watch answer that no owner is there).
    void everyVerbFailsAsTheTableSays_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("record");
        for (const CodexVerbs::Verb* verb : CodexVerbs::kVerbs) {
            QStringList args{verb->name};
            if (verb->operand != CodexVerbs::Operand::None)
                args << QString::fromLatin1(kForeign);
            QTest::addRow("%s", verb->name.data()) << args << verb->failureRecord;
        }
        QTest::newRow("the full snapshot") << QStringList{} << false;
    }
    void everyVerbFailsAsTheTableSays() {
        QFETCH(QStringList, args);
        QFETCH(bool, record);
        // Neither a CLI nor an owner, and an empty request: no verb is refused as a malformed command line.
        const BridgeRun r = run(args, scenario({}), "{}", QString());
        QVERIFY2(r.exitCode == 1 || (!record && r.exitCode == 0), qPrintable(QString::number(r.exitCode)));
        QVERIFY2(r.object().contains(QStringLiteral("readError")) == record, r.out.constData());
        if (record)
            QVERIFY(!r.readError(QStringLiteral("reason")).isEmpty());
    }

    void repeatedPollsAskOnlyAboutChangedThreads() {
        QProcessEnvironment env;
        QString log;
        const auto listing = [](double updatedB) {
            return QJsonObject{
                {QStringLiteral("result"),
                 QJsonObject{{QStringLiteral("data"),
                              QJsonArray{fakeThread(kThreadA, 1764583300), fakeThread(kThreadB, updatedB)}},
                             {QStringLiteral("nextCursor"), QJsonValue::Null},
                             {QStringLiteral("readStates"), QJsonValue::Null}}}};
        };
        const QJsonObject turns{{QStringLiteral("result"), turnsOf(QStringLiteral("turn-1"))}};
        env = scenario({{QStringLiteral("thread/list"), listing(1764583400)},
                        {QStringLiteral("thread/turns/list"), turns}},
                       {}, &log);
        const auto turnCalls = [&] {
            int n = 0;
            for (const QByteArray& line : testsupport::readAll(log).split('\n'))
                n += line == "thread/turns/list" ? 1 : 0;
            return n;
        };
        const BridgeRun first = run({QStringLiteral("--tasks")}, env);
        QCOMPARE(first.exitCode, 0);
        QVERIFY(CodexSnapshot::fromJsonBytes(first.out).ok());
        QCOMPARE(turnCalls(), 2);
        const BridgeRun second = run({QStringLiteral("--tasks")}, env);
        QCOMPARE(second.object().value(QStringLiteral("threads")),
                 first.object().value(QStringLiteral("threads")));
        QCOMPARE(turnCalls(), 2);
        // One thread moved on: only it is asked about.
        QString log2;
        QProcessEnvironment changed = scenario({{QStringLiteral("thread/list"), listing(1764583999)},
                                                {QStringLiteral("thread/turns/list"), turns}},
                                               {}, &log2);
        log = log2;
        QCOMPARE(run({QStringLiteral("--tasks")}, changed).exitCode, 0);
        QCOMPARE(turnCalls(), 1);
    }

    void unchangedPollsAreAnsweredAsBefore() {
        const QString cacheHome = testsupport::testRoot() + QStringLiteral("/memo-cache");
        const QString rollout = testsupport::testRoot() + QStringLiteral("/memo-rollout.jsonl");
        testsupport::writeAll(rollout, tokenCountLine(100));
        QJsonObject a = fakeThread(kThreadA, 1764583300);
        a.insert(QStringLiteral("path"), rollout);
        const QJsonObject readStates{
            {kThreadB, QJsonObject{{QStringLiteral("firstUnread"),
                                    QJsonObject{{QStringLiteral("type"), QStringLiteral("threadStart")}}},
                                   {QStringLiteral("revision"), QStringLiteral("r1")}}}};
        const QJsonObject listing{
            {QStringLiteral("result"),
             QJsonObject{{QStringLiteral("data"), QJsonArray{a, fakeThread(kThreadB, 1764583400)}},
                         {QStringLiteral("nextCursor"), QJsonValue::Null},
                         {QStringLiteral("readStates"), readStates}}}};
        QString log;
        QProcessEnvironment env =
            scenario({{QStringLiteral("thread/list"), listing},
                      {QStringLiteral("thread/turns/list"),
                       QJsonObject{{QStringLiteral("result"), turnsOf(QStringLiteral("turn-1"))}}}},
                     {}, &log);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome);
        const BridgeRun first = run({QStringLiteral("--tasks")}, env);
        QCOMPARE(first.exitCode, 0);
        QVERIFY(CodexSnapshot::fromJsonBytes(first.out).ok());
        QCOMPARE(callsIn(log, "thread/turns/list"), 2);
        const QString memo = cacheHome + QStringLiteral("/Marlune/codex-bridge-tasks");
        QVERIFY(QFile::exists(memo));
        QCOMPARE(testsupport::modeOf(memo), 0600);
        // Without the turn cache only the kept answer can spare the turn calls; it must be the same answer.
        QVERIFY(QFile::remove(cacheHome + QStringLiteral("/Marlune/codex-bridge.json")));
        const BridgeRun second = run({QStringLiteral("--tasks")}, env);
        QCOMPARE(second.exitCode, 0);
        QVERIFY(CodexSnapshot::fromJsonBytes(second.out).ok());
        QCOMPARE(callsIn(log, "thread/turns/list"), 2);
        QCOMPARE(withoutObservedAt(second.object()), withoutObservedAt(first.object()));
        QVERIFY(second.object().value(QStringLiteral("observedAt")).toDouble() >=
                first.object().value(QStringLiteral("observedAt")).toDouble());
        QCOMPARE(second.object()
                     .value(QStringLiteral("codexReadState"))
                     .toObject()
                     .value(QStringLiteral("unread"))
                     .toArray(),
                 QJsonArray{kThreadB});
        // A rollout that moved changes the answer.
        testsupport::writeAll(rollout, tokenCountLine(100) + tokenCountLine(777));
        const BridgeRun third = run({QStringLiteral("--tasks")}, env);
        QCOMPARE(third.exitCode, 0);
        const QJsonObject usage = third.object()
                                      .value(QStringLiteral("threads"))
                                      .toArray()
                                      .at(0)
                                      .toObject()
                                      .value(QStringLiteral("localLastTurnUsage"))
                                      .toObject();
        QCOMPARE(usage.value(QStringLiteral("input_tokens")).toInt(), 777);
    }

    // A poll with a kept answer asks for the second list page together with the first, with the kept cursor; the
    // early answer is used only when the first page ends at that cursor, else the page is asked again.
    void theSecondPageIsAskedWithTheFirst() {
        const QJsonObject turns{{QStringLiteral("result"), turnsOf(QStringLiteral("turn-1"))}};
        const auto page = [](const QJsonObject& thread, const QJsonValue& next, bool withNext = false) {
            QJsonObject p{
                {QStringLiteral("result"), QJsonObject{{QStringLiteral("data"), QJsonArray{thread}},
                                                       {QStringLiteral("nextCursor"), next},
                                                       {QStringLiteral("readStates"), QJsonObject()}}}};
            if (withNext)
                p.insert(QStringLiteral("withNext"), true);
            return p;
        };
        const QJsonObject a = fakeThread(kThreadA, 1764583400);
        const QJsonObject b = fakeThread(kThreadB, 1764583300);
        const QJsonObject bMoved = fakeThread(kThreadB, 1764583350, QStringLiteral("Moved on"));
        const QString cache = testsupport::testRoot() + QStringLiteral("/pages-cache");
        const auto poll = [&](const QJsonObject& pages, QString* log) {
            QProcessEnvironment env =
                scenario({{QStringLiteral("thread/list"), QJsonObject{{QStringLiteral("byCursor"), pages}}},
                          {QStringLiteral("thread/turns/list"), turns}},
                         {}, log);
            env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
            return run({QStringLiteral("--tasks")}, env);
        };
        const auto listCalls = [](const QString& log) {
            QList<QByteArray> calls;
            for (const QByteArray& line : testsupport::readAll(log).split('\n'))
                if (line.startsWith("thread/list"))
                    calls << line;
            return calls;
        };
        const auto ids = [](const BridgeRun& r) {
            QStringList out;
            for (const QJsonValue& t : r.object().value(QStringLiteral("threads")).toArray())
                out << t.toObject().value(QStringLiteral("id")).toString();
            return out;
        };

        QString log;
        const BridgeRun first = poll(
            {{QString(), page(a, QStringLiteral("c1"))}, {QStringLiteral("c1"), page(b, QJsonValue::Null)}},
            &log);
        QVERIFY2(first.exitCode == 0, first.err.constData());
        QCOMPARE(ids(first), (QStringList{kThreadA, kThreadB}));
        QCOMPARE(listCalls(log), (QList<QByteArray>{"thread/list@", "thread/list@c1"}));

        // The first page's answer is held until the next call comes in: only a poll that asked for both at once
        // gets it.
        const BridgeRun again = poll({{QString(), page(a, QStringLiteral("c1"), true)},
                                      {QStringLiteral("c1"), page(b, QJsonValue::Null)}},
                                     &log);
        QVERIFY2(again.exitCode == 0, again.err.constData());
        QCOMPARE(again.object().value(QStringLiteral("threads")),
                 first.object().value(QStringLiteral("threads")));
        QCOMPARE(listCalls(log), (QList<QByteArray>{"thread/list@", "thread/list@c1"}));

        // The first page moved on and ends at another cursor: the early answer is dropped, the page asked again.
        const BridgeRun moved = poll({{QString(), page(a, QStringLiteral("c2"), true)},
                                      {QStringLiteral("c1"), page(b, QJsonValue::Null)},
                                      {QStringLiteral("c2"), page(bMoved, QJsonValue::Null)}},
                                     &log);
        QVERIFY2(moved.exitCode == 0, moved.err.constData());
        QCOMPARE(listCalls(log), (QList<QByteArray>{"thread/list@", "thread/list@c1", "thread/list@c2"}));
        QCOMPARE(ids(moved), (QStringList{kThreadA, kThreadB}));
        QCOMPARE(moved.object()
                     .value(QStringLiteral("threads"))
                     .toArray()
                     .at(1)
                     .toObject()
                     .value(QStringLiteral("name")),
                 QJsonValue(QStringLiteral("Moved on")));
    }

    void keptAnswerIsNeverTrustedBlindly_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("garbage") << QStringLiteral("garbage");
        QTest::newRow("edited answer") << QStringLiteral("edited");
        QTest::newRow("running thread") << QStringLiteral("running");
        QTest::newRow("foreign id, valid checksum") << QStringLiteral("foreign");
    }

    void keptAnswerIsNeverTrustedBlindly() {
        QFETCH(QString, damage);
        const QString cacheHome = testsupport::testRoot() + QStringLiteral("/memo-") + damage;
        QJsonObject b = fakeThread(kThreadB, 1764583400);
        if (damage == QLatin1String("running"))
            b.insert(QStringLiteral("status"), QJsonObject{{QStringLiteral("type"), QStringLiteral("active")},
                                                           {QStringLiteral("activeFlags"), QJsonArray()}});
        const QJsonObject listing{
            {QStringLiteral("result"),
             QJsonObject{{QStringLiteral("data"), QJsonArray{fakeThread(kThreadA, 1764583300), b}},
                         {QStringLiteral("nextCursor"), QJsonValue::Null},
                         {QStringLiteral("readStates"), QJsonObject()}}}};
        QString log;
        QProcessEnvironment env =
            scenario({{QStringLiteral("thread/list"), listing},
                      {QStringLiteral("thread/turns/list"),
                       QJsonObject{{QStringLiteral("result"), turnsOf(QStringLiteral("turn-1"))}}}},
                     {}, &log);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome);
        QCOMPARE(run({QStringLiteral("--tasks")}, env).exitCode, 0);
        const QString memo = cacheHome + QStringLiteral("/Marlune/codex-bridge-tasks");
        if (damage == QLatin1String("garbage")) {
            testsupport::writeAll(memo, "not a kept answer\n\n\n");
        } else if (damage == QLatin1String("edited")) {
            QByteArray bytes = testsupport::readAll(memo);
            QVERIFY(bytes.contains("Fake thread"));
            testsupport::writeAll(memo, bytes.replace("Fake thread", "Forged name"));
        } else if (damage == QLatin1String("foreign")) {
            // Checksummed the way the bridge does it: <sha256 of header\nkeys\nhead\nthreads\n>\n<header>\n
            // <keys>\n<head>\n<threads>.
            QList<QByteArray> parts = testsupport::readAll(memo).split('\n');
            QCOMPARE(parts.size(), 5);
            QVERIFY(parts[4].contains(kThreadA.toLatin1()));
            parts[4].replace(kThreadA.toLatin1(), kForeign);
            parts[0] = QCryptographicHash::hash(parts[1] + '\n' + parts[2] + '\n' + parts[3] + '\n' +
                                                    parts[4] + '\n',
                                                QCryptographicHash::Sha256)
                           .toHex();
            testsupport::writeAll(memo, parts.join('\n'));
        }
        // A running thread's task is never reused: each poll asks about its turn (counted below).
        QFile::setPermissions(memo, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const int before = callsIn(log, "thread/turns/list");
        const BridgeRun again = run({QStringLiteral("--tasks")}, env);
        QCOMPARE(again.exitCode, 0);
        const QJsonArray threads = again.object().value(QStringLiteral("threads")).toArray();
        QCOMPARE(threads.size(), 2);
        for (const QJsonValue& t : threads)
            QCOMPARE(t.toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Fake thread"));
        QCOMPARE(threads.at(0).toObject().value(QStringLiteral("id")).toString(), kThreadA);
        QVERIFY(!again.out.contains(kForeign));
        if (damage == QLatin1String("running"))
            QCOMPARE(callsIn(log, "thread/turns/list"), before + 1);
        else
            QVERIFY(!testsupport::readAll(memo).contains("Forged") &&
                    !testsupport::readAll(memo).startsWith("not a kept") &&
                    !testsupport::readAll(memo).contains(kForeign)); // rebuilt
    }

    void limitsFromTheAccount() {
        // What a logged-in app-server answers (measured shape): one bucket per limit id, used turned into
        // remaining.
        const auto window = [](double used, double minutes, double resets) {
            return QJsonObject{{QStringLiteral("usedPercent"), used},
                               {QStringLiteral("windowDurationMins"), minutes},
                               {QStringLiteral("resetsAt"), resets}};
        };
        const QJsonObject codex{{QStringLiteral("limitId"), QStringLiteral("codex")},
                                {QStringLiteral("primary"), window(42, 300, 1764600000)},
                                {QStringLiteral("secondary"), window(10, 10080, 1765000000)}};
        const QJsonObject luna{{QStringLiteral("limitId"), QStringLiteral("codex_luna")},
                               {QStringLiteral("primary"), window(5, 300, 1764600000)},
                               {QStringLiteral("secondary"), QJsonValue::Null}};
        const QJsonObject limits{
            {QStringLiteral("result"), QJsonObject{{QStringLiteral("rateLimits"), codex},
                                                   {QStringLiteral("rateLimitsByLimitId"),
                                                    QJsonObject{{QStringLiteral("codex"), codex},
                                                                {QStringLiteral("codex_luna"), luna}}}}}};
        const QJsonObject empty{
            {QStringLiteral("result"), QJsonObject{{QStringLiteral("data"), QJsonArray()},
                                                   {QStringLiteral("nextCursor"), QJsonValue::Null}}}};
        const BridgeRun r = run({}, scenario({{QStringLiteral("thread/list"), empty},
                                              {QStringLiteral("account/rateLimits/read"), limits}}));
        QCOMPARE(r.exitCode, 0);
        const CodexResult<CodexSnapshot> snapshot = CodexSnapshot::fromJsonBytes(r.out);
        QVERIFY(snapshot.ok());
        QCOMPARE(snapshot->limits.size(), 2);
        const CodexBucket bucket = snapshot->limits.value(QStringLiteral("codex"));
        QCOMPARE(bucket.windows.size(), 2);
        QCOMPARE(bucket.windows.at(0).remainingPercent, 58.0);
        QCOMPARE(bucket.windows.at(0).durationMinutes, 300.0);
        QCOMPARE(bucket.windows.at(1).remainingPercent, 90.0);
        QCOMPARE(bucket.windows.at(1).durationMinutes, 10080.0);
        QCOMPARE(snapshot->limits.value(QStringLiteral("codex_luna")).windows.size(), 1);
        QVERIFY(snapshot->limitsObservedAt.has_value());
        QCOMPARE(snapshot->codexReadState->scope, QStringLiteral("/fake/codex"));
    }

    void outputOverTheCapExits65() {
        // Two full pages of threads with 100 KB names make an answer over the bridge's output cap.
        QJsonArray page;
        const QString longName(100 * 1024, u'n');
        for (int i = 0; i < 100; ++i)
            page.append(fakeThread(uuidV7(1764583200 + i, i), 1764583300, longName));
        const QJsonObject list{
            {QStringLiteral("result"), QJsonObject{{QStringLiteral("data"), page},
                                                   {QStringLiteral("nextCursor"), QStringLiteral("more")}}}};
        const QJsonObject turns{{QStringLiteral("result"), turnsOf(QStringLiteral("turn-1"))}};
        QProcessEnvironment env =
            scenario({{QStringLiteral("thread/list"), list}, {QStringLiteral("thread/turns/list"), turns}});
        env.insert(QStringLiteral("MARLUNE_BRIDGE_CALL_TIMEOUT_MS"), QStringLiteral("20000"));
        const BridgeRun r = run({QStringLiteral("--tasks")}, env);
        QVERIFY2(r.exitCode == 65, r.err.constData());
        QVERIFY(r.out.isEmpty());
    }

    // The bridge in the middle of a call the fake app-server holds; stopWith ends it.
    void stoppingMidCallLeavesNoAppServer_data() {
        QTest::addColumn<QString>("stopWith");
        QTest::newRow("SIGTERM to the bridge: passed on, the app-server reaped") << "term";
        // The runner's last resort, which no handler sees: the app-server, in a group of its own, sees its input
        // end and goes, the call it holds dropped.
        QTest::newRow("SIGKILL to the bridge's group") << "kill group";
        // No handler and no group: the app-server sees its input end and goes, the call it holds dropped.
        QTest::newRow("SIGKILL to the bridge's pid alone") << "kill pid";
    }
    void stoppingMidCallLeavesNoAppServer() {
        QFETCH(QString, stopWith);
        QString log;
        QProcessEnvironment env = scenario(
            {{QStringLiteral("thread/list"), QJsonObject{{QStringLiteral("hang"), true}}}}, {}, &log);
        env.insert(QStringLiteral("MARLUNE_BRIDGE_CALL_TIMEOUT_MS"), QStringLiteral("30000"));
        const std::unique_ptr<ChildProcess> bridge =
            startBridge({QStringLiteral("--tasks")}, testsupport::testRoot() + QStringLiteral("/nohome"),
                        fakeAppServer(), env);
        QVERIFY(bridge);
        // The app-server has the call once it logs it.
        QVERIFY(waitUntil([&] { return callsIn(log, "thread/list") == 1; }));
        const QList<pid_t> children = childrenOf(bridge->pid());
        QCOMPARE(children.size(), 1);
        ::kill(stopWith == QLatin1String("kill group") ? -bridge->pid() : bridge->pid(),
               stopWith == QLatin1String("term") ? SIGTERM : SIGKILL);
        const std::optional<ChildProcess::ExitStatus> status =
            bridge->waitForExit(ChildProcess::Clock::now() + 30s);
        QVERIFY(status);
        if (stopWith == QLatin1String("term"))
            QVERIFY(status->exitedWith(128 + SIGTERM));
        else
            QCOMPARE(status->signal, SIGKILL);
        const bool appServerGone = waitUntil([&] { return !processAlive(children.first()); }, 2000);
        if (!appServerGone)
            ::kill(children.first(), SIGKILL); // not to outlive the test
        QVERIFY(appServerGone);
    }

    // Codex answers initialize only once its start-up is over: on a first start in a large CODEX_HOME its
    // state database is filled from the rollouts first (22 s for a 2 GiB one). The bridge waits for it as long
    // as its run allows, however short each call's own limit.
    void slowStartUpIsWaitedFor() {
        const QJsonObject list{
            {QStringLiteral("result"),
             QJsonObject{{QStringLiteral("data"), QJsonArray{fakeThread(kThreadA, 1764583300)}},
                         {QStringLiteral("nextCursor"), QJsonValue::Null}}}};
        const QJsonObject turns{{QStringLiteral("result"), turnsOf(QStringLiteral("turn-1"))}};
        const QProcessEnvironment env = fakeScenario(
            {{QStringLiteral("thread/list"), list}, {QStringLiteral("thread/turns/list"), turns}}, {},
            nullptr, {{QStringLiteral("startupMs"), 20000}});
        const BridgeRun r = run({QStringLiteral("--tasks")}, env);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(r.elapsedMs >= 20000);
        QCOMPARE(r.object().value(QStringLiteral("threads")).toArray().size(), 1);
    }

    // An app-server still starting is never signalled, whatever ends the run: a signal would cut Codex's fill
    // of its state database short and leave it marked as running, which holds every later start in that home
    // (the user's own codex too) for minutes. It is let go with its input closed and ends on its own.
    void startUpIsNeverCutShort_data() {
        QTest::addColumn<QString>("endedBy");
        QTest::newRow("the run's deadline") << "deadline";
        QTest::newRow("SIGTERM to the bridge") << "term";
        // What the runner sends on a cancel (the app's quit among them), and after the grace.
        QTest::newRow("SIGTERM to the bridge's group") << "term group";
        QTest::newRow("SIGKILL to the bridge's group") << "kill group";
    }
    void startUpIsNeverCutShort() {
        QFETCH(QString, endedBy);
        QString log;
        QProcessEnvironment env = fakeScenario({}, {}, &log, {{QStringLiteral("startupMs"), 4000}});
        if (endedBy == QLatin1String("deadline"))
            env.insert(QStringLiteral("MARLUNE_BRIDGE_RUN_MS"),
                       QStringLiteral("2500")); // well inside the 4 s start-up
        QTemporaryFile errors;
        QVERIFY(errors.open());
        const std::unique_ptr<ChildProcess> bridge =
            startBridge({QStringLiteral("--tasks")}, testsupport::testRoot() + QStringLiteral("/nohome"),
                        fakeAppServer(), env, errors.handle());
        QVERIFY(bridge);
        QList<pid_t> children;
        QVERIFY(waitUntil([&] { return !(children = childrenOf(bridge->pid())).isEmpty(); }));
        // The app-server leads a process group of its own, apart from the bridge's.
        QCOMPARE(processGroupOf(bridge->pid()), bridge->pid());
        QCOMPARE(processGroupOf(children.first()), children.first());
        if (endedBy == QLatin1String("term"))
            ::kill(bridge->pid(), SIGTERM);
        else if (endedBy == QLatin1String("term group"))
            ::kill(-bridge->pid(), SIGTERM);
        else if (endedBy == QLatin1String("kill group"))
            ::kill(-bridge->pid(), SIGKILL);
        const std::optional<ChildProcess::ExitStatus> status =
            bridge->waitForExit(ChildProcess::Clock::now() + 30s);
        QVERIFY(status);
        // The bridge is gone before the start-up is over, and the app-server ends by itself once it is.
        QVERIFY(!testsupport::readAll(log).contains("started"));
        QVERIFY(processAlive(children.first()));
        if (endedBy.startsWith(QLatin1String("term"))) {
            QVERIFY(status->exitedWith(128 + SIGTERM));
        } else if (endedBy == QLatin1String("kill group")) {
            QCOMPARE(status->signal, SIGKILL);
        } else {
            // A home without a state database: the start-up is Codex filling one, and the answer says so.
            QVERIFY(status->exitedWith(75));
            errors.seek(0);
            QVERIFY2(errors.readAll().contains("initialize indexing"), "no indexing reported");
        }
        const bool gone = waitUntil([&] { return !processAlive(children.first()); }, 20000);
        if (!gone)
            ::kill(children.first(), SIGKILL);
        QVERIFY(gone);
        QCOMPARE(testsupport::readAll(log).split('\n').first(), QByteArray("started"));
        QVERIFY(!testsupport::readAll(log).contains("SIGTERM"));
    }

    // A first start whose fill ends inside the run but leaves too little of it for the reads after it: the
    // read runs out of the run because of the fill, and the answer says Codex is indexing, as when the fill
    // outlasts the run (the next run finds the database filled). A call that passes its own bound stays a
    // failure (failureRecords).
    void aReadThatRunsOutOfTheRunAfterAFillSaysIndexing() {
        QProcessEnvironment env =
            fakeScenario({{QStringLiteral("thread/list"), QJsonObject{{QStringLiteral("hang"), true}}}}, {},
                         nullptr, {{QStringLiteral("startupMs"), 1000}});
        env.insert(QStringLiteral("MARLUNE_BRIDGE_CALL_TIMEOUT_MS"), QStringLiteral("60000"));
        env.insert(QStringLiteral("MARLUNE_BRIDGE_RUN_MS"), QStringLiteral("8000"));
        const BridgeRun r = run({QStringLiteral("--tasks")}, env);
        QVERIFY2(r.exitCode == 75, r.err.constData());
        QVERIFY2(r.err.contains("thread/list indexing"), r.err.constData());
    }

    // A reply's receipt through a Codex owner (the fake one, on the control socket) when it cannot be
    // confirmed: the reason is the word the task page words.
    void sendReceiptsThroughAnOwner_data() {
        QTest::addColumn<QJsonObject>("methods");
        QTest::addColumn<QString>("userAgent");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("reason");

        const QJsonObject noItems{
            {QStringLiteral("result"), QJsonObject{{QStringLiteral("data"), QJsonArray()},
                                                   {QStringLiteral("nextCursor"), QJsonValue::Null}}}};
        const QJsonObject loaded{
            {QStringLiteral("result"), QJsonObject{{QStringLiteral("data"), QJsonArray{kThreadA}},
                                                   {QStringLiteral("nextCursor"), QJsonValue::Null}}}};
        const auto thread = [](const char* status) {
            QJsonObject t = fakeThread(kThreadA, 1764583300);
            t.insert(QStringLiteral("status"), QJsonObject{{QStringLiteral("type"), QLatin1String(status)}});
            return QJsonObject{{QStringLiteral("thread"), t}};
        };
        const auto turn = [](const char* id, const char* status) {
            return QJsonObject{{QStringLiteral("data"),
                                QJsonArray{QJsonObject{{QStringLiteral("id"), QLatin1String(id)},
                                                       {QStringLiteral("status"), QLatin1String(status)},
                                                       {QStringLiteral("items"), QJsonArray()}}}},
                               {QStringLiteral("nextCursor"), QJsonValue::Null}};
        };
        const auto refused = [](const char* message) {
            return QJsonObject{
                {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), -32600},
                                                      {QStringLiteral("message"), QLatin1String(message)}}}};
        };
        const auto results = [](const QJsonObject& first, const QJsonObject& then) {
            return QJsonObject{{QStringLiteral("results"), QJsonArray{first, then}}};
        };
        const QJsonObject base{{QStringLiteral("thread/items/list"), noItems},
                               {QStringLiteral("thread/loaded/list"), loaded}};
        const auto with = [&](std::initializer_list<std::pair<const char*, QJsonObject>> more) {
            QJsonObject m = base;
            for (const auto& [method, behaviour] : more)
                m.insert(QLatin1String(method), behaviour);
            return m;
        };

        // The running turn ended between the bridge's read and its steer: Codex finds none to steer.
        QTest::newRow("steer refused, the turn changed")
            << with(
                   {{"thread/read", results(thread("active"), thread("idle"))},
                    {"thread/turns/list", results(turn("019d0000-0000-7000-8000-000000000001", "inProgress"),
                                                  turn("019d0000-0000-7000-8000-000000000001", "completed"))},
                    {"turn/steer", refused("no active turn to steer")}})
            << QString() << true << "rejected"
            << "turn_unavailable";
        // Refused for another reason, the turn as it was: Codex's own words.
        QTest::newRow("start refused, the turn unchanged")
            << with(
                   {{"thread/read", results(thread("idle"), thread("idle"))},
                    {"thread/turns/list", results(turn("019d0000-0000-7000-8000-000000000001", "completed"),
                                                  turn("019d0000-0000-7000-8000-000000000001", "completed"))},
                    {"turn/start", refused("input rejected")}})
            << QString() << true << "rejected"
            << "input rejected";
        // A start that meets a turn begun meanwhile returns that turn and drops the message: never confirmed.
        QTest::newRow("taken, but the message is not in the thread")
            << with({{"thread/read", results(thread("idle"), thread("active"))},
                     {"thread/turns/list",
                      results(turn("019d0000-0000-7000-8000-000000000001", "completed"),
                              turn("019d0000-0000-7000-8000-000000000002", "inProgress"))},
                     {"turn/start",
                      QJsonObject{
                          {QStringLiteral("result"),
                           QJsonObject{{QStringLiteral("turn"),
                                        QJsonObject{{QStringLiteral("id"),
                                                     QStringLiteral("019d0000-0000-7000-8000-000000000002")},
                                                    {QStringLiteral("status"), QStringLiteral("inProgress")},
                                                    {QStringLiteral("items"), QJsonArray()}}}}}}}})
            << QString() << true << "unknown"
            << "not_found_in_recent_items";
        // Refused at the handshake: nothing went out.
        QTest::newRow("an owner of an older Codex")
            << base << QStringLiteral("codex/0.150.2 (Debian)") << true << "rejected"
            << "desktop_incompatible";
        QTest::newRow("no owner, an older Codex CLI")
            << base << QStringLiteral("codex/0.150.2 (Debian)") << false << "rejected"
            << "desktop_incompatible";
    }
    void sendReceiptsThroughAnOwner() {
        QFETCH(QJsonObject, methods);
        QFETCH(QString, userAgent);
        QFETCH(bool, owner);
        QFETCH(QString, state);
        QFETCH(QString, reason);
        QString log;
        const QProcessEnvironment env = scenario(methods, userAgent, &log);
        // Short: the control socket's path must fit a socket address.
        static int homes = 0;
        const QString home = testsupport::testRoot() + QStringLiteral("/owner-%1").arg(++homes);
        QDir().mkpath(home);
        std::unique_ptr<ChildProcess> fakeOwner;
        if (owner) {
            fakeOwner = startOwner(fakeAppServer(), home, env);
            QVERIFY(fakeOwner);
        }
        const QJsonObject request{
            {QStringLiteral("threadId"), kThreadA},
            {QStringLiteral("requestId"), QStringLiteral("7d3f7c52-8a51-4f6e-9d6c-2f1e0b8e4a10")},
            {QStringLiteral("text"), QStringLiteral("hi")}};
        const BridgeRun r = runBridge({QStringLiteral("--send")}, QJsonDocument(request).toJson(), home,
                                      fakeAppServer(), env);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const CodexResult<CodexSendReceipt> receipt = CodexSendReceipt::fromJsonBytes(r.out);
        QVERIFY(receipt.ok());
        QCOMPARE(receipt->state, state);
        QCOMPARE(receipt->reason.value_or(QString()), reason);
        QCOMPARE(receipt->sha256,
                 QString::fromLatin1(QCryptographicHash::hash("hi", QCryptographicHash::Sha256).toHex()));
        if (userAgent.isEmpty())
            QCOMPARE(callsIn(log, "turn/start") + callsIn(log, "turn/steer"), 1);
        else // a verification of a Codex it cannot speak to fails rather than say anything
            QCOMPARE(runBridge({QStringLiteral("--verify-send")}, QJsonDocument(request).toJson(), home,
                               fakeAppServer(), env)
                         .exitCode,
                     1);
    }

    // The command line is taken by the verb table: an option only after the verb whose row names it, an operand
    // where the row asks for one; anything else is a malformed command line (2) and nothing of Codex is asked.
    void commandLineFollowsTheTable_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("why");
        const QString id = QString::fromLatin1(kForeign);
        QTest::newRow("progress after the poll")
            << QStringList{"--tasks", "--progress"} << "unknown argument";
        QTest::newRow("turn end after a thread")
            << QStringList{"--thread", id, "--turn-end"} << "unknown argument";
        QTest::newRow("progress after the watch")
            << QStringList{"--watch-tasks", "--progress"} << "unknown argument";
        QTest::newRow("progress after the effort")
            << QStringList{"--effort-state", id, "--progress"} << "unknown argument";
        QTest::newRow("read now after a verb")
            << QStringList{"--projects", "--read-now"} << "unknown argument";
        QTest::newRow("turn end alone") << QStringList{"--turn-end"} << "unknown argument";
        QTest::newRow("no verb") << QStringList{"--threads"} << "unknown argument";
        QTest::newRow("no operand") << QStringList{"--thread"} << "missing operand";
        QTest::newRow("no operand for the connection") << QStringList{"--connection"} << "missing operand";
    }
    void commandLineFollowsTheTable() {
        QFETCH(QStringList, args);
        QFETCH(QString, why);
        QString log;
        // No "--codex PATH" after it: a missing operand would take its place.
        const BridgeRun r = run(args, scenario({}, {}, &log), "{}", QString());
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(why.toUtf8()), r.err.constData());
        QVERIFY(r.out.isEmpty());
        QCOMPARE(callsIn(log, "initialize"), 0);
    }

    // Every verb whose operand is a thread's id refuses one that is none, before Codex is asked anything, and
    // whatever options follow it.
    void everyThreadVerbRefusesAnOddId_data() {
        QTest::addColumn<QStringList>("args");
        for (const CodexVerbs::Verb* verb : CodexVerbs::kVerbs) {
            if (verb->operand != CodexVerbs::Operand::Id)
                continue;
            QTest::addRow("%s", verb->name.data()) << QStringList{verb->name, "../x"};
            for (const CodexVerbs::OptionName& option : CodexVerbs::kOptions) {
                if (verb->options.testFlag(option.option))
                    QTest::addRow("%s %s", verb->name.data(), option.name.data())
                        << QStringList{verb->name, "-x", option.name};
            }
        }
    }
    void everyThreadVerbRefusesAnOddId() {
        QFETCH(QStringList, args);
        QString log;
        const BridgeRun r = run(args, scenario({}, {}, &log));
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("request rejected: not a thread id"), r.err.constData());
        QCOMPARE(callsIn(log, "initialize"), 0);
    }

    // Digits of other scripts are no UUID digits: such an id is refused before Codex is asked anything.
    void nonAsciiDigitsAreNoThreadId_data() {
        QTest::addColumn<QString>("verb");
        QTest::newRow("thread") << "--thread";
        QTest::newRow("connection") << "--connection";
        QTest::newRow("effort") << "--effort-state";
    }
    void nonAsciiDigitsAreNoThreadId() {
        QFETCH(QString, verb);
        QString log;
        const QProcessEnvironment env = scenario({}, {}, &log);
        // 8-4-4-4-12 in length and shape: only the digits of the first group are not ASCII.
        const QString arabicIndic = QString::fromUtf8("\u0660\u0661\u0669ad95d-9420-7003-8003-00000000000a");
        QCOMPARE(arabicIndic.size(), 36);
        const BridgeRun r = run({verb, arabicIndic}, env);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("not a thread id"), r.err.constData());
        QCOMPARE(callsIn(log, "initialize"), 0);
    }
};

QTEST_GUILESS_MAIN(TestCodexBridgeErrors)
#include "test_codex_bridge_errors.moc"
