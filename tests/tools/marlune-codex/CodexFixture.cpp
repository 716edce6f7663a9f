#include "CodexFixture.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

extern char** environ;

namespace codexfixture {

namespace {

QString isoTime(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QByteArray line(qint64 seconds, const char* type, const QJsonObject& payload) {
    return QJsonDocument(QJsonObject{{QStringLiteral("timestamp"), isoTime(seconds)},
                                     {QStringLiteral("type"), QLatin1String(type)},
                                     {QStringLiteral("payload"), payload}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

pid_t spawn(const QStringList& argv, const QString& logPath, int* stdinFd, int* stdoutFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (stdinFd) {
        ::pipe2(in, O_CLOEXEC);
        ::pipe2(out, O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, QFile::encodeName(logPath).constData(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, QFile::encodeName(logPath).constData(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    QList<QByteArray> bytes;
    for (const QString& a : argv)
        bytes << QFile::encodeName(a);
    std::vector<char*> args;
    for (QByteArray& b : bytes)
        args.push_back(b.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (stdinFd) {
        ::close(in[0]);
        ::close(out[1]);
        *stdinFd = in[1];
        *stdoutFd = out[0];
    }
    return pid;
}

bool socketAnswers(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (size_t(p.size()) >= sizeof addr.sun_path)
        return false;
    memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

} // namespace

QString uuidV7(qint64 seconds, int serial) {
    const quint64 ms = quint64(seconds) * 1000;
    const QString hex = QStringLiteral("%1").arg(ms, 12, 16, QLatin1Char('0'));
    return QStringLiteral("%1-%2-7%3-8%4-%5")
        .arg(hex.left(8), hex.mid(8, 4))
        .arg(serial % 0x1000, 3, 16, QLatin1Char('0'))
        .arg(serial % 0x1000, 3, 16, QLatin1Char('0'))
        .arg(quint64(serial), 12, 16, QLatin1Char('0'));
}

QList<FixtureThread> standardThreads(int count) {
    QList<FixtureThread> threads;
    const qint64 base = 1764583200; // 2025-12-01
    for (int i = 0; i < count; ++i) {
        FixtureThread t;
        t.id = uuidV7(base + i * 60, i);
        t.cwd = QStringLiteral("/work/project-%1").arg(i % 3);
        t.prompt = QStringLiteral("Task %1: tidy the parser").arg(i);
        t.answer = QStringLiteral("Done with task %1.").arg(i);
        if (i % 3 == 0)
            t.name = QStringLiteral("Named thread %1").arg(i);
        if (i % 10 == 9)
            t.parentId = threads.at(i - 1).id;
        t.turnId = QStringLiteral("turn-%1").arg(i);
        t.end = FixtureThread::End(i % 4);
        t.patch = i % 5 == 0;
        t.inputTokens = 1000 + i;
        t.mtime = base + i * 60 + 30;
        if (i % 7 == 0)
            t.images << QStringLiteral("/work/shots/screen-%1.png").arg(i);
        threads << t;
    }
    return threads;
}

void writeCodexHome(const QString& home, const QList<FixtureThread>& threads, const QString& configToml) {
    QDir().mkpath(home);
    QByteArray index;
    for (const FixtureThread& t : threads) {
        const qint64 start = t.mtime - 30;
        const QDateTime when = QDateTime::fromSecsSinceEpoch(start, Qt::UTC);
        const QString dir = home + when.toString(QStringLiteral("/'sessions'/yyyy/MM/dd"));
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/rollout-%1-%2.jsonl")
                                       .arg(when.toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss")), t.id);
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
        if (t.patch) {
            const QJsonObject changes{
                {t.cwd + QStringLiteral("/notes.txt"),
                 QJsonObject{{QStringLiteral("type"), QStringLiteral("add")},
                             {QStringLiteral("content"), QStringLiteral("one\ntwo\n")}}},
                {t.cwd + QStringLiteral("/main.c"),
                 QJsonObject{{QStringLiteral("type"), QStringLiteral("update")},
                             {QStringLiteral("unified_diff"),
                              QStringLiteral("@@ -1,2 +1,2 @@\n-int a;\n+int b;\n int c;\n")},
                             {QStringLiteral("move_path"), QJsonValue::Null}}}};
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
        if (t.inputTokens > 0) {
            const QJsonObject usage{{QStringLiteral("input_tokens"), t.inputTokens},
                                    {QStringLiteral("cached_input_tokens"), 0},
                                    {QStringLiteral("output_tokens"), 50},
                                    {QStringLiteral("reasoning_output_tokens"), 0},
                                    {QStringLiteral("total_tokens"), t.inputTokens + 50}};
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
        const qint64 end = start + 20;
        switch (t.end) {
        case FixtureThread::End::Completed:
            bytes += line(end, "event_msg",
                          {{QStringLiteral("type"), QStringLiteral("task_complete")},
                           {QStringLiteral("turn_id"), t.turnId},
                           {QStringLiteral("last_agent_message"), t.answer},
                           {QStringLiteral("completed_at"), end}});
            break;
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
        case FixtureThread::End::Open:
            break;
        }
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
        file.close();
        utimbuf times{time_t(t.mtime), time_t(t.mtime)};
        ::utime(QFile::encodeName(path).constData(), &times);
        if (!t.name.isEmpty())
            index += QJsonDocument(QJsonObject{{QStringLiteral("id"), t.id},
                                               {QStringLiteral("thread_name"), t.name},
                                               {QStringLiteral("updated_at"), isoTime(t.mtime)}})
                         .toJson(QJsonDocument::Compact) +
                     '\n';
    }
    QFile indexFile(home + QStringLiteral("/session_index.jsonl"));
    if (indexFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        indexFile.write(index);
    if (!configToml.isEmpty()) {
        QFile config(home + QStringLiteral("/config.toml"));
        if (config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            config.write(configToml.toUtf8());
    }
}

void copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = to + path.mid(from.size());
        if (info.isSymLink())
            continue;
        if (info.isDir()) {
            QDir().mkpath(target);
        } else if (info.isFile()) {
            QFile::copy(path, target);
            struct stat st {};
            ::stat(QFile::encodeName(path).constData(), &st);
            timespec times[2] = {st.st_atim, st.st_mtim};
            ::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0);
        }
    }
}

QString codexBinary() {
    const QString path =
        QStringLiteral(MARLUNE_SOURCE_DIR) +
        QStringLiteral(
            "/.deps/codex/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex");
    return QFileInfo(path).isExecutable() ? path : QString();
}

QString bridgeBinary() {
    // The benchmark may time another build of the bridge (a release one).
    const QString other = qEnvironmentVariable("MARLUNE_CODEX_BRIDGE");
    return other.isEmpty() ? QStringLiteral(MARLUNE_BIN_DIR) + QStringLiteral("/marlune-codex") : other;
}

BridgeRun runBridge(const QStringList& args, const QByteArray& input, const QString& codexHome,
                    const QString& codexPath, const QProcessEnvironment& extra, int timeoutMs) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CODEX_HOME"), codexHome);
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    process.setProcessEnvironment(env);
    QStringList all = args;
    if (!codexPath.isEmpty())
        all << QStringLiteral("--codex") << codexPath;
    QElapsedTimer timer;
    timer.start();
    process.start(bridgeBinary(), all);
    BridgeRun run;
    if (!process.waitForStarted(10000))
        return run;
    if (!input.isNull())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.elapsedMs = timer.elapsed();
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

pid_t startOwner(const QString& codexPath, const QString& codexHome) {
    const QString socket = codexHome + QStringLiteral("/app-server-control/app-server-control.sock");
    QDir().mkpath(QFileInfo(socket).absolutePath());
    qputenv("CODEX_HOME", QFile::encodeName(codexHome));
    const pid_t pid = spawn({codexPath, QStringLiteral("app-server"), QStringLiteral("--listen"),
                             QStringLiteral("unix://") + socket, QStringLiteral("--disable"),
                             QStringLiteral("plugins"), QStringLiteral("--disable"), QStringLiteral("apps"),
                             QStringLiteral("--disable"), QStringLiteral("remote_plugin")},
                            codexHome + QStringLiteral("/../owner.log"), nullptr, nullptr);
    qunsetenv("CODEX_HOME");
    QElapsedTimer timer;
    timer.start();
    while (pid > 0 && timer.elapsed() < 20000) {
        if (socketAnswers(socket))
            return pid;
        if (!processAlive(pid))
            return -1;
        QThread::msleep(20);
    }
    return pid;
}

void stopProcess(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return;
        QThread::msleep(10);
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

QList<pid_t> childrenOf(pid_t parent) {
    QList<pid_t> result;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries) {
        bool ok = false;
        const pid_t pid = e.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        const qsizetype close = s.lastIndexOf(')');
        const QList<QByteArray> fields = s.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toInt() == parent && fields.at(0) != "Z")
            result << pid;
    }
    return result;
}

bool processAlive(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray s = stat.readAll();
    const qsizetype close = s.lastIndexOf(')');
    return close > 0 && s.mid(close + 2, 1) != "Z";
}

StdioAppServer::StdioAppServer(const QString& codexPath, const QString& codexHome) {
    qputenv("CODEX_HOME", QFile::encodeName(codexHome));
    m_pid = spawn({codexPath, QStringLiteral("app-server"), QStringLiteral("--disable"),
                   QStringLiteral("plugins"), QStringLiteral("--disable"), QStringLiteral("apps"),
                   QStringLiteral("--disable"), QStringLiteral("remote_plugin")},
                  codexHome + QStringLiteral("/../holder.log"), &m_in, &m_out);
    qunsetenv("CODEX_HOME");
    call(QStringLiteral("initialize"),
         {{QStringLiteral("clientInfo"), QJsonObject{{QStringLiteral("name"), QStringLiteral("test")},
                                                     {QStringLiteral("version"), QStringLiteral("1")}}},
          {QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("experimentalApi"), true}}}});
}

StdioAppServer::~StdioAppServer() {
    ::close(m_in);
    stopProcess(m_pid);
    ::close(m_out);
}

QJsonObject StdioAppServer::call(const QString& method, const QJsonObject& params) {
    const int id = m_next++;
    const QByteArray request = QJsonDocument(QJsonObject{{QStringLiteral("id"), id},
                                                         {QStringLiteral("method"), method},
                                                         {QStringLiteral("params"), params}})
                                   .toJson(QJsonDocument::Compact) +
                               '\n';
    if (::write(m_in, request.constData(), size_t(request.size())) != request.size())
        return {};
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        qsizetype nl;
        while ((nl = m_buffer.indexOf('\n')) >= 0) {
            const QJsonObject message = QJsonDocument::fromJson(m_buffer.left(nl)).object();
            m_buffer.remove(0, nl + 1);
            if (message.value(QStringLiteral("id")).toInt() == id &&
                !message.contains(QStringLiteral("method")))
                return message;
        }
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char chunk[65536];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            m_buffer.append(chunk, n);
        }
    }
    return {};
}

} // namespace codexfixture
