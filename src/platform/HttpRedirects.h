#pragma once

#include "platform/HttpExchange.h"
#include "platform/Result.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

// One request through its redirects to an answer that is not one: an HttpExchange per address, each a child of
// this object, so that its connection closes when the object's owner lets it go. HttpExchange follows no
// redirect; the caller's rule says where a hop may go and how many it may take. Every hop is the same request
// (its sink included) but for its address and deadline.
//
//     HttpRedirects::Rule rule{.most = 5, .address = [](const QUrl& url, int hop) -> ... };
//     const HttpRedirects::Outcome outcome = co_await HttpRedirects::run(request, rule);
//
// Where the hops must end with their owner (a download its store may drop), make it a child instead, as with
// HttpExchange, and take outcome() on ended().
class HttpRedirects : public QObject {
    Q_OBJECT
public:
    struct Rule {
        int most = 5; // redirects followed; one more ends the hops (TooMany)
        // The address to fetch for url: the request's own at hop 0, else where the redirect points (resolved
        // against the current address). Answers the address to use or why it may not be fetched (developer
        // text); none: any address may.
        std::function<Result<QUrl, QString>(const QUrl& url, int hop)> address;
        // The time all hops together may take; each exchange's deadline is the shorter of the request's own and
        // what is left. None: only the request's own.
        std::optional<std::chrono::milliseconds> total;
    };

    struct Failure {
        enum class Kind {
            Exchange,   // an exchange failed (exchange says how)
            NoLocation, // a redirect names no valid Location
            Refused,    // the rule refused an address (detail says why)
            TooMany,    // one redirect more than the rule allows
            OutOfTime,  // the total time passed before a hop
        };
        Kind kind = Kind::Exchange;
        HttpExchange::Failure exchange;
        QString detail;

        static Failure emptyResult() {
            return Failure{Kind::Exchange, HttpExchange::Failure::emptyResult(), {}};
        }
    };

    struct Answer {
        HttpExchange::Response response; // not a 3xx
        QUrl url;                        // the address that answered it
    };

    using Outcome = Result<Answer, Failure>;

    // Sends request and follows its redirects to the answer or the first failure.
    static QCoro::Task<Outcome> run(HttpExchange::Request request, Rule rule);

    HttpRedirects(HttpExchange::Request request, Rule rule, QObject* parent = nullptr);

    // Starts the first hop; ended() follows, never from within start() itself.
    void start();
    // The result once ended() was emitted; none before.
    const std::optional<Outcome>& outcome() const { return m_outcome; }

signals:
    void ended();

private:
    void hop(const QUrl& url);
    void onExchangeEnded();
    void end(Outcome outcome);

    HttpExchange::Request m_request;
    Rule m_rule;
    QDeadlineTimer m_total;
    HttpExchange* m_exchange = nullptr;
    QUrl m_url;
    int m_hops = 0;
    std::optional<Outcome> m_outcome;
};
