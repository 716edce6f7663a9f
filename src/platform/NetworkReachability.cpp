/*
 * Turns Qt's reachability changes into online(), dropping all states but Online.
 */
#include "platform/NetworkReachability.h"

#include <QNetworkInformation>

NetworkReachability::NetworkReachability(QObject* parent) : QObject(parent) {
}

void NetworkReachability::watch() {
    if (m_watching)
        return;
    // Set before loading, so a backend that fails to load is not tried again and watching() still
    // says true.
    m_watching = true;
    // The backend reports on the main thread.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    // Connected only after a successful load, since instance() is null without a backend.
    connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                if (reachability == QNetworkInformation::Reachability::Online)
                    emit online();
            });
}
