#pragma once

// The client of one `marlune-voice` process (tools/marlune-voice/Engine.h has the protocol). One client runs one
// process: once stopped it never restarts, and a new client takes its place (VoiceModels::loadEngine).
//
//     VoiceResult<std::shared_ptr<VoiceEngine>> made = VoiceEngine::create();
//     VoiceResult<void> loaded = co_await engine->load(modelFolder, hotwords);   // up to 20 s to "ready"
//     engine->setPartial([](const QString& text) { … });                          // main thread, in order
//     co_await engine->request("reset");
//     engine->send("feed", samples);   engine->send("partial");                   // never wait for a reply
//     VoiceResult<QString> text = co_await engine->request("finalize");           // up to 30 s
//
// Everything here runs on the main thread and never waits there: lines for the engine are handed to a writer on
// a worker thread, which reports how far the pipe took them; a reader on another worker thread does blocking
// reads of the engine's output and hands each parsed line to the main thread, one at a time, in order. Replies
// are matched to waiting requests by id. Any failure stops the client once: the process gets SIGTERM (SIGKILL
// after a short grace) and is reaped, and every waiting request fails with that one error.
//
// Bounds: at most 1 MiB waiting for the engine (more fails with the "VoicePipe" error), 5 s without the pipe
// taking a byte while bytes wait (TimedOut), an output line under 1 MiB, 20 s to "ready", 30 s for a reply.

#include "speech/Completion.h"
#include "speech/VoiceError.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

struct EngineChannel;

// The client's bounds; tests shorten the times.
struct VoiceEngineLimits {
    std::chrono::milliseconds ready{20000};     // start to "ready"
    std::chrono::milliseconds reply{30000};     // a request to its reply
    std::chrono::milliseconds writeStall{5000}; // waiting bytes that the pipe takes none of
    qsizetype maxBacklog = 1024 * 1024;         // bytes waiting for the engine
    qsizetype maxLineBytes = 1024 * 1024;       // an output line
};

class VoiceEngine : public QObject {
    Q_OBJECT
public:
    using Limits = VoiceEngineLimits;

    // `marlune-voice` next to the application's executable.
    static QString defaultExecutable();
    // Checks the executable; does not start it. ExecutableNotLoadable when it is not an executable file.
    static VoiceResult<std::shared_ptr<VoiceEngine>> create(QString executable = defaultExecutable(),
                                                            Limits limits = Limits());
    ~VoiceEngine() override;

    // Starts the engine on the model folder with these hot words and waits until it is ready. Any failure
    // stops the client.
    QCoro::Task<VoiceResult<void>> load(QString models, QStringList terms);
    // Queues one command line and returns its id (1, 2, 3 … per process) without waiting for any reply.
    VoiceResult<qint64> send(const QString& command, const std::optional<QList<qint16>>& pcm = std::nullopt);
    // Sends the command and returns the "text" of the reply that carries its id.
    QCoro::Task<VoiceResult<QString>> request(QString command);
    // Only the first call has an effect.
    void stop(VoiceError error);
    // Loaded, running, and loaded on this folder with exactly these terms in this order.
    bool matches(const QString& models, const QStringList& terms) const;

    // Called on the main thread with each partial transcript, in arrival order, until the client stops.
    void setPartial(std::function<void(const QString&)> partial) { m_partial = std::move(partial); }

    bool isLoaded() const { return m_loaded; }
    bool isStopped() const { return m_stopped; }
    bool isRunning() const { return m_started && !m_stopped; }
    // The error the client stopped with.
    std::optional<VoiceError> stopError() const { return m_stopError; }
    // The engine's process id once started (0 before); it stays the same after the process is gone.
    pid_t pid() const;
    // Bytes accepted for the engine that the pipe has not taken yet.
    qsizetype pendingInput() const { return m_pending; }

signals:
    void loadedChanged();
    void stopped();

private:
    struct Reply {
        QString text;
        std::optional<qint64> id;
        bool ready = false;
        std::optional<QString> command;
    };

    VoiceEngine(QString executable, Limits limits, std::shared_ptr<EngineChannel> channel);

    VoiceResult<void> enqueue(const QByteArray& bytes);
    void wroteBytes(qsizetype count);
    void checkStall();
    void handleReply(const Reply& reply);
    void startWorkers(const QString& models);
    static void runWriter(std::shared_ptr<EngineChannel> channel);
    static void runReader(std::shared_ptr<EngineChannel> channel, qsizetype maxLineBytes);
    static std::optional<Reply> parseReply(const QByteArray& line);

    QString m_executable;
    Limits m_limits;
    std::shared_ptr<EngineChannel> m_channel;
    qint64 m_id = 0;
    QMap<qint64, Completion<VoiceResult<QString>>> m_callbacks;
    bool m_loaded = false;
    bool m_stopped = false;
    bool m_started = false;
    bool m_loadBegun = false;
    std::optional<VoiceError> m_stopError;
    std::optional<VoiceError> m_launchError;
    qsizetype m_pending = 0;
    std::chrono::steady_clock::time_point m_lastWriteProgress;
    QTimer m_stallTimer;
    QTimer m_readyTimer;
    Completion<bool> m_readyOrGone;
    std::optional<QString> m_models;
    QStringList m_terms;
    std::function<void(const QString&)> m_partial;
};
