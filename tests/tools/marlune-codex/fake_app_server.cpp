// A stand-in for `codex app-server` on stdio, driven by the JSON scenario named in
// MARLUNE_FAKE_CODEX_SCENARIO:
//   {"userAgent": "…", "log": "<file>",
//    "methods": {"<method>": {"result": {…}} | {"error": {…}} | {"hang": true} | {"close": true}
//                            | {"garbage": true} | {"raw": "<line>"} | {"results": [{…}, …]}
//                            | {"flood": <bytes>},
//                            "delayFor": {"<threadId>": <ms>, …}}}
// It answers the way the real one does (one JSON object per line, no "jsonrpc" key) and appends every method
// it is asked to the log, so tests see which calls the bridge made. "results" answers successive calls in
// turn; "raw" answers with that line as it is. "delayFor" holds the answer to a call about that thread for so
// long while later calls are answered (the real one works on calls side by side). "flood" answers with an
// endless stream of answers to ids never asked, each carrying a string of that many bytes, until the bridge
// stops reading. Standard input's end ends it at once, unanswered calls dropped, as the real one does.

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

void writeLine(const QByteArray& bytes) {
    const QByteArray line = bytes + '\n';
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(0);
        done += n;
    }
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

    // Until standard input ends; delayed answers go out when due.
    int run() {
        QByteArray buffer;
        for (;;) {
            int timeout = -1;
            if (!m_delayed.isEmpty())
                timeout = int(std::max<qint64>(0, m_delayed.first().dueMs - m_clock.elapsed()));
            pollfd p{STDIN_FILENO, POLLIN, 0};
            const int r = ::poll(&p, 1, timeout);
            if (r < 0 && errno != EINTR)
                return 1;
            while (!m_delayed.isEmpty() && m_delayed.first().dueMs <= m_clock.elapsed())
                writeLine(m_delayed.takeFirst().line);
            if (r <= 0)
                continue;
            char chunk[65536];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0;
            buffer.append(chunk, n);
            qsizetype end = -1;
            while ((end = buffer.indexOf('\n')) >= 0) {
                const QByteArray line = buffer.left(end);
                buffer.remove(0, end + 1);
                if (!handle(QJsonDocument::fromJson(line).object()))
                    return 0;
            }
        }
    }

private:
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
        if (method == QLatin1String("initialize") && behaviour.isEmpty()) {
            const QString agent = m_scenario.value(QStringLiteral("userAgent"))
                                      .toString(QStringLiteral("marlune/0.171.0 (Debian 12; x86_64) fake"));
            behaviour = {{QStringLiteral("result"),
                          QJsonObject{{QStringLiteral("userAgent"), agent},
                                      {QStringLiteral("codexHome"), QStringLiteral("/fake/codex")},
                                      {QStringLiteral("platformFamily"), QStringLiteral("unix")},
                                      {QStringLiteral("platformOs"), QStringLiteral("linux")}}}};
        }
        return behaviour;
    }

    // False when the fake is to end now.
    bool handle(const QJsonObject& request) {
        const QString method = request.value(QStringLiteral("method")).toString();
        const QJsonValue id = request.value(QStringLiteral("id"));
        if (m_log.isOpen()) {
            m_log.write(method.toUtf8() + '\n');
            m_log.flush();
        }
        if (id.isUndefined())
            return true;
        const QJsonObject behaviour = behaviourFor(method);
        if (behaviour.value(QStringLiteral("hang")).toBool()) {
            // Holds the call and reads nothing more: the bridge's time limit or a signal ends this.
            pause();
            return false;
        }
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
            return true;
        }
        m_delayed.append({m_clock.elapsed() + delay.toInteger(), line});
        std::stable_sort(m_delayed.begin(), m_delayed.end(),
                         [](const Delayed& a, const Delayed& b) { return a.dueMs < b.dueMs; });
        return true;
    }

    QJsonObject m_scenario;
    QJsonObject m_methods;
    QFile m_log;
    QHash<QString, int> m_calls;
    QList<Delayed> m_delayed;
    QElapsedTimer m_clock;
};

} // namespace

int main(int, char**) {
    return FakeServer().run();
}
