#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// Starting marlune while it already runs hands over to the running instance: the first start holds a lock
// and listens on an owner-only local socket in the user's runtime folder; a later start sends one fixed
// message there and ends once it is acknowledged.
class ReopenChannel : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,     // this process runs the app and listens for reopen requests
        HandedOver,  // another instance runs and took the request: this process should end (status 0)
        Unreachable, // another instance holds the lock but did not answer in time
        Unavailable, // no private runtime folder or no socket: the app runs without the channel
    };

    // folder: where the lock and the socket live; empty means the user's runtime folder.
    explicit ReopenChannel(QString folder = {}, QObject* parent = nullptr);
    ~ReopenChannel() override;

    // Decides this process's role. Only a later start waits, at most handoverTimeoutMs, for its answer.
    Role claim(int handoverTimeoutMs = 3000);
    QString errorString() const { return m_error; }
    QString socketPath() const;
    // Connections from later starts still being read.
    int openConnections() const { return m_open; }

    static QByteArray message();
    static constexpr int kReadTimeoutMs = 2000;
    static constexpr int kMaxConnections = 4;

signals:
    // A later start asked this instance to show itself.
    void reopenRequested();

private:
    bool listen();
    bool handOver(int timeoutMs);
    void accept();
    void receive(QLocalSocket* socket);

    QString m_folder;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    int m_open = 0;
};
