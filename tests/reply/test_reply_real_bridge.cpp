// A reply with an attachment from the store through the app's own bridge call and the real bridge to a Codex
// owner (`codex app-server` at the control socket of a private CODEX_HOME, with a mock model on 127.0.0.1).
// The store runs the bridge as the app does: from beside its executable, with the configured Codex CLI.

#include "OwnerFixture.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/DataFolder.h"
#include "platform/codex/CodexCliLocator.h"
#include "platform/qt/MimeDataClipboard.h"
#include "platform/qt/QtImageCodec.h"
#include "reply/ReplyDrafts.h"
#include "tools/marlune-codex/CodexFixture.h"
#include "tools/marlune-codex/MockModelServer.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace codexfixture;

class TestReplyRealBridge : public QObject {
    Q_OBJECT
    replyfixture::OwnerFixture m_owner;
    QtImageCodec m_images;

private slots:
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        m_owner.codex = codexBinary();
        if (m_owner.codex.isEmpty())
            QSKIP("the pinned Codex CLI is not installed (scripts/bootstrap installs it)");
        QVERIFY(m_owner.start(2));
    }

    void cleanupTestCase() { m_owner.end(); }

    void sendsAReplyWithAnAttachment() {
        const DataFolderResult data = ensureDataFolder();
        QVERIFY2(data.ok(), qPrintable(data.error));
        ReplyDrafts store(data.path, QStringLiteral("task-replies.json"), ReplyDrafts::codexBridge(),
                          m_images);
        const QString thread = m_owner.threads.at(0).id;
        const QString text = QStringLiteral("Please look at the screenshot of the parser error.");
        store.edit(thread, text);

        QImage image(24, 16, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const QString png = testsupport::testRoot() + QStringLiteral("/shots/parser.png");
        QVERIFY(QDir().mkpath(QFileInfo(png).absolutePath()));
        QVERIFY(image.save(png, "png"));
        QMimeData copied;
        copied.setUrls({QUrl::fromLocalFile(png)});
        QSignalSpy ended(&store, &ReplyDrafts::pasteEnded);
        QVERIFY(store.pasteAttachments(thread, MimeDataClipboard(&copied)));
        QVERIFY(ended.wait(20000));
        const ReplyAttachment attachment = store.draft(thread).attachments->first();
        QVERIFY(attachment.isImage);

        QCoro::waitFor(store.send(thread));
        const ReplyDraft sent = store.draft(thread);
        QVERIFY(sent.delivery && sent.delivery->receipt);
        const CodexSendReceipt receipt = *sent.delivery->receipt;
        QVERIFY2(receipt.state == QLatin1String("confirmed"), qPrintable(receipt.toJson()));
        QCOMPARE(receipt.sha256, sent.delivery->request.digest());
        QCOMPARE(sent.delivery->request.attachments, (QList<ReplyAttachment>{attachment}));
        QVERIFY(sent.text.isEmpty() && !sent.attachments); // unchanged since the send: cleared
        QTRY_COMPARE_WITH_TIMEOUT(m_owner.model->requestsFor(text), 1, 20000);
        QVERIFY(QFile::exists(attachment.path)); // the copy outlives the draft

        // Confirmed is settled: nothing is verified again, and a new store reads the same record.
        QCoro::waitFor(store.checkDelivery(thread));
        QVERIFY(QCoro::waitFor(store.saveNow()));
        ReplyDrafts again(data.path, QStringLiteral("task-replies.json"), ReplyDrafts::codexBridge(),
                          m_images);
        QCOMPARE(again.entries(), store.entries());
    }
};

QTEST_MAIN(TestReplyRealBridge)
#include "test_reply_real_bridge.moc"
