#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

// The newest public stable release of the Codex CLI: the "latest" dist-tag of @openai/codex on the registry the
// user's npm uses (userRegistry()); without one the check cannot tell. Only HTTPS is spoken, a redirect is
// followed only to HTTPS on the same host, and the answer may be at most kMaxBodyBytes, counted as it arrives.
// Nothing is cached and no cookie is kept; every call starts afresh. Main thread; the reads do not block it.
class CodexPublicRelease {
public:
    static constexpr qint64 kMaxBodyBytes = 3'000'000;
    static constexpr qint64 kMaxNpmrcBytes = 64 * 1024;
    static constexpr qint64 kMaxNpmAnswerBytes = 4096;
    static constexpr std::chrono::milliseconds kNpmTimeout{2000};
    static constexpr int kMaxRedirects = 5;

    struct Release {
        QString version; // a semantic version ("0.172.0")
        bool operator==(const Release&) const = default;
    };
    // Why a check failed (developer text for the log; the user sees one text for every failure).
    struct Failure {
        QString detail;
        static Failure emptyResult() { return Failure{}; }
    };
    using Outcome = Result<Release, Failure>;

    struct Source {
        QString home;                         // where .npmrc is read; empty: the user's home
        QString npm;                          // the npm asked last; empty: "npm" on PATH
        std::optional<QSslConfiguration> tls; // what HTTPS trusts; none: the system's
        std::chrono::milliseconds requestTimeout{12'000};
        std::chrono::milliseconds totalTimeout{20'000};
    };

    static QCoro::Task<Outcome> fetch(Source source);

    // The CLI's release notes, opened as a link.
    static QUrl changelog();
    // The registry the user's npm uses: NPM_CONFIG_REGISTRY (or npm_config_registry) in this process's
    // environment, else the last "registry=" of home's .npmrc, else what `npm config get registry` answers
    // (within kNpmTimeout and kMaxNpmAnswerBytes); empty when none names one. Blocking: off the main thread.
    static QByteArray userRegistry(const QString& home, const QString& npm);
    // The registry an .npmrc names (its last "registry="); empty when it names none.
    static QByteArray npmrcRegistry(const QByteArray& npmrc);
    // The dist-tags document of @openai/codex on a registry (the scope's slash stays encoded).
    static QUrl distTagsUrl(const QUrl& registry);
    // The release a dist-tags document names; none when it is not one or names no valid "latest".
    static std::optional<Release> parse(const QByteArray& body);
    // Orders two semantic versions (a pre-release below its release); none when either is not one.
    static std::optional<int> compareVersions(const QString& left, const QString& right);
};
