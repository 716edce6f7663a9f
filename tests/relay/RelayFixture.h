#pragma once

#include "fakes/FakeClock.h"
#include "fakes/FakeLoopTimer.h"
#include "fakes/FakeRelayServer.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "relay/RelayClient.h"
#include "relay/RelaySettings.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <memory>

// One relay world per test function: a fake clock at t0, a defaults file of its own, an in-memory
// keychain, a fake relay server on 127.0.0.1 and a client made on demand with a fake loop timer.
struct RelayWorld {
    static constexpr double kT0 = 1'700'000'000.0;
    static constexpr const char* kToken = "secret-token-7Qz";

    FakeClock clock{kT0};
    QString defaultsPath;
    std::unique_ptr<Defaults> defaults;
    FakeSecretStore secrets;
    FakeRelayServer server;
    FakeLoopTimer* timer = nullptr; // owned by the client
    std::unique_ptr<RelayClient> client;

    RelayWorld() {
        static int n = 0;
        defaultsPath = testsupport::testRoot() + QStringLiteral("/defaults-relay-%1.json").arg(n++);
        defaults = std::make_unique<Defaults>(defaultsPath);
        if (!server.listen())
            qFatal("the fake relay server could not listen");
        Setting::relayEndpoint.set(server.endpoint(), *defaults);
    }
    ~RelayWorld() { client.reset(); }

    // A login for the fake server, valid for an hour.
    RelaySession session(std::optional<QString> device = std::nullopt) const {
        return RelaySession{QString::fromLatin1(kToken), QStringLiteral("user@example.com"),
                            qint64(kT0) + 3600, std::move(device), server.endpoint()};
    }
    void store(const RelaySession& stored) { storeBytes(stored.toJson()); }
    void storeBytes(const QByteArray& bytes) {
        secrets.put(QString::fromLatin1(RelayClient::kKeychainService),
                    QString::fromLatin1(RelayClient::kKeychainKey), bytes);
    }
    bool itemStored() const {
        return secrets.contains(QString::fromLatin1(RelayClient::kKeychainService),
                                QString::fromLatin1(RelayClient::kKeychainKey));
    }
    RelayClient& makeClient(RelayClient::Transport transport = {}) {
        auto fake = std::make_unique<FakeLoopTimer>(&clock);
        timer = fake.get();
        client = std::make_unique<RelayClient>(*defaults, secrets, std::move(fake), std::move(transport));
        return *client;
    }
    // A client that holds the stored session (taken at creation).
    RelayClient& signedIn(std::optional<QString> device = std::nullopt) {
        store(session(std::move(device)));
        RelayClient& made = makeClient();
        if (!made.hasSession())
            qFatal("the stored session was not taken");
        return made;
    }
    bool localLogoutFlag() const { return Setting::relayLocalLogout.value(*defaults); }
    // An account and device list the refresh accepts.
    void serveAccount(const QByteArray& devices = "[]") {
        server.on(
            "GET", "/v1/account",
            FakeRelayServer::Response{
                200, R"({"email":"user@example.com","freeTokens":1,"balanceMicroCNY":2,"localTest":true})"});
        server.on("GET", "/v1/devices", FakeRelayServer::Response{200, devices});
    }
};

template <typename T> T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

inline QString zh(const char* text) {
    return QString::fromUtf8(text);
}
