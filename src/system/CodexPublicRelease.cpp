/*
 * Finds out which Codex version the user's npm registry currently labels "latest", and orders
 * version strings. fetch() runs in stages: userRegistry() finds the registry on a worker thread,
 * distTagsUrl() turns it into the request address, HttpRedirects performs the GET, and parse()
 * takes the version from the JSON. A stage that cannot go on ends the coroutine through failure(),
 * which logs the reason and hands it to the caller. parse() and compareVersions() share one
 * pattern, so a version that parse() accepts can also be compared. No state is kept between calls.
 */
#include "system/CodexPublicRelease.h"

#include "platform/ChildProcess.h"
#include "platform/HttpExchange.h"
#include "platform/HttpRedirects.h"
#include "platform/Log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace {

// As npm itself asks for it: the scope's slash encoded, so the name stays one path segment (QUrl keeps it
// encoded, in upper case).
const QByteArray kDistTags = "-/package/@openai%2fcodex/dist-tags";

// Groups 1 to 3 capture the numbers and group 4 the pre-release; the build part after "+" is
// matched but not captured, so it plays no part in comparisons. A number has at most nine digits
// and no leading zero, which keeps later conversions far from overflow. Renumbering the groups
// would break compareVersions().
const QRegularExpression& semanticVersion() {
    static const QRegularExpression pattern(QStringLiteral(
        "^(0|[1-9][0-9]{0,8})\\.(0|[1-9][0-9]{0,8})\\.(0|[1-9][0-9]{0,8})"
        "(?:-([0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*))?(?:\\+[0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*)?$"));
    return pattern;
}

// Takes no more than the first 64 KiB, so a setting beyond that point is not seen. A file that
// cannot be opened counts as empty, which sends userRegistry() on to npm.
QByteArray readNpmrc(const QString& home) {
    QFile file(home + QStringLiteral("/.npmrc"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(CodexPublicRelease::kMaxNpmrcBytes);
}

// What the user's npm answers for its registry, bounded in time and size; empty when it cannot say.
QByteArray askNpm(const QString& npm) {
    ChildProcess::Options options;
    // findExecutable() returns an empty string when PATH has no npm; that ends the search quietly,
    // without starting a process.
    options.program = npm.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("npm")) : npm;
    if (options.program.isEmpty())
        return {};
    options.arguments =
        QStringList{QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("registry")};
    options.grace = std::chrono::milliseconds(500);
    ChildProcess child;
    const ChildProcess::RunResult result = child.run(options, std::nullopt, CodexPublicRelease::kNpmTimeout,
                                                     CodexPublicRelease::kMaxNpmAnswerBytes);
    if (!result.started || result.timedOut || result.outputTooLarge || !result.exit.exitedWith(0)) {
        qCInfo(lcApp) << "npm did not name its registry:"
                      << (result.started ? result.timedOut         ? QStringLiteral("no answer in time")
                                           : result.outputTooLarge ? QStringLiteral("answer too large")
                                                                   : QStringLiteral("failed")
                                         : result.error);
        return {};
    }
    // Trimming removes the line feed npm ends with, so a line feed still inside means an answer of
    // several lines, which cannot be an address.
    const QByteArray answer = result.output.trimmed();
    // npm prints "undefined" for a key it has no value for.
    if (answer.contains('\n') || answer == "undefined" || answer == "null")
        return {};
    return answer;
}

// Follows the ordering of semantic versioning: numbers by value, so "alpha.2" comes before
// "alpha.10" although it would sort after it as text. The text branch may return any negative or
// positive number, which is why comparePrerelease() reduces the result to -1 or 1.
int compareIdentifiers(const QString& left, const QString& right) {
    bool leftNumeric = false;
    bool rightNumeric = false;
    const qulonglong a = left.toULongLong(&leftNumeric);
    const qulonglong b = right.toULongLong(&rightNumeric);
    if (leftNumeric && rightNumeric)
        return a < b ? -1 : a > b ? 1 : 0;
    if (leftNumeric != rightNumeric)
        return leftNumeric ? -1 : 1; // numbers come before words
    return left.compare(right);
}

// Pre-release parts: none is above any.
int comparePrerelease(const QString& left, const QString& right) {
    // An empty part means a full release: "0.5.0" against "0.5.0-alpha" arrives here as "" against
    // "alpha" and gives 1.
    if (left.isEmpty() || right.isEmpty())
        return left.isEmpty() && right.isEmpty() ? 0 : left.isEmpty() ? 1 : -1;
    const QStringList a = left.split(QLatin1Char('.'));
    const QStringList b = right.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (const int order = compareIdentifiers(a.at(i), b.at(i)))
            return order < 0 ? -1 : 1;
    }
    // With equal leading identifiers the longer list is higher: "alpha" comes before "alpha.1".
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

CodexPublicRelease::Failure failure(QString detail) {
    qCInfo(lcApp) << "Codex release check failed:" << detail;
    return CodexPublicRelease::Failure{std::move(detail)};
}

} // namespace

QUrl CodexPublicRelease::changelog() {
    return QUrl(QStringLiteral("https://github.com/openai/codex/releases"));
}

QByteArray CodexPublicRelease::userRegistry(const QString& home, const QString& npm) {
    // npm reads its settings from the environment first, in either case.
    for (const char* name : {"NPM_CONFIG_REGISTRY", "npm_config_registry"}) {
        // qgetenv() gives an empty array for an unset variable, so an unset and a blank one are
        // both passed over.
        const QByteArray value = qgetenv(name).trimmed();
        if (!value.isEmpty())
            return value;
    }
    const QByteArray named = npmrcRegistry(readNpmrc(home));
    if (!named.isEmpty())
        return named;
    // Asked last because it starts a process and may take up to kNpmTimeout; the sources before it
    // cost little.
    return askNpm(npm);
}

QByteArray CodexPublicRelease::npmrcRegistry(const QByteArray& npmrc) {
    QByteArray found;
    for (const QByteArray& raw : npmrc.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('#') || line.startsWith(';'))
            continue;
        const qsizetype equals = line.indexOf('=');
        // The whole key must be "registry". A scoped line such as "@openai:registry=..." has
        // another key and is skipped.
        if (equals < 0 || line.left(equals).trimmed() != "registry")
            continue;
        // Cuts at the first equals sign, so later ones stay in the value. Trimming the line and
        // the value also removes the carriage return of a CRLF file.
        QByteArray value = line.mid(equals + 1).trimmed();
        // The size check keeps a lone quote character from counting as both the opening and the
        // closing quote.
        if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\'')) &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // Overwrites instead of returning, so the last setting wins; a later "registry=" without a
        // value resets the result to empty.
        found = value;
    }
    return found;
}

QUrl CodexPublicRelease::distTagsUrl(const QUrl& registry) {
    // A query or fragment has to go first, or the text appended below would become part of it
    // instead of the path. A registry path of "/npm" gets its slash and becomes "/npm/-/package/"
    // and so on. Working on the encoded bytes keeps existing percent escapes as they are.
    QByteArray base = registry.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toEncoded();
    if (!base.endsWith('/'))
        base += '/';
    return QUrl::fromEncoded(base + kDistTags, QUrl::StrictMode);
}

std::optional<CodexPublicRelease::Release> CodexPublicRelease::parse(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    // A missing key yields an undefined value, which fails isString() just as a number or null
    // does.
    const QJsonValue latest = document.object().value(QLatin1String("latest"));
    if (!latest.isString() || latest.toString().size() > 64 ||
        !semanticVersion().match(latest.toString()).hasMatch())
        return std::nullopt;
    return Release{latest.toString()};
}

std::optional<int> CodexPublicRelease::compareVersions(const QString& left, const QString& right) {
    const QRegularExpressionMatch a = semanticVersion().match(left);
    const QRegularExpressionMatch b = semanticVersion().match(right);
    if (!a.hasMatch() || !b.hasMatch())
        return std::nullopt;
    // Compares as numbers, most significant first: 0.10.0 is above 0.9.0 because 10 > 9 at the
    // second part. The pre-release decides only when all three are equal.
    for (int part = 1; part <= 3; ++part) {
        const qulonglong x = a.captured(part).toULongLong();
        const qulonglong y = b.captured(part).toULongLong();
        if (x != y)
            return x < y ? -1 : 1;
    }
    return comparePrerelease(a.captured(4), b.captured(4));
}

QCoro::Task<CodexPublicRelease::Outcome> CodexPublicRelease::fetch(Source source) {
    // Started before the registry lookup so that its time counts against totalTimeout: a lookup of
    // 3 seconds leaves 17 of the default 20 for the exchange.
    QElapsedTimer clock;
    clock.start();
    const QString home = source.home.isEmpty() ? QDir::homePath() : source.home;
    // userRegistry() blocks on file reads and perhaps on npm, hence the pool thread. The coroutine
    // is suspended until it finishes, and the thread works on its own copies of both strings.
    QFuture<QByteArray> find = QtConcurrent::run(userRegistry, home, source.npm);
    const QByteArray registry = co_await find;
    if (registry.isEmpty())
        co_return failure(QStringLiteral("no registry: neither the environment, ~/.npmrc nor npm names one"));
    const QUrl origin = distTagsUrl(QUrl::fromEncoded(registry, QUrl::StrictMode));
    // The registry is free text from the user's settings, so it is checked before anything is
    // sent. An address without a scheme, or one with http, ends here.
    if (!origin.isValid() || origin.scheme() != QLatin1String("https") || origin.host().isEmpty())
        co_return failure(QStringLiteral("the registry is not an HTTPS address"));

    HttpExchange::Request request;
    request.method = "GET";
    request.url = origin;
    request.headers.append(HttpExchange::Header("Accept", "application/json"));
    request.tls = source.tls;
    request.deadline = source.requestTimeout;
    request.maxBodyBytes = kMaxBodyBytes;
    HttpRedirects::Rule rule;
    rule.most = kMaxRedirects;
    rule.total = source.totalTimeout - std::chrono::milliseconds(clock.elapsed());
    // Only on to HTTPS on the registry's own host.
    rule.address = [host = origin.host()](const QUrl& url, int hop) -> Result<QUrl, QString> {
        // Applies to hops above 0 only, since the origin has passed the same scheme check above.
        // The host is captured by value, so the rule does not depend on the local origin after it
        // is moved into run().
        if (hop > 0 &&
            (url.scheme() != QLatin1String("https") || url.host().compare(host, Qt::CaseInsensitive) != 0))
            return QString();
        return url;
    };
    const HttpRedirects::Outcome answer = co_await HttpRedirects::run(std::move(request), std::move(rule));
    if (!answer) {
        // Running out of time leaves the switch and gets the message below it; the other kinds
        // return from inside.
        switch (answer.error().kind) {
        case HttpRedirects::Failure::Kind::Exchange:
            co_return failure(QStringLiteral("the exchange failed: ") + answer.error().exchange.detail);
        case HttpRedirects::Failure::Kind::NoLocation:
        case HttpRedirects::Failure::Kind::Refused:
            co_return failure(QStringLiteral("a redirect away from the registry's HTTPS host"));
        case HttpRedirects::Failure::Kind::TooMany:
            co_return failure(QStringLiteral("too many redirects"));
        case HttpRedirects::Failure::Kind::OutOfTime:
            break;
        }
        co_return failure(QStringLiteral("no answer within the time allowed"));
    }
    const HttpExchange::Response& response = answer->response;
    // Any other status ends the check before its body is parsed, even if that body holds JSON.
    if (response.status != 200)
        co_return failure(QStringLiteral("status %1").arg(response.status));
    if (const std::optional<Release> release = parse(response.body))
        co_return *release;
    co_return failure(QStringLiteral("the answer names no valid latest version"));
}
