// A stand-in for `codex app-server` on stdio, driven by the JSON scenario named in
// MARLUNE_FAKE_CODEX_SCENARIO:
//   {"userAgent": "…", "log": "<file>",
//    "methods": {"<method>": {"result": {…}} | {"error": {…}} | {"hang": true} | {"close": true}
//                            | {"garbage": true} | {"results": [{…}, …]}}}
// It answers the way the real one does (one JSON object per line, no "jsonrpc" key) and appends every method
// it is asked to the log, so tests see which calls the bridge made. "results" answers successive calls in
// turn.

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

void writeLine(const QByteArray& bytes) {
    const QByteArray line = bytes + '\n';
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.constData() + done, size_t(line.size() - done));
        if (n <= 0)
            _exit(0);
        done += n;
    }
}

} // namespace

int main(int, char**) {
    QFile file(QString::fromLocal8Bit(qgetenv("MARLUNE_FAKE_CODEX_SCENARIO")));
    QJsonObject scenario;
    if (file.open(QIODevice::ReadOnly))
        scenario = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject methods = scenario.value(QStringLiteral("methods")).toObject();
    QFile log(scenario.value(QStringLiteral("log")).toString());
    if (!log.fileName().isEmpty())
        log.open(QIODevice::Append);
    QHash<QString, int> calls;

    std::string line;
    while (std::getline(std::cin, line)) {
        const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        const QString method = request.value(QStringLiteral("method")).toString();
        const QJsonValue id = request.value(QStringLiteral("id"));
        if (log.isOpen()) {
            log.write(method.toUtf8() + '\n');
            log.flush();
        }
        if (id.isUndefined())
            continue;
        QJsonObject behaviour = methods.value(method).toObject();
        if (behaviour.contains(QStringLiteral("results"))) {
            const QJsonArray results = behaviour.value(QStringLiteral("results")).toArray();
            const int n = calls[method]++;
            behaviour =
                QJsonObject{{QStringLiteral("result"), results.at(std::min<int>(n, results.size() - 1))}};
        }
        if (method == QLatin1String("initialize") && behaviour.isEmpty()) {
            const QString agent = scenario.value(QStringLiteral("userAgent"))
                                      .toString(QStringLiteral("marlune/0.171.0 (Debian 12; x86_64) fake"));
            behaviour = {{QStringLiteral("result"),
                          QJsonObject{{QStringLiteral("userAgent"), agent},
                                      {QStringLiteral("codexHome"), QStringLiteral("/fake/codex")},
                                      {QStringLiteral("platformFamily"), QStringLiteral("unix")},
                                      {QStringLiteral("platformOs"), QStringLiteral("linux")}}}};
        }
        if (behaviour.value(QStringLiteral("hang")).toBool()) {
            // Holds the call: the bridge's time limit or a signal ends this.
            pause();
            return 0;
        }
        if (behaviour.value(QStringLiteral("close")).toBool())
            return 0;
        if (behaviour.value(QStringLiteral("garbage")).toBool()) {
            writeLine("this is not JSON");
            continue;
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
        writeLine(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    }
    return 0;
}
