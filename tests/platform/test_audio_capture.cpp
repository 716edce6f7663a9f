/*
 * Checks the two halves of recording: turning captured samples into 16 kHz mono, and storing them
 * in a wave file. The converter is fed generated tones and hand-made frames, buffer after buffer,
 * and its output is judged by count, frequency and level. The file is created, appended to and
 * closed, in that order, then read back both with the soxi program and as raw bytes.
 */
#include "fakes/TestSupport.h"
#include "platform/AudioConverter.h"
#include "platform/WaveFile.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <QtEndian>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <cmath>
#include <numbers>

namespace {

// Interleaved 16-bit frames of a sine on every channel.
QByteArray sine(int rate, int channels, qsizetype frames, double hz, double amplitude, qsizetype start = 0) {
    QByteArray bytes;
    // Counting from start, not from 0, keeps the phase running on from one buffer to the next. The
    // second buffer begins at frame 4096, just where the first one ended.
    for (qsizetype i = start; i < start + frames; ++i) {
        const auto v =
            qint16(std::lround(amplitude * 32767.0 * std::sin(2 * std::numbers::pi * hz * double(i) / rate)));
        for (int c = 0; c < channels; ++c) {
            char le[2];
            qToLittleEndian(v, le);
            bytes.append(le, 2);
        }
    }
    return bytes;
}

QString soxi(const QString& option, const QString& path) {
    QProcess p;
    p.start(QStringLiteral("soxi"), {option, path});
    // A program that does not start or finish within ten seconds gives an empty string, so the
    // caller's comparison fails and nothing hangs.
    if (!p.waitForFinished(10'000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Wraps the future in a task that QCoro::waitFor can drive. The future is taken by value so that
// the coroutine holds its own copy while suspended.
QCoro::Task<bool> awaitFuture(QFuture<bool> future) {
    co_return co_await future;
}

} // namespace

class TestAudioCapture : public QObject {
    Q_OBJECT
private slots:
    void capacityFollowsTheFormula_data() {
        QTest::addColumn<qsizetype>("frames");
        QTest::addColumn<int>("rate");
        QTest::addColumn<qsizetype>("capacity");
        // The expected numbers are the resampled count rounded down, plus 32: 4096 * 16000 / 44100
        // is 1486, which gives 1518. At 16 kHz nothing is resampled and 4096 becomes 4128. A rate
        // of 0 has to give 0 and not divide.
        QTest::newRow("44.1 kHz") << qsizetype(4096) << 44100 << qsizetype(1518);
        QTest::newRow("48 kHz") << qsizetype(4096) << 48000 << qsizetype(1397);
        QTest::newRow("16 kHz") << qsizetype(4096) << 16000 << qsizetype(4128);
        QTest::newRow("no rate") << qsizetype(4096) << 0 << qsizetype(0);
    }
    void capacityFollowsTheFormula() {
        QFETCH(qsizetype, frames);
        QFETCH(int, rate);
        QFETCH(qsizetype, capacity);
        QCOMPARE(AudioConverter::capacity(frames, rate), capacity);
    }

    // A 44.1 kHz stereo stream becomes 16 kHz mono: the count per buffer stays within the capacity, the whole
    // stream gives the right number of samples, and a tone keeps its frequency and level across buffers.
    void stereoAt44kBecomesMonoAt16k() {
        AudioConverter converter(44100, 2, AudioConverter::SampleType::Int16);
        QVERIFY(converter.valid());
        QList<qint16> out;
        const int buffers = 22; // about 2 s
        for (int b = 0; b < buffers; ++b) {
            const QByteArray bytes = sine(44100, 2, 4096, 440, 0.5, qsizetype(b) * 4096);
            const QList<qint16> part = converter.convert(bytes.constData(), bytes.size());
            QVERIFY(part.size() <= AudioConverter::capacity(4096, 44100));
            out += part;
        }
        // 22 buffers are 90112 frames, or about 32693.7 samples at 16 kHz. The tolerance of 2
        // covers the whole stream, so a loss of even one sample per buffer would show.
        const double expected = double(buffers) * 4096 * 16000 / 44100;
        QVERIFY2(std::abs(double(out.size()) - expected) <= 2, qPrintable(QString::number(out.size())));
        // Zero crossings from below: 440 per second.
        int crossings = 0;
        for (qsizetype i = 1; i < out.size(); ++i)
            if (out[i - 1] < 0 && out[i] >= 0)
                ++crossings;
        const double seconds = double(out.size()) / 16000;
        QVERIFY(std::abs(crossings / seconds - 440) < 3);
        const qint16 peak = *std::max_element(out.cbegin(), out.cend());
        // An amplitude of 0.5 peaks near 16384 and both channels carry the same tone, so averaging
        // must not change the level. The window leaves room for the resampler.
        QVERIFY(peak > 15500 && peak < 16800);
    }

    void averagesChannelsAndDropsPartialFrames() {
        // The input is already at 16 kHz, which leaves the averaging of channels as the only
        // change to the values.
        AudioConverter converter(16000, 2, AudioConverter::SampleType::Int16);
        QByteArray bytes;
        for (qint16 v : {qint16(1000), qint16(3000), qint16(-2000), qint16(0)}) {
            char le[2];
            qToLittleEndian(v, le);
            bytes.append(le, 2);
        }
        bytes.append('\x01'); // half a sample
        // The frames average to (1000 + 3000) / 2 = 2000 and (-2000 + 0) / 2 = -1000. The ninth
        // byte completes no frame and adds no sample.
        QCOMPARE(converter.convert(bytes.constData(), bytes.size()), (QList<qint16>{2000, -1000}));
        QVERIFY(!AudioConverter(0, 1, AudioConverter::SampleType::Int16).valid());
        QVERIFY(!AudioConverter(16000, 0, AudioConverter::SampleType::Int16).valid());
    }

    // The file is made 0600, refuses to replace one that exists, and reads back as 16 kHz mono 16-bit PCM with
    // every sample in order.
    void waveFileReadsBack() {
        const QString path = testsupport::testRoot() + QStringLiteral("/recording.wav");
        WaveFile::Made made = QCoro::waitFor(WaveFile::create(path));
        QVERIFY2(made.file, qPrintable(QString::number(made.error)));
        QCOMPARE(testsupport::modeOf(path), 0600);
        QList<qint16> first;
        QList<qint16> second;
        for (int i = 0; i < 16000; ++i)
            first << qint16(i - 8000);
        for (int i = 0; i < 8000; ++i)
            second << qint16(-i);
        made.file->append(first);
        made.file->append(second);
        // Awaited, not waitForFinished(): that would run the close at once on this thread, ahead of the queued appends.
        QVERIFY(QCoro::waitFor(awaitFuture(made.file->close())));
        made.file->append({1, 2, 3}); // after close: dropped
        // Destroyed before the file is read. Had the late append been written, soxi would count
        // 24003 samples and not 24000.
        made.file.reset();

        QCOMPARE(soxi(QStringLiteral("-r"), path), QStringLiteral("16000"));
        QCOMPARE(soxi(QStringLiteral("-c"), path), QStringLiteral("1"));
        QCOMPARE(soxi(QStringLiteral("-b"), path), QStringLiteral("16"));
        QCOMPARE(soxi(QStringLiteral("-s"), path), QStringLiteral("24000"));
        const QByteArray bytes = testsupport::readAll(path);
        QCOMPARE(bytes.size(), WaveFile::kHeaderBytes + 48000);
        QCOMPARE(qFromLittleEndian<qint16>(bytes.constData() + WaveFile::kHeaderBytes), qint16(-8000));
        // The first list fills samples 0 to 15999 and the second starts at 16000 with 0, so sample
        // 16001 is -1. This checks the seam between the two appends.
        QCOMPARE(qFromLittleEndian<qint16>(bytes.constData() + WaveFile::kHeaderBytes + 2 * 16001),
                 qint16(-1));

        // The recording from above is still there, so the second creation fails with EEXIST and
        // hands out no file.
        WaveFile::Made again = QCoro::waitFor(WaveFile::create(path));
        QVERIFY(!again.file);
        QCOMPARE(again.error, EEXIST);
    }
};

QTEST_GUILESS_MAIN(TestAudioCapture)
#include "test_audio_capture.moc"
