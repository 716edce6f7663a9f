#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// A model endpoint on 127.0.0.1 speaking the Responses API's server-sent events, on its own thread so tests
// can block on the bridge meanwhile. It also serves the account's usage (GET /backend-api/wham/usage), where
// Codex reads the quota windows for a login (codexfixture::loginConfig). The last user message decides the answer: "ASK-QUESTION" makes the model
// ask an async question, "ASK-BLOCKING" a question the turn waits on (in plan mode), "RUN-EXEC" run a command
// (which Codex asks to approve under approvalPolicy "untrusted"), "HOLD-TURN" streams a first message and holds
// the rest until release(); anything else is answered at once.
class MockModelServer {
public:
    MockModelServer();
    ~MockModelServer();

    quint16 port() const { return m_port; }
    // The last user text of every model request so far.
    QStringList userTexts() const;
    int requestsFor(const QString& text) const;
    void release();
    // Usage reads served so far, and the share of the five-hour window they say is used.
    int usageReads() const;
    void setUsedPercent(double percent);
    // When the five-hour window resets (seconds since 1970); an hour after each read by default.
    void setPrimaryResetAt(qint64 at);
    // Holds again: the next "HOLD-TURN" waits for the next release().
    void rearm();

private:
    void serve();
    void handle(int fd);

    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_release = false;
    QStringList m_texts;
    int m_usageReads = 0;
    double m_usedPercent = 42;
    qint64 m_primaryResetAt = 0;
};
