// Opt-in: the speech engine on a real model folder (the ten-file layout of the model set), named by the
// environment variable MARLUNE_VOICE_REAL_MODELS. Without it the suite reads "Not Run". MARLUNE_VOICE_REAL_WAV
// may name a 16 kHz mono 16-bit WAV of speech, and MARLUNE_VOICE_REAL_TEXT a text its final transcript must hold.

#include "EngineRun.h"

#include <QTest>

using namespace std::chrono_literals;

class TestMarluneVoiceRealModel : public QObject {
    Q_OBJECT
    QString m_folder;

private slots:
    void initTestCase() {
        m_folder = qEnvironmentVariable("MARLUNE_VOICE_REAL_MODELS");
        if (m_folder.isEmpty())
            QSKIP("MARLUNE_VOICE_REAL_MODELS names no real model folder");
    }

    void readyWithinTheBoundAndTranscribes() {
        EngineRun engine;
        QVERIFY(engine.start(m_folder, QStringList{"Marlune", "Codex", "Mac"}));
        const std::optional<QJsonObject> ready = engine.next(20s);
        QVERIFY2(ready && ready->value("ready").toBool(), engine.errors().right(2000).constData());
        qint64 id = 0;
        QVERIFY(engine.request(++id, "reset"));
        const QList<qint16> silence(16000, 0);
        QVERIFY(engine.feed(++id, silence));
        QCOMPARE(engine.request(++id, "finalize"), std::optional<QString>(QString()));

        const QString wav = qEnvironmentVariable("MARLUNE_VOICE_REAL_WAV");
        if (wav.isEmpty())
            return;
        const QList<qint16> speech = readWav(wav);
        QVERIFY(!speech.isEmpty());
        QVERIFY(engine.request(++id, "reset"));
        for (qsizetype at = 0; at < speech.size(); at += 16000)
            QVERIFY(engine.feed(
                ++id, std::span<const qint16>(speech.constData() + at,
                                              size_t(std::min<qsizetype>(16000, speech.size() - at)))));
        const std::optional<QString> text = engine.request(++id, "finalize");
        QVERIFY(text && !text->isEmpty());
        qInfo().noquote() << "final transcript:" << *text;
        const QString expected = qEnvironmentVariable("MARLUNE_VOICE_REAL_TEXT");
        if (!expected.isEmpty())
            QVERIFY2(text->contains(expected, Qt::CaseInsensitive), qPrintable(*text));
    }
};

QTEST_GUILESS_MAIN(TestMarluneVoiceRealModel)
#include "test_marlune_voice_real_model.moc"
