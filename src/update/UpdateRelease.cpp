/*
 * Converts a release between its version and build, its folder name and its release.json. Both
 * readers apply the same version rule and require a build of at least 1, and answer none for
 * anything else, so UpdateLayout can compare what a folder is called with what its manifest says.
 */
#include "update/UpdateRelease.h"

#include "platform/LocalFile.h"
#include "platform/WholeNumber.h"
#include "update/UpdateFeedEntry.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr qint64 kMaxManifestBytes = 64 * 1024;

std::optional<qint64> buildNumber(const QString& text) {
    // A leading zero is refused so that "0.1.1-02" is no second name for 0.1.1-2. Eighteen digits
    // always fit a qint64, so the conversion below cannot overflow.
    if (text.isEmpty() || text.size() > 18 || (text.size() > 1 && text.startsWith(QLatin1Char('0'))))
        return std::nullopt;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const qint64 build = text.toLongLong();
    return build >= 1 ? std::optional<qint64>(build) : std::nullopt;
}

} // namespace

QString UpdateRelease::folderName() const {
    return version + QLatin1Char('-') + QString::number(build);
}

std::optional<UpdateRelease> UpdateRelease::fromFolderName(const QString& name) {
    const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
    // Covers both a name without a dash (-1) and one with nothing before it (0).
    if (dash <= 0)
        return std::nullopt;
    const QString version = name.left(dash);
    const std::optional<qint64> build = buildNumber(name.mid(dash + 1));
    if (!build || !UpdateFeedEntry::isVersion(version))
        return std::nullopt;
    return UpdateRelease{version, *build};
}

std::optional<UpdateRelease> UpdateRelease::readManifest(const QString& folder) {
    const LocalFile::Result<QByteArray> bytes =
        LocalFile::read(folder + QStringLiteral("/release.json"), kMaxManifestBytes);
    if (!bytes)
        return std::nullopt;
    const QJsonDocument json = QJsonDocument::fromJson(*bytes);
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.object();
    const QString version = object.value(QLatin1String("version")).toString();
    const std::optional<qint64> build = wholeNumber(object.value(QLatin1String("build")));
    if (!UpdateFeedEntry::isVersion(version) || !build || *build < 1)
        return std::nullopt;
    return UpdateRelease{version, *build};
}
