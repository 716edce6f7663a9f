#include "content/PreviewFile.h"
#include "content/PreviewPlayer.h"
#include "content/ResultPreview.h"
#include "content/ResultPreviewPane.h"
#include "content/ResultPreviewPanel.h"
#include "content/ResultPreviewView.h"
#include "fakes/FakeFileReveal.h"
#include "fakes/FakeFileThumbnails.h"
#include "fakes/FakePasteBoard.h"
#include "fakes/FakeScreenModel.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/FakeWindowFocus.h"
#include "fakes/FakeWindowShape.h"
#include "fakes/FakeWindowTraits.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <memory>

namespace {

// The real module, cut short as a copy ended by a full disk leaves it, written where this test's own
// executable (alone in its folder) looks for it.
[[maybe_unused]] bool cutModule(const QString& name, qsizetype length) {
    QFile real(testpaths::binDir(u"/lib") + name + QStringLiteral(".so"));
    if (!real.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = real.read(length);
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/lib") + name + ".so";
    QFile::remove(path); // never through a link to the real one
    QFile cut(path);
    return bytes.size() == length && cut.open(QIODevice::WriteOnly) && cut.write(bytes) == length;
}

QString write(const QString& name, const QByteArray& bytes) {
    const QString folder = testsupport::testRoot() + QStringLiteral("/files");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A mono 16-bit WAV of 32 KB of silence.
QByteArray wav() {
    const QByteArray samples(32 * 1024 - 44, '\0');
    QByteArray bytes("RIFF");
    const auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    const auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    bytes += le32(quint32(36 + samples.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(16000) +
             le32(32000) + le16(2) + le16(16) + "data" + le32(quint32(samples.size())) + samples;
    return bytes;
}

ReplyResource resourceOf(const QString& path) {
    const std::optional<ReplyResource> resource =
        ReplyResource::make(QUrl::fromLocalFile(path), QString(), QString(), false);
    if (!resource)
        qFatal("no resource for %s", qPrintable(path));
    return *resource;
}

} // namespace

// The app's module beside it is cut short (at 4 KB, inside its loadable segments), or (built as
// test_module_table_card) is of a build whose table has no player: it is refused with a word in the log,
// nothing crashes, and where the user would have had a player the card says why there is none.
#ifdef MARLUNE_FAULTY_TABLE
constexpr const char* kRefused = "^Module .*/libmarlune-media\\.so not used: its factory 0 is null";
#else
constexpr const char* kRefused = "^Library .*/libmarlune-media\\.so not loaded: is cut short";
#endif

class TestModulesCutShort : public QObject {
    Q_OBJECT

    FakeWindowTraits m_traits;
    FakeWindowShape m_shape;
    FakeWindowFocus m_focus;
    FakeScreenModel m_screens{{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875), QStringLiteral("d1")}}};
    FakeUrlOpener m_opener;
    FakeFileReveal m_reveal;
    FakePasteBoard m_pasteBoard;
    std::unique_ptr<ResultPreview> m_preview;

    ResultPreviewPane* pane() const {
        ResultPreviewPanel* panel = m_preview->panel();
        auto* view = panel ? qobject_cast<ResultPreviewView*>(panel->contentView()) : nullptr;
        return view ? view->pane() : nullptr;
    }

private slots:
    void initTestCase() {
#ifndef MARLUNE_FAULTY_TABLE
        QVERIFY(cutModule(QStringLiteral("marlune-media"), 4096));
#endif
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        m_preview = std::make_unique<ResultPreview>(m_traits, m_shape, m_focus, m_screens);
        connect(m_preview.get(), &ResultPreview::panelChanged, this, [this] {
            if (ResultPreviewPanel* panel = m_preview->panel())
                panel->setContentView(new ResultPreviewView(*m_preview, m_opener, m_reveal, m_pasteBoard));
        });
    }

    void cleanupTestCase() {
        m_preview->close(true);
        QThreadPool::globalInstance()->waitForDone();
        m_preview.reset();
    }

    // An audio file shows as its card with the reason it does not play; another file's card has no such line.
    void audioCardSaysWhy() {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(kRefused));
        const QString audio = write(QStringLiteral("voice.wav"), wav());
        m_preview->show(resourceOf(audio));
        QTRY_VERIFY(!m_preview->loading());
        QVERIFY(!m_preview->player());
        QVERIFY(m_preview->playerMissing());
        QCOMPARE(pane()->body(), ResultPreviewPane::Body::File);
        auto* card = qobject_cast<PreviewFile*>(pane()->bodyWidget());
        QVERIFY(card);
        QTRY_VERIFY(card->showsCard());
        QCOMPARE(card->cardLines().value(0), QStringLiteral("voice.wav"));
        QCOMPARE(card->note(), QStringLiteral("播放组件缺失或损坏，无法播放。"));
        L10n::applyPreference(QStringLiteral("en"));
        QCOMPARE(card->note(),
                 QStringLiteral("The player component is missing or damaged: this file cannot be played."));
        L10n::applyPreference(QStringLiteral("zh-Hans"));

        const QString other = write(QStringLiteral("data.bin"), QByteArray(2048, 'x'));
        m_preview->show(resourceOf(other));
        QTRY_VERIFY(!m_preview->loading());
        QVERIFY(!m_preview->playerMissing());
        auto* plain = qobject_cast<PreviewFile*>(pane()->bodyWidget());
        QVERIFY(plain);
        QTRY_VERIFY(plain->showsCard());
        QCOMPARE(plain->note(), QString());
    }

    // A PDF still shows (its helper draws it: no module is needed), and the process lives on.
    void pdfStillShows() {
        FakeFileThumbnails thumbnails;
        PreviewFile host(&thumbnails);
        QSignalSpy shown(&host, &PreviewFile::shown);
        host.setUrl(QUrl::fromLocalFile(write(QStringLiteral("paper.pdf"), testsupport::emptyPdf(2))));
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 30000);
    }
};

QTEST_MAIN(TestModulesCutShort)
#include "test_modules_cut_short.moc"
