/*
 * Turns a configured path or a PATH value into the canonical path of a Codex binary. locate()
 * hands a configured path straight to checkedExecutable(); without one it walks PATH, lets
 * npmPackageRoot() recognise an npm install behind a launcher and goes through nativeCandidates()
 * in order. The caller passes in what configuredPath() read, so the file checks do not touch the
 * setting.
 */
#include "platform/codex/CodexCliLocator.h"

#include "platform/AtomicFile.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(__aarch64__)
// The two names belong together and change as a pair; any target other than 64-bit ARM gets the
// x86_64 pair.
const char* const kTriple = "aarch64-unknown-linux-musl";
const char* const kPlatformPackage = "codex-linux-arm64";
#else
const char* const kTriple = "x86_64-unknown-linux-musl";
const char* const kPlatformPackage = "codex-linux-x64";
#endif

std::optional<QString> canonical(const QString& path) {
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return std::nullopt;
    return QFile::decodeName(resolved);
}

bool isRegularFile(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Works on the text alone: /a/b gives /a, while /a and / both give /, where the climb in
// nativeCandidates() ends.
QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString baseName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The package folder of an @openai/codex install whose launcher is launcherPath, or nullopt.
std::optional<QString> npmPackageRoot(const QString& launcherPath) {
    // npm links the launcher into a bin folder, so the link is resolved first: a target of
    // /usr/lib/node_modules/@openai/codex/bin/codex.js gives the root
    // /usr/lib/node_modules/@openai/codex.
    const std::optional<QString> script = canonical(launcherPath);
    if (!script || baseName(*script) != QLatin1String("codex.js"))
        return std::nullopt;
    const QString binFolder = parentOf(*script);
    if (baseName(binFolder) != QLatin1String("bin"))
        return std::nullopt;
    const QString root = parentOf(binFolder);
    QByteArray manifest;
    if (!readFileBounded(root + QStringLiteral("/package.json"), 256 * 1024, &manifest))
        return std::nullopt;
    // A manifest that does not parse yields an empty object and so an empty name, which is refused
    // as well.
    const QJsonDocument doc = QJsonDocument::fromJson(manifest);
    if (doc.object().value(QStringLiteral("name")).toString() != QLatin1String("@openai/codex"))
        return std::nullopt;
    return root;
}

// Where the launcher itself would find the native binary, in its order.
QStringList nativeCandidates(const QString& packageRoot) {
    const QString tail = QStringLiteral("/@openai/") + QLatin1String(kPlatformPackage) +
                         QStringLiteral("/vendor/") + QLatin1String(kTriple) + QStringLiteral("/bin/codex");
    QStringList candidates;
    QString dir = packageRoot;
    for (int depth = 0; depth < 64; ++depth) {
        // From /usr/lib/node_modules/@openai/codex the climb tries codex, @openai, /usr/lib, /usr
        // and /, skipping the folder that is itself node_modules. The root becomes an empty prefix
        // to avoid a double slash.
        if (baseName(dir) != QLatin1String("node_modules"))
            candidates << (dir == QLatin1String("/") ? QString() : dir) + QStringLiteral("/node_modules") +
                              tail;
        if (dir == QLatin1String("/"))
            break;
        dir = parentOf(dir);
    }
    candidates << packageRoot + QStringLiteral("/vendor/") + QLatin1String(kTriple) +
                      QStringLiteral("/bin/codex");
    return candidates;
}

} // namespace

std::optional<QString> CodexCliLocator::configuredPath() {
    const std::optional<QString> value = Setting::codexCLIPath.stored();
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

std::optional<QString> CodexCliLocator::checkedExecutable(const QString& path) {
    if (!QDir::isAbsolutePath(path))
        return std::nullopt;
    // The checks look at the link's target, and that same resolved path is returned.
    const std::optional<QString> resolved = canonical(path);
    if (!resolved)
        return std::nullopt;
    const QByteArray native = QFile::encodeName(*resolved);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Mode 0755 passes; 0775 and 0757 are refused.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return std::nullopt;
    // Asks about this process's user, which the mode bits alone do not tell: another user's 0700
    // file fails here for an ordinary user.
    if (::access(native.constData(), X_OK) != 0)
        return std::nullopt;
    return resolved;
}

std::optional<QString> CodexCliLocator::locate(const std::optional<QString>& configured,
                                               const QString& pathVariable) {
    if (configured && !configured->isEmpty())
        return checkedExecutable(*configured);
    const QStringList entries = pathVariable.split(QLatin1Char(':'));
    for (const QString& entry : entries) {
        // An empty entry means the current folder to a shell; skipping it and relative ones keeps
        // the result independent of the working directory.
        if (entry.isEmpty() || !QDir::isAbsolutePath(entry))
            continue;
        const QString launcher = entry + QStringLiteral("/codex");
        if (!isRegularFile(launcher))
            continue;
        // A codex that is not the npm launcher does not end the search; the next entry is tried.
        const std::optional<QString> root = npmPackageRoot(launcher);
        if (!root)
            continue;
        // The first candidate that exists is the one the launcher would run; it must pass the checks.
        for (const QString& candidate : nativeCandidates(*root)) {
            if (isRegularFile(candidate))
                return checkedExecutable(candidate);
        }
        // An npm install without a native binary does end it: later entries are not tried.
        return std::nullopt;
    }
    return std::nullopt;
}
