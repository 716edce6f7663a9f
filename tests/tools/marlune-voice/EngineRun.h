#pragma once

#include "platform/ChildProcess.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <span>

// One marlune-voice process for the engine's tests and its benchmark: start it on a model folder, write lines,
// read its answers, collect its standard error. Driven from one thread; every wait is bounded.
class EngineRun {
public:
    EngineRun();
    ~EngineRun();

    // Starts the engine and writes firstLine (the terms line) as its first input.
    bool start(const QString& folder, const QByteArray& firstLine);
    bool start(const QString& folder, const QStringList& terms);

    bool sendLine(const QByteArray& line);
    bool send(const QJsonObject& object);
    bool feed(qint64 id, std::span<const qint16> samples);
    // The next output line as a JSON object; none when nothing came in time, the output ended or the line is
    // not an object (lastIo() says which).
    std::optional<QJsonObject> next(std::chrono::milliseconds wait = std::chrono::seconds(20));
    ChildProcess::Io lastIo() const { return m_lastIo; }
    // Sends {"id", "command"} and returns the answer's text; none when the answer is missing or not for that id.
    std::optional<QString> request(qint64 id, const QString& command);

    std::optional<ChildProcess::ExitStatus> waitForExit(std::chrono::milliseconds wait);
    void closeInput() { m_child.closeInput(); }
    pid_t pid() const { return m_child.pid(); }
    QByteArray errors() const;

    static QString program();

private:
    ChildProcess m_child;
    QString m_errorsPath;
    ChildProcess::Io m_lastIo = ChildProcess::Io::Done;
};

// The samples of a 16-bit mono WAV file with a plain 44-byte header (as the test-model script writes them).
QList<qint16> readWav(const QString& path);
// The folder the test-model script writes to (the build folder).
QString testModelRoot();
