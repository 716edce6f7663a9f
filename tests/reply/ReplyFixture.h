#pragma once

// Shared by the reply-store tests: thread ids, a fresh data folder per case, a fake bridge whose sends and
// verifications wait until the test answers them with a receipt built from the request they carry.

#include "codex/BridgeFixture.h"
#include "codex/CodexObserver.h"
#include "fakes/TestSupport.h"
#include "reply/ReplyDrafts.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <sys/stat.h>

namespace replyfixture {

// Thread ids as Codex gives them (lower case).
inline const QString A = QStringLiteral("019a0000-0000-7000-8000-00000000000a");
inline const QString B = QStringLiteral("019a0000-0000-7000-8000-00000000000b");
inline const QString C = QStringLiteral("019a0000-0000-7000-8000-00000000000c");
inline const QString kTurn = QStringLiteral("019a0000-0000-7000-8000-0000000000f1");

// A new data folder, 0700, as the voice store makes it.
inline QString freshFolder() {
    static int n = 0;
    const QString path = testsupport::testRoot() + QStringLiteral("/data-%1").arg(++n);
    ::mkdir(QFile::encodeName(path).constData(), 0700);
    return path;
}

inline QString storeFile(const QString& folder) {
    return folder + QStringLiteral("/task-replies.json");
}

// The store's bridge calls, run by the fake bridge. The app's own calls stay in place; only the executable
// differs.
inline ReplyDrafts::Bridge fakeBridgeCalls() {
    return ReplyDrafts::codexBridge(bridgefixture::bridge());
}

// The receipt Codex gives for request: the same thread, request and digest; a confirmation names a turn and an
// item. Fields of changes replace the defaults (null removes the field).
inline QJsonObject receiptFor(const CodexSendRequest& request, const QString& state,
                              const QJsonObject& changes = {}) {
    QJsonObject receipt{{"threadId", request.threadId},
                        {"requestId", request.requestId},
                        {"sha256", request.digest()},
                        {"state", state}};
    if (state == QLatin1String("confirmed")) {
        receipt.insert("turnId", kTurn);
        receipt.insert("itemId", "item-1");
    }
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            receipt.remove(it.key());
        else
            receipt.insert(it.key(), it.value());
    }
    return receipt;
}

// "--send" and "--verify-send" wait until answer() has written their output; runs are answered in order.
class HeldBridge {
public:
    HeldBridge() { hold(); }

    void hold() {
        const QJsonObject held{
            {"waitForFiles", QJsonArray{go()}}, {"waitTimeoutMs", 60000}, {"stdoutFile", out()}};
        bridgefixture::setScenario({{"--send", held}, {"--verify-send", held}});
        m_seen = 0;
    }
    // Every run fails with this exit status instead.
    void failWith(int exitCode) {
        const QJsonObject failing{{"exit", exitCode}};
        bridgefixture::setScenario({{"--send", failing}, {"--verify-send", failing}});
        m_seen = 0;
    }

    // The next run, once the fake has started it: its verb and the request on its standard input.
    bool waitForRun(QString* verb, CodexSendRequest* request) {
        if (!QTest::qWaitFor([&] { return bridgefixture::runs().size() > m_seen; }, 20000))
            return false;
        const QJsonObject run = bridgefixture::runs().at(m_seen++);
        *verb = run.value("verb").toString();
        const CodexResult<CodexSendRequest> decoded =
            CodexSendRequest::fromJsonBytes(run.value("stdin").toString().toUtf8());
        if (!decoded.ok())
            return false;
        *request = decoded.value();
        return true;
    }

    // Lets the waiting run answer with receipt and waits until the store has taken it.
    bool answer(const ReplyDrafts& store, const QJsonObject& receipt) {
        testsupport::writeAll(out(), QJsonDocument(receipt).toJson(QJsonDocument::Compact));
        testsupport::writeAll(go(), "go");
        const bool taken = QTest::qWaitFor([&] { return store.sending().isEmpty(); }, 20000);
        QFile::remove(go());
        QFile::remove(out());
        return taken;
    }

    int runCount() const { return int(bridgefixture::runs().size()); }

private:
    static QString go() { return testsupport::testRoot() + QStringLiteral("/bridge-go"); }
    static QString out() { return testsupport::testRoot() + QStringLiteral("/bridge-out.json"); }
    qsizetype m_seen = 0;
};

inline QJsonObject fileObject(const QString& path) {
    return QJsonDocument::fromJson(testsupport::readAll(path)).object();
}

} // namespace replyfixture
