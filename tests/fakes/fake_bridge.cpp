// fake-bridge: stands in for the bridge executable in tests. One run per request, like the real one.
//
// It reads a scenario from the JSON file named by the environment variable MARLUNE_FAKE_BRIDGE_SCENARIO
// (no variable or no file: exit 70). The scenario:
//
//   {
//     "record": "/abs/runs.jsonl",   optional: one JSON line is appended per run (see below)
//     "verbs": {                     what to do, chosen by the first key that matches:
//       "<all arguments joined by single spaces>": {…},   e.g. "--thread 0f8f… --progress"
//       "<first argument>": {…},                           e.g. "--tasks"; "" is the run without arguments
//       "": {…}                                            also the full snapshot asked with "--read-now"
//       "*": {…}                                           anything else
//     }
//   }
//   A run that matches nothing exits 71. Arguments from "--codex" on take no part in the matching.
//
// An action (every key optional), carried out in this order:
//   "marker": "/abs/file"          create this file at start (tests check that no run happened)
//   "ignoreTerm": true             ignore SIGTERM (only SIGKILL ends it then)
//   "stdin": "read"                read standard input to its end (the default)
//            "refuse"              close standard input without reading it (the writer gets EPIPE)
//            "ignore"              neither read nor close it
//   "child": {"sleepMs": n, "ignoreTerm": bool}
//                                  fork a child that keeps standard output open and sleeps n ms
//                                  (default 60000)
//   (the record line is appended here)
//   "waitForFiles": ["/abs/a", …], "waitTimeoutMs": n (default 5000)
//                                  wait until all exist; exit 72 if they do not appear in time
//   "sleepMs": n                   sleep before answering
//   standard output, the first of:
//     "stdout": <any JSON>         written compactly
//     "stdoutText": "…"            written as is
//     "stdoutFile": "/abs/file"    that file's bytes
//     "stdoutFillerBytes": n       n bytes of 'x'
//     "echoStdin": true            what was read from standard input
//   "sleepAfterMs": n              sleep after answering, standard output still open
//   "exit": n                      exit status (default 0)
//
// The record line: {"verb": "<matched key>", "argv": [...], "env": {...}, "stdin": "<text read>",
// "stdinKind": "fifo"|"null"|"other"|"closed", "cwd": "…", "pid": n, "pgid": n, "childPid": n (when forked),
// "startMs": <wall-clock ms>}. Lines are appended with one write each, so concurrent runs do not mix.

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

void sleepMs(qint64 ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool writeAllTo(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

QString stdinKind() {
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0)
        return QStringLiteral("closed");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("fifo");
    struct stat null {};
    if (S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev)
        return QStringLiteral("null");
    return QStringLiteral("other");
}

qint64 intOf(const QJsonObject& o, const char* key, qint64 fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() ? v.toInteger(fallback) : fallback;
}

} // namespace

int main(int argc, char** argv) {
    const QByteArray scenarioPath = qgetenv("MARLUNE_FAKE_BRIDGE_SCENARIO");
    QFile scenarioFile(QString::fromLocal8Bit(scenarioPath));
    if (scenarioPath.isEmpty() || !scenarioFile.open(QIODevice::ReadOnly))
        return 70;
    const QJsonObject scenario = QJsonDocument::fromJson(scenarioFile.readAll()).object();
    const QJsonObject verbs = scenario.value(QStringLiteral("verbs")).toObject();

    QStringList args;
    for (int i = 1; i < argc; ++i) {
        if (QLatin1String(argv[i]) == QLatin1String("--codex"))
            break;
        args << QString::fromLocal8Bit(argv[i]);
    }
    QString matched;
    // The full snapshot read past what the bridge kept is still the full snapshot.
    const QString snapshot =
        args == QStringList{QStringLiteral("--read-now")} ? QString() : QStringLiteral("*");
    for (const QString& key : {args.join(QLatin1Char(' ')), args.value(0), snapshot, QStringLiteral("*")}) {
        if (verbs.contains(key)) {
            matched = key;
            break;
        }
    }
    if (!verbs.contains(matched))
        return 71;
    const QJsonObject action = verbs.value(matched).toObject();

    const QString marker = action.value(QStringLiteral("marker")).toString();
    if (!marker.isEmpty()) {
        QFile f(marker);
        if (f.open(QIODevice::WriteOnly))
            f.write("ran\n");
    }
    if (action.value(QStringLiteral("ignoreTerm")).toBool())
        ::signal(SIGTERM, SIG_IGN);

    const QString kind = stdinKind();
    QByteArray input;
    const QString stdinMode = action.value(QStringLiteral("stdin")).toString(QStringLiteral("read"));
    if (stdinMode == QLatin1String("read")) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0)
                input.append(buffer, n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
    } else if (stdinMode == QLatin1String("refuse")) {
        ::close(STDIN_FILENO);
    }

    pid_t childPid = -1;
    if (action.contains(QStringLiteral("child"))) {
        const QJsonObject child = action.value(QStringLiteral("child")).toObject();
        const qint64 childSleep = intOf(child, "sleepMs", 60000);
        const bool childIgnoresTerm = child.value(QStringLiteral("ignoreTerm")).toBool();
        childPid = ::fork();
        if (childPid == 0) {
            ::signal(SIGTERM, childIgnoresTerm ? SIG_IGN : SIG_DFL);
            sleepMs(childSleep);
            ::_exit(0);
        }
    }

    const QString recordPath = scenario.value(QStringLiteral("record")).toString();
    if (!recordPath.isEmpty()) {
        QJsonObject line;
        line.insert(QStringLiteral("verb"), matched);
        QJsonArray argvJson;
        for (int i = 0; i < argc; ++i)
            argvJson.append(QString::fromLocal8Bit(argv[i]));
        line.insert(QStringLiteral("argv"), argvJson);
        QJsonObject env;
        for (char** e = environ; *e; ++e) {
            const QString entry = QString::fromLocal8Bit(*e);
            const qsizetype eq = entry.indexOf(QLatin1Char('='));
            if (eq > 0)
                env.insert(entry.left(eq), entry.mid(eq + 1));
        }
        line.insert(QStringLiteral("env"), env);
        line.insert(QStringLiteral("stdin"), QString::fromUtf8(input));
        line.insert(QStringLiteral("stdinKind"), kind);
        char cwd[4096];
        line.insert(QStringLiteral("cwd"),
                    ::getcwd(cwd, sizeof cwd) ? QString::fromLocal8Bit(cwd) : QString());
        line.insert(QStringLiteral("pid"), qint64(::getpid()));
        line.insert(QStringLiteral("pgid"), qint64(::getpgrp()));
        if (childPid > 0)
            line.insert(QStringLiteral("childPid"), qint64(childPid));
        line.insert(QStringLiteral("startMs"), qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::system_clock::now().time_since_epoch())
                                                          .count()));
        const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
        const int fd = ::open(QFile::encodeName(recordPath).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeAllTo(fd, bytes.constData(), bytes.size());
            ::close(fd);
        }
    }

    const QJsonArray waitFor = action.value(QStringLiteral("waitForFiles")).toArray();
    if (!waitFor.isEmpty()) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(intOf(action, "waitTimeoutMs", 5000));
        for (;;) {
            bool all = true;
            for (const QJsonValue& p : waitFor)
                all = all && QFile::exists(p.toString());
            if (all)
                break;
            if (std::chrono::steady_clock::now() >= until)
                return 72;
            sleepMs(10);
        }
    }

    sleepMs(intOf(action, "sleepMs", 0));

    if (action.contains(QStringLiteral("stdout"))) {
        const QJsonValue v = action.value(QStringLiteral("stdout"));
        QByteArray bytes;
        if (v.isObject())
            bytes = QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
        else if (v.isArray())
            bytes = QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
        else {
            QJsonArray wrap{v};
            bytes = QJsonDocument(wrap).toJson(QJsonDocument::Compact);
            bytes = bytes.mid(1, bytes.size() - 2);
        }
        writeAllTo(STDOUT_FILENO, bytes.constData(), bytes.size());
    } else if (action.contains(QStringLiteral("stdoutText"))) {
        const QByteArray bytes = action.value(QStringLiteral("stdoutText")).toString().toUtf8();
        writeAllTo(STDOUT_FILENO, bytes.constData(), bytes.size());
    } else if (action.contains(QStringLiteral("stdoutFile"))) {
        QFile f(action.value(QStringLiteral("stdoutFile")).toString());
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.readAll();
            writeAllTo(STDOUT_FILENO, bytes.constData(), bytes.size());
        }
    } else if (action.contains(QStringLiteral("stdoutFillerBytes"))) {
        qint64 left = intOf(action, "stdoutFillerBytes", 0);
        const QByteArray chunk(65536, 'x');
        while (left > 0) {
            const qint64 n = std::min<qint64>(left, chunk.size());
            if (!writeAllTo(STDOUT_FILENO, chunk.constData(), n))
                break;
            left -= n;
        }
    } else if (action.value(QStringLiteral("echoStdin")).toBool()) {
        writeAllTo(STDOUT_FILENO, input.constData(), input.size());
    }

    sleepMs(intOf(action, "sleepAfterMs", 0));
    return int(intOf(action, "exit", 0));
}
