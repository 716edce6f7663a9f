/*
 * Runs one HTTPS server as both the model mirror and the model hub, and describes folders of model
 * files as releases. start() has to come first, since it makes the certificate that tls() adds and
 * opens the port that configure() writes into the settings. Files are then served under the paths
 * built here, whose digests match the bytes when the release came from releaseOfFolder().
 */
#include "fakes/FakeModelService.h"

#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "platform/Defaults.h"
#include "speech/VoiceSettings.h"

#include <QCryptographicHash>

bool FakeModelService::start() {
    if (!m_folder.isValid())
        return false;
    m_certificate = TestCertificate::generate(m_folder.path());
    return m_certificate && m_server.listenTls(m_certificate->certificate, m_certificate->key);
}

QSslConfiguration FakeModelService::tls() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (m_certificate)
        config.addCaCertificate(m_certificate->certificate);
    return config;
}

void FakeModelService::configure(Defaults& defaults) const {
    Setting::voiceModelService.set(serviceAddress(), defaults);
    Setting::voiceModelHub.set(hubAddress(), defaults);
}

// The digest is part of the path, so a file whose bytes change gets another address and needs a
// route of its own.
QByteArray FakeModelService::mirrorPath(const VoiceModelFile& file) {
    return "/models/files/" + file.sha256.toLatin1() + '/' + file.name.toLatin1();
}

QByteArray FakeModelService::hubPath(const VoiceModelFile& file) {
    return "/hub/" + file.repository.toLatin1() + "/resolve/" + file.revision.toLatin1() + '/' +
           file.name.toLatin1();
}

void FakeModelService::serveMirror(const VoiceModelFile& file, FakeRelayServer::Response response) {
    m_server.on("GET", mirrorPath(file), std::move(response));
}

void FakeModelService::serveHub(const VoiceModelFile& file, FakeRelayServer::Response response) {
    m_server.on("GET", hubPath(file), std::move(response));
}

void FakeModelService::serveMirror(const VoiceModelRelease& release, const QString& folder) {
    for (const VoiceModelFile& file : release.files)
        serveMirror(file, {200, testsupport::readAll(folder + '/' + file.folder + '/' + file.name)});
}

QString testModelFolder() {
    return testpaths::voiceTestModelDir(u"/model");
}

VoiceModelRelease releaseOfFolder(const QString& folder, qint64 version, const QString& label) {
    VoiceModelRelease release = VoiceModelRelease::builtIn();
    release.version = version;
    release.label = label;
    // Names and folders stay those of the built-in release; size and digest are replaced by what
    // the bytes on disk give.
    for (VoiceModelFile& file : release.files) {
        const QByteArray bytes = testsupport::readAll(folder + '/' + file.folder + '/' + file.name);
        file.bytes = bytes.size();
        file.sha256 =
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        // Bundled files keep their repository and revision. For a hub file in folder x, hubPath()
        // then gives /hub/marlune/x/resolve/, forty times the letter a, a slash and the name.
        if (file.repository != QLatin1String("bundle")) {
            file.repository = QStringLiteral("marlune/") + file.folder;
            file.revision = QString(40, QLatin1Char('a'));
        }
    }
    return release;
}
