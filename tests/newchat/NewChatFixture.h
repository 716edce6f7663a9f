/*
 * Builds scripted replies for the fake bridge and the store that is tested against them. A test
 * wraps JSON such as options() or task() in answer(), heldAnswer() or failure() and keys the
 * result by verb in a scenario. It then creates a Store, optionally seeds drafts, and calls make()
 * to get the state. Afterwards the recorded runs show what was started, which verbsRun() reduces
 * to verbs and arguments.
 */
#pragma once

// Shared by the new-session tests: a store on its own defaults file, run by the fake bridge, and the JSON the
// bridge answers with.

#include "codex/BridgeFixture.h"
#include "fakes/FakeCodexLauncher.h"
#include "fakes/TestSupport.h"
#include "newchat/ChatBrowserState.h"
#include "platform/Defaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace newchatfixture {

inline const QString kProject = QStringLiteral("proj-1");
inline const QString kRequestID = QStringLiteral("0f8f5b1e-7c1a-4c3e-9a51-3f0a6d2b9c10");
inline const QString kThread = QStringLiteral("019a0000-0000-7000-8000-0000000000aa");

// The counter makes each call name a new file, beginning with defaults-1.json. A test that reopens
// the same file must call this once and keep the path.
inline QString defaultsPath() {
    static int n = 0;
    return testsupport::testRoot() + QStringLiteral("/defaults-%1.json").arg(++n);
}

// Replaces the scenario but keeps the record of the runs so far (setScenario forgets them).
inline void changeScenario(const QJsonObject& verbs) {
    QJsonObject scenario;
    // Names the same record file as before, so runs started before and after the change stay in
    // one list and a test can still read the pid of the older one.
    scenario.insert(QStringLiteral("record"), bridgefixture::recordPath());
    scenario.insert(QStringLiteral("verbs"), verbs);
    testsupport::writeAll(bridgefixture::scenarioPath(), QJsonDocument(scenario).toJson());
}

inline QJsonObject answer(const QJsonValue& stdoutJson) {
    return QJsonObject{{QStringLiteral("stdout"), stdoutJson}};
}

// A run that waits for the file gate (the test creates it) before it answers.
inline QJsonObject heldAnswer(const QString& gate, const QJsonValue& stdoutJson) {
    // The gate must not exist yet when the run starts, or there is nothing to wait for.
    return QJsonObject{{QStringLiteral("waitForFiles"), QJsonArray{gate}},
                       {QStringLiteral("waitTimeoutMs"), 60000},
                       {QStringLiteral("stdout"), stdoutJson}};
}

// A null stdoutJson leaves the stdout entry out altogether, which is how a test scripts a run that
// ends with an exit status and no reply. A reply consisting of a JSON null cannot be scripted
// here.
inline QJsonObject failure(const QJsonValue& stdoutJson = QJsonValue(), int exitCode = 1) {
    QJsonObject action{{QStringLiteral("exit"), exitCode}};
    if (!stdoutJson.isNull())
        action.insert(QStringLiteral("stdout"), stdoutJson);
    return action;
}

// The reply of a read that failed at a named stage. Passed to failure(), the stage and reason
// select a specific error text, while a failure without it gets the general one.
inline QJsonObject readError(const QString& stage, const QString& reason) {
    return QJsonObject{{QStringLiteral("readError"),
                        QJsonObject{{QStringLiteral("stage"), stage}, {QStringLiteral("reason"), reason}}}};
}

// Gives a listed task all four members. The name can vary so that a test can tell two entries with
// the same id apart.
inline QJsonObject task(const QString& id, const QString& name = QStringLiteral("t")) {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("cwd"), QStringLiteral("/w")},
                       {QStringLiteral("state"), QStringLiteral("finished")}};
}

// Wraps each level in an object of its own, as the options reply lists them. defaultEffort is not
// checked against the levels, so the caller has to pass a matching one.
inline QJsonObject model(const QString& id, const QStringList& levels, const QString& defaultEffort) {
    QJsonArray efforts;
    for (const QString& level : levels)
        efforts.append(QJsonObject{{QStringLiteral("reasoningEffort"), level}});
    return QJsonObject{{QStringLiteral("model"), id},
                       {QStringLiteral("displayName"), id.toUpper()},
                       {QStringLiteral("defaultReasoningEffort"), defaultEffort},
                       {QStringLiteral("supportedReasoningEfforts"), efforts}};
}

// Options offering gpt-a (low, medium, high; default medium) and gpt-b (high only), the branches main and dev.
inline QJsonObject options() {
    // The effort offered at the top, low, differs on purpose-built data from gpt-a's own default,
    // medium. A test can thus tell which of the two a fill has used.
    return QJsonObject{
        {QStringLiteral("projects"), QJsonArray{QJsonObject{{QStringLiteral("id"), kProject},
                                                            {QStringLiteral("name"), QStringLiteral("Repo")},
                                                            {QStringLiteral("roots"), QJsonArray()}}}},
        {QStringLiteral("models"),
         QJsonArray{model(QStringLiteral("gpt-a"), {"low", "medium", "high"}, QStringLiteral("medium")),
                    model(QStringLiteral("gpt-b"), {"high"}, QStringLiteral("high"))}},
        {QStringLiteral("model"), QStringLiteral("gpt-a")},
        {QStringLiteral("effort"), QStringLiteral("low")},
        {QStringLiteral("branches"), QJsonArray{QStringLiteral("main"), QStringLiteral("dev")}},
        {QStringLiteral("branch"), QStringLiteral("main")},
        {QStringLiteral("environments"),
         QJsonArray{QJsonObject{{QStringLiteral("path"), QStringLiteral("/env/a")},
                                {QStringLiteral("name"), QStringLiteral("Env A")},
                                {QStringLiteral("digest"), QStringLiteral("d-a")}}}}};
}

// A complete request whose model, effort and branch are all offered by options(), so filling it
// from there has nothing to change. The request id is fixed, which lets two calls with the same
// text compare equal.
inline NewChatRequest request(const QString& text, const QString& projectID = kProject) {
    NewChatRequest r;
    r.requestId = kRequestID;
    r.projectId = projectID;
    r.text = text;
    r.model = QStringLiteral("gpt-a");
    r.effort = QStringLiteral("medium");
    r.branch = QStringLiteral("main");
    return r;
}

// A store on its own defaults, run by the fake bridge.
struct Store {
    // In the initializers path means the parameter, not the member, so it does not matter that
    // defaults is declared and built before the member path.
    explicit Store(const QString& path = defaultsPath())
        : defaults(std::make_unique<Defaults>(path)), path(path) {}

    ChatBrowserState& make() {
        // The callback captures this, so the Store must stay in place while the state lives. A
        // second call destroys the earlier state, and references returned before it are then
        // dangling.
        state =
            std::make_unique<ChatBrowserState>(*defaults, bridge, launcher, [this] { ++sessionRefreshes; });
        return *state;
    }
    // Stores drafts as the store would, before it is made.
    void seed(const QMap<QString, NewChatDraft>& drafts) {
        // Must run before make(), because the state reads the stored drafts when it is
        // constructed.
        Setting::projectNewChatDrafts.set(NewChatDrafts::encode(drafts), *defaults);
    }
    // Returns the stored bytes without decoding them, so a test can compare even a value that is
    // no valid record.
    std::optional<QByteArray> stored() const { return Setting::projectNewChatDrafts.value(*defaults); }

    std::unique_ptr<Defaults> defaults;
    QString path;
    CodexBridge bridge = bridgefixture::bridge(); // its bounds may be shortened before make()
    FakeCodexLauncher launcher;
    int sessionRefreshes = 0;
    // Declared last and so destroyed first, while the defaults, bridge, launcher and counter it
    // was given still exist.
    std::unique_ptr<ChatBrowserState> state;
};

// Gives one string per recorded run, in order. The first argument is dropped and everything from
// --codex on is cut, so a run with "x --new-options __none__ --codex y" becomes "--new-options
// __none__".
inline QStringList verbsRun() {
    QStringList verbs;
    for (const QJsonObject& run : bridgefixture::runs()) {
        QStringList argv;
        for (const QJsonValue& a : run.value(QStringLiteral("argv")).toArray()) {
            if (a.toString() == QLatin1String("--codex"))
                break;
            argv << a.toString();
        }
        verbs << argv.mid(1).join(QLatin1Char(' '));
    }
    return verbs;
}

} // namespace newchatfixture
