// A stand-in for `codex app-server` on stdio, driven by the JSON scenario named in
// MARLUNE_FAKE_CODEX_SCENARIO:
//   {"userAgent": "…", "log": "<file>", "startupMs": <ms>,
//    "methods": {"<method>": {"result": {…}} | {"error": {…}} | {"hang": true} | {"close": true}
//                            | {"garbage": true} | {"raw": "<line>"} | {"results": [{…}, …]}
//                            | {"flood": <bytes>} | {"byCursor": {"<cursor>": {"result": {…},
//                                                                         "withNext": true}, …}},
//                            "delayFor": {"<threadId>": <ms>, …},
//                            "notices": {"count": <n>, "notification": {…}, "then": [{…}, …]}}}
// It answers the way the real one does (one JSON object per line, no "jsonrpc" key) and appends every method
// it is asked to the log, so tests see which calls the bridge made. "results" answers successive calls in
// turn; "raw" answers with that line as it is. "delayFor" holds the answer to a call about that thread for so
// long while later calls are answered (the real one works on calls side by side). "flood" answers with an
// endless stream of answers to ids never asked, each carrying a string of that many bytes, until the bridge
// stops reading. Standard input's end ends it at once, unanswered calls dropped, as the real one does; a held
// call ("hang") does not keep it. "startupMs" is a start-up that long before it reads anything, as the real
// one's fill of its state database on a first start: input's end goes unnoticed until it is over. The log
// records "started" once it is, and "SIGTERM" when that signal ends it. "byCursor" answers a list call by its
// "cursor" parameter ("" without one) and logs the call as "<method>@<cursor>"; an answer marked "withNext"
// goes out only once the next call has come in, so a client that waits for it before asking more waits for
// ever (its own bound ends the wait). "notices" follows the answer with count copies of one notification, then
// the notifications of "then" (initialize keeps its usual answer).
//
// With "--listen unix://PATH" it is a Codex owner instead: it listens at PATH and speaks WebSocket there, one
// JSON-RPC message per text frame, serving one connection after another until a signal ends it.

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

// The connection of an owner's client, when there is one: messages go there as WebSocket frames.
int g_socket = -1;

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A server's frame: final, unmasked.
QByteArray frame(quint8 opcode, const QByteArray& payload) {
    QByteArray out;
    out.append(char(0x80 | opcode));
    const qsizetype n = payload.size();
    if (n < 126) {
        out.append(char(n));
    } else if (n <= 0xFFFF) {
        out.append(char(126));
        out.append(char(n >> 8));
        out.append(char(n & 0xFF));
    } else {
        out.append(char(127));
        for (int i = 7; i >= 0; --i)
            out.append(char((quint64(n) >> (8 * i)) & 0xFF));
    }
    return out + payload;
}

void writeLine(const QByteArray& bytes) {
    if (g_socket >= 0) {
        writeAll(g_socket, frame(0x1, bytes)); // a client gone is seen when its connection is read
        return;
    }
    if (!writeAll(STDOUT_FILENO, bytes + '\n'))
        _exit(0);
}

// One client frame off the front of buffer (masked, as clients send them): false until a whole one is there.
bool takeFrame(QByteArray* buffer, quint8* opcode, QByteArray* payload) {
    if (buffer->size() < 2)
        return false;
    *opcode = quint8((*buffer)[0]) & 0x0F;
    quint64 length = quint8((*buffer)[1]) & 0x7F;
    qsizetype at = 2;
    if (length == 126) {
        if (buffer->size() < 4)
            return false;
        length = (quint64(quint8((*buffer)[2])) << 8) | quint8((*buffer)[3]);
        at = 4;
    } else if (length == 127) {
        if (buffer->size() < 10)
            return false;
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | quint8((*buffer)[2 + i]);
        at = 10;
    }
    const bool masked = quint8((*buffer)[1]) & 0x80;
    const qsizetype mask = at;
    if (masked)
        at += 4;
    if (buffer->size() < at + qsizetype(length))
        return false;
    *payload = buffer->mid(at, qsizetype(length));
    if (masked) {
        for (qsizetype i = 0; i < payload->size(); ++i)
            (*payload)[i] = char((*payload)[i] ^ (*buffer)[mask + (i % 4)]);
    }
    buffer->remove(0, at + qsizetype(length));
    return true;
}

// Gathered, not joined: a large part is written as it is.
void writeParts(iovec* parts, int count) {
    while (count > 0) {
        const ssize_t n = ::writev(STDOUT_FILENO, parts, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(0);
        auto done = size_t(n);
        for (; count > 0 && done >= parts->iov_len; ++parts, --count)
            done -= parts->iov_len;
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + done;
            parts->iov_len -= done;
        }
    }
}

[[noreturn]] void flood(qint64 bytes) {
    QByteArray pad(qsizetype(bytes), 'u');
    QByteArray tail("\"}}\n");
    for (qint64 id = 1000000;; ++id) {
        QByteArray head = "{\"id\":" + QByteArray::number(id) + ",\"result\":{\"pad\":\"";
        iovec parts[] = {{head.data(), size_t(head.size())},
                         {pad.data(), size_t(pad.size())},
                         {tail.data(), size_t(tail.size())}};
        writeParts(parts, 3);
    }
}

struct Delayed {
    qint64 dueMs;
    QByteArray line;
};

class FakeServer {
public:
    FakeServer() {
        QFile file(QString::fromLocal8Bit(qgetenv("MARLUNE_FAKE_CODEX_SCENARIO")));
        if (file.open(QIODevice::ReadOnly))
            m_scenario = QJsonDocument::fromJson(file.readAll()).object();
        m_methods = m_scenario.value(QStringLiteral("methods")).toObject();
        m_log.setFileName(m_scenario.value(QStringLiteral("log")).toString());
        if (!m_log.fileName().isEmpty())
            m_log.open(QIODevice::Append);
        m_clock.start();
    }

    int logFd() const { return m_log.isOpen() ? m_log.handle() : -1; }

    void startUp() {
        const qint64 startup = m_scenario.value(QStringLiteral("startupMs")).toInteger();
        if (startup > 0) {
            timespec left{time_t(startup / 1000), long(startup % 1000) * 1000000};
            while (::nanosleep(&left, &left) < 0 && errno == EINTR) {
            }
            log("started");
        }
    }

    // Until the input ends (standard input, or the client's connection); delayed answers go out when due.
    int serve(int fd) {
        QByteArray buffer;
        for (;;) {
            int timeout = -1;
            if (!m_delayed.isEmpty())
                timeout = int(std::max<qint64>(0, m_delayed.first().dueMs - m_clock.elapsed()));
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, timeout);
            if (r < 0 && errno != EINTR)
                return 1;
            while (!m_delayed.isEmpty() && m_delayed.first().dueMs <= m_clock.elapsed())
                writeLine(m_delayed.takeFirst().line);
            if (r <= 0)
                continue;
            char chunk[65536];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0;
            buffer.append(chunk, n);
            if (g_socket >= 0) {
                quint8 opcode = 0;
                QByteArray payload;
                while (takeFrame(&buffer, &opcode, &payload)) {
                    if (opcode == 0x8) {
                        writeAll(fd, frame(0x8, payload.left(2)));
                        return 0;
                    }
                    if (opcode == 0x1 && !handle(QJsonDocument::fromJson(payload).object()))
                        return 0;
                }
                continue;
            }
            qsizetype end = -1;
            while ((end = buffer.indexOf('\n')) >= 0) {
                const QByteArray line = buffer.left(end);
                buffer.remove(0, end + 1);
                if (!handle(QJsonDocument::fromJson(line).object()))
                    return 0;
            }
        }
    }

    // An owner: each client's upgrade answered, its messages served, one client after another.
    [[noreturn]] void listen(const QByteArray& path) {
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(),
                    std::min<size_t>(size_t(path.size()), sizeof addr.sun_path - 1));
        ::unlink(path.constData());
        if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(server, 8) != 0)
            _exit(1);
        for (;;) {
            const int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            QByteArray request;
            char chunk[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::read(client, chunk, sizeof chunk);
                if (n <= 0)
                    break;
                request.append(chunk, n);
            }
            QByteArray key;
            for (const QByteArray& line : request.split('\n')) {
                if (line.toLower().startsWith("sec-websocket-key:"))
                    key = line.mid(line.indexOf(':') + 1).trimmed();
            }
            const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                               QCryptographicHash::Sha1)
                                          .toBase64();
            if (!key.isEmpty() &&
                writeAll(client, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                 "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                     accept + "\r\n\r\n")) {
                g_socket = client;
                serve(client);
                g_socket = -1;
            }
            ::close(client);
        }
    }

private:
    void log(const QByteArray& line) {
        if (m_log.isOpen()) {
            m_log.write(line + '\n');
            m_log.flush();
        }
    }

    QJsonObject behaviourFor(const QString& method) {
        QJsonObject behaviour = m_methods.value(method).toObject();
        if (behaviour.contains(QStringLiteral("results"))) {
            const QJsonArray results = behaviour.value(QStringLiteral("results")).toArray();
            const int n = m_calls[method]++;
            QJsonObject one{{QStringLiteral("result"), results.at(std::min<int>(n, results.size() - 1))}};
            if (behaviour.contains(QStringLiteral("delayFor")))
                one.insert(QStringLiteral("delayFor"), behaviour.value(QStringLiteral("delayFor")));
            behaviour = one;
        }
        if (method == QLatin1String("initialize") && !behaviour.contains(QStringLiteral("result")) &&
            !behaviour.contains(QStringLiteral("error"))) {
            const QString agent = m_scenario.value(QStringLiteral("userAgent"))
                                      .toString(QStringLiteral("marlune/0.171.0 (Debian 12; x86_64) fake"));
            behaviour.insert(QStringLiteral("result"),
                             QJsonObject{{QStringLiteral("userAgent"), agent},
                                         {QStringLiteral("codexHome"), QStringLiteral("/fake/codex")},
                                         {QStringLiteral("platformFamily"), QStringLiteral("unix")},
                                         {QStringLiteral("platformOs"), QStringLiteral("linux")}});
        }
        return behaviour;
    }

    // False when the fake is to end now.
    bool handle(const QJsonObject& request) {
        const QString method = request.value(QStringLiteral("method")).toString();
        const QJsonValue id = request.value(QStringLiteral("id"));
        const QJsonObject byCursor =
            m_methods.value(method).toObject().value(QStringLiteral("byCursor")).toObject();
        const QString cursor =
            request.value(QStringLiteral("params")).toObject().value(QStringLiteral("cursor")).toString();
        log(byCursor.isEmpty() ? method.toUtf8() : (method + u'@' + cursor).toUtf8());
        for (const QByteArray& held : std::exchange(m_heldForNext, {}))
            writeLine(held);
        if (id.isUndefined())
            return true;
        if (!byCursor.isEmpty()) {
            const QJsonObject page = byCursor.value(cursor).toObject();
            const QByteArray line =
                QJsonDocument(QJsonObject{{QStringLiteral("id"), id},
                                          {QStringLiteral("result"), page.value(QStringLiteral("result"))}})
                    .toJson(QJsonDocument::Compact);
            if (page.value(QStringLiteral("withNext")).toBool())
                m_heldForNext.append(line);
            else
                writeLine(line);
            return true;
        }
        const QJsonObject behaviour = behaviourFor(method);
        // Held: never answered, while later calls are.
        if (behaviour.value(QStringLiteral("hang")).toBool())
            return true;
        if (behaviour.value(QStringLiteral("close")).toBool())
            return false;
        if (behaviour.contains(QStringLiteral("flood")))
            flood(behaviour.value(QStringLiteral("flood")).toInteger());
        if (behaviour.value(QStringLiteral("garbage")).toBool()) {
            writeLine("this is not JSON");
            return true;
        }
        if (behaviour.contains(QStringLiteral("raw"))) {
            writeLine(behaviour.value(QStringLiteral("raw")).toString().toUtf8());
            return true;
        }
        QJsonObject answer{{QStringLiteral("id"), id}};
        if (behaviour.contains(QStringLiteral("result")))
            answer.insert(QStringLiteral("result"), behaviour.value(QStringLiteral("result")));
        else if (behaviour.contains(QStringLiteral("error")))
            answer.insert(QStringLiteral("error"), behaviour.value(QStringLiteral("error")));
        else
            answer.insert(QStringLiteral("error"),
                          QJsonObject{{QStringLiteral("code"), -32600},
                                      {QStringLiteral("message"),
                                       QStringLiteral("Invalid request: unknown variant `%1`").arg(method)}});
        // A notification first, as the real one sends them unasked.
        writeLine(R"({"method":"configWarning","params":{"summary":"fake"}})");
        const QByteArray line = QJsonDocument(answer).toJson(QJsonDocument::Compact);
        const QString threadId =
            request.value(QStringLiteral("params")).toObject().value(QStringLiteral("threadId")).toString();
        const QJsonValue delay = behaviour.value(QStringLiteral("delayFor")).toObject().value(threadId);
        if (threadId.isEmpty() || !delay.isDouble()) {
            writeLine(line);
            notify(behaviour.value(QStringLiteral("notices")).toObject());
            return true;
        }
        m_delayed.append({m_clock.elapsed() + delay.toInteger(), line});
        std::stable_sort(m_delayed.begin(), m_delayed.end(),
                         [](const Delayed& a, const Delayed& b) { return a.dueMs < b.dueMs; });
        return true;
    }

    // After an answer: count times the notification, then each of "then" in turn.
    void notify(const QJsonObject& notices) {
        const QByteArray repeated = QJsonDocument(notices.value(QStringLiteral("notification")).toObject())
                                        .toJson(QJsonDocument::Compact);
        for (qint64 i = notices.value(QStringLiteral("count")).toInteger(); i > 0; --i)
            writeLine(repeated);
        for (const QJsonValue& then : notices.value(QStringLiteral("then")).toArray())
            writeLine(QJsonDocument(then.toObject()).toJson(QJsonDocument::Compact));
    }

    QJsonObject m_scenario;
    QJsonObject m_methods;
    QFile m_log;
    QHash<QString, int> m_calls;
    QList<Delayed> m_delayed;
    QList<QByteArray> m_heldForNext; // answers that go out when the next call comes in
    QElapsedTimer m_clock;
};

int g_logFd = -1;

void onTerm(int) {
    if (g_logFd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(g_logFd, "SIGTERM\n", 8);
    }
    _exit(128 + SIGTERM);
}

} // namespace

int main(int argc, char** argv) {
    FakeServer server;
    g_logFd = server.logFd();
    struct sigaction sa {};
    sa.sa_handler = onTerm;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    server.startUp();
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray value = argv[i + 1];
        if (QByteArray(argv[i]) == "--listen" && value.startsWith("unix://"))
            server.listen(value.mid(7));
    }
    return server.serve(STDIN_FILENO);
}
