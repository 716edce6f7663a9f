// fake-voice-engine: stands in for the speech engine in the client's tests. It is started as the real one is,
// `fake-voice-engine <model folder> --terms-stdin`, and reads its scenario from <model folder>/scenario.json
// (none: exit 70). It speaks the same protocol: the first input line is the terms line, then one command per line.
//
//   {
//     "log": "/abs/log.jsonl",   optional: {"started": <pid>} at start, then every input line as read (lines
//                                over 4 KiB as {"bytes": n})
//     "ignoreTerm": true,         SIGTERM does not end it (only SIGKILL does)
//     "beforeReady": {…},         an action (below) after the terms line, in place of the ready line's default
//     "ready": {…},               merged into the ready line {"ready": true}; false: no ready line at all
//     "stopReading": true,        after the ready line, read nothing more (sleep until ended)
//     "commands": {               how each command is answered, by name; "*" for any other
//       "<command>": {…}
//     }
//   }
//
// An action (every key optional), carried out in this order:
//   "sleepMs": n               wait first
//   "lines": ["…", …]          written as they are, each with a line feed (garbage, stray replies)
//   "bytes": n                 n bytes of 'x' without a line feed
//   "exit": n                  exit with that status now
//   "hang": true               answer nothing, read nothing more
//   "reply": {…} | false       merged into {"id": <id>} and written; false: no answer. Default: {"id", "text": ""},
//                              for "partial" also "command": "partial"; "feed" has no answer by default.
//   "texts": ["…", …]          the "text" of successive answers to this command (the last repeats)

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

QJsonObject g_scenario;
QString g_log;

void sleepMs(qint64 ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

[[noreturn]] void sleepForever() {
    for (;;)
        ::pause();
}

void writeAll(const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(0);
        data += n;
        left -= n;
    }
}

void writeObject(const QJsonObject& object) {
    writeAll(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void log(const QByteArray& line) {
    if (g_log.isEmpty())
        return;
    QFile file(g_log);
    if (file.open(QIODevice::Append))
        file.write(line + '\n');
}

bool readLine(QByteArray* buffer, QByteArray* line) {
    for (;;) {
        const qsizetype end = buffer->indexOf('\n');
        if (end >= 0) {
            *line = buffer->left(end);
            buffer->remove(0, end + 1);
            return true;
        }
        char chunk[65536];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer->append(chunk, n);
    }
}

// Carries out an action's steps before the answer; true when an answer may follow.
bool act(const QJsonObject& action) {
    sleepMs(action.value("sleepMs").toInteger());
    for (const QJsonValue& raw : action.value("lines").toArray())
        writeAll(raw.toString().toUtf8() + '\n');
    if (action.contains("bytes"))
        writeAll(QByteArray(action.value("bytes").toInteger(), 'x'));
    if (action.contains("exit"))
        ::_exit(int(action.value("exit").toInteger()));
    if (action.value("hang").toBool())
        sleepForever();
    return true;
}

void answer(const QString& command, qint64 id, QMap<QString, int>* counts) {
    const QJsonObject commands = g_scenario.value("commands").toObject();
    const QJsonObject action =
        commands.value(commands.contains(command) ? command : QStringLiteral("*")).toObject();
    act(action);
    const QJsonValue reply = action.value("reply");
    if (reply.isBool() && !reply.toBool())
        return;
    if (reply.isUndefined() && command == QLatin1String("feed"))
        return;
    QJsonObject line;
    if (reply.isObject())
        line = reply.toObject();
    else
        line.insert("text", QString());
    if (!line.contains("id"))
        line.insert("id", double(id));
    if (command == QLatin1String("partial") && !reply.isObject())
        line.insert("command", "partial");
    const QJsonArray texts = action.value("texts").toArray();
    if (!texts.isEmpty()) {
        const int n = (*counts)[command]++;
        line.insert("text", texts.at(std::min<qsizetype>(n, texts.size() - 1)));
    }
    writeObject(line);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 64;
    QFile file(QFile::decodeName(argv[1]) + QStringLiteral("/scenario.json"));
    if (!file.open(QIODevice::ReadOnly))
        return 70;
    g_scenario = QJsonDocument::fromJson(file.readAll()).object();
    g_log = g_scenario.value("log").toString();
    if (g_scenario.value("ignoreTerm").toBool())
        std::signal(SIGTERM, SIG_IGN);
    log(QJsonDocument(QJsonObject{{"started", double(::getpid())}}).toJson(QJsonDocument::Compact));

    QByteArray buffer;
    QByteArray line;
    if (!readLine(&buffer, &line))
        return 0;
    log(line);
    act(g_scenario.value("beforeReady").toObject());
    const QJsonValue ready = g_scenario.value("ready");
    if (!(ready.isBool() && !ready.toBool())) {
        QJsonObject readyLine = ready.toObject();
        readyLine.insert("ready", true);
        writeObject(readyLine);
    }
    if (g_scenario.value("stopReading").toBool())
        sleepForever();

    QMap<QString, int> counts;
    while (readLine(&buffer, &line)) {
        log(line.size() > 4096
                ? QJsonDocument(QJsonObject{{"bytes", double(line.size())}}).toJson(QJsonDocument::Compact)
                : line);
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        answer(object.value("command").toString(), object.value("id").toInteger(), &counts);
    }
    return 0;
}
