/*
 * Turns the bytes of a feed document into a checked entry, and rebuilds the text that its
 * signature covers. parse() takes the fields one after another and returns at the first that is
 * out of shape, so a caller gets an entry only when all of them have passed. It decodes the
 * signature without checking it: that is the work of verify(), which needs the version, build,
 * size and sha256 exactly as parse() stored them.
 */
#include "update/UpdateFeedEntry.h"

#include "platform/SignatureVerifier.h"
#include "platform/WholeNumber.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

UpdateError malformed(const QString& detail) {
    return UpdateError::make(UpdateError::FeedMalformed, detail);
}

// True for an empty text as well, so the caller tests the length itself.
bool isLowerHex(const QByteArray& text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

bool UpdateFeedEntry::onFeedOrigin(const QUrl& address, const QUrl& feedUrl) {
    constexpr int kHttpsPort = 443;
    const QLatin1String https("https");
    // A missing port counts as 443: an address without one matches a feed that spells out :443,
    // but not a feed on :8443.
    return address.isValid() && address.scheme() == https && feedUrl.scheme() == https &&
           address.userInfo().isEmpty() && !address.host().isEmpty() && address.host() == feedUrl.host() &&
           address.port(kHttpsPort) == feedUrl.port(kHttpsPort);
}

bool UpdateFeedEntry::isVersion(const QString& text) {
    // Digits and dots, no dot first, last or twice in a row (also read from the file queue's thread).
    if (text.isEmpty() || text.size() > kMaxVersionCharacters)
        return false;
    // Starting as if a dot came before lets the test for a double dot refuse a leading one too:
    // ".1" and "1..2" fail inside the loop, "1." at the final return, and "0.1.1" passes.
    QChar previous = QLatin1Char('.');
    for (QChar c : text) {
        const bool dot = c == QLatin1Char('.');
        // An explicit range, since QChar::isDigit() also accepts the digits of other scripts,
        // which toLatin1() in statement() could not carry.
        if (!dot && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return false;
        if (dot && previous == QLatin1Char('.'))
            return false;
        previous = c;
    }
    return previous != QLatin1Char('.');
}

Result<UpdateFeedEntry, UpdateError> UpdateFeedEntry::parse(const QByteArray& document, const QUrl& feedUrl) {
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject())
        return malformed(QStringLiteral("not a JSON object"));
    const QJsonObject object = json.object();
    UpdateFeedEntry entry;

    // A missing or non-string value reads as an empty text, which isVersion() refuses.
    entry.version = object.value(QLatin1String("version")).toString();
    if (!isVersion(entry.version))
        return malformed(QStringLiteral("version"));
    const std::optional<qint64> build = wholeNumber(object.value(QLatin1String("build")));
    if (!build || *build < 1)
        return malformed(QStringLiteral("build"));
    entry.build = *build;

    const QJsonValue archive = object.value(QLatin1String("archive"));
    entry.archive = QUrl(archive.toString(), QUrl::StrictMode);
    if (!archive.isString() || !onFeedOrigin(entry.archive, feedUrl))
        return malformed(QStringLiteral("archive address"));

    const std::optional<qint64> size = wholeNumber(object.value(QLatin1String("size")));
    if (!size || *size < 1 || *size > kMaxArchiveBytes)
        return malformed(QStringLiteral("size"));
    entry.size = *size;

    const QJsonValue sha256 = object.value(QLatin1String("sha256"));
    entry.sha256 = sha256.toString().toLatin1();
    if (!sha256.isString() || entry.sha256.size() != 64 || !isLowerHex(entry.sha256))
        return malformed(QStringLiteral("sha256"));

    const QJsonValue notes = object.value(QLatin1String("notes"));
    if (!notes.isUndefined() && !notes.isNull()) {
        // Counts code points, not UTF-16 units, so an emoji outside the basic plane takes one of
        // the 4000 places instead of two.
        if (!notes.isString() || notes.toString().toUcs4().size() > kMaxNotesCharacters)
            return malformed(QStringLiteral("notes"));
        entry.notes = notes.toString();
    }

    const QJsonValue signature = object.value(QLatin1String("signature"));
    if (!signature.isString())
        return malformed(QStringLiteral("signature"));
    // With this option a stray character fails the decoding; by default it would be skipped.
    const auto decoded = QByteArray::fromBase64Encoding(signature.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return UpdateError::make(UpdateError::SignatureInvalid,
                                 QStringLiteral("the signature is not base64"));
    entry.signature = *decoded;
    return entry;
}

QByteArray UpdateFeedEntry::statement() const {
    // Must match the signed bytes exactly, down to the last newline. Version 0.1.1, build 2 and
    // size 1000 give "marlune-update\n0.1.1\n2\n1000\n", then the hash and a newline. No field
    // that passed parse() can contain a newline, so two different entries cannot yield the same
    // text.
    return "marlune-update\n" + version.toLatin1() + '\n' + QByteArray::number(build) + '\n' +
           QByteArray::number(size) + '\n' + sha256 + '\n';
}

bool UpdateFeedEntry::verify(const QByteArray& publicKey, const SignatureVerifier& verifier) const {
    return verifier.verifyEd25519(publicKey, statement(), signature);
}
