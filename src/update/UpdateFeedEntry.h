#pragma once

#include "platform/Result.h"
#include "update/UpdateError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

class SignatureVerifier;

// The update feed's one entry (a JSON object): the newest release and the signed statement over its archive,
// "marlune-update\n<version>\n<build>\n<size>\n<sha256>\n", so the archive is checked while it streams and
// never needs to be held whole.
struct UpdateFeedEntry {
    static constexpr qint64 kMaxFeedBytes = 64 * 1024;
    static constexpr qint64 kMaxArchiveBytes = 128 * 1024 * 1024;
    static constexpr qsizetype kMaxNotesCharacters = 4000;
    static constexpr qsizetype kMaxVersionCharacters = 64;

    QString version;      // digits and dots
    qint64 build = 0;     // ≥ 1
    QUrl archive;         // https, on the feed's origin
    qint64 size = 0;      // 1 … kMaxArchiveBytes
    QByteArray sha256;    // 64 lower-case hex digits
    QByteArray signature; // as decoded; its length is checked with the signature
    QString notes;        // plain text

    // Reads a feed document fetched from feedUrl: FeedMalformed for anything out of shape, SignatureInvalid for
    // a signature that is not base64.
    static Result<UpdateFeedEntry, UpdateError> parse(const QByteArray& document, const QUrl& feedUrl);
    // Whether an address may be fetched for the feed at feedUrl: HTTPS without user info, on the feed's own
    // origin (host and port; another port of the host may be another service).
    static bool onFeedOrigin(const QUrl& address, const QUrl& feedUrl);
    // A version text the feed may name (and a version folder may carry).
    static bool isVersion(const QString& text);

    QByteArray statement() const;
    // The statement's signature against the raw Ed25519 public key.
    bool verify(const QByteArray& publicKey, const SignatureVerifier& verifier) const;
};
