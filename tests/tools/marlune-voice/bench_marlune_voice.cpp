// bench-marlune-voice: figures for the speech engine on the generated test model, run by hand (never by ctest):
//
//     bench-marlune-voice [runs]
//
// It needs the test model (ctest -R voice_test_model, or make_test_model.py <build>/tests/voice-model) and prints:
// start to "ready" for the bare process and through the client (VoiceEngine::load), the finalize latency after
// recordings of several lengths, and the engine's peak resident memory. Build it without sanitizers for real
// figures.

#include "EngineRun.h"
#include "speech/VoiceEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

const QStringList kTerms{"Marlune", "Codex", "Mac"};

struct Figures {
    QList<double> ms;
    void add(double value) { ms.append(value); }
    QString text() const {
        QList<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.isEmpty())
            return QStringLiteral("no runs");
        // With an even number of runs the median is the upper of the two middle values: for 1, 2,
        // 3 and 4 it is index 2, so 3.
        return QStringLiteral("median %1 ms, min %2 ms, max %3 ms (%4 runs)")
            .arg(sorted[sorted.size() / 2], 0, 'f', 1)
            .arg(sorted.first(), 0, 'f', 1)
            .arg(sorted.last(), 0, 'f', 1)
            .arg(sorted.size());
    }
};

double elapsedMs(const QElapsedTimer& timer) {
    // Counting in nanoseconds keeps the fraction that whole milliseconds would lose: 1,500,000 ns
    // becomes 1.5.
    return double(timer.nsecsElapsed()) / 1e6;
}

// VmHWM: the process's peak resident set.
QString peakMemory(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The six characters of the key are cut off and the padding trimmed, which leaves the
        // number with its unit, such as "5120 kB".
        if (line.startsWith("VmHWM:"))
            return QString::fromLatin1(line.mid(6).trimmed());
    }
    return QStringLiteral("?");
}

// Sends the samples in chunks of at most 1600, so 4000 samples go out as 1600, 1600 and 800. The
// caller's id is raised before each chunk and ends as the last one used, so the caller can carry
// on with ++id. Empty input sends nothing and succeeds.
bool feedAll(EngineRun& engine, const QList<qint16>& samples, qint64* id) {
    for (qsizetype at = 0; at < samples.size(); at += 1600) {
        const qsizetype n = std::min<qsizetype>(1600, samples.size() - at);
        if (!engine.feed(++*id, std::span<const qint16>(samples.constData() + at, size_t(n))))
            return false;
    }
    return true;
}

void bareProcess(const QString& model, int runs) {
    Figures ready;
    for (int i = 0; i < runs; ++i) {
        EngineRun engine;
        QElapsedTimer timer;
        timer.start();
        // The clock starts before the process is launched and stops at its first JSON object,
        // which is taken as the ready message. Each run has a fresh EngineRun, and its teardown
        // happens after the figure is recorded.
        if (!engine.start(model, kTerms) || !engine.next(20s)) {
            std::printf("the engine did not start: %s\n", engine.errors().right(500).constData());
            return;
        }
        ready.add(elapsedMs(timer));
    }
    std::printf("start to ready (process):        %s\n", qPrintable(ready.text()));
}

void throughTheClient(const QString& model, int runs) {
    Figures ready;
    for (int i = 0; i < runs; ++i) {
        const std::shared_ptr<VoiceEngine> engine = *VoiceEngine::create(EngineRun::program());
        QElapsedTimer timer;
        timer.start();
        // waitFor runs an event loop until the load task completes, so it relies on the
        // application object that main creates first.
        if (!QCoro::waitFor(engine->load(model, kTerms))) {
            std::printf("the client could not load the engine\n");
            return;
        }
        ready.add(elapsedMs(timer));
    }
    std::printf("start to ready (VoiceEngine):    %s\n", qPrintable(ready.text()));
}

// One engine serves all the lengths, so the peak memory printed at the end covers the longest
// recording too. Ids keep rising across runs and lengths, which lets request match each answer to
// its command.
void finalizeLatency(const QString& model, int runs) {
    const QList<qint16> two = readWav(testModelRoot() + QStringLiteral("/wav/two.wav"));
    EngineRun engine;
    if (!engine.start(model, kTerms) || !engine.next(20s))
        return;
    qint64 id = 0;
    for (const int seconds : {5, 30, 120}) {
        QList<qint16> recording;
        while (recording.size() < qsizetype(seconds) * 16000)
            recording += two;
        // Whole copies of the clip usually overshoot, so the surplus is cut to get the exact
        // length: 5 s is 80,000 samples, which feedAll sends as 50 chunks.
        recording.resize(qsizetype(seconds) * 16000);
        Figures finalize;
        Figures feeding;
        for (int i = 0; i < runs; ++i) {
            // The reset is answered before the clock starts, so its cost stays out of both
            // figures.
            engine.request(++id, QStringLiteral("reset"));
            QElapsedTimer timer;
            timer.start();
            // Feeding does not wait for answers, so its return only shows that the samples were
            // written. Waiting for the partial text adds a round trip after the last chunk.
            // Without it, work still queued from feeding could be counted as finalize time.
            if (!feedAll(engine, recording, &id) || !engine.request(++id, QStringLiteral("partial")))
                return;
            feeding.add(elapsedMs(timer));
            timer.restart();
            if (!engine.request(++id, QStringLiteral("finalize")))
                return;
            finalize.add(elapsedMs(timer));
        }
        std::printf("%3d s recording: feed + partial   %s\n", seconds, qPrintable(feeding.text()));
        std::printf("%3d s recording: finalize         %s\n", seconds, qPrintable(finalize.text()));
    }
    // The engine must still be running here, because its /proc entry goes away with the process.
    std::printf("engine peak resident memory:     %s\n", qPrintable(peakMemory(engine.pid())));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that is not a number converts to 0 and is raised to 1, as are negative counts. Without
    // an argument there are 10 runs.
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    const QString model = testModelRoot() + QStringLiteral("/model");
    // One file of the model stands for the whole folder, so a missing model ends the program with
    // status 1 before anything is measured.
    if (!QFile::exists(model + QStringLiteral("/streaming-zipformer-zh-en/tokens.txt"))) {
        std::printf("no test model in %s: run ctest -R voice_test_model first\n", qPrintable(model));
        return 1;
    }
    bareProcess(model, runs);
    throughTheClient(model, runs);
    // Each run here goes through three recordings, so half the count is used, but at least one: 10
    // becomes 5, and 1 stays 1.
    finalizeLatency(model, std::max(1, runs / 2));
    return 0;
}
