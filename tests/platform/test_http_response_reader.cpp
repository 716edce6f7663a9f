// The HTTP/1.1 response reader on answers as bytes: each answer is fed whole and a byte at
// a time (a connection may cut it anywhere) and must come out the same.

#include "platform/HttpResponseReader.h"

#include <QTest>

namespace {

// The defaults describe a refusal: when feed() fails, read() returns early with ok false and
// status 0, though body may already hold some bytes.
struct Outcome {
    bool ok = false;
    int status = 0;
    QByteArray body;
    QString error;
};

// Feeds the answer in pieces of at most step bytes, then ends the connection when closed.
Outcome read(const QByteArray& answer, qsizetype step, bool closed) {
    HttpResponseReader reader;
    Outcome out;
    // The step must be above zero or the loop would not advance. std::min shortens the last piece
    // when the answer does not divide evenly.
    for (qsizetype at = 0; at < answer.size(); at += step) {
        if (!reader.feed(QByteArrayView(answer).sliced(at, std::min(step, answer.size() - at)), &out.body)) {
            out.error = reader.error();
            return out;
        }
    }
    // An ended connection is judged by finish(), which accepts a body that runs to the close and
    // refuses one cut short. While the connection is open, done() must already be true from the
    // framing alone.
    out.ok = closed ? reader.finish() : reader.done();
    out.status = reader.status();
    out.error = reader.error();
    return out;
}

} // namespace

class TestHttpResponseReader : public QObject {
    Q_OBJECT
private slots:
    void answers_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("closed"); // the connection ends after the bytes
        QTest::addColumn<int>("status");  // 0: the answer is refused
        QTest::addColumn<QByteArray>("body");
        const QByteArray ok = "HTTP/1.1 200 OK\r\n";
        QTest::newRow("sized") << ok + "Content-Length: 5\r\n\r\nhello" << false << 200
                               << QByteArray("hello");
        QTest::newRow("sized, bytes after it are not read")
            << ok + "Content-Length: 2\r\n\r\nhello" << false << 200 << QByteArray("he");
        // Nine bytes are announced and five arrive. Only the end of the connection turns this into
        // a failure, so closed is true.
        QTest::newRow("sized, cut short")
            << ok + "Content-Length: 9\r\n\r\nhello" << true << 0 << QByteArray();
        QTest::newRow("up to the end of the connection")
            << ok + "\r\nhello" << true << 200 << QByteArray("hello");
        QTest::newRow("chunked with extensions and a trailer")
            << ok + "Transfer-Encoding: chunked\r\n\r\n3;x=1\r\nhel\r\n2\r\nlo\r\n0\r\nX-Sum: 1\r\n\r\n"
            << false << 200 << QByteArray("hello");
        // After "hel" the reader needs a line end and meets "lo".
        QTest::newRow("chunked, a chunk longer than its size")
            << ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nhello\r\n0\r\n\r\n"
            << false << 0 << QByteArray();
        QTest::newRow("chunked, no size") << ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"
                                          << false << 0 << QByteArray();
        QTest::newRow("chunked, cut short")
            << ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel" << true << 0 << QByteArray();
        // Chunked comes last and would frame the body, but the gzip coding before it is enough for
        // a refusal.
        QTest::newRow("another transfer coding") << ok + "Transfer-Encoding: gzip, chunked\r\n\r\n"
                                                 << false << 0 << QByteArray();
        // Both 1xx heads are passed over, and the status and body are those of the 200 behind
        // them.
        QTest::newRow("interim answers first")
            << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n" + ok +
                   "Content-Length: 2\r\n\r\nok"
            << false << 200 << QByteArray("ok");
        QTest::newRow("a redirect's head")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n") << false << 302
            << QByteArray();
        QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0 200 OK\r\n\r\nold") << true << 200
                                  << QByteArray("old");
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << false << 0 << QByteArray();
        // The two lengths disagree about where the body ends, so neither is taken.
        QTest::newRow("two different lengths")
            << ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc" << false << 0 << QByteArray();
        // A number parser that accepts a sign would read this as 2, but a length may hold digits
        // only.
        QTest::newRow("a signed length") << ok + "Content-Length: +2\r\n\r\nab" << false << 0 << QByteArray();
        // The line that begins with a space continues the field above it, and the reader refuses
        // that form.
        QTest::newRow("a folded header line") << ok + "X-A: 1\r\n 2\r\n\r\n" << false << 0 << QByteArray();
        // Besides the status line and the filler, the head has 31 bytes: 8 for "X-Fill: ", 2 for
        // its line end, 17 for the length field and 4 for the final line ends. The whole head is
        // therefore exactly 65,536 bytes, blank line included, and still passes.
        QTest::newRow("a head of 64 KiB")
            << ok + "X-Fill: " + QByteArray(65'536 - 31 - ok.size(), 'x') + "\r\nContent-Length: 0\r\n\r\n"
            << false << 200 << QByteArray();
        // One filler byte more makes 65,537, the smallest head that is over the bound.
        QTest::newRow("a head over 64 KiB")
            << ok + "X-Fill: " + QByteArray(65'536 - 30 - ok.size(), 'x') + "\r\nContent-Length: 0\r\n\r\n"
            << false << 0 << QByteArray();
        QTest::newRow("a head that never ends")
            << ok + "X-Fill: " + QByteArray(200'000, 'x') << false << 0 << QByteArray();
    }
    void answers() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, closed);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // The size of the answer as step feeds it in one piece, and 1 feeds it byte by byte. The
        // answer must not be empty, since a step of 0 would never end the loop in read().
        for (qsizetype step : {answer.size(), qsizetype(1)}) {
            const Outcome out = read(answer, step, closed);
            // For a refused row this is the whole check, because what was read before the refusal
            // is not specified.
            QVERIFY2(out.ok == (status != 0), qPrintable(out.error));
            if (status == 0)
                continue;
            QCOMPARE(out.status, status);
            QCOMPARE(out.body, body);
        }
    }

    // How a refused answer is told apart: what an exchange reports as not HTTP, too large or cut short.
    void faults_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<qsizetype>("headBound");
        QTest::addColumn<HttpResponseReader::Fault>("fault");
        using Fault = HttpResponseReader::Fault;
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        QTest::newRow("a status below 100 is no interim answer")
            << QByteArray("HTTP/1.1 099 Odd\r\n\r\nHTTP/1.1 200 OK\r\n\r\n") << qsizetype(1024)
            << Fault::Malformed;
        // 101 is a 1xx status too, but it is refused and not skipped like 100 or 103.
        QTest::newRow("a protocol switch")
            << QByteArray("HTTP/1.1 101 Switching\r\n\r\n") << qsizetype(1024) << Fault::Malformed;
        // The head is 17 + 3 + 50 + 4 = 74 bytes, ten past the bound.
        QTest::newRow("a head past a bound of 64 bytes")
            << "HTTP/1.1 200 OK\r\nX: " + QByteArray(50, 'h') + "\r\n\r\n"
            << qsizetype(64) << Fault::TooLarge;
        // The interim head has 60 bytes and the final one 54. Each fits within 100 alone, but
        // together they make 114.
        QTest::newRow("interim heads count toward the bound")
            << "HTTP/1.1 100 Continue\r\nX: " + QByteArray(30, 'h') +
                   "\r\n\r\nHTTP/1.1 200 OK\r\nX: " + QByteArray(30, 'h') + "\r\n\r\n"
            << qsizetype(100) << Fault::TooLarge;
        // The head itself has 47 bytes and fits within 128. The overlong trailer counts as
        // Malformed, not TooLarge, since it comes after the head.
        QTest::newRow("a trailer past the bound") << chunked + "0\r\nX: " + QByteArray(200, 't') + "\r\n\r\n"
                                                  << qsizetype(128) << Fault::Malformed;
        // Zeros are valid hexadecimal digits, so it is the missing line end that must stop the
        // reader.
        QTest::newRow("a chunk size line without an end")
            << chunked + QByteArray(2000, '0') << qsizetype(1024) << Fault::Malformed;
        QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello")
                                   << qsizetype(1024) << Fault::CutShort;
    }
    void faults() {
        QFETCH(QByteArray, answer);
        QFETCH(qsizetype, headBound);
        QFETCH(HttpResponseReader::Fault, fault);
        for (qsizetype step : {answer.size(), qsizetype(1)}) {
            HttpResponseReader reader(headBound);
            QByteArray body;
            bool fed = true;
            // Stops at the first refusal, so the reader gets no more bytes after it has reported a
            // fault.
            for (qsizetype at = 0; fed && at < answer.size(); at += step)
                fed =
                    reader.feed(QByteArrayView(answer).sliced(at, std::min(step, answer.size() - at)), &body);
            // The fault may come from feed() or only at the end of the connection. finish() is
            // called only when every piece was accepted, as in the "cut short" row.
            QVERIFY(!fed || !reader.finish());
            QCOMPARE(reader.fault(), fault);
        }
    }

    // What the framing announces is known before the bytes arrive, so a bound on the body can hold first.
    void announcedBody() {
        HttpResponseReader reader;
        QByteArray body;
        QVERIFY(reader.feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", &body));
        // This is the whole announced length, not what has arrived or what is left: 10 with three
        // bytes in, and still 10 once all are.
        QCOMPARE(reader.announcedBodyBytes(), 10);
        QVERIFY(reader.feed("defghij", &body));
        QCOMPARE(reader.announcedBodyBytes(), 10);

        HttpResponseReader chunked;
        // feed() appends to the buffer it is given, so the bytes of the previous reader have to go
        // first.
        body.clear();
        QVERIFY(chunked.feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n100000\r\n",
                             &body));
        QCOMPARE(body, QByteArray("abc"));
        // The size line of the second chunk counts before any of its data: 3 + 1,048,576 =
        // 1,048,579, while the body still holds only "abc".
        QCOMPARE(chunked.announcedBodyBytes(), 3 + 0x100000);

        HttpResponseReader untilClose;
        body.clear();
        QVERIFY(untilClose.feed("HTTP/1.1 200 OK\r\n\r\nabcd", &body));
        // Nothing is announced in this framing, so the figure is just the four bytes received so
        // far.
        QCOMPARE(untilClose.announcedBodyBytes(), 4);
    }

    void headerFields() {
        HttpResponseReader reader;
        QByteArray body;
        QVERIFY(
            reader.feed("HTTP/1.1 200 OK\r\ncontent-ENCODING:  gzip \r\nContent-Length: 0\r\n\r\n", &body));
        // A length of 0 completes the answer with its head, without a call to finish().
        QVERIFY(reader.headReady() && reader.done());
        // Field names match whatever their case, and the spaces around the value are cut off. The
        // reader only reports the encoding and does not refuse it.
        QCOMPARE(reader.header("Content-Encoding"), std::optional<QByteArray>("gzip"));
        QCOMPARE(reader.contentLength(), std::optional<qint64>(0));
        // A field that is absent gives nullopt, which a caller can tell from a field with an empty
        // value.
        QCOMPARE(reader.header("Location"), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestHttpResponseReader)
#include "test_http_response_reader.moc"
