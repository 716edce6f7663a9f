// One bounded HTTP/1.1 exchange against answers written byte for byte by a server on 127.0.0.1: how each way of
// ending a body is read, and how a malformed or oversized answer ends. Every answer is also sent one byte at a
// time, so the parser meets every split point. Then a body streamed into a sink, the idle limit, and an exchange
// that goes with its owner.

#include "fakes/FakeRelayServer.h"
#include "platform/HttpBodySink.h"
#include "platform/HttpExchange.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotask.h>

using Kind = HttpExchange::Failure::Kind;

namespace {

// Takes a body as a download would: busy after each piece until the event loop has run once more, and
// failing (a full disk) once it holds failAt bytes.
class SlowSink final : public HttpBodySink {
public:
    QByteArray got;
    qsizetype failAt = -1;
    int pauses = 0;

    // Each piece leaves the sink busy until a zero timer fires, which takes one more turn of the
    // event loop, so a caller that honours ready() has to wait for drained() before it writes
    // again. The bytes are added to got at once, so failed() already counts them when write()
    // returns.
    void write(QByteArray bytes) override {
        got += bytes;
        m_busy = true;
        ++pauses;
        // Passing this as the context object drops a pending call if the sink is destroyed before
        // the timer fires.
        QTimer::singleShot(0, this, [this] {
            m_busy = false;
            emit drained();
        });
    }
    bool ready() const override { return !m_busy; }
    // A negative failAt turns failure off. With failAt at 1, the first piece that holds any byte
    // makes the sink fail.
    bool failed() const override { return failAt >= 0 && got.size() >= failAt; }

private:
    bool m_busy = false;
};

// Builds the plain GET that the sink, idle and owner tests share. The head, body and idle limits
// keep their defaults unless the test sets them afterwards.
HttpExchange::Request get(const FakeRelayServer& server, const QString& path) {
    HttpExchange::Request request;
    request.method = "GET";
    request.url = QUrl(server.endpoint() + path);
    request.deadline = std::chrono::seconds(20);
    return request;
}

} // namespace

class TestHttpExchange : public QObject {
    Q_OBJECT
private slots:
    void answers_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status"); // 0: a failure
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Kind>("failure");
        QTest::addColumn<bool>("afterHead"); // the failure came once the head had arrived
        // Adds each answer twice, whole and trickled. The first byte of raw is a flag for the
        // test, "T" for trickled and "W" for whole, and answers() strips it before the server sees
        // the rest. The failure columns are only fillers here, because a row with a status never
        // reaches their comparison.
        const auto ok = [](const char* name, QByteArray raw, int status, QByteArray body) {
            for (const bool trickled : {false, true})
                QTest::newRow(qPrintable(QString::fromLatin1(name) + (trickled ? ", trickled" : "")))
                    << (trickled ? "T" : "W") + raw << status << body << Kind::Transport << false;
        };
        // Status 0 marks the row as a failure, so the body column stays empty and is not compared.
        const auto bad = [](const char* name, QByteArray raw, Kind kind, bool afterHead) {
            for (const bool trickled : {false, true})
                QTest::newRow(qPrintable(QString::fromLatin1(name) + (trickled ? ", trickled" : "")))
                    << (trickled ? "T" : "W") + raw << 0 << QByteArray() << kind << afterHead;
        };
        ok("length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello");
        ok("length, more after it", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", 200, "he");
        // The sizes are hexadecimal: 5 covers "hello" and B, which is 11, covers the space and ten
        // digits, so 16 bytes come out. The chunk extension and the trailer field must not show up
        // in the body.
        ok("chunked",
           "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\nB\r\n 0123456789\r\n0\r\nX-T: 1\r\n\r\n",
           200, "hello 0123456789");
        // With neither a length nor chunks, the closing connection ends the body. A 404 is still
        // an answer here, not a failure.
        ok("until close", "HTTP/1.0 404 Not Found\r\n\r\n{\"error\":\"x\"}", 404, "{\"error\":\"x\"}");
        ok("interim answer first",
           "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}", 201, "{}");
        ok("no content", "HTTP/1.1 204 No Content\r\n\r\n", 204, "");
        // A 302 comes back as it is, since a single exchange follows no redirect.
        ok("bare line ends", "HTTP/1.1 302 Found\nLocation: /x\nContent-Length: 0\n\n", 302, "");
        bad("not http", "SSH-2.0-OpenSSH\r\n\r\n", Kind::NotHttp, false);
        bad("status not a number", "HTTP/1.1 2x0 OK\r\n\r\n", Kind::NotHttp, false);
        // A complete 200 follows the bad head, so a reader that skipped 099 as if it were an
        // interim 1xx answer would wrongly succeed.
        bad("status below 100", "HTTP/1.1 099 OK\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", Kind::NotHttp, false);
        // A bad length is found while the head is being read, so the failure carries no status,
        // unlike the chunk faults below.
        bad("length not a number", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", Kind::NotHttp, false);
        bad("chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
            Kind::NotHttp, true);
        // After the two bytes "he" the reader must find a line end, and finds "ll" instead.
        bad("chunk longer than its size",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n0\r\n\r\n", Kind::NotHttp,
            true);
        // The length fits the two bytes, so the encoding alone ends this one. The request asked
        // for identity, which answers() checks.
        bad("encoded body", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 2\r\n\r\nzz",
            Kind::NotHttp, true);
        bad("cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", Kind::Transport, true);
        bad("chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
            Kind::Transport, true);
        // The limit is 64 and no body byte follows, so only the announced length can give
        // TooLarge. Waiting for the bytes would end as Transport instead.
        bad("announced too large", "HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n", Kind::TooLarge, true);
        // Hexadecimal 41 is 65, one past the limit, and again the size line alone must be enough.
        bad("chunk too large", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n", Kind::TooLarge,
            true);
        // Nothing announces a size here, so the limit has to be applied to the bytes as they
        // arrive.
        bad("until close, too large", "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(65, 'x'), Kind::TooLarge, true);
        // The 200 filler bytes alone pass the head limit of 128, so the head is never complete and
        // no status is reported.
        bad("head too large", "HTTP/1.1 200 OK\r\nX: " + QByteArray(200, 'h') + "\r\n\r\n", Kind::TooLarge,
            false);
    }
    void answers() {
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(Kind, failure);
        QFETCH(bool, afterHead);
        FakeRelayServer server;
        QVERIFY(server.listen());
        FakeRelayServer::Response response;
        // Drops the "T" or "W" flag, leaving the answer exactly as the row wrote it.
        response.raw = raw.mid(1);
        response.trickleMs = raw.startsWith('T') ? 1 : 0;
        server.on("POST", "/p?q=1", response);

        HttpExchange::Request request;
        request.method = "POST";
        request.url = QUrl(server.endpoint() + QStringLiteral("/p?q=1"));
        request.headers.append({QByteArray("X-Mine"), QByteArray("yes")});
        request.body = QByteArray("{}");
        request.maxHeadBytes = 128;
        request.maxBodyBytes = 64;
        request.deadline = std::chrono::seconds(20);
        // Spins an event loop until the coroutine has finished, so the outcome is final on the
        // next line.
        const HttpExchange::Outcome outcome = QCoro::waitFor(HttpExchange::run(request));
        // The request is checked before the outcome, so the failing rows also prove what was sent,
        // and that it was sent once and not retried.
        QCOMPARE(server.requests().size(), 1);
        const FakeRelayServer::Request& sent = server.requests().constFirst();
        QCOMPARE(sent.header("X-Mine"), QByteArray("yes"));
        QCOMPARE(sent.header("Host"), server.endpoint().mid(7).toLatin1());
        QCOMPARE(sent.header("Accept-Encoding"), QByteArray("identity"));
        QCOMPARE(sent.body, QByteArray("{}"));
        if (status == 0) {
            // The message argument may touch the body only when there is one, hence the condition
            // inside it.
            QVERIFY2(!outcome.ok(), outcome.ok() ? outcome->body.constData() : "");
            QCOMPARE(outcome.error().kind, failure);
            // A failure keeps the status it had read, so a status other than 0 tells that the head
            // had arrived.
            QCOMPARE(outcome.error().status != 0, afterHead);
            return;
        }
        QVERIFY2(outcome.ok(), outcome.ok() ? "" : qPrintable(outcome.error().detail));
        QCOMPARE(outcome->status, status);
        QCOMPARE(outcome->body, body);
    }

    // With a sink, a 200 answer's body streams into it, paced by the sink and under the same limit; any other
    // answer ends at its head.
    void sink_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status"); // 0: a failure
        QTest::addColumn<QByteArray>("sunk");
        QTest::addColumn<qsizetype>("failAt");
        QTest::addColumn<Kind>("failure");
        // One block is 204,800 bytes and fits under the 307,200 that sink() allows. Two blocks
        // make 409,600 and do not.
        const QByteArray big(200 * 1024, 'b');
        QTest::newRow("length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << 200
                                << QByteArray("hello") << qsizetype(-1) << Kind::Transport;
        QTest::newRow("chunked")
            << QByteArray(
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n")
            << 200 << QByteArray("hello") << qsizetype(-1) << Kind::Transport;
        QTest::newRow("several pieces")
            << "HTTP/1.1 200 OK\r\n\r\n" + big << 200 << big << qsizetype(-1) << Kind::Transport;
        QTest::newRow("redirect, body not read")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 3\r\n\r\nabc") << 302
            << QByteArray() << qsizetype(-1) << Kind::Transport;
        // The announced length is far past the limit, yet the answer succeeds, because the limit
        // does not apply to a body that is not read.
        QTest::newRow("redirect announcing more than the limit")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 99999999\r\n\r\nabc") << 302
            << QByteArray() << qsizetype(-1) << Kind::Transport;
        QTest::newRow("past the limit while streaming")
            << "HTTP/1.1 200 OK\r\n\r\n" + big + big << 0 << QByteArray() << qsizetype(-1) << Kind::TooLarge;
        // The body is within the limit, so the failure can only come from the sink, and it is
        // reported as Transport.
        QTest::newRow("sink fails") << "HTTP/1.1 200 OK\r\n\r\n" + big << 0 << QByteArray() << qsizetype(1)
                                    << Kind::Transport;
    }
    void sink() {
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        QFETCH(QByteArray, sunk);
        QFETCH(qsizetype, failAt);
        QFETCH(Kind, failure);
        FakeRelayServer server;
        QVERIFY(server.listen());
        FakeRelayServer::Response response;
        response.raw = raw;
        server.on("GET", "/a", response);
        SlowSink sink;
        sink.failAt = failAt;
        HttpExchange::Request request = get(server, QStringLiteral("/a"));
        request.maxBodyBytes = 300 * 1024;
        // The request holds a plain pointer, so the sink must outlive the exchange. It does, as
        // waitFor() returns before the sink leaves scope.
        request.sink = &sink;
        const HttpExchange::Outcome outcome = QCoro::waitFor(HttpExchange::run(request));
        if (status == 0) {
            QVERIFY(!outcome.ok());
            QCOMPARE(outcome.error().kind, failure);
            // Pieces written before the failure stay in the sink, so the test bounds their size
            // and does not compare them with sunk.
            QVERIFY(sink.got.size() <= request.maxBodyBytes);
            return;
        }
        QVERIFY2(outcome.ok(), outcome.ok() ? "" : qPrintable(outcome.error().detail));
        QCOMPARE(outcome->status, status);
        // With a sink the outcome's own body stays empty, for the streamed 200 and for the 302
        // whose body is skipped.
        QVERIFY(outcome->body.isEmpty());
        QCOMPARE(sink.got, sunk);
        if (status == 302)
            QCOMPARE(outcome->header("location"), QByteArray("/x"));
    }

    // The idle limit ends a silent answer long before the deadline, and restarts with every byte.
    void idle_data() {
        QTest::addColumn<FakeRelayServer::Response>("response");
        QTest::addColumn<bool>("completes");
        QTest::newRow("silent") << FakeRelayServer::Response::held(200, "{}") << false;
        FakeRelayServer::Response trickling(200, QByteArray(40, 't'));
        // Forty body bytes 20 ms apart take about 800 ms, longer than the 500 ms idle limit, so
        // the row completes only if each byte restarts that limit.
        trickling.trickleMs = 20;
        QTest::newRow("trickling, each byte within the limit") << trickling << true;
    }
    void idle() {
        QFETCH(FakeRelayServer::Response, response);
        QFETCH(bool, completes);
        FakeRelayServer server;
        QVERIFY(server.listen());
        server.on("GET", "/slow", response);
        HttpExchange::Request request = get(server, QStringLiteral("/slow"));
        request.idle = std::chrono::milliseconds(500);
        const HttpExchange::Outcome outcome = QCoro::waitFor(HttpExchange::run(request));
        if (completes) {
            QVERIFY2(outcome.ok(), outcome.ok() ? "" : qPrintable(outcome.error().detail));
            QCOMPARE(outcome->body, response.body);
        } else {
            QVERIFY(!outcome.ok());
            QCOMPARE(outcome.error().kind, Kind::TimedOut);
            // Timing out must also drop the connection, which the server sees as a close.
            QVERIFY(server.waitForClosed(1));
        }
    }

    // An exchange made the child of its owner closes its connection when the owner goes, and ends no more.
    void goesWithItsOwner() {
        FakeRelayServer server;
        QVERIFY(server.listen());
        server.on("GET", "/held", FakeRelayServer::Response::held(200, "{}"));
        auto* owner = new QObject;
        auto* exchange = new HttpExchange(get(server, QStringLiteral("/held")), owner);
        QSignalSpy ended(exchange, &HttpExchange::ended);
        exchange->start();
        // Waits until the request has reached the server, so that the owner is deleted in the
        // middle of a running exchange.
        QVERIFY(server.waitForRequests(1));
        QCOMPARE(server.closed(), 0);
        // Deletes the exchange as a child too, so the exchange pointer must not be used after
        // this. The spy can still be read.
        delete owner;
        QVERIFY(server.waitForClosed(1));
        // The spy would also have counted a signal sent from the destructor.
        QCOMPARE(ended.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestHttpExchange)
#include "test_http_exchange.moc"
