#pragma once

// The speech-model set: ten files, five for the streaming recogniser (partial transcripts) and five for the final
// one (the punctuated final text), as one release record. The catalogue and "active-models.json" both hold a
// release in this JSON form (a plain object, each field a required key of its own name).

#include "speech/VoiceError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// One model file.
struct VoiceModelFile {
    QString
        repository; // "owner/name" on the public model hub, or "bundle" for a file among the app's resources
    QString revision; // 40 lower-case hex digits; empty for "bundle"
    QString folder;   // the sub-folder of the model folder that holds it
    QString name;
    qint64 bytes = 0;
    QString sha256; // 64 lower-case hex digits

    bool operator==(const VoiceModelFile&) const = default;

    QJsonObject toJson() const;
    static std::optional<VoiceModelFile> fromJson(const QJsonValue& value);

    // The file's address on the public model hub at hub (an HTTPS base address): repository, "resolve", revision
    // and name as percent-encoded path segments. For "bundle" the resource of that name in the application.
    // None when the hub address is not HTTPS, when a repository id is not exactly an owner and a name, when a
    // segment is empty, "." or "..", or when the application has no such resource.
    std::optional<QUrl> url(const QString& hub) const;
    // The file's address on the model download service at service: "models/files/", the digest and the name.
    // None when the service address is not set or not HTTPS, or a segment is empty, "." or "..".
    std::optional<QUrl> mirrorURL(const QString& service) const;
};

struct VoiceModelRelease {
    qint64 schema = 1;
    qint64 version = 1;
    QString label;
    qint64 minimumAppBuild = 1;
    QString notes;
    QList<VoiceModelFile> files;

    static constexpr qint64 kMaxFileBytes = 512LL * 1024 * 1024;
    static constexpr qint64 kMaxTotalBytes = 2048LL * 1024 * 1024;
    static constexpr qint64 kMaxVersion = 999'999'999;

    bool operator==(const VoiceModelRelease&) const = default;

    QJsonObject toJson() const;
    QByteArray encode() const;
    static std::optional<VoiceModelRelease> fromJson(const QJsonValue& value);
    static std::optional<VoiceModelRelease> decode(const QByteArray& bytes);

    // The release rule; the first broken rule decides. Fails with VoiceError::Kind::ModelUnavailable and one of
    // "模型清单格式不受支持。", "模型文件信息不受支持。" or "模型总大小超过限制。".
    VoiceResult<void> validate() const;
    qint64 totalBytes() const;

    // The release built into the application (resources/voice/builtin-models.json).
    static const VoiceModelRelease& builtIn();
};

// Where model files come from. The addresses of the hub and of the download service are settings
// (speech/VoiceSettings.h); only the paths below them are fixed.
namespace VoiceModelSources {
// Resources of the application that may hold a "bundle" file.
inline constexpr const char* kBundle = ":/voice/bundle/";

// An HTTPS base address: scheme https, a host, no user, query or fragment (a path is kept). None otherwise,
// an empty text included.
std::optional<QUrl> baseAddress(const QString& text);
// base with the segments appended, each percent-encoded; none when a segment is empty, "." or "..".
std::optional<QUrl> join(const QUrl& base, const QStringList& segments);
} // namespace VoiceModelSources
