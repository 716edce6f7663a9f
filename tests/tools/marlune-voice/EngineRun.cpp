/*
 * Talks to one child process in newline-terminated JSON, one object per line in each direction.
 * Both start overloads, send, feed and request end up in sendLine, while next is the single
 * reader, so answers must be taken in the order they arrive. Standard error goes to a file
 * instead, so errors can collect it without disturbing that exchange.
 */
#include "EngineRun.h"
#include "fakes/TestPaths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <atomic>

#include <fcntl.h>
#include <unistd.h>

namespace {
std::atomic<int> g_runs{0};
} // namespace

EngineRun::EngineRun() {
    const QString root = qEnvironmentVariable("MARLUNE_TEST_ROOT", QStringLiteral("/tmp"));
    // The process id keeps parallel test processes apart and the counter keeps instances within
    // one process apart: the first run in process 812 uses engine-stderr-812-1.txt.
    m_errorsPath = QStringLiteral("%1/engine-stderr-%2-%3.txt").arg(root).arg(::getpid()).arg(++g_runs);
}

EngineRun::~EngineRun() {
    // The child is ended before its error file is removed, with no waiting time granted.
    m_child.end(std::chrono::milliseconds(0));
    QFile::remove(m_errorsPath);
}

QString EngineRun::program() {
    return testpaths::binDir(u"/marlune-voice");
}

QString testModelRoot() {
    return testpaths::voiceTestModelDir();
}

bool EngineRun::start(const QString& folder, const QByteArray& firstLine) {
    const int errors =
        ::open(QFile::encodeName(m_errorsPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ChildProcess::Options options;
    options.program = program();
    options.arguments = {folder, QStringLiteral("--terms-stdin")};
    options.errors = ChildProcess::Stream::Fd;
    options.errorFd = errors;
    // The descriptor is needed here only until the child has been started, so it is closed before
    // the result is looked at, on success and failure alike.
    const bool started = m_child.start(options);
    ::close(errors);
    return started && sendLine(firstLine);
}

bool EngineRun::start(const QString& folder, const QStringList& terms) {
    const QJsonObject line{{QStringLiteral("terms"), QJsonArray::fromStringList(terms)}};
    return start(folder, QJsonDocument(line).toJson(QJsonDocument::Compact));
}

bool EngineRun::sendLine(const QByteArray& line) {
    return m_child.write(line + '\n') &&
           m_child.flush(ChildProcess::Clock::now() + std::chrono::seconds(20)) == ChildProcess::Io::Done;
}

bool EngineRun::send(const QJsonObject& object) {
    return sendLine(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Returns once the line is written and reads no answer.
bool EngineRun::feed(qint64 id, std::span<const qint16> samples) {
    QJsonArray pcm;
    for (qint16 sample : samples)
        pcm.append(sample);
    return send({{QStringLiteral("id"), double(id)},
                 {QStringLiteral("command"), QStringLiteral("feed")},
                 {QStringLiteral("pcm"), pcm}});
}

std::optional<QJsonObject> EngineRun::next(std::chrono::milliseconds wait) {
    QByteArray line;
    m_lastIo = m_child.readLine(&line, ChildProcess::Clock::now() + wait);
    // When none is returned while m_lastIo is Done, a line did arrive but was not a JSON object.
    if (m_lastIo != ChildProcess::Io::Done)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QString> EngineRun::request(qint64 id, const QString& command) {
    if (!send({{QStringLiteral("id"), double(id)}, {QStringLiteral("command"), command}}))
        return std::nullopt;
    const std::optional<QJsonObject> answer = next();
    // Exactly one line is read, so an unread earlier answer fails the id check. A missing id
    // counts as -1, and an answer without text gives an empty string, not none.
    if (!answer || answer->value(QStringLiteral("id")).toDouble(-1) != double(id))
        return std::nullopt;
    return answer->value(QStringLiteral("text")).toString();
}

std::optional<ChildProcess::ExitStatus> EngineRun::waitForExit(std::chrono::milliseconds wait) {
    return m_child.waitForExit(ChildProcess::Clock::now() + wait);
}

QByteArray EngineRun::errors() const {
    QFile file(m_errorsPath);
    return file.open(QIODevice::ReadOnly) ? file.read(1024 * 1024) : QByteArray();
}

QList<qint16> readWav(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QList<qint16> samples;
    // Samples are little-endian: bytes 0x34 0x12 give 0x1234, or 4660. The quint8 casts stop a low
    // byte of 0x80 or more from sign-extending over the high byte. An odd last byte is dropped.
    for (qsizetype at = 44; at + 1 < bytes.size(); at += 2)
        samples.append(qint16(quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8)));
    return samples;
}
