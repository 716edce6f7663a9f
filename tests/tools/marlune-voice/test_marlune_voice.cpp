// The speech engine with its sherpa-onnx recogniser on the generated test model: tone recordings give exact
// partial texts from the streaming half and final texts from the non-streaming one (tokens 你, 好, HELLO, WORLD
// stand for tones at given mel bins), hot words reach the final half, the protocol's bounds hold, and bad model
// folders end the engine with a clear reason and status 66.

#include "EngineRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QStringList kTerms{"Marlune", "Codex", "Mac"};

QString model(const char* name = "model") {
    return testModelRoot() + QLatin1Char('/') + QLatin1String(name);
}

QList<qint16> recording(const char* name) {
    return readWav(testModelRoot() + QStringLiteral("/wav/") + QLatin1String(name));
}

QByteArray line(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

class TestMarluneVoice : public QObject {
    Q_OBJECT

    // Started on the good model and past "ready".
    void startReady(EngineRun& engine, const QStringList& terms = kTerms) {
        QVERIFY(engine.start(model(), terms));
        const std::optional<QJsonObject> ready = engine.next();
        QVERIFY2(ready && ready->value("ready").toBool(), engine.errors().right(2000).constData());
    }

    // Feeds a recording in chunks of the given size; with partials, asks for one after every chunk and returns
    // the distinct texts in order.
    QStringList feedAll(EngineRun& engine, const QList<qint16>& samples, qsizetype chunk, bool partials,
                        qint64* id) {
        QStringList seen;
        for (qsizetype at = 0; at < samples.size(); at += chunk) {
            const qsizetype n = std::min(chunk, samples.size() - at);
            if (!engine.feed(++*id, std::span<const qint16>(samples.constData() + at, size_t(n))))
                return {"feed failed"};
            if (!partials)
                continue;
            const std::optional<QString> text = engine.request(++*id, "partial");
            if (!text)
                return {"no partial"};
            if (!text->isEmpty() && (seen.isEmpty() || seen.last() != *text))
                seen.append(*text);
        }
        return seen;
    }

private slots:
    void initTestCase() {
        QVERIFY2(QFile::exists(model() + "/streaming-zipformer-zh-en/tokens.txt"),
                 "the test model is made by the voice_test_model fixture (make_test_model.py)");
    }

    void toneGivesGrowingPartialsAndTheExactFinal() {
        EngineRun engine;
        startReady(engine);
        qint64 id = 0;
        QCOMPARE(engine.request(++id, "reset"), std::optional<QString>(QString()));
        const QStringList partials = feedAll(engine, recording("hello.wav"), 1600, true, &id);
        QCOMPARE(partials, (QStringList{"你", "你好", "你好 HELLO", "你好 HELLO WORLD"}));
        QCOMPARE(engine.request(++id, "finalize"), std::optional<QString>("你好 HELLO WORLD"));
        // A reset starts the next recording afresh.
        QCOMPARE(engine.request(++id, "reset"), std::optional<QString>(QString()));
        QCOMPARE(engine.request(++id, "partial"), std::optional<QString>(QString()));
        QCOMPARE(engine.request(++id, "finalize"), std::optional<QString>(QString()));
        engine.closeInput();
        const auto exit = engine.waitForExit(20s);
        QVERIFY(exit && exit->exitedWith(0));
    }

    void chunkSizesGiveTheSameFinals_data() {
        QTest::addColumn<int>("chunk");
        QTest::newRow("10 ms") << 160;
        QTest::newRow("16,000 samples") << 16000;
    }
    // Two utterances 2.5 s apart: an endpoint splits them, inside the decode loop, whatever the chunking.
    void chunkSizesGiveTheSameFinals() {
        QFETCH(int, chunk);
        EngineRun engine;
        startReady(engine);
        qint64 id = 0;
        QVERIFY(engine.request(++id, "reset"));
        QVERIFY(feedAll(engine, recording("two.wav"), chunk, false, &id).isEmpty());
        QCOMPARE(engine.request(++id, "partial"), std::optional<QString>("你好 HELLO WORLD"));
        QCOMPARE(engine.request(++id, "finalize"), std::optional<QString>("你好 HELLO WORLD"));
    }

    void hotWordsReachBothHalves_data() {
        QTest::addColumn<QString>("wav");
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<QString>("partial");
        QTest::addColumn<QString>("final");
        QTest::newRow("none") << "codex.wav" << QStringList() << "你"
                              << "你";
        QTest::newRow("Codex") << "codex.wav" << QStringList{"Codex"} << "你 CODEX"
                               << "你 CODEX";
        QTest::newRow("others") << "codex.wav" << QStringList{"Marlune", "Mac"} << "你"
                                << "你";
        QTest::newRow("no Chinese term") << "world.wav" << QStringList() << ""
                                         << "";
        // The final half's vocabulary writes each CJK character as a word ("▁世"), as the real final model does.
        QTest::newRow("a Chinese term") << "world.wav" << QStringList{"世界"} << "世界"
                                        << "世界";
    }
    // The tones of CODEX, 世 and 界 are too weak to win on their own; a hot word's bonus makes them win, in the
    // partial text (the streaming half's buffer of words) and in the final one (the final half's file of words).
    void hotWordsReachBothHalves() {
        QFETCH(QString, wav);
        QFETCH(QStringList, terms);
        QFETCH(QString, partial);
        QFETCH(QString, final);
        EngineRun engine;
        startReady(engine, terms);
        qint64 id = 0;
        QVERIFY(engine.request(++id, "reset"));
        QVERIFY(feedAll(engine, recording(wav.toUtf8().constData()), 1600, false, &id).isEmpty());
        QCOMPARE(engine.request(++id, "partial").value_or("(none)"), partial);
        QCOMPARE(engine.request(++id, "finalize").value_or("(none)"), final);
    }

    void silenceGivesNoText() {
        EngineRun engine;
        startReady(engine);
        qint64 id = 0;
        QVERIFY(engine.request(++id, "reset"));
        QVERIFY(feedAll(engine, recording("silence.wav"), 4000, true, &id).isEmpty());
        QCOMPARE(engine.request(++id, "finalize"), std::optional<QString>(QString()));
    }

    void badModelFolders_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << model("no-such-folder") << "model file missing";
        QTest::newRow("corrupt") << model("corrupt")
                                 << "encoder-epoch-99-avg-1.int8.onnx is not an ONNX model";
        QTest::newRow("mismatched") << model("mismatch") << "invalid dimensions";
        // The library would crash on this one, and end the process itself (status 255) on the next two.
        QTest::newRow("no model type") << model("untyped") << "names no model_type in its metadata";
        QTest::newRow("no vocabulary size") << model("no-vocab-size") << "gave up on them";
        QTest::newRow("a streaming final half") << model("streaming-final") << "gave up on them";
        QTest::newRow("damaged final encoder") << model("final-corrupt") << "Protobuf parsing failed";
        QTest::newRow("tokens over 4 MiB")
            << model("big-tokens") << "tokens.txt is larger than 4194304 bytes";
    }
    // A clear reason, status 66, within the 20 s the client gives the engine; never a signal or a hang.
    void badModelFolders() {
        QFETCH(QString, folder);
        QFETCH(QString, reason);
        EngineRun engine;
        QVERIFY(engine.start(folder, kTerms));
        QVERIFY(!engine.next());
        QCOMPARE(engine.lastIo(), ChildProcess::Io::Closed);
        const auto exit = engine.waitForExit(20s);
        QVERIFY(exit);
        QCOMPARE(exit->kind, ChildProcess::ExitStatus::Kind::Exited);
        QCOMPARE(exit->code, 66);
        const QByteArray errors = engine.errors();
        QVERIFY2(errors.contains("marlune-voice: loading the models") && errors.contains(reason.toUtf8()),
                 errors.right(2000).constData());
    }

    void termsLine_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<int>("status");
        QStringList many;
        for (int i = 0; i < 2049; ++i)
            many << QStringLiteral("t%1").arg(i);
        QTest::newRow("2,049 terms") << line({{"terms", QJsonArray::fromStringList(many)}}) << 65;
        QTest::newRow("a colon") << line({{"terms", QJsonArray{"a:b"}}}) << 65;
        QTest::newRow("121 bytes") << line({{"terms", QJsonArray{QString(121, 'a')}}}) << 65;
        QTest::newRow("a command first") << line({{"id", 1}, {"command", "reset"}}) << 65;
        QTest::newRow("not JSON") << QByteArray("terms") << 65;
    }
    void termsLine() {
        QFETCH(QByteArray, first);
        QFETCH(int, status);
        EngineRun engine;
        QVERIFY(engine.start(model(), first));
        const auto exit = engine.waitForExit(20s);
        QVERIFY(exit && exit->exitedWith(status));
        QVERIFY(!engine.next(1s));
    }

    // Refused and malformed lines get no answer and do not end the engine: the next answer is the next request's.
    void boundedInput() {
        EngineRun engine;
        startReady(engine);
        qint64 id = 0;
        QVERIFY(engine.request(++id, "reset"));
        const QByteArray head = QByteArrayLiteral("{\"id\":90,\"command\":\"partial\",\"pad\":\"");
        const QByteArray tail = QByteArrayLiteral("\"}");
        const qsizetype mebibyte = 1024 * 1024;
        QVERIFY(engine.sendLine(head + QByteArray(mebibyte + 1 - head.size() - tail.size(), 'x') + tail));
        for (const QByteArray& bad : {QByteArray("not json"), QByteArray("[1,2]"), QByteArray("{}"),
                                      QByteArray(""), QByteArray(R"({"id":"91","command":"partial"})"),
                                      QByteArray(R"({"id":9.5,"command":"partial"})"),
                                      QByteArray(R"({"id":92})"), QByteArray(R"({"command":"partial"})")})
            QVERIFY(engine.sendLine(bad));
        QCOMPARE(engine.request(++id, "partial"), std::optional<QString>(QString()));

        // Exactly 1 MiB is still a line.
        const QByteArray exact = head + QByteArray(mebibyte - head.size() - tail.size(), 'x') + tail;
        QCOMPARE(exact.size(), mebibyte);
        QVERIFY(engine.sendLine(exact));
        QCOMPARE(engine.next()->value("id").toInt(), 90);

        const QList<qint16> samples = recording("hello.wav");
        QVERIFY(engine.feed(++id, std::span<const qint16>(samples.constData(), 16001)));
        const std::optional<QJsonObject> refused = engine.next();
        QVERIFY(refused && refused->value("id").toInt() == id && refused->contains("error"));
        QVERIFY(engine.send({{"id", ++id}, {"command", "feed"}, {"pcm", QJsonArray{0, 40000}}}));
        QVERIFY(engine.next()->contains("error"));
        QVERIFY(engine.feed(++id, std::span<const qint16>(samples.constData(), 16000)));
        QVERIFY(engine.send({{"id", ++id}, {"command", "dance"}}));
        QCOMPARE(engine.next()->value("error").toString(), QStringLiteral("unknown command"));
        // The refused feeds added nothing: the first 16,000 samples hold 你 and 好 only.
        QCOMPARE(engine.request(++id, "partial"), std::optional<QString>("你好"));
    }
};

QTEST_GUILESS_MAIN(TestMarluneVoice)
#include "test_marlune_voice.moc"
