// The bridge's reading of an app-server's answers, against a scripted app-server. The input is the script: its
// first line names the verb (and "live" for a Codex owner), every further line is what the app-server says next, in turn ("$id" in a line
// stands for the id of the oldest request the script has not yet answered, so answers meet their calls; a
// line "!timeout" is a call that gets no answer in time). After the script the connection is closed.
//
// The bridge runs without its entry (Entry.cpp): this file stands in for the connection to Codex and for
// standard input and output. Whatever the answers, a verb either fails cleanly (a BridgeFailure) or writes a
// document the app accepts: a snapshot, a detail, a progress or a receipt that the app's own decoders read. A
// list page cut into its threads is cut as a parser reads it.

#include "Bridge.h"
#include "JsonSpans.h"
#include "codex/CodexRecords.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

const QString kThreadId = QStringLiteral("019ad95d-9420-7003-8003-00000000000a");

struct Script {
    QList<QByteArray> lines;
    qsizetype next = 0;
    QList<qint64> unanswered; // ids sent, oldest first
    bool live = false;
    QByteArray input;  // standard input of the verb
    QByteArray output; // what it wrote
    bool wrote = false;
};
Script g_script;

// A list page the bridge cuts into threads without parsing them must be cut into exactly what a parser reads
// as that page's threads. (A page the parser refuses, say for a thread's bad UTF-8, has each cut thread parsed
// on its own: one that does not parse is dropped.)
void checkPageCut(const QByteArray& line) {
    PageSpans spans;
    const QJsonDocument whole = QJsonDocument::fromJson(line);
    if (!whole.isObject() || !splitListPage(line, &spans))
        return;
    const QJsonArray parsed =
        whole.object().value(QStringLiteral("result")).toObject().value(QStringLiteral("data")).toArray();
    if (parsed.size() != spans.threads.size())
        std::abort();
    for (int i = 0; i < parsed.size(); ++i) {
        if (QJsonDocument::fromJson(spans.threads.at(i).toByteArray()).object() != parsed.at(i).toObject())
            std::abort();
    }
}

class ScriptedTransport final : public Transport {
public:
    bool send(const QByteArray& message) override {
        const QJsonValue id = QJsonDocument::fromJson(message).object().value(QStringLiteral("id"));
        if (id.isDouble())
            g_script.unanswered.append(id.toInteger());
        return true;
    }

    Read receive(QByteArray* message, qint64) override {
        if (g_script.next >= g_script.lines.size())
            return Read::Closed;
        QByteArray line = g_script.lines.at(g_script.next++);
        if (line == "!timeout")
            return Read::Timeout;
        if (line.contains("$id")) {
            const qint64 id = g_script.unanswered.isEmpty() ? 0 : g_script.unanswered.takeFirst();
            line.replace("$id", QByteArray::number(id));
        }
        checkPageCut(line);
        *message = line;
        return Read::Message;
    }

    void close() override {}
};

// The app's decoders for what each verb writes; false when the app would refuse the answer.
bool appAccepts(const QString& verb, const QByteArray& output) {
    if (verb == QLatin1String("--tasks") || verb.isEmpty())
        return CodexSnapshot::fromJsonBytes(output).ok();
    const QJsonObject object = QJsonDocument::fromJson(output).object();
    if (verb == QLatin1String("--thread"))
        return CodexDetail::fromJson(object.value(QStringLiteral("detail"))).ok();
    if (verb == QLatin1String("--progress"))
        return CodexProgress::fromJson(object.value(QStringLiteral("progress"))).ok();
    if (verb == QLatin1String("--send") || verb == QLatin1String("--verify-send"))
        return CodexSendReceipt::fromJsonBytes(output).ok();
    // The other verbs' records live in the app's higher layers: one JSON document is what is asked here.
    QJsonParseError error{};
    QJsonDocument::fromJson(output, &error);
    return error.error == QJsonParseError::NoError;
}

void runVerb(const QString& verb, const Options& options) {
    if (verb == QLatin1String("--tasks") || verb.isEmpty())
        runSnapshot(options, !verb.isEmpty());
    else if (verb == QLatin1String("--thread"))
        runThread(options, kThreadId, false);
    else if (verb == QLatin1String("--progress"))
        runThread(options, kThreadId, true);
    else if (verb == QLatin1String("--browse-chats"))
        runBrowseChats(options);
    else if (verb == QLatin1String("--projects"))
        runProjects(options);
    else if (verb == QLatin1String("--new-options"))
        runNewOptions(options, QStringLiteral("__none__"));
    else if (verb == QLatin1String("--effort-settings"))
        runEffort(options, CodexVerbs::kEffortSettings, kThreadId);
    else if (verb == QLatin1String("--set-effort"))
        runSetEffort(options);
    else if (verb == QLatin1String("--rename"))
        runRename(options);
    else if (verb == QLatin1String("--send") || verb == QLatin1String("--verify-send"))
        runSend(options, verb == QLatin1String("--verify-send"));
    else if (verb == QLatin1String("--verify-new"))
        runCreateNew(options, CodexVerbs::kVerifyNew);
}

// What each verb reads on standard input.
QByteArray inputFor(const QString& verb) {
    const QByteArray id = kThreadId.toLatin1();
    if (verb == QLatin1String("--browse-chats"))
        return R"({"projectId":"","query":"x"})";
    if (verb == QLatin1String("--set-effort"))
        return R"({"threadId":")" + id + R"(","expectedModel":"m","expectedEffort":"low","effort":"high"})";
    if (verb == QLatin1String("--rename"))
        return R"({"threadId":")" + id + R"(","name":"Renamed"})";
    if (verb == QLatin1String("--send") || verb == QLatin1String("--verify-send"))
        return R"({"threadId":")" + id +
               R"(","requestId":"7d3f7c52-8a51-4f6e-9d6c-2f1e0b8e4a10","text":"hi"})";
    if (verb == QLatin1String("--verify-new"))
        return R"({"requestId":"7d3f7c52-8a51-4f6e-9d6c-2f1e0b8e4a10","projectId":"","text":"hi","model":"m",)"
               R"("effort":"high","branch":"","environment":"","environmentDigest":"","worktree":false})";
    return {};
}

} // namespace

// The entry's part, for the verbs: the script says whether an owner answers.
std::unique_ptr<RpcClient> connectOwnerClient(bool, bool* ownerSeen) {
    if (ownerSeen)
        *ownerSeen = g_script.live;
    if (!g_script.live)
        return nullptr;
    auto rpc = std::make_unique<RpcClient>(std::make_unique<ScriptedTransport>(), true);
    rpc->initialize();
    return rpc;
}

std::unique_ptr<RpcClient> startPrivateServer(const Options&) {
    auto rpc = std::make_unique<RpcClient>(std::make_unique<ScriptedTransport>(), false);
    rpc->initialize();
    return rpc;
}

QJsonObject readInputObject() {
    const QJsonDocument doc = QJsonDocument::fromJson(g_script.input);
    if (!doc.isObject())
        fail(QStringLiteral("request"), QStringLiteral("rejected"), QStringLiteral("not one JSON object"));
    return doc.object();
}

void writeOutput(const QJsonDocument& document) {
    writeOutputBytes(document.toJson(QJsonDocument::Compact));
}

void writeOutputBytes(QByteArray bytes) {
    g_script.output = std::move(bytes);
    g_script.wrote = true;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    new QCoreApplication(*argc, *argv);
    // The bridge's cache and journal go to a folder of this run.
    static QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    qputenv("CODEX_HOME", QFile::encodeName(cache.path() + QStringLiteral("/codex")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QStringList verbs{QStringLiteral("--tasks"),        QStringLiteral("--snapshot"),
                                   QStringLiteral("--thread"),       QStringLiteral("--progress"),
                                   QStringLiteral("--browse-chats"), QStringLiteral("--projects"),
                                   QStringLiteral("--new-options"),  QStringLiteral("--effort-settings"),
                                   QStringLiteral("--set-effort"),   QStringLiteral("--rename"),
                                   QStringLiteral("--send"),         QStringLiteral("--verify-send"),
                                   QStringLiteral("--verify-new")};
    QList<QByteArray> lines = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n');
    // The first line: the verb ("--snapshot" for the full read without one), and "live" for an owner.
    const QList<QByteArray> words = lines.takeFirst().split(' ');
    QString verb = QString::fromLatin1(words.first());
    if (!verbs.contains(verb))
        verb = verbs.first();
    if (verb == QLatin1String("--snapshot"))
        verb.clear();
    g_script = Script{};
    g_script.lines = lines;
    g_script.live = words.contains("live");
    g_script.input = inputFor(verb);
    setRunDeadline(40000);
    try {
        runVerb(verb, Options{});
    } catch (const BridgeFailure&) {
        return 0;
    }
    if (g_script.wrote && !appAccepts(verb, g_script.output))
        std::abort();
    return 0;
}
