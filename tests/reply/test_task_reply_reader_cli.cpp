// The task reply reader reading a finished thread through the real bridge and the pinned Codex CLI, on a
// hand-made CODEX_HOME in the test's own folder.

#include "CodexFixture.h"
#include "ReaderFixture.h"
#include "content/ReplyArtifacts.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace codexfixture;

class TestTaskReplyReaderCli : public QObject {
    Q_OBJECT
    QList<FixtureThread> m_threads;
    std::unique_ptr<readerfixture::BridgeReads> m_bridge;

private slots:
    void initTestCase() {
        const QString codex = codexBinary();
        if (codex.isEmpty())
            QSKIP("the pinned Codex CLI is not installed (scripts/bootstrap installs it)");
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        m_threads = standardThreads(6);
        const QString home = testsupport::testRoot() + QStringLiteral("/codex-home");
        writeCodexHome(home, m_threads);
        qputenv("CODEX_HOME", QFile::encodeName(home));
        // The app hands the bridge the CLI it found; a test bridge gets it from this wrapper instead.
        const QString wrapper = testsupport::testRoot() + QStringLiteral("/marlune-codex");
        testsupport::writeAll(
            wrapper,
            QStringLiteral("#!/bin/sh\nexec '%1' \"$@\" --codex '%2'\n").arg(bridgeBinary(), codex).toUtf8());
        QVERIFY(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_bridge = std::make_unique<readerfixture::BridgeReads>(wrapper, false);
    }

    void readsAFinishedThread() {
        // Thread 0: completed, with a patch and a turn image.
        const FixtureThread& thread = m_threads.at(0);
        QVERIFY(thread.end == FixtureThread::End::Completed && thread.patch && !thread.images.isEmpty());
        TaskReplyReader reader(m_bridge->reads());
        QCoro::waitFor(reader.refresh(thread.id, std::nullopt, TaskReplyReader::Refresh::Retry));
        QVERIFY2(reader.detail(), qPrintable(reader.errorText()));
        QCOMPARE(reader.error(), std::nullopt);
        QCoro::waitFor(reader.refreshProgress(thread.id));
        QVERIFY2(reader.progress(), qPrintable(reader.progressErrorText()));

        QCOMPARE(reader.currentTurnID(), thread.turnId);
        QVERIFY(reader.currentAnswer());
        QCOMPARE(reader.currentAnswer()->text, thread.answer);
        QCOMPARE(reader.previousAnswer(), std::nullopt);
        QCOMPARE(reader.currentPrompt(), thread.prompt);
        QCOMPARE(reader.displayedCompletionID(), thread.turnId);
        QCOMPARE(reader.interruptionMessage(), std::nullopt);
        QCOMPARE(reader.emptyMessage(), std::nullopt);

        const ReplyArtifactInput input = reader.artifactInput(thread.cwd);
        QCOMPARE(input.text, thread.answer);
        QCOMPARE(input.images, thread.images);
        QCOMPARE(input.changes.size(), 2);
        const QList<ReplyArtifact> artifacts = input.artifacts();
        QVERIFY(artifacts.size() >= 2);
        QVERIFY(artifacts[0].change && artifacts[1].change);
    }

    void interruptedThreadIsWorded() {
        const FixtureThread& thread = m_threads.at(1); // failed: "usage limit reached"
        TaskReplyReader reader(m_bridge->reads());
        QCoro::waitFor(reader.refreshProgress(thread.id));
        QVERIFY2(reader.progress(), qPrintable(reader.progressErrorText()));
        // The bridge words the failed turn as interrupted; its error message names it a failure, in the user's
        // words with Codex's after them.
        QCOMPARE(reader.progress()->state.word(), QStringLiteral("interrupted"));
        QCOMPARE(reader.turnFailure(), QStringLiteral("usage limit reached"));
        QCOMPARE(
            reader.interruptionMessage(),
            QStringLiteral("本轮请求失败：已达到 Codex 的用量或频率上限，请稍后再试或查看额度（原文：usage "
                           "limit reached）"));
        QCOMPARE(reader.displayedCompletionID(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestTaskReplyReaderCli)
#include "test_task_reply_reader_cli.moc"
