#include "speech/VoiceModels.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "speech/VoiceLocal.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

#ifndef MARLUNE_BUILD_NUMBER
#define MARLUNE_BUILD_NUMBER ""
#endif

namespace {

bool exists(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

QString releaseFolder(const QString& root, qint64 version) {
    return root + QStringLiteral("/model-releases/v") + QString::number(version);
}

} // namespace

VoiceModels::VoiceModels(QString root, QObject* parent)
    : QObject(parent), m_root(std::move(root)),
      m_messageText(tx("本地模型约 374 MB，准备一次后可离线转写。")),
      m_updateMessageText(tx("尚未检查模型更新。")) {
    readActive();
}

VoiceModels::~VoiceModels() = default;

VoiceModels& VoiceModels::shared() {
    static VoiceModels* instance =
        new VoiceModels(VoiceLocal::shared().directory(), QCoreApplication::instance());
    return *instance;
}

// Any failure leaves the built-in release in use, says nothing, and leaves the file as it is.
void VoiceModels::readActive() {
    const QString path = m_root + QStringLiteral("/active-models.json");
    QByteArray bytes;
    QString error;
    if (!exists(path) || !readFileBounded(path, kMaxReleaseFileBytes, &bytes, &error))
        return;
    std::optional<VoiceModelRelease> release = VoiceModelRelease::decode(bytes);
    if (!release) {
        qCWarning(lcVoiceInput) << "active-models.json does not decode; the built-in models are in use";
        return;
    }
    if (const VoiceResult<void> valid = release->validate(); !valid) {
        qCWarning(lcVoiceInput).noquote() << "active-models.json refused:" << valid.error().detail;
        return;
    }
    if (appBuild() < release->minimumAppBuild) {
        qCInfo(lcVoiceInput) << "active models need build" << release->minimumAppBuild << "; this is"
                             << appBuild();
        return;
    }
    if (!exists(releaseFolder(m_root, release->version)))
        return;
    m_active = std::move(release);
}

VoiceModelRelease VoiceModels::inUse() const {
    return m_active.value_or(VoiceModelRelease::builtIn());
}

QString VoiceModels::directory() const {
    if (m_active)
        return releaseFolder(m_root, m_active->version);
    return m_root + QStringLiteral("/models");
}

qint64 VoiceModels::buildNumber(const std::optional<QString>& text) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!text || !decimal.match(*text).hasMatch())
        return kDefaultAppBuild;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    return ok ? value : kDefaultAppBuild;
}

qint64 VoiceModels::appBuild() {
    static const qint64 build = buildNumber(QStringLiteral(MARLUNE_BUILD_NUMBER));
    return build;
}

const QList<VoiceModelFile>& VoiceModels::files() {
    return VoiceModelRelease::builtIn().files;
}
