/*
 * Builds the polish request from the raw text, the limited preferences and the matching vocabulary
 * terms, sends it through the relay and turns the answer into a usable polish or a description to
 * show. The id made for the request comes back to the caller as the receipt, and confirm later
 * needs it together with the digest. Nothing is kept here between the two calls, so the caller
 * carries both values over.
 */
#include "dictation/PolishExchange.h"

#include "dictation/DictationSettings.h"
#include "l10n/Localization.h"
#include "platform/Clock.h"
#include "relay/RelayClient.h"
#include "speech/VoiceLocal.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QUuid>

#include <cmath>

namespace {

constexpr int kMaxPolishTerms = 64;

// Hashes the UTF-8 bytes, so a single changed space gives another digest.
QString digestOf(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Matches substrings without regard to case, not whole words: the term "cat" is found in
// "Concatenate". The order of the vocabulary decides which terms go out once the limit is reached.
QStringList termsIn(const QString& transcript, const QStringList& terms) {
    QStringList out;
    for (const QString& term : terms) {
        if (out.size() >= kMaxPolishTerms)
            break;
        if (!term.isEmpty() && transcript.contains(term, Qt::CaseInsensitive))
            out << term;
    }
    return out;
}

} // namespace

PolishExchange::PolishExchange(RelayClient& relay, VoiceLocal& local, Defaults& preferences, QObject* parent)
    : QObject(parent), m_relay(relay), m_local(local), m_preferences(preferences) {
}

bool PolishExchange::sameSession(const QString& token) const {
    return m_relay.session() && m_relay.session()->token == token;
}

QCoro::Task<Result<PolishExchange::Polished, PolishExchange::Failure>> PolishExchange::polish(QString raw,
                                                                                              QString token) {
    // The object can be destroyed while the request is awaited; self is tested before the members
    // are used again.
    QPointer<PolishExchange> self(this);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QJsonObject body;
    body.insert(QStringLiteral("id"), id);
    body.insert(QStringLiteral("text"), raw);
    body.insert(QStringLiteral("preferences"),
                limitedPreferences(Setting::voicePreferences.value(m_preferences)));
    body.insert(QStringLiteral("terms"), QJsonArray::fromStringList(termsIn(raw, m_local.terms())));
    RelayResult<PolishResult> answer = co_await m_relay.request<PolishResult>(
        QStringLiteral("POST"), QStringLiteral("v1/polish"), body, true, std::nullopt);
    if (!self)
        co_return Failure{};
    if (!answer)
        co_return Failure{answer.error().description()};
    const PolishResult& result = *answer;
    const qint64 now = qint64(std::floor(Clock::shared().now()));
    // The login is compared again because it may have changed during the wait. The deadline itself
    // is already too late: with deadline 1000, a clock of 999.9 floors to 999 and passes, while
    // 1000.0 is refused.
    if (!sameSession(token) || result.receipt.state != VoiceHistory::State::Ready ||
        now >= result.receipt.deadline || !result.text || result.text->isEmpty())
        co_return Failure{tx("整理未完成；原文已保留。").displayString()};
    co_return Polished{id, *result.text, digestOf(*result.text)};
}

QCoro::Task<RelayResult<PolishReceipt>> PolishExchange::confirm(QString receipt, QString digest) {
    QJsonObject confirmation;
    confirmation.insert(QStringLiteral("digest"), digest);
    const QString segment = RelayClient::pathSegment(receipt).value_or(receipt);
    co_return co_await m_relay.request<PolishReceipt>(
        QStringLiteral("POST"), QStringLiteral("v1/polish/") + segment + QStringLiteral("/delivered"),
        confirmation, true, std::nullopt);
}
