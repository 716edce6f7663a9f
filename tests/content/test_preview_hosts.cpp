#include "content/PreviewFile.h"
#include "content/PreviewVideo.h"
#include "content/PreviewWeb.h"

#include "l10n/Localization.h"
#include "platform/ChildProcess.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoWidget>

#include <csignal>

namespace {

// A PDF of pageCount empty pages with an exact cross-reference table.
QByteArray pdf(int pageCount) {
    QByteArray out("%PDF-1.4\n");
    QList<qsizetype> offsets;
    auto object = [&](const QByteArray& body) {
        offsets << out.size();
        out += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    QByteArray kids;
    for (int i = 0; i < pageCount; ++i)
        kids += QByteArray::number(3 + i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pageCount) + " >>");
    for (int i = 0; i < pageCount; ++i)
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype at : offsets)
        out += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gone from the process table: reaped, not merely dead.
bool reaped(qint64 pid) {
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

QString webPreview() {
    return QStringLiteral(MARLUNE_BIN_DIR "/marlune-webpreview");
}

} // namespace

class TestPreviewHosts : public QObject {
    Q_OBJECT
private slots:
    // A PDF shows as a document with its pages; the same URL again reloads nothing; a new one replaces it.
    void fileHostLoadsEachUrlOnce() {
        QTemporaryDir dir;
        const QString paper = dir.filePath(QStringLiteral("paper.pdf"));
        const QString notes = dir.filePath(QStringLiteral("notes <b>1<i>.txt"));
        QVERIFY(write(paper, pdf(3)));
        QVERIFY(write(notes, QByteArray(2048, 'x')));

        PreviewFile host;
        host.resize(400, 300);
        host.show();
        QSignalSpy shown(&host, &PreviewFile::shown);
        host.setUrl(QUrl::fromLocalFile(paper));
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(host.pageCount(), 3);
        QVERIFY(!host.showsCard());

        host.setUrl(QUrl::fromLocalFile(paper));
        QCoreApplication::processEvents();
        QTest::qWait(0);
        QCOMPARE(shown.size(), 1);

        host.setUrl(QUrl::fromLocalFile(notes));
        QTRY_COMPARE(shown.size(), 2);
        QVERIFY(host.showsCard());
        QCOMPARE(host.pageCount(), -1);
        QCOMPARE(host.cardLines().value(0), QStringLiteral("notes <b>1<i>.txt"));
        QVERIFY(!host.cardLines().value(1).isEmpty());
        QCOMPARE(host.cardLines().value(2), L10n::bytes(2048));
    }

    // Taking the host away pauses the player first, then detaches its video output.
    void videoHostPausesBeforeDetaching() {
        QTemporaryDir dir;
        const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
        ChildProcess ffmpeg;
        ChildProcess::Options options;
        options.program = QStringLiteral("/usr/bin/ffmpeg");
        options.arguments << "-nostdin"
                          << "-loglevel"
                          << "error"
                          << "-f"
                          << "lavfi"
                          << "-i"
                          << "testsrc=duration=5:size=64x48:rate=10"
                          << "-pix_fmt"
                          << "yuv420p" << clip;
        if (!QFile::exists(options.program))
            QSKIP("ffmpeg is not installed");
        const ChildProcess::RunResult made =
            ffmpeg.run(options, std::nullopt, std::chrono::seconds(30), 1 << 16);
        QVERIFY2(made.exit.exitedWith(0), qPrintable(made.error));

        QMediaPlayer player;
        player.setSource(QUrl::fromLocalFile(clip));
        auto* host = new PreviewVideo(&player);
        host->resize(320, 240);
        host->show();
        QCOMPARE(player.videoOutput(), static_cast<QObject*>(host->videoWidget()));
        player.play();
        QTRY_COMPARE(player.playbackState(), QMediaPlayer::PlayingState);
        QTRY_VERIFY(player.duration() > 0);
        QTRY_VERIFY(host->timeText().endsWith(QLatin1String("0:05")));

        QList<QMediaPlayer::PlaybackState> atDetach;
        connect(&player, &QMediaPlayer::videoOutputChanged, this,
                [&] { atDetach << player.playbackState(); });
        delete host;
        QCOMPARE(atDetach, QList<QMediaPlayer::PlaybackState>{QMediaPlayer::PausedState});
        QVERIFY(!player.videoOutput());
    }

    // The page process that cannot start, ends at once, says something else or says nothing in time leaves the
    // fallback paragraph, and is reaped.
    void webHostFallsBack_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("missing program") << "/nonexistent/marlune-webpreview" << QStringList{};
        QTest::newRow("ends at once") << "/bin/true" << QStringList{};
        QTest::newRow("answers nonsense") << "/bin/cat" << QStringList{};
        QTest::newRow("says nothing") << "/bin/sleep" << QStringList{"60"};
    }
    void webHostFallsBack() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        PreviewWebProcess::Options options;
        options.program = program;
        options.arguments = arguments;
        options.silenceMs = 300;
        PreviewWeb host(QStringLiteral("<p>hello</p>"), options);
        QSignalSpy started(&host, &PreviewWeb::processStarted);
        host.resize(300, 200);
        host.show();
        QTRY_VERIFY(host.showsFallback());
        if (!started.isEmpty())
            QTRY_VERIFY(reaped(started[0][0].toLongLong()));
    }

    // Taken away before the page process is ready, the host never sends the page, and the process is reaped.
    void webHostDismantledBeforeReady() {
        if (!QFile::exists(webPreview()))
            QSKIP("marlune-webpreview was not built (no QtWebEngine)");
        PreviewWebProcess::Options options;
        options.program = webPreview();
        auto* host = new PreviewWeb(QStringLiteral("<p>hello</p>"), options);
        QSignalSpy started(host, &PreviewWeb::processStarted);
        QSignalSpy loaded(host, &PreviewWeb::loaded);
        host->resize(300, 200);
        host->show();
        QVERIFY(started.wait(10000));
        QCOMPARE(host->process()->state(), PreviewWebProcess::State::Starting);
        delete host;
        const qint64 pid = started[0][0].toLongLong();
        QTRY_VERIFY_WITH_TIMEOUT(reaped(pid), 10000);
        QVERIFY(loaded.isEmpty());
    }
};

int main(int argc, char** argv) {
    // As the app does: the GStreamer backend crashes without its plugins.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // Chromium's sandbox refuses to run as root; only tests ever switch it off.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    TestPreviewHosts test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_preview_hosts.moc"
