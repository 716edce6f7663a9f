#pragma once

#include <QObject>

// Tells when the network comes back (QNetworkInformation's reachability). Its backend is a Qt plugin (over
// NetworkManager or GLib's network monitor) that costs memory and a bus connection for as long as the process
// lives, so nothing is loaded until the first watch(): a holder watches only once it has use for the news.
class NetworkReachability : public QObject {
    Q_OBJECT
public:
    explicit NetworkReachability(QObject* parent = nullptr);

    // Loads the backend and follows it, once; without a backend online() never fires.
    void watch();
    bool watching() const { return m_watching; }

signals:
    // The network became reachable.
    void online();

private:
    bool m_watching = false;
};
