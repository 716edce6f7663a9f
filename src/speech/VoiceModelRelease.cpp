/*
 * Turns model releases into JSON and back, builds the addresses their files are fetched from, and
 * decides whether a release is acceptable. Decoding and validation are separate steps: decode and
 * fromJson check only that the keys are there with the right types, so a decoded release must
 * still pass validate before its values are relied on. validate measures a release against
 * builtIn, which is decoded once from the application's resources and shared from then on.
 * Addresses are put together by baseAddress, which vets the configured base, and join, which adds
 * encoded path segments.
 */
#include "speech/VoiceModelRelease.h"

#include "l10n/Graphemes.h"
#include "platform/WholeNumber.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace {

bool wholeMatch(const QRegularExpression& pattern, const QString& text) {
    return pattern.match(text).hasMatch();
}

// Every refusal by validate has the same kind and the code 0; only the text and the detail tell
// them apart.
VoiceError refused(LocalizedText text, QString detail) {
    return VoiceError::withText(VoiceError::Kind::ModelUnavailable, 0, std::move(text), std::move(detail));
}

using Pair = std::pair<QString, QString>;

// Sorted so that two releases listing the same files in another order compare equal. Duplicates
// are kept, so a file listed twice in place of another one still makes a difference.
QList<Pair> pairsOf(const QList<VoiceModelFile>& files) {
    QList<Pair> pairs;
    for (const VoiceModelFile& file : files)
        pairs.append({file.folder, file.name});
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

} // namespace

// A double holds whole numbers exactly up to 2^53, so a size within that range is written
// unchanged.
QJsonObject VoiceModelFile::toJson() const {
    return QJsonObject{{QStringLiteral("repository"), repository}, {QStringLiteral("revision"), revision},
                       {QStringLiteral("folder"), folder},         {QStringLiteral("name"), name},
                       {QStringLiteral("bytes"), double(bytes)},   {QStringLiteral("sha256"), sha256}};
}

std::optional<VoiceModelFile> VoiceModelFile::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    VoiceModelFile file;
    const std::optional<qint64> bytes = wholeNumber(object.value(QStringLiteral("bytes")));
    // Each key is paired with the member it fills, so the five texts share one check. A missing
    // key reads as undefined, which is not a string, and refuses the whole file entry.
    for (auto [key, field] : {std::pair{"repository", &file.repository},
                              std::pair{"revision", &file.revision}, std::pair{"folder", &file.folder},
                              std::pair{"name", &file.name}, std::pair{"sha256", &file.sha256}}) {
        const QJsonValue text = object.value(QLatin1String(key));
        if (!text.isString())
            return std::nullopt;
        *field = text.toString();
    }
    if (!bytes)
        return std::nullopt;
    file.bytes = *bytes;
    return file;
}

std::optional<QUrl> VoiceModelFile::url(const QString& hub) const {
    if (repository == QLatin1String("bundle")) {
        // The base here is a placeholder and the joined address is dropped: the call only applies
        // join's rules to name, which refuses an empty name, "." and "..".
        if (!VoiceModelSources::join(QUrl(QStringLiteral("https://bundle")), {name}))
            return std::nullopt;
        const QString resource = QLatin1String(VoiceModelSources::kBundle) + name;
        if (!QFile::exists(resource))
            return std::nullopt;
        // "qrc" before a resource path of the form ":/x" gives its URL form "qrc:/x".
        return QUrl(QStringLiteral("qrc") + resource);
    }
    const std::optional<QUrl> base = VoiceModelSources::baseAddress(hub);
    // The repository must split into exactly two parts: "a/b" passes and "a/b/c" does not. "a/"
    // also gives two parts, but join then refuses the empty second one.
    const QStringList owner = repository.split(QLatin1Char('/'));
    if (!base || owner.size() != 2)
        return std::nullopt;
    return VoiceModelSources::join(*base, {owner[0], owner[1], QStringLiteral("resolve"), revision, name});
}

std::optional<QUrl> VoiceModelFile::mirrorURL(const QString& service) const {
    const std::optional<QUrl> base = VoiceModelSources::baseAddress(service);
    if (!base)
        return std::nullopt;
    // The mirror's path is made of the digest and the name, so repository and revision play no
    // part in it.
    return VoiceModelSources::join(*base, {QStringLiteral("models"), QStringLiteral("files"), sha256, name});
}

std::optional<QUrl> VoiceModelSources::baseAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    // join replaces only the path and keeps the rest of the base, so a user name, query or
    // fragment accepted here would turn up in every address built from it.
    if (text.isEmpty() || !url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return url;
}

std::optional<QUrl> VoiceModelSources::join(const QUrl& base, const QStringList& segments) {
    // Taken in encoded form, so that escapes already in the base, such as "%2F", are not decoded
    // into separators. Slashes at the end are dropped: "/a/" with the segment "b" gives "/a/b",
    // not "/a//b".
    QString path = base.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    for (const QString& segment : segments) {
        // Joined as text, ".." would climb out of the repository and an empty segment would shift the rest.
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return std::nullopt;
        // Each segment is encoded alone, so a "/" inside it becomes "%2F" and it remains one
        // segment.
        path += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    QUrl url = base;
    // The path is already encoded and StrictMode takes it as such; DecodedMode would encode the
    // percent signs again and turn "%20" into "%2520".
    url.setPath(path, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QJsonObject VoiceModelRelease::toJson() const {
    QJsonArray list;
    for (const VoiceModelFile& file : files)
        list.append(file.toJson());
    return QJsonObject{{QStringLiteral("schema"), double(schema)},
                       {QStringLiteral("version"), double(version)},
                       {QStringLiteral("label"), label},
                       {QStringLiteral("minimumAppBuild"), double(minimumAppBuild)},
                       {QStringLiteral("notes"), notes},
                       {QStringLiteral("files"), list}};
}

QByteArray VoiceModelRelease::encode() const {
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

// Checks the shape only: out-of-range numbers and unexpected file names get through here and are
// left to validate. Keys it does not know are ignored.
std::optional<VoiceModelRelease> VoiceModelRelease::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<qint64> schema = wholeNumber(object.value(QStringLiteral("schema")));
    const std::optional<qint64> version = wholeNumber(object.value(QStringLiteral("version")));
    const std::optional<qint64> minimum = wholeNumber(object.value(QStringLiteral("minimumAppBuild")));
    const QJsonValue label = object.value(QStringLiteral("label"));
    const QJsonValue notes = object.value(QStringLiteral("notes"));
    const QJsonValue files = object.value(QStringLiteral("files"));
    if (!schema || !version || !minimum || !label.isString() || !notes.isString() || !files.isArray())
        return std::nullopt;
    // Filled by position, so the values must stay in the order in which the struct declares its
    // fields.
    VoiceModelRelease release{*schema, *version, label.toString(), *minimum, notes.toString(), {}};
    for (const QJsonValue& item : files.toArray()) {
        std::optional<VoiceModelFile> file = VoiceModelFile::fromJson(item);
        // One unreadable entry refuses the whole release, so a release is not returned with part
        // of its files.
        if (!file)
            return std::nullopt;
        release.files.append(std::move(*file));
    }
    return release;
}

std::optional<VoiceModelRelease> VoiceModelRelease::decode(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A valid document whose root is an array is refused as well.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

qint64 VoiceModelRelease::totalBytes() const {
    qint64 total = 0;
    for (const VoiceModelFile& file : files)
        total += file.bytes;
    return total;
}

// The checks run from the release's own fields to the file set, then each file, then the total.
// The first that fails decides the error.
VoiceResult<void> VoiceModelRelease::validate() const {
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    static const QRegularExpression hubRepository(QStringLiteral("^[A-Za-z0-9_-]+/[A-Za-z0-9_.-]+$"));
    static const QRegularExpression hubRevision(QStringLiteral("^[a-f0-9]{40}$"));
    // Lengths are counted in graphemes, so a letter with a combining accent counts once. A label
    // of 80 passes and one of 81 does not; the notes may be empty, the label may not.
    if (schema != 1 || version < 1 || version > kMaxVersion || minimumAppBuild <= 0 || label.isEmpty() ||
        graphemeCount(label) > 80 || graphemeCount(notes) > 4000)
        return refused(tx("模型清单格式不受支持。"), QStringLiteral("release fields out of range"));
    // A release may change the contents and sources of the files but not which files there are:
    // folders and names must be those of the built-in release. Comparing the sizes first avoids
    // building and sorting the pairs of a list of the wrong length.
    if (files.size() != builtIn().files.size() || pairsOf(files) != pairsOf(builtIn().files))
        return refused(tx("模型清单格式不受支持。"),
                       QStringLiteral("release files differ from the model set"));
    for (const VoiceModelFile& file : files) {
        // A bundled file comes from the application's resources, so its repository and revision
        // need not have the hub's form. Its size and digest are checked like those of the others.
        const bool hub = file.repository != QLatin1String("bundle");
        if (file.bytes < 1 || file.bytes > kMaxFileBytes || !wholeMatch(digest, file.sha256) ||
            (hub && (!wholeMatch(hubRepository, file.repository) || !wholeMatch(hubRevision, file.revision))))
            return refused(tx("模型文件信息不受支持。"),
                           QStringLiteral("model file %1/%2").arg(file.folder, file.name));
    }
    // Summed only after the loop has bounded every single size.
    if (totalBytes() > kMaxTotalBytes)
        return refused(tx("模型总大小超过限制。"), QStringLiteral("%1 bytes in all").arg(totalBytes()));
    return {};
}

const VoiceModelRelease& VoiceModelRelease::builtIn() {
    // A local static is initialized once, even when several threads ask at the same time, and the
    // reference stays valid until the program's static objects are destroyed. validate is not run
    // on this release here.
    static const VoiceModelRelease release = [] {
        QFile file(QStringLiteral(":/voice/builtin-models.json"));
        std::optional<VoiceModelRelease> decoded;
        if (file.open(QIODevice::ReadOnly))
            decoded = decode(file.readAll());
        // The file is part of the build; the test of the built-in release fails when it does not decode.
        return decoded.value_or(VoiceModelRelease{});
    }();
    return release;
}
