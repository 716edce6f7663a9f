#pragma once

#include "fakes/FakeRelayServer.h"
#include "speech/VoiceModelRelease.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

#include <optional>

class Defaults;

// The model download service and the public model hub for tests, both on one loopback HTTPS server: the catalogue
// at /models/stable.json, the mirror at /models/files/<sha256>/<name>, the hub below /hub. Its certificate is made
// with openssl for this run; a test trusts it through tls(), never through a setting.
class FakeModelService {
public:
    // Makes the certificate and listens; false when either failed.
    bool start();

    FakeRelayServer& server() { return m_server; }
    // The default configuration plus this server's certificate as an authority.
    QSslConfiguration tls() const;
    // "https://127.0.0.1:<port>", and the hub below it.
    QString serviceAddress() const { return m_server.endpoint(); }
    QString hubAddress() const { return m_server.endpoint() + QStringLiteral("/hub"); }
    // Points the model service and hub settings at this server.
    void configure(Defaults& defaults) const;

    static QByteArray mirrorPath(const VoiceModelFile& file);
    static QByteArray hubPath(const VoiceModelFile& file);
    void serveMirror(const VoiceModelFile& file, FakeRelayServer::Response response);
    void serveHub(const VoiceModelFile& file, FakeRelayServer::Response response);
    // Every file of the release from the mirror, with the bytes found under folder.
    void serveMirror(const VoiceModelRelease& release, const QString& folder);
    int requestsFor(const QByteArray& path) const { return m_server.count("GET", path); }

private:
    QTemporaryDir m_folder;
    std::optional<TestCertificate> m_certificate;
    FakeRelayServer m_server;
};

// The model set that tests/tools/marlune-voice/make_test_model.py wrote for this build (the voice_model fixture).
QString testModelFolder();
// A release of the ten files as they are under folder (sizes and digests of their bytes); hub files come from
// "marlune/<their folder>" at a made-up revision, the last one from "bundle".
VoiceModelRelease releaseOfFolder(const QString& folder, qint64 version, const QString& label = "test");
