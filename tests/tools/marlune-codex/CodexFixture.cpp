/*
 * Builds fake Codex homes on disk, starts the bridge and app-server processes against them, and
 * inspects what those processes did. Thread descriptions come from standardThreads or
 * mockModelThreads, and writeCodexHome turns them into rollout files, a name index and an optional
 * config; runBridge, startBridge, startOwner or StdioAppServer then launch a program with
 * CODEX_HOME pointing there. Evidence comes back through captured output, log files written by
 * wrapper scripts or a fake server, and /proc. The home has to be written before a process that
 * reads it starts, and waitUntil bridges the gap while a process gets ready.
 */
#include "CodexFixture.h"

#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryFile>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

using namespace std::chrono_literals;

namespace codexfixture {

namespace {

// Formats in UTC, so the literal Z suffix is true on a machine in any time zone. Whole seconds go
// in, so the milliseconds come out as zero: 1764583200 becomes 2025-12-01T10:00:00.000Z.
QString isoTime(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Compact JSON holds no raw newline, so the one added at the end is the only record separator.
// Rollouts are built by joining these records, which is why each must end with its own newline.
QByteArray line(qint64 seconds, const char* type, const QJsonObject& payload) {
    return QJsonDocument(QJsonObject{{QStringLiteral("timestamp"), isoTime(seconds)},
                                     {QStringLiteral("type"), QLatin1String(type)},
                                     {QStringLiteral("payload"), payload}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

// The app-server's arguments; plugins and apps stay off, so nothing is fetched.
QStringList appServerArguments() {
    return {QStringLiteral("app-server"),   QStringLiteral("--disable"), QStringLiteral("plugins"),
            QStringLiteral("--disable"),    QStringLiteral("apps"),      QStringLiteral("--disable"),
            QStringLiteral("remote_plugin")};
}

// Later inserts win: the inherited environment comes first, then CODEX_HOME, then the extras. A
// test can therefore override any inherited variable, and even CODEX_HOME, through extra.
QStringList environmentWith(const QString& codexHome, const QProcessEnvironment& extra = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CODEX_HOME"), codexHome);
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    return env.toStringList();
}

// Shared by runBridge and startBridge, so both launch the bridge with the same program, arguments
// and environment. An empty codexPath leaves out --codex, and the bridge then has to find its
// Codex by its own rules.
ChildProcess::Options bridgeOptions(QStringList args, const QString& codexHome, const QString& codexPath,
                                    const QProcessEnvironment& extra) {
    if (!codexPath.isEmpty())
        args << QStringLiteral("--codex") << codexPath;
    ChildProcess::Options options;
    options.program = bridgeBinary();
    options.arguments = args;
    options.environment = environmentWith(codexHome, extra);
    return options;
}

// Connecting is a stronger test than looking for the socket file, because a file left by a dead
// server still exists but refuses connections. The connection is closed at once and nothing is
// sent.
bool socketAnswers(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero. Linux gives sun_path 108 bytes, so 107
    // bytes of path is the longest accepted.
    if (size_t(p.size()) >= sizeof addr.sun_path)
        return false;
    // The address was zeroed above, so the copied bytes are already followed by the terminator.
    memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// Follows the UUID version 7 layout: 48 bits of millisecond time, the version digit 7, then the
// variant digit 8. The serial fills what would otherwise be random, which makes ids repeatable
// between runs.
QString uuidV7(qint64 seconds, int serial) {
    const quint64 ms = quint64(seconds) * 1000;
    // Twelve padded hex digits are 48 bits. For 1764583200 seconds this gives 019ad95ad500, which
    // splits into 019ad95a and d500, so serial 0 yields 019ad95a-d500-7000-8000-000000000000.
    const QString hex = QStringLiteral("%1").arg(ms, 12, 16, QLatin1Char('0'));
    return QStringLiteral("%1-%2-7%3-8%4-%5")
        .arg(hex.left(8), hex.mid(8, 4))
        .arg(serial % 0x1000, 3, 16, QLatin1Char('0'))
        .arg(serial % 0x1000, 3, 16, QLatin1Char('0'))
        .arg(quint64(serial), 12, 16, QLatin1Char('0'));
}

// Each property depends on the index through its own modulus, so one list mixes named, parented,
// patched and image-bearing threads in a fixed pattern. Tests can work out what thread i looks
// like without reading it back; changing a modulus changes those expectations.
QList<FixtureThread> standardThreads(int count) {
    QList<FixtureThread> threads;
    const qint64 base = 1764583200; // 2025-12-01
    for (int i = 0; i < count; ++i) {
        FixtureThread t;
        // Threads start a minute apart, so sorting by id, by start time or by mtime gives the same
        // order.
        t.id = uuidV7(base + i * 60, i);
        t.cwd = QStringLiteral("/work/project-%1").arg(i % 3);
        t.prompt = QStringLiteral("Task %1: tidy the parser").arg(i);
        t.answer = QStringLiteral("Done with task %1.").arg(i);
        if (i % 3 == 0)
            t.name = QStringLiteral("Named thread %1").arg(i);
        // Threads 9, 19, 29 and so on become children of the one just before them. The remainder 9
        // also guarantees that index i - 1 exists when it is read.
        if (i % 10 == 9)
            t.parentId = threads.at(i - 1).id;
        t.turnId = QStringLiteral("turn-%1").arg(i);
        // The cast relies on the End enumerators having the values 0 to 3. Adding or renumbering
        // enumerators changes which threads finish, fail, abort or stay open.
        t.end = FixtureThread::End(i % 4);
        t.patch = i % 5 == 0;
        t.inputTokens = 1000 + i;
        // The 30 seconds must match the offset writeCodexHome subtracts to recover the start. With
        // both in step, the rollout's start is the same second that is encoded in the thread id.
        t.mtime = base + i * 60 + 30;
        if (i % 7 == 0)
            t.images << QStringLiteral("/work/shots/screen-%1.png").arg(i);
        threads << t;
    }
    return threads;
}

// Writes one rollout per thread under a folder for its UTC start date, then the index, then the
// config. Each rollout is put together in memory in event order: metadata, turn start, context,
// prompt, optional patch, answer, optional token count, and the turn's ending.
void writeCodexHome(const QString& home, const QList<FixtureThread>& threads, const QString& configToml) {
    QDir().mkpath(home);
    QByteArray index;
    for (const FixtureThread& t : threads) {
        // The start is derived from mtime, so a test that sets its own mtime also moves the
        // folder, the file name and the event times. For mtime 1764583230 the start is 1764583200.
        const qint64 start = t.mtime - 30;
        const QDateTime when = QDateTime::fromSecsSinceEpoch(start, Qt::UTC);
        // The quotes keep the letters of sessions from being read as date format codes, since s
        // stands for seconds. The result looks like /sessions/2025/12/01 after the home path.
        const QString dir = home + when.toString(QStringLiteral("/'sessions'/yyyy/MM/dd"));
        QDir().mkpath(dir);
        // The id closes the file name, and rolloutOf depends on that to find a thread's file by
        // pattern. The time uses dashes where isoTime uses colons.
        const QString path = dir + QStringLiteral("/rollout-%1-%2.jsonl")
                                       .arg(when.toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss")), t.id);
        // A top-level thread has a plain string as its source, while a child has a nested object
        // naming its parent. The parent link is stored only here, in the child's own rollout.
        QJsonValue source = QStringLiteral("cli");
        if (!t.parentId.isEmpty())
            source = QJsonObject{{QStringLiteral("subagent"),
                                  QJsonObject{{QStringLiteral("thread_spawn"),
                                               QJsonObject{{QStringLiteral("parent_thread_id"), t.parentId},
                                                           {QStringLiteral("depth"), 1}}}}}};
        QByteArray bytes;
        bytes += line(start, "session_meta",
                      {{QStringLiteral("id"), t.id},
                       {QStringLiteral("timestamp"), isoTime(start)},
                       {QStringLiteral("cwd"), t.cwd},
                       {QStringLiteral("originator"), QStringLiteral("codex_cli_rs")},
                       {QStringLiteral("cli_version"), QStringLiteral("0.171.0")},
                       {QStringLiteral("source"), source},
                       {QStringLiteral("model_provider"), t.provider}});
        bytes += line(start, "event_msg",
                      {{QStringLiteral("type"), QStringLiteral("task_started")},
                       {QStringLiteral("turn_id"), t.turnId},
                       {QStringLiteral("started_at"), start}});
        bytes += line(start, "turn_context",
                      {{QStringLiteral("turn_id"), t.turnId},
                       {QStringLiteral("cwd"), t.cwd},
                       {QStringLiteral("approval_policy"), QStringLiteral("never")},
                       {QStringLiteral("sandbox_policy"),
                        QJsonObject{{QStringLiteral("type"), QStringLiteral("read-only")}}},
                       {QStringLiteral("model"), t.model},
                       {QStringLiteral("effort"), t.effort},
                       {QStringLiteral("summary"), QStringLiteral("auto")}});
        bytes += line(start, "event_msg",
                      {{QStringLiteral("type"), QStringLiteral("user_message")},
                       {QStringLiteral("message"), t.prompt},
                       {QStringLiteral("images"), QJsonArray::fromStringList(t.images)}});
        // A patch is recorded as a begin and end pair placed between the prompt and the answer, as
        // it would happen within a turn.
        if (t.patch) {
            // The changes are keyed by absolute path and cover two shapes: an added file given by
            // its full content, and an updated file given by a diff. The add has two new lines;
            // the update replaces one line and keeps one as context.
            const QJsonObject changes{
                {t.cwd + QStringLiteral("/notes.txt"),
                 QJsonObject{{QStringLiteral("type"), QStringLiteral("add")},
                             {QStringLiteral("content"), QStringLiteral("one\ntwo\n")}}},
                {t.cwd + QStringLiteral("/main.c"),
                 QJsonObject{{QStringLiteral("type"), QStringLiteral("update")},
                             {QStringLiteral("unified_diff"),
                              QStringLiteral("@@ -1,2 +1,2 @@\n-int a;\n+int b;\n int c;\n")},
                             {QStringLiteral("move_path"), QJsonValue::Null}}}};
            // Begin and end must carry the same call id to be matched. Deriving it from the turn
            // id keeps it distinct between threads as long as their turn ids differ.
            const QString call = QStringLiteral("call-") + t.turnId;
            bytes += line(start, "event_msg",
                          {{QStringLiteral("type"), QStringLiteral("patch_apply_begin")},
                           {QStringLiteral("call_id"), call},
                           {QStringLiteral("turn_id"), t.turnId},
                           {QStringLiteral("auto_approved"), true},
                           {QStringLiteral("changes"), changes}});
            bytes += line(start, "event_msg",
                          {{QStringLiteral("type"), QStringLiteral("patch_apply_end")},
                           {QStringLiteral("call_id"), call},
                           {QStringLiteral("turn_id"), t.turnId},
                           {QStringLiteral("stdout"), QString()},
                           {QStringLiteral("stderr"), QString()},
                           {QStringLiteral("success"), true},
                           {QStringLiteral("status"), QStringLiteral("completed")},
                           {QStringLiteral("changes"), changes}});
        }
        bytes += line(start, "event_msg",
                      {{QStringLiteral("type"), QStringLiteral("agent_message")},
                       {QStringLiteral("message"), t.answer}});
        // A thread with zero input tokens gets no token_count event at all, which gives tests a
        // rollout without usage or rate limit data.
        if (t.inputTokens > 0) {
            // The total is input plus the fixed 50 output tokens, so 1000 input tokens give 1050.
            // The same object serves as last and total usage below, which agrees because the
            // rollout holds a single turn.
            const QJsonObject usage{{QStringLiteral("input_tokens"), t.inputTokens},
                                    {QStringLiteral("cached_input_tokens"), 0},
                                    {QStringLiteral("output_tokens"), 50},
                                    {QStringLiteral("reasoning_output_tokens"), 0},
                                    {QStringLiteral("total_tokens"), t.inputTokens + 50}};
            // The windows are 300 minutes, or five hours, and 10080 minutes, or seven days. Reset
            // times are counted from mtime, not from the current time, so they are fixed and may
            // lie in the past when a test runs.
            const QJsonObject limits{
                {QStringLiteral("limit_id"), QStringLiteral("codex")},
                {QStringLiteral("primary"), QJsonObject{{QStringLiteral("used_percent"), 25.0},
                                                        {QStringLiteral("window_minutes"), 300},
                                                        {QStringLiteral("resets_at"), t.mtime + 3600}}},
                {QStringLiteral("secondary"), QJsonObject{{QStringLiteral("used_percent"), 60.0},
                                                          {QStringLiteral("window_minutes"), 10080},
                                                          {QStringLiteral("resets_at"), t.mtime + 86400}}}};
            bytes +=
                line(start, "event_msg",
                     {{QStringLiteral("type"), QStringLiteral("token_count")},
                      {QStringLiteral("info"), QJsonObject{{QStringLiteral("last_token_usage"), usage},
                                                           {QStringLiteral("total_token_usage"), usage}}},
                      {QStringLiteral("rate_limits"), limits}});
        }
        // Ten seconds before the file's mtime, so the last event is never newer than the file
        // itself.
        const qint64 end = start + 20;
        switch (t.end) {
        case FixtureThread::End::Completed:
            bytes += line(end, "event_msg",
                          {{QStringLiteral("type"), QStringLiteral("task_complete")},
                           {QStringLiteral("turn_id"), t.turnId},
                           {QStringLiteral("last_agent_message"), t.answer},
                           {QStringLiteral("completed_at"), end}});
            break;
        // A failed turn uses the same task_complete event as a finished one. What tells them apart
        // is the error object and the null last message.
        case FixtureThread::End::Failed:
            bytes += line(end, "event_msg",
                          {{QStringLiteral("type"), QStringLiteral("task_complete")},
                           {QStringLiteral("turn_id"), t.turnId},
                           {QStringLiteral("last_agent_message"), QJsonValue::Null},
                           {QStringLiteral("completed_at"), end},
                           {QStringLiteral("error"),
                            QJsonObject{{QStringLiteral("message"), QStringLiteral("usage limit reached")},
                                        {QStringLiteral("codex_error_info"),
                                         QStringLiteral("usage_limit_exceeded")}}}});
            break;
        case FixtureThread::End::Aborted:
            bytes += line(end, "event_msg",
                          {{QStringLiteral("type"), QStringLiteral("turn_aborted")},
                           {QStringLiteral("turn_id"), t.turnId},
                           {QStringLiteral("reason"), QStringLiteral("interrupted")},
                           {QStringLiteral("completed_at"), end}});
            break;
        // Nothing is appended, so the rollout stops after the answer or the token count and the
        // turn has a start without an end.
        case FixtureThread::End::Open:
            break;
        }
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
        // Closing flushes the buffered bytes and has to come before utime. A later write would set
        // the modification time back to the present and lose the chosen mtime.
        file.close();
        utimbuf times{time_t(t.mtime), time_t(t.mtime)};
        ::utime(QFile::encodeName(path).constData(), &times);
        // Only named threads get an index record, so an unnamed one can be found through its
        // rollout alone.
        if (!t.name.isEmpty())
            index += QJsonDocument(QJsonObject{{QStringLiteral("id"), t.id},
                                               {QStringLiteral("thread_name"), t.name},
                                               {QStringLiteral("updated_at"), isoTime(t.mtime)}})
                         .toJson(QJsonDocument::Compact) +
                     '\n';
    }
    // Created even when no thread has a name, in which case it is empty. Truncating drops the
    // names from an earlier call on the same home.
    QFile indexFile(home + QStringLiteral("/session_index.jsonl"));
    if (indexFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        indexFile.write(index);
    // An empty configToml leaves a config.toml from an earlier call as it was, rather than
    // emptying it.
    if (!configToml.isEmpty()) {
        QFile config(home + QStringLiteral("/config.toml"));
        if (config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            config.write(configToml.toUtf8());
    }
}

// Copies files and folders but not symbolic links, and carries over file times. The from path must
// have no trailing slash, because the relative part is found by cutting off its length.
void copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    // Hidden and system entries are asked for explicitly, since QDirIterator leaves them out
    // otherwise.
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // The slash after from stays in the remainder: from /a, the path /a/b/c gives /b/c, which
        // is then joined to the target root.
        const QString target = to + path.mid(from.size());
        // Links are tested first because isDir and isFile look through a link to what it points
        // at, so a link to a file would otherwise be copied as a real file.
        if (info.isSymLink())
            continue;
        if (info.isDir()) {
            QDir().mkpath(target);
        } else if (info.isFile()) {
            QFile::copy(path, target);
            struct stat st {};
            ::stat(QFile::encodeName(path).constData(), &st);
            // A copy gets the current time as its mtime, so the source's times are put back, with
            // nanoseconds. Without this, anything that orders or caches rollouts by mtime would
            // see a different history in the copy.
            timespec times[2] = {st.st_atim, st.st_mtim};
            ::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0);
        }
    }
}

// Points Codex at a model server on the loopback port, with no login and no retries, so a failing
// request is not repeated behind the test's back. The provider key mock is the same name that
// mockModelThreads gives its threads.
QString mockModelConfig(quint16 port, const QString& trustedProject) {
    // The first three settings are top-level keys and must stay ahead of the first bracketed
    // header. In TOML, a key after a header belongs to that table.
    QString config =
        QStringLiteral("model = \"gpt-6.2-sol\"\nmodel_provider = \"mock\"\napproval_policy = \"never\"\n"
                       "[model_providers.mock]\nname = \"Mock\"\nbase_url = \"http://127.0.0.1:%1/v1\"\n"
                       "wire_api = \"responses\"\nrequires_openai_auth = false\nrequest_max_retries = 0\n"
                       "stream_max_retries = 0\nsupports_websockets = false\n")
            .arg(port);
    // This adds a table of its own, so plain top-level settings can no longer be appended to the
    // returned text.
    if (!trustedProject.isEmpty())
        config += QStringLiteral("[projects.\"%1\"]\ntrust_level = \"trusted\"\n").arg(trustedProject);
    return config;
}

// Writes a made-up ChatGPT login to auth.json and returns the matching config text without saving
// it. The caller has to place that text before any table header, as it is a top-level TOML key,
// and pass the whole to writeCodexHome.
QString loginConfig(const QString& home, quint16 port) {
    const auto base64 = [](const QJsonObject& o) {
        // JWT segments use the URL-safe alphabet without padding, so plain base64 would not decode
        // as a token.
        return QJsonDocument(o)
            .toJson(QJsonDocument::Compact)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The expiry is counted from the real clock, one day ahead, so the token is current whenever
    // the test runs. A fixed date would make the login lapse one day.
    const QJsonObject claims{{QStringLiteral("email"), QStringLiteral("user@example.com")},
                             {QStringLiteral("exp"), now + 86400},
                             {QStringLiteral("https://api.openai.com/auth"),
                              QJsonObject{{QStringLiteral("chatgpt_plan_type"), QStringLiteral("plus")},
                                          {QStringLiteral("chatgpt_account_id"), QStringLiteral("account-1")},
                                          {QStringLiteral("chatgpt_user_id"), QStringLiteral("user-1")}}}};
    // Three segments joined by dots give the shape of a JWT. The header declares the algorithm
    // none and the last segment is filler text, so the token only suits readers that decode claims
    // without verifying a signature.
    const QString jwt = QString::fromLatin1(base64({{QStringLiteral("alg"), QStringLiteral("none")},
                                                    {QStringLiteral("typ"), QStringLiteral("JWT")}}) +
                                            '.' + base64(claims) + ".sig");
    const QJsonObject auth{
        {QStringLiteral("auth_mode"), QStringLiteral("chatgpt")},
        {QStringLiteral("OPENAI_API_KEY"), QJsonValue::Null},
        {QStringLiteral("tokens"), QJsonObject{{QStringLiteral("id_token"), jwt},
                                               {QStringLiteral("access_token"), jwt},
                                               {QStringLiteral("refresh_token"), QStringLiteral("refresh-1")},
                                               {QStringLiteral("account_id"), QStringLiteral("account-1")}}},
        {QStringLiteral("last_refresh"), isoTime(now)}};
    QDir().mkpath(home);
    QFile file(home + QStringLiteral("/auth.json"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(auth).toJson(QJsonDocument::Compact));
    file.close();
    // Leaves the file readable and writable by its owner alone, mode 0600.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return QStringLiteral("chatgpt_base_url = \"http://127.0.0.1:%1/backend-api/\"\n").arg(port);
}

// Starts from standardThreads and overrides three fields: all threads share one working directory,
// end in a completed turn and name the mock provider. Names, parents, patches and images keep the
// standard pattern.
QList<FixtureThread> mockModelThreads(int count, const QString& cwd) {
    QList<FixtureThread> threads = standardThreads(count);
    for (FixtureThread& t : threads) {
        t.cwd = cwd;
        t.end = FixtureThread::End::Completed;
        t.provider = QStringLiteral("mock");
    }
    return threads;
}

// Counts matching files at any depth under sessions, so the date folders do not matter. A home
// without that folder gives 0.
int rolloutCount(const QString& codexHome) {
    int count = 0;
    QDirIterator it(codexHome + QStringLiteral("/sessions"), {QStringLiteral("rollout-*.jsonl")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// Returns the first file whose name ends in the thread id, or an empty string when there is none.
// The middle wildcard covers the start time, which the caller need not know.
QString rolloutOf(const QString& codexHome, const QString& threadId) {
    QDirIterator it(codexHome + QStringLiteral("/sessions"),
                    {QStringLiteral("rollout-*-") + threadId + QStringLiteral(".jsonl")}, QDir::Files,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// Adds a whole turn to an existing rollout, from start to completion, as if Codex had continued
// the thread. The completion is stamped one second after the other events. The turn id should be
// new to the file, since events are tied to their turn by it.
bool appendCompletedTurn(const QString& rollout, const QString& turnId, const QString& prompt,
                         const QString& answer, qint64 seconds) {
    QByteArray bytes;
    bytes += line(seconds, "event_msg",
                  {{QStringLiteral("type"), QStringLiteral("task_started")},
                   {QStringLiteral("turn_id"), turnId},
                   {QStringLiteral("started_at"), seconds}});
    bytes += line(seconds, "event_msg",
                  {{QStringLiteral("type"), QStringLiteral("user_message")},
                   {QStringLiteral("message"), prompt},
                   {QStringLiteral("images"), QJsonArray()}});
    bytes += line(
        seconds, "event_msg",
        {{QStringLiteral("type"), QStringLiteral("agent_message")}, {QStringLiteral("message"), answer}});
    bytes += line(seconds + 1, "event_msg",
                  {{QStringLiteral("type"), QStringLiteral("task_complete")},
                   {QStringLiteral("turn_id"), turnId},
                   {QStringLiteral("last_agent_message"), answer},
                   {QStringLiteral("completed_at"), seconds + 1}});
    QFile file(rollout);
    // Append mode leaves earlier turns in place. The result is false if the file cannot be opened
    // or takes fewer bytes than were built.
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

namespace {

void writeScript(const QString& path, const QByteArray& body) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("#!/bin/sh\n" + body);
    // The script must be closed before it is run: closing flushes the text, and Linux refuses to
    // execute a file that is still open for writing.
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0700);
}

// Single quotes stop the shell from expanding spaces, dollars and the like. The path itself must
// not contain a single quote, which would end the quoting early.
QByteArray quoted(const QString& path) {
    return "'" + QFile::encodeName(path) + "'";
}

// Counts log lines containing word, or all lines when word is empty. A log that does not exist yet
// counts as 0, since the wrapper creates it on its first start.
int linesIn(const QString& log, const QByteArray& word) {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Whole lines only, and empty ones too: a full snapshot's start has no arguments to log.
    QList<QByteArray> entries = file.readAll().split('\n');
    // The piece after the last newline is either empty or a line still being written, so it is
    // dropped. For "a", an empty line and an unfinished "b", the split gives three pieces and two
    // are counted.
    entries.removeLast();
    int count = 0;
    for (const QByteArray& entry : std::as_const(entries))
        count += word.isEmpty() || entry.contains(word);
    return count;
}

} // namespace

int CountedStarts::bridgeStarts(const QByteArray& word) const {
    return linesIn(bridgeLog, word);
}

// Counts only runs of the wrapped Codex whose arguments mention app-server, so other uses of the
// command line tool are left out.
int CountedStarts::serverStarts() const {
    return linesIn(cliLog, "app-server");
}

// Makes two wrapper scripts that log their arguments and then become the real program. Starting
// the returned bridge path is enough to count both levels, because it hands the Codex wrapper on
// to the bridge.
CountedStarts countedStarts(const QString& folder, const QString& codexPath) {
    QDir().mkpath(folder);
    CountedStarts s;
    s.bridge = folder + QStringLiteral("/bridge-wrapper");
    s.cli = folder + QStringLiteral("/codex-wrapper");
    s.bridgeLog = folder + QStringLiteral("/bridge.log");
    s.cliLog = folder + QStringLiteral("/cli.log");
    // One echo writes one line per start, with all arguments joined by spaces. The exec replaces
    // the shell, so the process id a test sees belongs to the real program and signals reach it
    // directly.
    writeScript(s.cli, "echo \"$*\" >> " + quoted(s.cliLog) + "\nexec " + quoted(codexPath) + " \"$@\"\n");
    // The log line is written before --codex is added, so bridge.log shows just what the caller
    // passed. The real bridge path is fixed when the script is written, so a later change of the
    // environment variable has no effect on it.
    writeScript(s.bridge, "echo \"$*\" >> " + quoted(s.bridgeLog) + "\nexec " + quoted(bridgeBinary()) +
                              " \"$@\" --codex " + quoted(s.cli) + "\n");
    return s;
}

// Grows a rollout in steps of 1 MiB by writing just one newline at the end of each step. The gaps
// read as zero bytes but are not written, so a very large file is made quickly and each step reads
// as one long line.
bool padRollout(const QString& rollout, qint64 size) {
    const int fd = ::open(QFile::encodeName(rollout).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    constexpr qint64 kLine = 1024 * 1024;
    // Steps count from the current end, and a step is added only if it fits within size. A
    // 100-byte file padded to 3 MiB takes two steps and ends at 2097252 bytes, as a third would
    // pass the limit.
    for (qint64 end = st.st_size + kLine - 1; ok && end < size; end += kLine)
        ok = ::pwrite(fd, "\n", 1, end) == 1;
    return ::close(fd) == 0 && ok;
}

// Each entry in /proc/<pid>/fd is a link to the file that descriptor has open, so this tells
// whether the process holds a rollout at this moment. A process that has gone gives an empty
// listing and so false.
bool readsARollout(pid_t pid) {
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // System is needed because links to sockets and pipes have targets that do not exist as paths,
    // and Qt lists such links only with that filter.
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds + u'/' + fd).symLinkTarget().contains(QStringLiteral("/rollout-")))
            return true;
    }
    return false;
}

// Returns an empty string when the downloaded Codex is missing or not executable, so a caller can
// tell it is unavailable before starting anything.
QString codexBinary() {
    const QString path =
        testpaths::sourceDir() +
        QStringLiteral(
            "/.deps/codex/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex");
    return QFileInfo(path).isExecutable() ? path : QString();
}

QString bridgeBinary() {
    // The benchmark may time another build of the bridge (a release one).
    const QString other = qEnvironmentVariable("MARLUNE_CODEX_BRIDGE");
    return other.isEmpty() ? testpaths::binDir() + QStringLiteral("/marlune-codex") : other;
}

// Looks beside the running executable and ignores the override that bridgeBinary honours.
QString appBridge() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/marlune-codex");
}

// Runs the bridge to its end and gathers exit state, output, errors and elapsed time. If it could
// not be started, only the elapsed time is set and the other fields keep their defaults.
BridgeRun runBridge(const QStringList& args, const QByteArray& input, const QString& codexHome,
                    const QString& codexPath, const QProcessEnvironment& extra, int timeoutMs) {
    BridgeRun run;
    QTemporaryFile errors;
    if (!errors.open())
        return run;
    ChildProcess::Options options = bridgeOptions(args, codexHome, codexPath, extra);
    // Errors go to a temporary file rather than a pipe, so a talkative bridge cannot stall on a
    // full pipe, and the output stays free of error text.
    options.errors = ChildProcess::Stream::Fd;
    options.errorFd = errors.handle();
    QElapsedTimer timer;
    timer.start();
    ChildProcess bridge;
    // A null input array means no input is supplied, while an empty but non-null one is passed on
    // as input. The last argument is a limit of 256 MiB.
    const ChildProcess::RunResult result =
        bridge.run(options, input.isNull() ? std::nullopt : std::optional(input),
                   std::chrono::milliseconds(timeoutMs), 256LL * 1024 * 1024);
    run.elapsedMs = timer.elapsed();
    if (!result.started)
        return run;
    // Any end other than a normal exit counts as a crash, so check this before reading a meaning
    // into exitCode.
    run.crashed = result.exit.kind != ChildProcess::ExitStatus::Kind::Exited;
    run.exitCode = result.exit.code;
    run.out = result.output;
    // The child wrote through the same open file, which moved the shared position to the end, so
    // it is rewound before reading.
    errors.seek(0);
    run.err = errors.readAll();
    return run;
}

// Starts the bridge and returns while it is running, for tests that watch or stop it. Input and
// output are discarded; a negative errorFd leaves the error stream at the default of ChildProcess.
// A null result means the start failed.
std::unique_ptr<ChildProcess> startBridge(const QStringList& args, const QString& codexHome,
                                          const QString& codexPath, const QProcessEnvironment& extra,
                                          int errorFd) {
    ChildProcess::Options options = bridgeOptions(args, codexHome, codexPath, extra);
    options.input = ChildProcess::Stream::Null;
    options.output = ChildProcess::Stream::Null;
    if (errorFd >= 0) {
        options.errors = ChildProcess::Stream::Fd;
        options.errorFd = errorFd;
    }
    auto bridge = std::make_unique<ChildProcess>();
    if (!bridge->start(options))
        return nullptr;
    return bridge;
}

// Starts an app-server that listens on the control socket inside the home and returns it only once
// the socket accepts connections. A null result covers a log that cannot be opened, a failed
// start, an early exit and a wait of more than 20 seconds.
std::unique_ptr<ChildProcess> startOwner(const QString& codexPath, const QString& codexHome,
                                         const QProcessEnvironment& extra) {
    const QString socket = codexHome + QStringLiteral("/app-server-control/app-server-control.sock");
    // Creates the home as well as the socket's folder. The log path just below goes through the
    // home and back up, which resolves only if the home exists.
    QDir().mkpath(QFileInfo(socket).absolutePath());
    QFile log(codexHome + QStringLiteral("/../owner.log"));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return nullptr;
    ChildProcess::Options options;
    options.program = codexPath;
    options.arguments = QStringList{QStringLiteral("app-server"), QStringLiteral("--listen"),
                                    QStringLiteral("unix://") + socket} +
                        appServerArguments().mid(1);
    options.environment = environmentWith(codexHome, extra);
    options.input = ChildProcess::Stream::Null;
    options.output = ChildProcess::Stream::Fd;
    options.outputFd = log.handle();
    options.errors = ChildProcess::Stream::Fd;
    // Output and errors share one descriptor opened for appending, so they interleave in a single
    // log and a later owner adds to it.
    options.errorFd = log.handle();
    auto owner = std::make_unique<ChildProcess>();
    if (!owner->start(options))
        return nullptr;
    // An owner that ends before it listens fails at once rather than after the whole wait.
    if (!waitUntil([&] { return socketAnswers(socket) || owner->waitForExit(ChildProcess::Clock::now()); },
                   20000) ||
        owner->isReaped())
        return nullptr;
    return owner;
}

// Finds direct children by reading the parent id of every process in /proc. The result is a
// snapshot, and grandchildren are not included.
QList<pid_t> childrenOf(pid_t parent) {
    QList<pid_t> result;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries) {
        bool ok = false;
        const pid_t pid = e.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this read, so a missing stat file is skipped
        // as normal.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        // The name sits in parentheses and may itself hold spaces or parentheses, so fields are
        // counted from the last closing one. In "42 (a) b) S 7 42" the rest splits into S, 7 and
        // 42: state, parent and process group.
        const qsizetype close = s.lastIndexOf(')');
        const QList<QByteArray> fields = s.mid(close + 2).split(' ');
        // State Z marks a zombie, which has ended but was not yet collected by its parent, so it
        // does not count as a child here.
        if (fields.size() > 1 && fields.at(1).toInt() == parent && fields.at(0) != "Z")
            result << pid;
    }
    return result;
}

// Tests the condition before looking at the clock, so one that already holds succeeds even with a
// timeout of 0. It sleeps 5 ms between tries and runs no event loop, so a condition that depends
// on queued Qt events will not change by waiting.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// A zombie still has a /proc entry, so the state letter after the name is checked too. This way a
// process counts as gone once it has ended, without waiting for its parent to collect it.
bool processAlive(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray s = stat.readAll();
    const qsizetype close = s.lastIndexOf(')');
    return close > 0 && s.mid(close + 2, 1) != "Z";
}

// The group is the third field after the name, following state and parent. A process that no
// longer exists gives 0, which is not a real process group id.
pid_t processGroupOf(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray s = stat.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 2 ? pid_t(fields.at(2).toInt()) : 0;
}

QString fakeAppServer() {
    return testpaths::testBinDir() + QStringLiteral("/fake-codex-app-server");
}

// Both updatedAt and recencyAt take the same value, so a thread sorts alike by either key. The
// type is double so that a test can give times with fractions of a second.
QJsonObject fakeThread(const QString& id, double updatedAt, const QString& name) {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("preview"), QStringLiteral("hi")},
            {QStringLiteral("cwd"), QStringLiteral("/work")},
            {QStringLiteral("createdAt"), 1764583200},
            {QStringLiteral("updatedAt"), updatedAt},
            {QStringLiteral("recencyAt"), updatedAt},
            {QStringLiteral("status"), QJsonObject{{QStringLiteral("type"), QStringLiteral("notLoaded")}}},
            {QStringLiteral("model"), QStringLiteral("gpt-6.2-sol")},
            {QStringLiteral("parentThreadId"), QJsonValue::Null},
            {QStringLiteral("projectId"), QJsonValue::Null},
            {QStringLiteral("path"), QJsonValue::Null}};
}

// Gives one page with a single completed turn that lasted 60 seconds. The null cursor marks it as
// the last page, so a client that follows cursors stops here.
QJsonObject turnsOf(const QString& turnId) {
    return {{QStringLiteral("data"),
             QJsonArray{QJsonObject{{QStringLiteral("id"), turnId},
                                    {QStringLiteral("items"), QJsonArray()},
                                    {QStringLiteral("status"), QStringLiteral("completed")},
                                    {QStringLiteral("startedAt"), 1764583200},
                                    {QStringLiteral("completedAt"), 1764583260}}}},
            {QStringLiteral("nextCursor"), QJsonValue::Null}};
}

// Writes a scenario file for the fake server and returns just the variables that lead to it, ready
// to be passed as the extra environment of the bridge helpers. The fake's path from fakeAppServer
// has to be passed separately as the Codex path.
QProcessEnvironment fakeScenario(const QJsonObject& methods, const QString& userAgent, QString* logPath,
                                 const QJsonObject& more) {
    static int serial = 0;
    // The counter gives each call its own pair of files, such as scenario-1.json and
    // scenario-1.log, so calls logged in one scenario do not mix with another's.
    const QString base = testsupport::testRoot() + QStringLiteral("/scenario-%1").arg(++serial);
    QJsonObject s = more;
    // Inserted after the keys from more, so methods and log always come from here even if more
    // names them.
    s.insert(QStringLiteral("methods"), methods);
    s.insert(QStringLiteral("log"), base + QStringLiteral(".log"));
    if (!userAgent.isEmpty())
        s.insert(QStringLiteral("userAgent"), userAgent);
    testsupport::writeAll(base + QStringLiteral(".json"), QJsonDocument(s).toJson());
    if (logPath)
        *logPath = base + QStringLiteral(".log");
    QProcessEnvironment env;
    env.insert(QStringLiteral("MARLUNE_FAKE_CODEX_SCENARIO"), base + QStringLiteral(".json"));
    // Shortens the bridge's call timeout to 700 ms, so tests of a server that does not answer
    // finish quickly.
    env.insert(QStringLiteral("MARLUNE_BRIDGE_CALL_TIMEOUT_MS"), QStringLiteral("700"));
    return env;
}

int callsIn(const QString& logPath, const QByteArray& method) {
    int n = 0;
    // The whole line must equal the method name, unlike the substring match in linesIn. A search
    // for turn/start does not count a line reading turn/started.
    for (const QByteArray& line : testsupport::readAll(logPath).split('\n'))
        n += line == method ? 1 : 0;
    return n;
}

// Starts an app-server spoken to over its standard streams and completes the initialize exchange,
// so call can be used straight afterwards. The home must already exist, since the log path goes
// through it; if the log cannot be opened, no server is started.
StdioAppServer::StdioAppServer(const QString& codexPath, const QString& codexHome) {
    QFile log(codexHome + QStringLiteral("/../holder.log"));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    ChildProcess::Options options;
    options.program = codexPath;
    options.arguments = appServerArguments();
    options.environment = environmentWith(codexHome);
    options.errors = ChildProcess::Stream::Fd;
    options.errorFd = log.handle();
    options.grace = 3s;
    // A reply is one line of JSON however large it is, so the limit is raised to 64 MiB to let
    // long thread histories through.
    options.maxLineBytes = 64 * 1024 * 1024;
    if (!m_server.start(options))
        return;
    // The handshake has to be the first request on the connection. Its reply is awaited but not
    // checked, so a refusal would show up only in later calls.
    call(QStringLiteral("initialize"),
         {{QStringLiteral("clientInfo"), QJsonObject{{QStringLiteral("name"), QStringLiteral("test")},
                                                     {QStringLiteral("version"), QStringLiteral("1")}}},
          {QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("experimentalApi"), true}}}});
}

// Its input closed and SIGTERM at once; SIGKILL after the grace.
StdioAppServer::~StdioAppServer() {
    m_server.end();
}

// Sends one request and blocks until its reply arrives. The whole message is returned, so the
// caller must look for result or error itself; an empty object means the write failed, the stream
// ended or time ran out.
QJsonObject StdioAppServer::call(const QString& method, const QJsonObject& params) {
    const int id = m_next++;
    const QByteArray request = QJsonDocument(QJsonObject{{QStringLiteral("id"), id},
                                                         {QStringLiteral("method"), method},
                                                         {QStringLiteral("params"), params}})
                                   .toJson(QJsonDocument::Compact) +
                               '\n';
    // One deadline covers both sending and waiting, so unrelated messages arriving in between
    // cannot stretch the 20 seconds.
    const ChildProcess::Deadline deadline = ChildProcess::Clock::now() + 20s;
    if (!m_server.write(request) || m_server.flush(deadline) != ChildProcess::Io::Done)
        return {};
    QByteArray line;
    while (m_server.readLine(&line, deadline) == ChildProcess::Io::Done) {
        const QJsonObject message = QJsonDocument::fromJson(line).object();
        // A request from the server may happen to use the same id, but it carries a method, which
        // a reply does not. Messages that do not match are dropped, so notifications seen during a
        // call are not kept.
        if (message.value(QStringLiteral("id")).toInt() == id && !message.contains(QStringLiteral("method")))
            return message;
    }
    return {};
}

} // namespace codexfixture
