/*
 * Follows redirects by opening one exchange after another. start() queues the first hop(), which
 * applies the rule and the remaining time and then starts an exchange. onExchangeEnded() either
 * finishes or resolves the Location and calls hop() again. The ways out of both meet in end(),
 * which stores the outcome before it emits ended(). m_url is the address of the current hop: the
 * base for a relative Location and the address reported with the answer.
 */
#include "platform/HttpRedirects.h"

#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace {

// The answers that send the request on to their Location.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

QCoro::Task<HttpRedirects::Outcome> HttpRedirects::run(HttpExchange::Request request, Rule rule) {
    auto* redirects = new HttpRedirects(std::move(request), std::move(rule));
    redirects->start();
    // The signal cannot be missed: start() only queues the first hop, so nothing is emitted before
    // this wait is in place.
    co_await qCoro(redirects, &HttpRedirects::ended);
    Outcome outcome = std::move(*redirects->m_outcome);
    redirects->deleteLater();
    co_return outcome;
}

HttpRedirects::HttpRedirects(HttpExchange::Request request, Rule rule, QObject* parent)
    : QObject(parent), m_request(std::move(request)), m_rule(std::move(rule)) {
}

void HttpRedirects::start() {
    if (m_rule.total)
        m_total.setRemainingTime(*m_rule.total);
    // The first hop may end at once (a refused address); ended() still comes from the event loop.
    QMetaObject::invokeMethod(
        this, [this] { hop(m_request.url); }, Qt::QueuedConnection);
}

void HttpRedirects::hop(const QUrl& url) {
    QUrl next = url;
    if (m_rule.address) {
        Result<QUrl, QString> allowed = m_rule.address(url, m_hops);
        if (!allowed)
            return end(Failure{Failure::Kind::Refused, {}, allowed.error()});
        next = allowed.value();
    }
    HttpExchange::Request request = m_request;
    if (m_rule.total) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_total.remainingTimeAsDuration());
        if (left <= std::chrono::milliseconds::zero())
            return end(Failure{Failure::Kind::OutOfTime, {}, {}});
        // With a request deadline of 30 s and 12 s left in total, this hop gets 12 s.
        request.deadline = std::min(request.deadline, left);
    }
    m_url = next;
    request.url = next;
    m_exchange = new HttpExchange(std::move(request), this);
    connect(m_exchange, &HttpExchange::ended, this, &HttpRedirects::onExchangeEnded);
    m_exchange->start();
}

void HttpRedirects::onExchangeEnded() {
    // Cleared first, because hop() below stores the next exchange in the same member.
    HttpExchange* const exchange = std::exchange(m_exchange, nullptr);
    const HttpExchange::Outcome outcome = *exchange->outcome();
    exchange->deleteLater();
    if (!outcome)
        return end(Failure{Failure::Kind::Exchange, outcome.error(), {}});
    if (!isRedirect(outcome->status))
        return end(Answer{outcome.value(), m_url});
    const QUrl location = QUrl::fromEncoded(outcome->header("location"), QUrl::StrictMode);
    if (!location.isValid() || location.isEmpty())
        return end(Failure{Failure::Kind::NoLocation, {}, {}});
    // With most at 5, the fifth redirect is still followed and the sixth ends the hops.
    if (++m_hops > m_rule.most)
        return end(Failure{Failure::Kind::TooMany, {}, {}});
    hop(m_url.resolved(location));
}

void HttpRedirects::end(Outcome outcome) {
    m_outcome = std::move(outcome);
    emit ended();
}
