// Run by hand (not a ctest test), from a release-type build, on an X display:
//     cmake --preset bench && cmake --build --preset bench
//     tests/with-xvfb build/bench/bin/bench-launch [runs (10)] [--lang LANG (zh_CN.UTF-8)]
// The time from the start of a process to its first frame on screen: the app's capsule painted and flushed to the
// X server, on a fresh home (nothing of the app's settings, caches or data yet) and on the same home again (the
// second start of the app there), beside a bare Qt Widgets window showing Chinese text (tests/app's
// bench-bare-window) as the floor. Each run starts the three in turn, so that the machine's load falls on all of
// them alike; medians and every figure are printed. The app runs as its executable does (runMarlune), in this
// executable so that a hook can tell when the capsule's first frame went out; it lives beside the bridge and the
// modules, as the app does, over a CODEX_HOME of 200 hand-made threads.

#include "app/MarluneApp.h"
#include "platform/HeapRelease.h"
#include "tools/marlune-codex/CodexFixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <time.h>

using namespace codexfixture;

namespace {

constexpr char kChildVariable[] = "MARLUNE_BENCH_LAUNCH";

qint64 monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// In a child: waits for the first paint of the watched widget (the capsule, or any window of the bare one), and
// once that frame went out and the X server has taken it, prints the time and quits a while later (so that the
// app writes what a first start writes before the second start on the same home).
class FirstFrame : public QObject {
public:
    explicit FirstFrame(QByteArray watched) : m_watched(std::move(watched)) {}

    bool eventFilter(QObject* object, QEvent* event) override {
        if (m_seen || event->type() != QEvent::Paint || !object->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(object);
        if (!widget->window()->isVisible() ||
            (!m_watched.isEmpty() && !widget->inherits(m_watched.constData())))
            return false;
        m_seen = true;
        // The paint is done and flushed by the time the event loop runs again.
        QTimer::singleShot(0, this, [] {
            if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
                xcb_connection_t* connection = x11->connection();
                free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            }
            timespec cpu{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            std::printf("frame %lld %lld\n", static_cast<long long>(monotonicNs()),
                        static_cast<long long>(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec);
            std::fflush(stdout);
            const int linger = qEnvironmentVariableIntValue("MARLUNE_BENCH_LINGER_MS");
            QTimer::singleShot(linger, qApp, &QCoreApplication::quit);
        });
        return false;
    }

private:
    QByteArray m_watched;
    bool m_seen = false;
};

void watchFirstFrame() {
    const QByteArray child = qgetenv(kChildVariable);
    if (child.isEmpty())
        return;
    auto* hook = new FirstFrame(child == "app" ? QByteArray("IslandCapsule") : QByteArray());
    hook->moveToThread(QCoreApplication::instance()->thread());
    QCoreApplication::instance()->installEventFilter(hook);
}
Q_COREAPP_STARTUP_FUNCTION(watchFirstFrame)

int runBare(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Marlune 任务进展"));
    window.resize(320, 80);
    window.show();
    return app.exec();
}

double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

// A home of the app's own: HOME and the XDG folders, the settings naming the Codex CLI, and CODEX_HOME.
QProcessEnvironment homeEnvironment(const QString& root, const QString& lang) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LANGUAGE"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    env.insert(QStringLiteral("LANG"), lang);
    env.insert(QStringLiteral("LC_ALL"), lang);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("CODEX_HOME"), root + QStringLiteral("/codex"));
    return env;
}

// Starts this executable as the given child and answers the milliseconds from the start to its first frame
// (negative when none came); *cpuMs: the CPU time its main thread spent until then, which the machine's load
// moves far less than the time.
double timeToFrame(const QString& child, const QProcessEnvironment& base, int lingerMs, double* cpuMs) {
    QProcessEnvironment env = base;
    env.insert(QString::fromLatin1(kChildVariable), child);
    env.insert(QStringLiteral("MARLUNE_BENCH_LINGER_MS"), QString::number(lingerMs));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    // What the previous start left to the system (its writes, its exit) settles first.
    QThread::msleep(1'000);
    const qint64 startedAt = monotonicNs();
    process.start(QCoreApplication::applicationFilePath(), {});
    double ms = -1;
    QElapsedTimer waited;
    waited.start();
    QByteArray out;
    while (ms < 0 && waited.elapsed() < 30'000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
        const qsizetype at = out.indexOf("frame ");
        const qsizetype end = out.indexOf('\n', at);
        if (at >= 0 && end > at) {
            const QList<QByteArray> figures = out.mid(at + 6, end - at - 6).split(' ');
            ms = double(figures.value(0).toLongLong() - startedAt) / 1e6;
            *cpuMs = double(figures.value(1).toLongLong()) / 1e6;
        }
    }
    if (!process.waitForFinished(lingerMs + 15'000)) {
        process.terminate();
        if (!process.waitForFinished(5'000))
            process.kill();
        process.waitForFinished();
    }
    return ms;
}

QString row(const QList<double>& figures) {
    QStringList parts;
    for (double f : figures)
        parts << QString::number(f, 'f', 0);
    return parts.join(QLatin1Char(' '));
}

} // namespace

int main(int argc, char** argv) {
    const QByteArray child = qgetenv(kChildVariable);
    if (child == "app") {
        HeapRelease::setUp();
        return runMarlune(argc, argv);
    }
    if (child == "bare")
        return runBare(argc, argv);

    QCoreApplication app(argc, argv);
    int runs = 10;
    QString lang = QStringLiteral("zh_CN.UTF-8");
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--lang") && i + 1 < arguments.size())
            lang = arguments.at(++i);
        else
            runs = std::max(1, arguments.at(i).toInt());
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench-launch: no DISPLAY (run it under tests/with-xvfb)\n");
        return 1;
    }
    const QString codex = codexBinary();
    if (codex.isEmpty()) {
        std::fprintf(stderr, "bench-launch: the pinned Codex CLI is not installed: run scripts/bootstrap\n");
        return 1;
    }
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/marlune-launch.XXXXXX"));
    const QString fixture = root.path() + QStringLiteral("/fixture");
    writeCodexHome(fixture, standardThreads(200));

    QList<double> bare, fresh, known, bareCpu, freshCpu, knownCpu;
    for (int i = 0; i < runs; ++i) {
        const QString home = root.path() + QStringLiteral("/run%1").arg(i);
        for (const char* folder : {"home", "config/Marlune", "data", "cache", "state", "runtime"})
            QDir().mkpath(home + QLatin1Char('/') + QLatin1String(folder));
        QFile::setPermissions(home + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        copyTree(fixture, home + QStringLiteral("/codex"));
        QFile settings(home + QStringLiteral("/config/Marlune/defaults.json"));
        if (settings.open(QIODevice::WriteOnly))
            settings.write(QJsonDocument(QJsonObject{{QStringLiteral("values"),
                                                      QJsonObject{{QStringLiteral("codexCLIPath"), codex}}}})
                               .toJson(QJsonDocument::Compact));
        settings.close();
        settings.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QProcessEnvironment env = homeEnvironment(home, lang);
        double cpu = 0;
        bare << timeToFrame(QStringLiteral("bare"), env, 0, &cpu);
        bareCpu << cpu;
        // The first start stays a while: its first reads and what it writes make the home a known one.
        fresh << timeToFrame(QStringLiteral("app"), env, 4'000, &cpu);
        freshCpu << cpu;
        known << timeToFrame(QStringLiteral("app"), env, 1'000, &cpu);
        knownCpu << cpu;
        std::fprintf(stderr, "run %d: bare %.0f, fresh %.0f, known %.0f ms\n", i + 1, bare.last(),
                     fresh.last(), known.last());
    }
    std::printf("start to first frame on screen, median of %d runs (ms), LANG=%s\n", runs, qPrintable(lang));
    std::printf("%-34s %8.1f   %s\n", "bare Qt Widgets window", median(bare), qPrintable(row(bare)));
    std::printf("%-34s %8.1f   %s\n", "app capsule, fresh home", median(fresh), qPrintable(row(fresh)));
    std::printf("%-34s %8.1f   %s\n", "app capsule, known home", median(known), qPrintable(row(known)));
    std::printf("main thread's CPU until then, median (ms)\n");
    std::printf("%-34s %8.1f   %s\n", "bare Qt Widgets window", median(bareCpu), qPrintable(row(bareCpu)));
    std::printf("%-34s %8.1f   %s\n", "app capsule, fresh home", median(freshCpu), qPrintable(row(freshCpu)));
    std::printf("%-34s %8.1f   %s\n", "app capsule, known home", median(knownCpu), qPrintable(row(knownCpu)));
    return 0;
}
