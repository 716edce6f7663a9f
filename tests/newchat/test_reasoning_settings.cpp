// A thread's reasoning settings against the fake bridge: validation of the replies, the cheap and the full
// read, the compare-and-set change and the effort titles.

#include "NewChatFixture.h"
#include "l10n/Localization.h"
#include "newchat/ReasoningSettings.h"

#include <QCoroTask>

using namespace newchatfixture;

namespace {

const QString kOther = QStringLiteral("019a0000-0000-7000-8000-0000000000bb");

// The defaults agree field by field with settings(), so a decoded default reply compares equal to
// that struct. Tests change one key at a time to isolate one rule. Passing another effort list
// leaves defaultEffort at "medium", so a reply offering only "high" has a default outside its
// list, which decoding accepts.
QJsonObject settingsJson(const QString& thread = kThread, const QString& model = QStringLiteral("gpt-a"),
                         const QJsonValue& efforts = QJsonArray{"low", "medium", "high"}) {
    return QJsonObject{{"threadId", thread},          {"model", model},
                       {"reasoningEffort", "medium"}, {"effectiveReasoningEffort", "medium"},
                       {"modelLabel", "GPT-A"},       {"supportedEfforts", efforts},
                       {"defaultEffort", "medium"}};
}

// Passing std::nullopt clears only the recorded effort; the effective one stays "medium". That
// pair stands for a thread which records no effort of its own while one is still in force.
ReasoningSettings settings(std::optional<QString> recorded = QStringLiteral("medium")) {
    ReasoningSettings s;
    s.threadId = kThread;
    s.model = QStringLiteral("gpt-a");
    s.reasoningEffort = recorded;
    s.effectiveReasoningEffort = QStringLiteral("medium");
    s.modelLabel = QStringLiteral("GPT-A");
    s.supportedEfforts = QStringList{"low", "medium", "high"};
    s.defaultEffort = QStringLiteral("medium");
    return s;
}

QString outcome(const CodexResult<ReasoningSettings>& result) {
    return bridgefixture::outcome(result);
}

} // namespace

class TestReasoningSettings : public QObject {
    Q_OBJECT

private slots:
    // The language is set once for the whole class, and titles() expects Chinese text. A test that
    // switches it has to switch it back.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    void decodeValidates_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("expected");
        QTest::newRow("valid") << settingsJson() << "ok";
        // Absence comes in two forms here: one key is missing altogether and the other holds JSON
        // null. Both must decode as no effort, not as an error.
        QJsonObject noEfforts = settingsJson();
        noEfforts.remove("reasoningEffort");
        noEfforts.insert("effectiveReasoningEffort", QJsonValue());
        QTest::newRow("no recorded or effective effort") << noEfforts << "ok";
        // "ultra" is not among low, medium and high. The default is not held against the list, so
        // such a reply still decodes.
        QJsonObject strangeDefault = settingsJson();
        strangeDefault.insert("defaultEffort", "ultra");
        QTest::newRow("default outside the list") << strangeDefault << "ok";
        // The rows expect two kinds of failure. Fields of the right type with unacceptable
        // content, such as a wrong thread, an empty model or an empty or repeating list, give
        // fileReadCorruptFile; a missing or wrongly typed field gives decoding.
        QTest::newRow("another thread") << settingsJson(kOther) << "fileReadCorruptFile";
        QTest::newRow("empty model") << settingsJson(kThread, QString()) << "fileReadCorruptFile";
        QTest::newRow("no efforts") << settingsJson(kThread, "gpt-a", QJsonArray()) << "fileReadCorruptFile";
        QTest::newRow("an effort twice")
            << settingsJson(kThread, "gpt-a", QJsonArray{"low", "low"}) << "fileReadCorruptFile";
        QJsonObject noLabel = settingsJson();
        noLabel.remove("modelLabel");
        QTest::newRow("no label") << noLabel << "decoding";
        QTest::newRow("efforts of another type")
            << settingsJson(kThread, "gpt-a", QJsonArray{"low", 3}) << "decoding";
    }
    void decodeValidates() {
        QFETCH(QJsonObject, reply);
        // The thread asked for is passed beside the bytes, which is how a well-formed reply about
        // kOther can be told from the right one.
        QTEST(outcome(ReasoningSettings::decode(QJsonDocument(reply).toJson(), kThread)), "expected");
    }

    void readChoosesItsCost() {
        // Without previous settings, or with those of another thread: the full settings.
        bridgefixture::setScenario(
            {{"--effort-settings", answer(settingsJson())}, {"--effort-state", answer(settingsJson())}});
        // Both verbs have a valid answer scripted, so a wrong choice of read would still succeed.
        // Only the list of verbs run shows which path was taken.
        ReasoningSettings other = settings();
        other.threadId = kOther;
        QCOMPARE(QCoro::waitFor(ReasoningSettings::read(bridgefixture::bridge(), kThread, other)).value(),
                 settings());
        QCOMPARE(verbsRun(), QStringList{"--effort-settings " + kThread});

        // With previous settings of the thread: its state only, the catalogue kept as it was.
        bridgefixture::setScenario(
            {{"--effort-state",
              answer(QJsonObject{
                  {"threadId", kThread}, {"model", "gpt-a"}, {"effectiveReasoningEffort", "high"}})}});
        // No scripted reply contains the label "kept". Finding it in the result proves that the
        // label was carried over from the previous settings.
        ReasoningSettings previous = settings();
        previous.modelLabel = QStringLiteral("kept");
        const CodexResult<ReasoningSettings> cheap =
            QCoro::waitFor(ReasoningSettings::read(bridgefixture::bridge(), kThread, previous));
        QCOMPARE(verbsRun(), QStringList{"--effort-state " + kThread});
        QCOMPARE(cheap->modelLabel, QStringLiteral("kept"));
        // The state reply leaves out reasoningEffort while the previous settings held "medium".
        // The result is empty, so a state replaces the recorded effort and does not merge with it.
        QCOMPARE(cheap->reasoningEffort, std::nullopt);
        QCOMPARE(cheap->effectiveReasoningEffort, std::optional<QString>("high"));

        // Another model: the full settings follow in the same read.
        bridgefixture::setScenario(
            {{"--effort-state", answer(QJsonObject{{"threadId", kThread}, {"model", "gpt-b"}})},
             {"--effort-settings", answer(settingsJson(kThread, "gpt-b", QJsonArray{"high"}))}});
        // The previous settings are for gpt-a and the state answers gpt-b, so the old list low,
        // medium, high no longer applies. The state read comes first, then the full read supplies
        // the new list.
        const CodexResult<ReasoningSettings> changed =
            QCoro::waitFor(ReasoningSettings::read(bridgefixture::bridge(), kThread, previous));
        QCOMPARE(verbsRun(), (QStringList{"--effort-state " + kThread, "--effort-settings " + kThread}));
        QCOMPARE(changed->supportedEfforts, QStringList{"high"});

        // A state of another thread is refused even with the same model; a failed state read is passed on.
        bridgefixture::setScenario(
            {{"--effort-state", answer(QJsonObject{{"threadId", kOther}, {"model", "gpt-a"}})},
             {"--effort-settings", answer(settingsJson())}});
        // The full read is scripted with a good answer, so an "ok" here would mean that the
        // mismatched state had merely triggered the fallback.
        QCOMPARE(outcome(QCoro::waitFor(ReasoningSettings::read(bridgefixture::bridge(), kThread, previous))),
                 QStringLiteral("fileReadCorruptFile"));
        bridgefixture::setScenario(
            {{"--effort-state", failure()}, {"--effort-settings", answer(settingsJson())}});
        QCOMPARE(outcome(QCoro::waitFor(ReasoningSettings::read(bridgefixture::bridge(), kThread, previous))),
                 QStringLiteral("fileReadUnknown"));
        QCOMPARE(verbsRun(), QStringList{"--effort-state " + kThread}); // no fallback to the full read
    }

    void updateIsACompareAndSet() {
        // An effort the model does not offer is refused before anything runs.
        bridgefixture::setScenario({{"--set-effort", answer(settingsJson())}});
        // The check uses the supportedEfforts of the settings passed in: "ultra" is not in low,
        // medium, high. A reply is scripted all the same, so the empty run list below comes from
        // the refusal and not from a lack of answers.
        QCOMPARE(
            outcome(QCoro::waitFor(ReasoningSettings::update(bridgefixture::bridge(), settings(), "ultra"))),
            QStringLiteral("validationMissingMandatoryProperty"));
        QCOMPARE(bridgefixture::runs().size(), 0);

        QJsonObject applied = settingsJson();
        applied.insert("reasoningEffort", "high");
        applied.insert("effectiveReasoningEffort", "high");
        bridgefixture::setScenario({{"--set-effort", answer(applied)}});
        // These settings have an effective effort of "medium" but none recorded. The request
        // checked below carries no expectation, so the comparison is built on the recorded effort,
        // not on the effective one.
        const CodexResult<ReasoningSettings> done = QCoro::waitFor(
            ReasoningSettings::update(bridgefixture::bridge(), settings(std::nullopt), "high"));
        QCOMPARE(outcome(done), QStringLiteral("ok"));
        // No recorded effort: the request has no expectedEffort key at all.
        QCOMPARE(bridgefixture::json(bridgefixture::runs().at(0).value("stdin").toString().toUtf8()),
                 (QJsonObject{{"threadId", kThread}, {"expectedModel", "gpt-a"}, {"effort", "high"}}));
        QCOMPARE(bridgefixture::runs().at(0).value("verb").toString(), QStringLiteral("--set-effort"));

        // With "medium" recorded, the request must name it as the expected effort. The scenario
        // was not set again, so this run is added after the earlier one and is read with last().
        QCoro::waitFor(ReasoningSettings::update(bridgefixture::bridge(), settings(), "high"));
        QCOMPARE(bridgefixture::json(bridgefixture::runs().last().value("stdin").toString().toUtf8())
                     .value("expectedEffort")
                     .toString(),
                 QStringLiteral("medium"));
    }

    void updateAcceptsOnlyTheRequestedEffortInForce_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("expected");
        // Only the effective effort becomes "high"; reasoningEffort stays "medium" and the row
        // still expects "ok". What counts as applied is therefore the effort in force, not the
        // recorded one.
        QJsonObject applied = settingsJson();
        applied.insert("effectiveReasoningEffort", "high");
        QTest::newRow("in force") << applied << "ok";
        QJsonObject absent = settingsJson();
        absent.remove("effectiveReasoningEffort");
        QTest::newRow("no effective effort") << absent << "fileReadCorruptFile";
        // The unchanged reply reports "medium" in force while the test asks for "high", so a valid
        // answer is still refused.
        QTest::newRow("another effort") << settingsJson() << "fileReadCorruptFile";
        // The effective effort is set to "high" here and in the next row so that the model, or the
        // thread, is the only mismatch. Otherwise the row would fail on the effort and prove
        // nothing about the other check.
        QJsonObject otherModel = settingsJson(kThread, "gpt-b");
        otherModel.insert("effectiveReasoningEffort", "high");
        QTest::newRow("another model") << otherModel << "fileReadCorruptFile";
        QJsonObject otherThread = settingsJson(kOther);
        otherThread.insert("effectiveReasoningEffort", "high");
        QTest::newRow("another thread") << otherThread << "fileReadCorruptFile";
    }
    void updateAcceptsOnlyTheRequestedEffortInForce() {
        QFETCH(QJsonObject, reply);
        bridgefixture::setScenario({{"--set-effort", answer(reply)}});
        QTEST(outcome(QCoro::waitFor(ReasoningSettings::update(bridgefixture::bridge(), settings(), "high"))),
              "expected");
    }

    void titles() {
        // The order is part of the test: the efforts rise from first to last, and the expected
        // titles are matched to them by position.
        const QStringList efforts{"none", "minimal", "low", "medium", "high", "xhigh", "max", "ultra"};
        QStringList titles;
        for (const QString& effort : efforts)
            titles << ReasoningSettings::title(effort);
        QCOMPARE(titles, (QStringList{"无", "极低", "低", "中", "高", "超高", "极高", "最高"}));
        // Two efforts sharing a title would make the set smaller than the eight efforts.
        QCOMPARE(QSet<QString>(titles.begin(), titles.end()).size(), efforts.size());
        QCOMPARE(ReasoningSettings::title(std::nullopt), QStringLiteral("未读取"));
        // An effort the titles do not know reads the same as no effort at all, and the next check
        // makes sure that no known level uses that text.
        QCOMPARE(ReasoningSettings::title(QStringLiteral("turbo")), QStringLiteral("未读取"));
        QVERIFY(!titles.contains(QStringLiteral("未读取")));

        // In English too the levels rise to the last: nothing below the top reads as the top.
        L10n::applyPreference(QStringLiteral("en"));
        QStringList english;
        for (const QString& effort : efforts)
            english << ReasoningSettings::title(effort);
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave English set for the tests that follow.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QCOMPARE(english, (QStringList{"None", "Minimal", "Low", "Medium", "High", "Very high", "Extra high",
                                       "Highest"}));
    }

    void displayLabel() {
        ReasoningSettings s = settings();
        // Only the hyphen after the version turns into a space; the one joining "GPT" and "6"
        // stays. The label holds two names so that each occurrence has to be handled, not just the
        // first.
        s.modelLabel = QStringLiteral("GPT-6-Codex GPT-6-Mini");
        QCOMPARE(s.displayLabel(), QStringLiteral("GPT-6 Codex GPT-6 Mini"));
        // With no label to show, the model's identifier is used unchanged, its hyphen included.
        s.modelLabel.clear();
        QCOMPARE(s.displayLabel(), QStringLiteral("gpt-a"));
    }
};

QTEST_GUILESS_MAIN(TestReasoningSettings)
#include "test_reasoning_settings.moc"
