#pragma once

#include "platform/FileDescriptor.h"
#include "platform/HelperThread.h"

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

class QSocketNotifier;

// The page process of one web preview (marlune-webpreview): started at once, told the window to draw into and
// its size; once it is ready it gets the page, then size changes. Its answers ("ready", "loaded", "failed") are
// read here on the main thread; its input is written and the process ended and reaped by a thread of its own, so
// neither a slow page process nor its end ever holds the main thread. It fails when it cannot start, says
// something else, fails its set-up or the page, dies, or says nothing for the silence bound before the page
// has loaded. Destroying this object ends it.
class PreviewWebProcess : public QObject {
    Q_OBJECT
public:
    enum class State { Starting, Ready, Loaded, Failed };

    struct Options {
        QString program; // empty: marlune-webpreview next to this executable
        QStringList arguments;
        std::optional<QStringList> environment;
        int silenceMs = 15000;
    };

    static constexpr qsizetype kMaxPage = 4 * 1024 * 1024;
    static constexpr qsizetype kMaxLine = 256;

    PreviewWebProcess(quint64 windowId, QSize size, QByteArray html, Options options,
                      QObject* parent = nullptr);
    ~PreviewWebProcess() override;

    State state() const { return m_state; }
    // The page process's pid once it started, else 0.
    qint64 pid() const { return m_pid; }
    void resize(QSize size);

signals:
    void started(qint64 pid);
    void ready();
    void loaded();
    void failed();

private:
    using Thread = HelperThread<PreviewWebProcess, QByteArray>;
    static void drive(Thread& thread, const ChildProcess::Options& options, FileDescriptor output);
    void onStarted(qint64 pid, bool ok);
    void readAnswers();
    void takeAnswer(const QByteArray& line);
    void fail(const char* why);
    void send(QByteArray bytes);

    std::shared_ptr<Thread> m_thread;
    QSocketNotifier* m_answers = nullptr;
    FileDescriptor m_readFd;
    QByteArray m_buffer;
    QByteArray m_html;
    QSize m_size;
    QSize m_sentSize;
    QTimer m_silence;
    State m_state = State::Starting;
    qint64 m_pid = 0;
};
