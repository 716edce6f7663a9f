// The one redirect loop over HttpExchange, against a server on 127.0.0.1: a redirect followed to its answer,
// and each way the caller's hop rule or the loop's own checks end it before an address is fetched.

#include "fakes/FakeRelayServer.h"
#include "platform/HttpRedirects.h"

#include <QTest>
#include <qcoro/qcorotask.h>

using Kind = HttpRedirects::Failure::Kind;
using Response = FakeRelayServer::Response;

class TestHttpRedirects : public QObject {
    Q_OBJECT
private slots:
    void hops_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("most");
        QTest::addColumn<int>("totalMs");   // -1: no total time
        QTest::addColumn<int>("failure");   // -1: an answer
        QTest::addColumn<QString>("where"); // the path that answered
        QTest::addColumn<int>("requests");  // the requests the server saw
        // /a redirects to /done by an absolute address, which makes two requests.
        QTest::newRow("followed") << QByteArray("/a") << 5 << -1 << -1 << "/done" << 2;
        // The Location "a" has no slash and resolves against /twice to /a, which leads on to
        // /done: three requests.
        QTest::newRow("relative, twice") << QByteArray("/twice") << 5 << 10'000 << -1 << "/done" << 3;
        QTest::newRow("refused target never fetched")
            << QByteArray("/onward") << 5 << -1 << int(Kind::Refused) << "" << 1;
        // The rule is asked about the first address as well, so nothing reaches the server.
        QTest::newRow("refused first address")
            << QByteArray("/forbidden") << 5 << -1 << int(Kind::Refused) << "" << 0;
        // The first fetch does not count as a hop. With most at 2, /loop is fetched once and
        // followed twice, and the third redirect ends the run.
        QTest::newRow("one more than the rule allows")
            << QByteArray("/loop") << 2 << -1 << int(Kind::TooMany) << "" << 3;
        QTest::newRow("no location") << QByteArray("/bare") << 5 << -1 << int(Kind::NoLocation) << "" << 1;
        // A total of 0 ms is already used up before the first request, so the server sees none.
        QTest::newRow("no time left") << QByteArray("/a") << 5 << 0 << int(Kind::OutOfTime) << "" << 0;
        // The 304 carries a Location, but its status is not one to follow, so it is itself the
        // answer.
        QTest::newRow("not a redirect status")
            << QByteArray("/not-modified") << 5 << -1 << -1 << "/not-modified" << 1;
    }

    void hops() {
        QFETCH(QByteArray, path);
        QFETCH(int, most);
        QFETCH(int, totalMs);
        QFETCH(int, failure);
        QFETCH(QString, where);
        QFETCH(int, requests);
        FakeRelayServer server;
        QVERIFY(server.listen());
        server.on("GET", "/a", Response::redirect(server.endpoint().toUtf8() + "/done"));
        server.on("GET", "/twice", Response::redirect("a"));
        server.on("GET", "/done", Response(200, "done"));
        server.on("GET", "/onward", Response::redirect("/forbidden"));
        server.on("GET", "/forbidden", Response(200, "secret"));
        server.on("GET", "/loop", Response::redirect("/loop"));
        server.on("GET", "/bare", Response(302, ""));
        server.on("GET", "/not-modified", Response::redirect("/done", 304));

        HttpExchange::Request request;
        request.method = "GET";
        request.url = QUrl(server.endpoint() + QString::fromLatin1(path));
        // This deadline belongs to the exchange request, while the total set below belongs to the
        // rule for the whole run.
        request.deadline = std::chrono::seconds(20);
        HttpRedirects::Rule rule;
        rule.most = most;
        // A negative totalMs leaves the rule's total at its default, which is not the same as a
        // total of 0.
        if (totalMs >= 0)
            rule.total = std::chrono::milliseconds(totalMs);
        // Answers either the address to fetch or the text of a refusal. The return type is spelled
        // out because the two returns have different types.
        rule.address = [](const QUrl& url, int) -> Result<QUrl, QString> {
            if (url.path().contains(QLatin1String("forbidden")))
                return QStringLiteral("forbidden: %1").arg(url.path());
            return url;
        };
        const HttpRedirects::Outcome outcome = QCoro::waitFor(HttpRedirects::run(request, rule));
        if (failure < 0) {
            QVERIFY(outcome);
            // The outcome names the address that gave the final answer, not the one first asked
            // for.
            QCOMPARE(outcome->url.path(), where);
            if (where == QLatin1String("/done"))
                QCOMPARE(outcome->response.body, QByteArray("done"));
        } else {
            QVERIFY(!outcome);
            QCOMPARE(int(outcome.error().kind), failure);
            // The rule's own text must come through unchanged as the detail.
            if (outcome.error().kind == Kind::Refused)
                QCOMPARE(outcome.error().detail, QStringLiteral("forbidden: /forbidden"));
        }
        QCOMPARE(server.requests().size(), requests);
        // Holds for every row: a refused address must not be fetched, even when the run ends in a
        // failure anyway.
        QCOMPARE(server.count("GET", "/forbidden"), 0);
    }

    // The hops go with their owner: the connection of the running one closes.
    void endsWithItsOwner() {
        FakeRelayServer server;
        QVERIFY(server.listen());
        server.on("GET", "/a", Response::redirect("/held"));
        server.on("GET", "/held", Response::held(200, "late"));
        HttpExchange::Request request;
        request.method = "GET";
        request.url = QUrl(server.endpoint() + QStringLiteral("/a"));
        auto* owner = new QObject;
        // The empty braces give the default rule, which has to allow at least one redirect for the
        // second request to arrive.
        auto* hops = new HttpRedirects(request, {}, owner);
        bool ended = false;
        // The lambda refers to a local variable, which is fine because hops is deleted before that
        // variable leaves scope.
        connect(hops, &HttpRedirects::ended, [&ended] { ended = true; });
        hops->start();
        QVERIFY(!ended); // never from within start()
        // The second request is the one for /held, so the owner goes while the second hop is still
        // waiting for its answer.
        QVERIFY(server.waitForRequests(2));
        delete owner;
        // Two closes are expected, one for the finished hop to /a and one for the hop still held.
        QVERIFY(server.waitForClosed(2));
        QVERIFY(!ended);
    }
};

QTEST_GUILESS_MAIN(TestHttpRedirects)
#include "test_http_redirects.moc"
