// The reply store: its file, the delivery record and its receipts (through the fake bridge), dictation into a
// draft. Attachments have their own test.

#include "ReplyFixture.h"
#include "fakes/FakeClipboard.h"
#include "fakes/FakeImageCodec.h"
#include "l10n/Localization.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUuid>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace replyfixture;
using testsupport::readAll;

namespace {

// Compared word for word with errorText(), which holds only while initTestCase has set the
// language to zh-Hans.
const QString kLoadFailed = QStringLiteral("回复草稿无法读取，原文件已保留；当前文字可复制。");
const QString kSaveFailed = QStringLiteral("回复草稿保存失败，当前文字仍在，请先复制保留。");

QString repeated(const QString& unit, int count) {
    QString text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

// Qt writes UUIDs in lower case. The tests also use a new one wherever they need an id that
// belongs to no known request.
QString lowerUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A change replaces the member of the same name, so a row states only what is wrong and the rest
// of the draft stays valid.
QJsonObject draftJson(const QString& id, const QJsonObject& changes = {}) {
    QJsonObject draft{{"id", id}, {"text", "草稿"}, {"revision", lowerUuid()}, {"organized", false}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
        draft.insert(it.key(), it.value());
    return draft;
}

// A delivery of the text "草稿"; attachments, when given, go into its request; extra adds delivery fields.
QJsonObject deliveryJson(const QString& threadId, const QString& requestId,
                         const QJsonArray& attachments = {}, const QJsonObject& extra = {}) {
    // The list is left out when empty, not written as [], as in a request without attachments.
    QJsonObject request{{"threadId", threadId}, {"requestId", requestId}, {"text", "草稿"}};
    if (!attachments.isEmpty())
        request.insert("attachments", attachments);
    QJsonObject delivery{{"request", request}, {"revision", lowerUuid()}};
    // These go beside the request and not into it, which is where a receipt belongs.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        delivery.insert(it.key(), it.value());
    return delivery;
}

// The digest has the right length and letters, so in the rows that use this the path is the only
// thing to object to.
QJsonObject attachmentJson(const QString& path) {
    return QJsonObject{{"name", "a.txt"}, {"path", path}, {"isImage", false}, {"sha256", QString(64, 'a')}};
}

// The bridge's receipt for a row of the receipt table.
QJsonObject tweaked(const CodexSendRequest& request, const QString& state, const QString& reason,
                    const QString& tweak) {
    // Starts from a receipt that matches the request and changes one member of it, so each row
    // shows the effect of that member alone. A tweak not listed here, such as the empty one,
    // leaves the receipt matching.
    QJsonObject changes;
    if (!reason.isEmpty())
        changes.insert("reason", reason);
    if (tweak == "digest-upper")
        changes.insert("sha256", request.digest().toUpper());
    else if (tweak == "digest-other")
        changes.insert("sha256", QString(64, '0'));
    else if (tweak == "request-other")
        changes.insert("requestId", lowerUuid());
    else if (tweak == "thread-other")
        changes.insert("threadId", B);
    else if (tweak == "turn-not-uuid")
        changes.insert("turnId", "turn-7");
    else if (tweak == "item-empty")
        changes.insert("itemId", "");
    else if (tweak == "item-absent")
        changes.insert("itemId", QJsonValue(QJsonValue::Null));
    return receiptFor(request, state, changes);
}

} // namespace

// Each test works on a fresh folder. A HeldBridge keeps a call open until the test answers it, so
// the order is the same throughout: start the task, wait for the run, answer it, then wait for the
// task. Opening a second store on the same folder plays the part of a restart.
class TestReplyDrafts : public QObject {
    Q_OBJECT
    ReplyDrafts::Bridge m_bridge;
    // The files pasted in this class are plain text; the store merely needs a codec to be made.
    FakeImageCodec m_images;

    std::unique_ptr<ReplyDrafts> open(const QString& folder) {
        return std::make_unique<ReplyDrafts>(folder, QStringLiteral("task-replies.json"), m_bridge, m_images);
    }

    // Sends the thread's draft and lets the bridge answer it; the request that went out comes back in sent.
    bool sendAnswered(ReplyDrafts& store, HeldBridge& bridge, const QString& thread, const QString& state,
                      const QJsonObject& changes = {}, CodexSendRequest* sent = nullptr) {
        // The task is kept and awaited only after the answer. Waiting for it here would never end,
        // since the answer it waits for is given further down.
        auto task = store.send(thread);
        QString verb;
        CodexSendRequest request;
        if (!bridge.waitForRun(&verb, &request) || verb != QLatin1String("--send"))
            return false;
        if (!bridge.answer(store, receiptFor(request, state, changes)))
            return false;
        // The caller learns which delivery is its own.
        if (QCoro::waitFor(std::move(task)) != std::optional<QString>(request.requestId))
            return false;
        if (sent)
            *sent = request;
        return true;
    }

    // A plain file pasted into the thread's draft, waited for. The paste may end before pasteAttachments
    // returns (a copy that finished before it was awaited), so an end already seen counts.
    bool pasteFile(ReplyDrafts& store, const QString& thread, const QString& name) {
        // True means that the paste has ended, not that the file was added; a caller that needs to
        // know looks at the draft.
        const QString path = testsupport::testRoot() + QStringLiteral("/pasted/") + name;
        testsupport::writeAll(path, "contents of " + name.toUtf8());
        // Set up before the paste for the same reason an end already seen is accepted: the signal
        // may come before there is anything to wait for.
        QSignalSpy ended(&store, &ReplyDrafts::pasteEnded);
        return store.pasteAttachments(thread, FakeClipboard::ofFiles({path})) &&
               (!ended.isEmpty() || ended.wait(10000));
    }

private slots:
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        // Filled before the first open(), which hands it to the store.
        m_bridge = fakeBridgeCalls();
    }

    // Compact JSON, upper-case revisions and request ids, members left out when absent, mode 0600; a new store
    // on the same file reads back the same drafts.
    void fileRoundTrip() {
        const QString folder = freshFolder();
        auto store = open(folder);
        QVERIFY(store->readable());
        QVERIFY(store->entries().isEmpty());
        // Opening a store writes nothing; the file appears with the first save.
        QVERIFY(!QFile::exists(storeFile(folder)));

        store->edit(A, QStringLiteral("第一行\n\"引号\" / 斜线"));
        QVERIFY(pasteFile(*store, A, QStringLiteral("notes.txt")));
        store->edit(B, QStringLiteral("只有文字"));
        // C has no draft yet, but removing from it still makes an entry with an empty list. That
        // is why the file has three keys below, and C shows how an empty list is written.
        store->removeAttachment(C, QStringLiteral("/nowhere"));
        HeldBridge bridge;
        // An outcome of "unknown" keeps the text and the attachment in the draft, so A's entry has
        // a delivery, a receipt and attachments all at once.
        QVERIFY(sendAnswered(*store, bridge, A, "unknown", {{"reason", "owner_unavailable"}}));
        QVERIFY(QCoro::waitFor(store->saveNow()));

        const QByteArray bytes = readAll(storeFile(folder));
        QCOMPARE(testsupport::modeOf(storeFile(folder)), 0600);
        // The line feed in A's text is escaped in JSON, so a raw one could come only from indented
        // output. The check for ": " works the same way and relies on no draft containing it.
        QVERIFY(!bytes.contains('\n'));
        QVERIFY(!bytes.contains(": "));
        const QJsonObject file = fileObject(storeFile(folder));
        // QJsonObject gives its keys sorted, whatever the order of the edits.
        QCOMPARE(file.keys(), (QStringList{A, B, C}));
        static const QRegularExpression upper(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"));
        for (const QString& key : file.keys())
            QVERIFY(upper.match(file.value(key).toObject().value("revision").toString()).hasMatch());
        const QJsonObject a = file.value(A).toObject();
        const QJsonObject delivery = a.value("delivery").toObject();
        QVERIFY(upper.match(delivery.value("request").toObject().value("requestId").toString()).hasMatch());
        QVERIFY(upper.match(delivery.value("revision").toString()).hasMatch());
        QCOMPARE(delivery.value("request").toObject().value("threadId").toString(), A);
        // A member without a value is left out, not written as null. The same goes for the
        // receipt's turn and item below.
        QVERIFY(!delivery.value("request").toObject().contains("questionTurnId"));
        const QJsonObject receipt = delivery.value("receipt").toObject();
        QCOMPARE(receipt.value("reason").toString(), QStringLiteral("owner_unavailable"));
        QVERIFY(!receipt.contains("turnId") && !receipt.contains("itemId"));
        QCOMPARE(a.value("attachments").toArray().size(), 1);
        QVERIFY(!file.value(B).toObject().contains("attachments"));
        QVERIFY(!file.value(B).toObject().contains("delivery"));
        // An empty list and an absent one are kept apart: C has [], while B has no such member.
        QCOMPARE(file.value(C).toObject().value("attachments"), QJsonValue(QJsonArray()));

        const auto again = open(folder);
        QVERIFY(again->readable());
        // Whole entries are compared, so a field that is written but not read back would show
        // here.
        QCOMPARE(again->entries(), store->entries());
    }

    void unreadableFileIsKept_data() {
        QTest::addColumn<QByteArray>("bytes");
        // Each bad entry stands beside this good one, so the empty entries() in the test shows
        // that the good draft is not loaded alone.
        const QJsonObject good = draftJson(A);
        auto with = [&](const QString& key, const QJsonObject& bad) {
            return QJsonDocument(QJsonObject{{A, good}, {key, bad}}).toJson(QJsonDocument::Compact);
        };
        const QString root = QStringLiteral("/reply-attachments/");
        QTest::newRow("key is not a UUID") << with("abc", draftJson("abc"));
        QTest::newRow("key differs from id") << with(B, draftJson(C));
        QTest::newRow("revision is not a UUID") << with(B, draftJson(B, {{"revision", "r1"}}));
        // QUuid itself accepts braces, so the store has to check the form more strictly than by
        // parsing.
        QTest::newRow("braced revision") << with(B, draftJson(B, {{"revision", "{" + lowerUuid() + "}"}}));
        QTest::newRow("delivery for another thread")
            << with(B, draftJson(B, {{"delivery", deliveryJson(C, lowerUuid())}}));
        QTest::newRow("request id is not a UUID")
            << with(B, draftJson(B, {{"delivery", deliveryJson(B, "req-1")}}));
        QTest::newRow("receipt of the wrong type") << with(
            B, draftJson(B, {{"delivery", deliveryJson(B, lowerUuid(), {}, {{"receipt", "confirmed"}})}}));
        // The other members are present and valid, and the empty text is allowed, so the missing
        // flag alone makes the file unreadable.
        QTest::newRow("organized missing")
            << with(B, QJsonObject{{"id", B}, {"text", ""}, {"revision", lowerUuid()}});
        QTest::newRow("attachment outside the folder")
            << with(B, draftJson(B, {{"attachments", QJsonArray{attachmentJson("/etc/hostname")}}}));
        // The path begins inside the attachments folder, so comparing beginnings would accept it.
        // The three steps up lead from the inner UUID folder to the one above, to
        // reply-attachments, and then to the store's folder. DATA is replaced in the test, because
        // the folder is not known yet.
        QTest::newRow("attachment path that climbs out") << with(
            B, draftJson(B, {{"attachments", QJsonArray{attachmentJson("DATA" + root + lowerUuid() + "/" +
                                                                       lowerUuid() + "/../../../x")}}}));
        // The attachments of a recorded request are checked like those of the draft, since a
        // verification hands the stored request to the bridge again.
        const QJsonArray secret{attachmentJson("/home/u/.ssh/id_ed25519")};
        QTest::newRow("delivered attachment outside the folder")
            << with(B, draftJson(B, {{"delivery", deliveryJson(B, lowerUuid(), secret)}}));
        QTest::newRow("not JSON") << QByteArray("{\"");
        // Valid JSON, but the store's file must be an object keyed by thread.
        QTest::newRow("array at the top") << QByteArray("[]");
    }

    // One bad entry makes the whole store read-only: nothing loaded, nothing sent, the file's bytes unchanged
    // after edits, sends, pastes and writes.
    void unreadableFileIsKept() {
        QFETCH(QByteArray, bytes);
        const QString folder = freshFolder();
        // Only the row with the climbing path contains DATA; the other rows pass through
        // unchanged.
        bytes.replace("DATA", QFile::encodeName(folder));
        testsupport::writeAll(storeFile(folder), bytes);
        HeldBridge bridge;
        auto store = open(folder);
        QVERIFY(!store->readable());
        QVERIFY(store->entries().isEmpty());
        QCOMPARE(store->errorText(), kLoadFailed);

        // Editing still works in memory, so the user can go on typing and copy the text, as the
        // error promises.
        store->edit(A, QStringLiteral("仍可编辑"));
        QCOMPARE(store->draft(A).text, QStringLiteral("仍可编辑"));
        QVERIFY(!store->canRequestSend(A));
        QVERIFY(!QCoro::waitFor(store->send(A))); // refused: no request of its own
        QCoro::waitFor(store->checkDelivery(A));
        QVERIFY(!store->draft(A).delivery);
        const QString file = testsupport::testRoot() + QStringLiteral("/pasted/any.txt");
        testsupport::writeAll(file, "x");
        QSignalSpy ended(store.get(), &ReplyDrafts::pasteEnded);
        // The paste counts as taken although nothing comes of it. No pasteEnded follows, so this
        // test must not wait for one.
        QVERIFY(store->pasteAttachments(A, FakeClipboard::ofFiles({file})));
        store->removeAttachment(A, file);
        QVERIFY(!store->persist());
        QVERIFY(!QCoro::waitFor(store->saveNow()));

        QCOMPARE(ended.size(), 0);
        // Not even the folder for attachments is made.
        QVERIFY(!QFileInfo::exists(store->attachmentsRoot()));
        QCOMPARE(bridge.runCount(), 0);
        QCOMPARE(readAll(storeFile(folder)), bytes);
        // The writes refused above must not replace this text with the one for a failed save,
        // which would hide that the file could not be read.
        QCOMPARE(store->errorText(), kLoadFailed);
    }

    // A write that cannot be made says so and keeps the text in memory; the next good write clears the text.
    // A send whose record cannot be written is refused before the bridge is asked.
    void saveFailure() {
        const QString folder = freshFolder();
        auto store = open(folder);
        HeldBridge bridge;
        // With the folder gone no file can be created in it, whoever runs the test; taking away
        // permissions would not stop root.
        QVERIFY(QDir(folder).removeRecursively());
        store->edit(A, QStringLiteral("写不进去"));
        QVERIFY(!QCoro::waitFor(store->saveNow()));
        QCOMPARE(store->errorText(), kSaveFailed);
        QCOMPARE(store->draft(A).text, QStringLiteral("写不进去"));

        // The failed save does not block a send beforehand. The send tries to write its record
        // itself and gives up when that fails.
        QVERIFY(store->canSend(A));
        QCoro::waitFor(store->send(A));
        QCOMPARE(bridge.runCount(), 0);
        QVERIFY(store->sending().isEmpty());
        const ReplyDelivery delivery = *store->draft(A).delivery;
        // Rejected and not unknown: the bridge was never asked, so nothing can have arrived and a
        // new send is allowed at once.
        QCOMPARE(delivery.receipt->state, QStringLiteral("rejected"));
        QCOMPARE(delivery.receipt->reason, QStringLiteral("local_save_failed"));
        // The store writes this receipt itself and gives it the request's digest, so it fits its
        // request like one from the bridge.
        QCOMPARE(delivery.receipt->sha256, delivery.request.digest());
        QVERIFY(store->canSend(A));

        // Brings the folder back, so the next edit and save go through and clear the error.
        QVERIFY(QDir().mkdir(folder));
        store->edit(A, QStringLiteral("又能写了"));
        QVERIFY(QCoro::waitFor(store->saveNow()));
        QVERIFY(!store->error());
        QCOMPARE(fileObject(storeFile(folder)).value(A).toObject().value("text").toString(),
                 QStringLiteral("又能写了"));
    }

    // The new file is private before it takes the old one's name, so a failed write leaves the old file as
    // it was (bytes and mode) and no temporary file behind.
    void failedWriteKeepsTheOldFile() {
        const QString folder = freshFolder();
        {
            // The block ends the first store before the file is changed and opened again.
            auto first = open(folder);
            first->edit(A, QStringLiteral("旧的"));
            QVERIFY(QCoro::waitFor(first->saveNow()));
        }
        // Mode 0644 differs from the 0600 the store gives its files, so the check after the
        // failure can tell the old file from a new one.
        QVERIFY(QFile::setPermissions(storeFile(folder), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                             QFileDevice::ReadGroup |
                                                             QFileDevice::ReadOther));
        const QByteArray before = readAll(storeFile(folder));
        auto store = open(folder);

        // Writes past 64 bytes fail with EFBIG while the limit holds.
        struct rlimit old {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // Going over the limit also raises SIGXFSZ, which ends the process by default. With the
        // signal ignored the write just returns an error.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Only the soft limit is lowered; the hard one stays, so the old value can be set again
        // without special rights.
        small.rlim_cur = 64;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // 100 characters of 3 bytes each make 300 bytes of text alone, well past the 64 allowed.
        store->edit(A, repeated(QStringLiteral("新"), 100));
        // The result is kept and checked later. QVERIFY returns from the test when it fails, and
        // the limit and the ignored signal would then stay in force for the tests that follow.
        const bool saved = QCoro::waitFor(store->saveNow());
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);

        QVERIFY(!saved);
        QCOMPARE(store->errorText(), kSaveFailed);
        QCOMPARE(readAll(storeFile(folder)), before);
        QCOMPARE(testsupport::modeOf(storeFile(folder)), 0644);
        // Hidden files are listed too, so a temporary file whose name begins with a dot would be
        // noticed.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"task-replies.json"});

        store->edit(A, QStringLiteral("新的"));
        QVERIFY(QCoro::waitFor(store->saveNow()));
        // The good write replaces the file and its mode with it: 0644 becomes 0600 again.
        QCOMPARE(testsupport::modeOf(storeFile(folder)), 0600);
        QVERIFY(!store->error());
    }

    // Several writes may end before a waiting saveNow runs again (a write that ends before its outcome is
    // awaited reports at once): it takes the first outcome that covers its changes and ignores the rest.
    void saveNowWhileSeveralWritesEnd() {
        const QString folder = freshFolder();
        auto store = open(folder);
        QVERIFY(store->edit(A, QStringLiteral("一")));
        // Not awaited yet. Two more writes are started before the test waits, so their ends can
        // come while this one is still to be picked up.
        QCoro::Task<bool> saved = store->saveNow();
        QVERIFY(store->persist());
        QVERIFY(store->edit(A, QStringLiteral("二")));
        QVERIFY(store->persist());
        QVERIFY(QCoro::waitFor(std::move(saved)));
        QVERIFY(QCoro::waitFor(store->saveNow()));
        // The first call answers for "一" only; the file must nevertheless end with the last edit.
        QCOMPARE(fileObject(storeFile(folder)).value(A).toObject().value("text").toString(),
                 QStringLiteral("二"));
    }

    // What is written stays well below what is read back: an edit that would make its draft, or the store, too
    // large is refused alone with the reason, shrinking is always taken, and the file reads back whole.
    void writesStayBelowTheReadLimit() {
        const QString folder = freshFolder();
        auto store = open(folder);
        QVERIFY(store->edit(A, QStringLiteral("留着")));
        // The text alone fills the whole allowance for a draft, so together with its other members
        // the draft is over it. edit returns false and the earlier text stays.
        QVERIFY(!store->edit(A, QString(ReplyDrafts::kMaxDraftBytes, QLatin1Char('x'))));
        QCOMPARE(store->draft(A).text, QStringLiteral("留着"));
        QCOMPARE(store->errorText(), QStringLiteral("草稿过长，这次修改未保存。"));

        // 4096 bytes below the limit leave room for the id, the revision and the rest of the JSON,
        // so each of these drafts is allowed by itself and only the total can refuse one.
        const QString large(ReplyDrafts::kMaxDraftBytes - 4096, QLatin1Char('y'));
        QStringList threads;
        QString refused;
        // The 40 ends the loop if no edit is ever refused. refused is then empty and the check
        // after the loop fails.
        while (threads.size() < 40) {
            const QString thread = lowerUuid();
            if (!store->edit(thread, large)) {
                refused = thread;
                break;
            }
            threads << thread;
        }
        // At least nine large drafts must have fitted, so that a limit set far too low is noticed
        // as well.
        QVERIFY(!refused.isEmpty() && threads.size() > 8);
        QCOMPARE(store->errorText(), QStringLiteral("草稿太多，这次修改未保存；请先清空不用的草稿。"));
        // A refused first edit leaves no empty entry for its thread.
        QVERIFY(!store->entries().contains(refused));
        QVERIFY(store->edit(threads.first(), QStringLiteral("短"))); // shrinking makes room
        // The very edit that was refused before is taken once another draft has become short, so
        // the size is worked out from the present drafts.
        QVERIFY(store->edit(refused, large));
        QVERIFY(QCoro::waitFor(store->saveNow()));
        QVERIFY(store->errorText().isEmpty());
        // The limit for writing is inclusive and applies to the finished file, not just to an
        // estimate made during editing.
        QVERIFY(QFileInfo(storeFile(folder)).size() <= ReplyDrafts::kMaxWriteBytes);
        const auto again = open(folder);
        QVERIFY(again->readable());
        QCOMPARE(again->entries(), store->entries());
    }

    // A link planted at the store's name is replaced by the store's file, never written through: its target
    // stays as it was.
    void linkAtTheNameIsReplaced() {
        const QString folder = freshFolder();
        const QString target = folder + QStringLiteral("/elsewhere.json");
        // An empty object is a valid store without drafts, so reading through the link succeeds
        // and the test gets as far as writing.
        testsupport::writeAll(target, "{}");
        QCOMPARE(::symlink(QFile::encodeName(target).constData(),
                           QFile::encodeName(storeFile(folder)).constData()),
                 0);
        auto store = open(folder);
        QVERIFY(store->readable());
        QVERIFY(store->edit(A, QStringLiteral("文字")));
        QVERIFY(QCoro::waitFor(store->saveNow()));
        QCOMPARE(readAll(target), QByteArray("{}"));
        // Had the store opened the name for writing, the link would still be there and its target
        // changed.
        QVERIFY(!QFileInfo(storeFile(folder)).isSymLink());
        QCOMPARE(open(folder)->draft(A).text, QStringLiteral("文字"));
    }

    void editWithTheSameText() {
        auto store = open(freshFolder());
        store->edit(A, QStringLiteral("同样"));
        // Holds the revision too, so the comparison below also shows that an edit with the same
        // text makes no new one.
        const ReplyDraft before = store->draft(A);
        QSignalSpy changed(store.get(), &ReplyDrafts::entriesChanged);
        store->edit(A, QStringLiteral("同样"));
        // An empty text for a thread without a draft changes nothing, so neither an entry nor a
        // signal follows.
        store->edit(B, QString());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(store->draft(A), before);
        QVERIFY(!store->entries().contains(B));
        store->edit(A, QStringLiteral("不同"));
        QVERIFY(store->draft(A).revision != before.revision);
    }

    void sendChecks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("attachment");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("allowed");
        // The limit counts UTF-8 bytes, not characters: 13,333 times 3 bytes is 39,999, and "a"
        // makes 40,000. The next row adds one more byte and is refused.
        QTest::newRow("40,000 bytes") << repeated("界", 13'333) + "a" << false << true << true;
        QTest::newRow("40,001 bytes") << repeated("界", 13'333) + "ab" << false << true << false;
        QTest::newRow("spaces and newlines") << " \n\t\n " << false << true << false;
        // Blank text is refused only when there is nothing else to send; an attachment is enough.
        QTest::newRow("spaces and newlines with an attachment") << " \n\t\n " << true << true << true;
        QTest::newRow("an attachment alone") << "" << true << true << true;
        // The NUL is added as a QChar, because a plain C string would end at it.
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(u'\0') + "b" << false << true << false;
        // Nothing is pasted or edited in this row, so draft() gives a fresh draft that the store
        // does not hold, and that cannot be sent.
        QTest::newRow("no stored draft") << "" << false << false << false;
    }

    // What may be sent, and that it is sent as typed (untrimmed).
    void sendChecks() {
        QFETCH(QString, text);
        QFETCH(bool, attachment);
        QFETCH(bool, stored);
        QFETCH(bool, allowed);
        auto store = open(freshFolder());
        if (attachment)
            QVERIFY(pasteFile(*store, A, QStringLiteral("a.txt")));
        if (stored)
            store->edit(A, text);
        // Both checks agree here, because no delivery is pending.
        // pendingDeliveryBlocksUntilReleased shows where they part.
        QCOMPARE(store->canRequestSend(A), allowed);
        QCOMPARE(store->canSend(A), allowed);
        if (!allowed)
            return;
        HeldBridge bridge;
        CodexSendRequest sent;
        QVERIFY(sendAnswered(*store, bridge, A, "confirmed", {}, &sent));
        // Compared with the text as typed, so the blank row also shows that its spaces and line
        // feeds go out unchanged.
        QCOMPARE(sent.text, text);
        QCOMPARE(sent.attachments.value_or(QList<ReplyAttachment>()).size(), attachment ? 1 : 0);
        QCOMPARE(store->draft(A).delivery->receipt->state, QStringLiteral("confirmed"));
    }

    void receiptTable_data() {
        QTest::addColumn<QString>("call");   // the answer the row is about: "send" or "verify"
        QTest::addColumn<QString>("state");  // what the bridge says
        QTest::addColumn<QString>("reason"); // the bridge's reason, "" for none
        QTest::addColumn<QString>("tweak");  // what else is wrong with the answer
        QTest::addColumn<QString>("endState");
        QTest::addColumn<QString>("endReason");
        QTest::addColumn<bool>("cleared");
        const QString unconfirmed = QStringLiteral("unconfirmed");
        // In the rows for send, this is the only one that clears the draft. The later ones each
        // break one member and must keep the text.
        QTest::newRow("send: matching confirmation") << "send"
                                                     << "confirmed"
                                                     << ""
                                                     << ""
                                                     << "confirmed"
                                                     << "" << true;
        QTest::newRow("send: rejected") << "send"
                                        << "rejected"
                                        << "turn_unavailable"
                                        << ""
                                        << "rejected"
                                        << "turn_unavailable" << false;
        QTest::newRow("send: unknown") << "send"
                                       << "unknown"
                                       << "owner_unavailable"
                                       << ""
                                       << "unknown"
                                       << "owner_unavailable" << false;
        QTest::newRow("send: another digest") << "send"
                                              << "confirmed"
                                              << ""
                                              << "digest-other"
                                              << "unknown" << unconfirmed << false;
        // The digest is compared letter for letter, so the same value in upper case does not
        // settle the request.
        QTest::newRow("send: upper-case digest") << "send"
                                                 << "confirmed"
                                                 << ""
                                                 << "digest-upper"
                                                 << "unknown" << unconfirmed << false;
        QTest::newRow("send: another request") << "send"
                                               << "confirmed"
                                               << ""
                                               << "request-other"
                                               << "unknown" << unconfirmed << false;
        QTest::newRow("send: another thread") << "send"
                                              << "confirmed"
                                              << ""
                                              << "thread-other"
                                              << "unknown" << unconfirmed << false;
        QTest::newRow("send: turn is not a UUID") << "send"
                                                  << "confirmed"
                                                  << ""
                                                  << "turn-not-uuid"
                                                  << "unknown" << unconfirmed << false;
        QTest::newRow("send: empty item") << "send"
                                          << "confirmed"
                                          << ""
                                          << "item-empty"
                                          << "unknown" << unconfirmed << false;
        QTest::newRow("send: no item") << "send"
                                       << "confirmed"
                                       << ""
                                       << "item-absent"
                                       << "unknown" << unconfirmed << false;
        // A state outside the known ones is treated as no usable answer, even though the rest of
        // the receipt matches.
        QTest::newRow("send: unknown state") << "send"
                                             << "queued"
                                             << ""
                                             << ""
                                             << "unknown" << unconfirmed << false;
        // The state is empty because no receipt comes back at all; the run ends with exit code 1.
        QTest::newRow("send: bridge fails") << "send"
                                            << ""
                                            << ""
                                            << "exit-1"
                                            << "unknown" << unconfirmed << false;
        QTest::newRow("verify: confirmed") << "verify"
                                           << "confirmed"
                                           << ""
                                           << ""
                                           << "confirmed"
                                           << "" << true;
        // The same state that settles a send is not accepted from a verification. The delivery
        // stays pending, so the text cannot go out a second time on the strength of this answer.
        QTest::newRow("verify: rejected") << "verify"
                                          << "rejected"
                                          << "not_delivered"
                                          << ""
                                          << "unknown" << unconfirmed << false;
        // An honest "unknown" for the right request is kept with its own reason and is not
        // replaced by "unconfirmed".
        QTest::newRow("verify: unknown") << "verify"
                                         << "unknown"
                                         << "not_found_in_recent_items"
                                         << ""
                                         << "unknown"
                                         << "not_found_in_recent_items" << false;
        QTest::newRow("verify: another digest") << "verify"
                                                << "confirmed"
                                                << ""
                                                << "digest-other"
                                                << "unknown" << unconfirmed << false;
        QTest::newRow("verify: bridge fails") << "verify"
                                              << ""
                                              << ""
                                              << "exit-1"
                                              << "unknown" << unconfirmed << false;
    }

    // Only a receipt for exactly this request settles it; anything else leaves it pending as "unconfirmed".
    // A verification never refuses. The outcome survives a restart.
    void receiptTable() {
        QFETCH(QString, call);
        QFETCH(QString, state);
        QFETCH(QString, reason);
        QFETCH(QString, tweak);
        QFETCH(QString, endState);
        QFETCH(QString, endReason);
        QFETCH(bool, cleared);
        const QString folder = freshFolder();
        auto store = open(folder);
        store->edit(A, QStringLiteral("请看看解析器 🐙"));
        QVERIFY(pasteFile(*store, A, QStringLiteral("log.txt")));
        HeldBridge bridge;
        CodexSendRequest sent;
        // A verification needs a pending delivery, so one is made first by a send that ends as
        // unknown.
        if (call == "verify")
            QVERIFY(sendAnswered(*store, bridge, A, "unknown", {{"reason", "owner_unavailable"}}, &sent));
        // Set after the preparing send and before the call under test, so that only the latter
        // fails.
        if (tweak == "exit-1")
            bridge.failWith(1);
        // send returns a task with a value and checkDelivery one without. The wrapper drops the
        // value, so that both sides of the conditional below have the same type.
        auto sendOnly = [](ReplyDrafts& s) -> QCoro::Task<void> { co_await s.send(A); };
        auto task = call == "send" ? sendOnly(*store) : store->checkDelivery(A);
        QJsonObject answer;
        // With a failing bridge there is no held run to wait for or answer; the task ends by
        // itself.
        if (tweak != "exit-1") {
            QString verb;
            CodexSendRequest request;
            QVERIFY(bridge.waitForRun(&verb, &request));
            QCOMPARE(verb, call == "send" ? QStringLiteral("--send") : QStringLiteral("--verify-send"));
            if (call == "verify")
                QCOMPARE(request, sent); // the stored request again, unchanged
            answer = tweaked(request, state, reason, tweak);
            QVERIFY(bridge.answer(*store, answer));
        }
        QCoro::waitFor(std::move(task));
        // The thread must be free again after each outcome, a failed run included, or nothing
        // could be sent or verified for it any more.
        QVERIFY(store->sending().isEmpty());

        const ReplyDraft draft = store->draft(A);
        QVERIFY(draft.delivery && draft.delivery->receipt);
        const CodexSendReceipt& receipt = *draft.delivery->receipt;
        QCOMPARE(receipt.state, endState);
        QCOMPARE(receipt.reason.value_or(QString()), endReason);
        // The store makes this receipt from its own request. Nothing of the unfitting answer goes
        // into it, so no foreign turn or item is recorded.
        if (endReason == QLatin1String("unconfirmed")) {
            QCOMPARE(receipt.sha256, draft.delivery->request.digest());
            QCOMPARE(receipt.requestId, draft.delivery->request.requestId);
            QVERIFY(!receipt.turnId && !receipt.itemId);
        } else {
            QCOMPARE(QJsonDocument::fromJson(receipt.toJson()).object(), answer); // kept as received
        }
        // Pending means unknown and nothing else; a confirmed or rejected delivery is settled.
        QCOMPARE(draft.delivery->pending(), endState == QLatin1String("unknown"));
        QCOMPARE(draft.text.isEmpty(), cleared);
        // Clearing removes the list altogether and does not leave an empty one.
        QCOMPARE(!draft.attachments, cleared);
        // After a confirmation there is nothing left to send, and an unknown outcome blocks, so
        // only a rejection leaves a draft that can go out again.
        QCOMPARE(store->canSend(A), endState == QLatin1String("rejected"));

        QVERIFY(QCoro::waitFor(store->saveNow()));
        // A new store reads the outcome from the file, so a receipt kept only in memory would show
        // as a difference.
        QCOMPARE(open(folder)->entries(), store->entries());
    }

    // A pending delivery is only ever verified: a second send does nothing, also after a restart, until the
    // user says Codex did not get it; then the next send is a new request.
    void pendingDeliveryBlocksUntilReleased() {
        const QString folder = freshFolder();
        auto store = open(folder);
        store->edit(A, QStringLiteral("只发一次"));
        HeldBridge bridge;
        CodexSendRequest first;
        QVERIFY(sendAnswered(*store, bridge, A, "unknown", {{"reason", "desktop_unavailable"}}, &first));
        // canRequestSend looks at the draft and at a send in flight but not at a pending outcome;
        // canSend takes that in as well. A caller can thus tell "blocked by an open delivery" from
        // "nothing to send".
        QVERIFY(store->canRequestSend(A));
        QVERIFY(!store->canSend(A));
        QCoro::waitFor(store->send(A));
        // Still the first run: the second send ended without asking the bridge.
        QCOMPARE(bridge.runCount(), 1);
        QVERIFY(QCoro::waitFor(store->saveNow()));

        auto restarted = open(folder);
        QVERIFY(restarted->draft(A).delivery->pending());
        // The whole request is read back, not just its id, because a verification sends the stored
        // request again.
        QCOMPARE(restarted->draft(A).delivery->request, first);
        QVERIFY(!restarted->canSend(A));
        QCoro::waitFor(restarted->send(A));
        QCOMPARE(bridge.runCount(), 1);

        const ReplyDraft before = restarted->draft(A);
        // An id other than that of the pending request releases nothing, so a confirmation meant
        // for another request cannot free this one.
        restarted->confirmNotSent(A, lowerUuid());
        QCOMPARE(restarted->draft(A), before);
        restarted->confirmNotSent(A, first.requestId);
        const ReplyDraft released = restarted->draft(A);
        QCOMPARE(released.delivery->receipt->state, QStringLiteral("rejected"));
        QCOMPARE(released.delivery->receipt->reason, QStringLiteral("user_confirmed_not_sent"));
        // The text was never cleared, so it is ready for the next send without being typed again.
        QCOMPARE(released.text, QStringLiteral("只发一次"));
        QVERIFY(restarted->canSend(A));

        CodexSendRequest second;
        QVERIFY(sendAnswered(*restarted, bridge, A, "confirmed", {}, &second));
        // A new id for the same text, so that a late receipt for the first request could not
        // settle the second.
        QVERIFY(second.requestId != first.requestId);
        QCOMPARE(second.text, first.text);
    }

    // The record is on disk before the bridge is asked; while the send is in flight nothing else runs for the
    // thread; a confirmation that arrives after the user typed on keeps what was typed.
    void sendInFlight() {
        const QString folder = freshFolder();
        auto store = open(folder);
        store->edit(A, QStringLiteral("第一版"));
        QVERIFY(pasteFile(*store, A, QStringLiteral("a.txt")));
        HeldBridge bridge;
        auto task = store->send(A);
        QString verb;
        CodexSendRequest request;
        // From here on the bridge has been asked and not answered, so what the file holds now was
        // written before the bridge call could end.
        QVERIFY(bridge.waitForRun(&verb, &request));

        const QJsonObject onDisk =
            fileObject(storeFile(folder)).value(A).toObject().value("delivery").toObject();
        QCOMPARE(onDisk.value("request").toObject().value("requestId").toString(), request.requestId);
        // Without a receipt the record says that the send had begun and its outcome is open.
        QVERIFY(!onDisk.contains("receipt"));
        QCOMPARE(store->sending(), QSet<QString>{A});
        QVERIFY(!store->canRequestSend(A));
        // Returns at once. If it started a verification, this wait would hang, since nobody
        // answers a second run.
        QCoro::waitFor(store->checkDelivery(A));
        const ReplyDraft inFlight = store->draft(A);
        // Even the right id is refused while the send is running, because the bridge may still
        // deliver it.
        store->confirmNotSent(A, request.requestId);
        QCOMPARE(store->draft(A), inFlight);
        QCOMPARE(bridge.runCount(), 1);

        // Changes the draft after its text went out, so it is no longer the draft that was sent
        // and the confirmation must not clear it.
        store->edit(A, QStringLiteral("第一版，再补一句"));
        QVERIFY(bridge.answer(*store, receiptFor(request, "confirmed")));
        QCoro::waitFor(std::move(task));
        const ReplyDraft after = store->draft(A);
        QCOMPARE(after.delivery->receipt->state, QStringLiteral("confirmed"));
        QCOMPARE(after.text, QStringLiteral("第一版，再补一句"));
        // The attachment stays too, although it was delivered: the draft is cleared as a whole or
        // not at all.
        QCOMPARE(after.attachmentCount(), 1);
        // The delivery is confirmed and so no longer pending, and the changed draft may go out as
        // a new request.
        QVERIFY(store->canSend(A));
    }

    void recoverUnconfirmed_data() {
        QTest::addColumn<QString>("verified"); // the verification's state
        // Has no effect where asked is false: the last row would release the delivery, but its
        // question is never put.
        QTest::addColumn<bool>("answer");      // the user's answer to "not received?"
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("endState");
        QTest::addColumn<QString>("endReason");
        QTest::newRow("still unknown, user releases") << "unknown" << true << true << "rejected"
                                                      << "user_confirmed_not_sent";
        // The user's "no" leaves the result of the verification in place, with the reason the
        // bridge gave.
        QTest::newRow("still unknown, user keeps it") << "unknown" << false << true << "unknown"
                                                      << "not_found";
        QTest::newRow("confirmed meanwhile") << "confirmed" << true << false << "confirmed"
                                             << "";
    }

    // recoverUnconfirmed verifies first and asks the user only when the outcome is still unknown;
    // a yes then releases the delivery as confirmNotSent does.
    void recoverUnconfirmed() {
        QFETCH(QString, verified);
        QFETCH(bool, answer);
        QFETCH(bool, asked);
        QFETCH(QString, endState);
        QFETCH(QString, endReason);
        auto store = open(freshFolder());
        store->edit(A, QStringLiteral("收到了吗"));
        HeldBridge bridge;
        CodexSendRequest sent;
        QVERIFY(sendAnswered(*store, bridge, A, "unknown", {{"reason", "owner_unavailable"}}, &sent));

        // Another request id: nothing is verified or asked.
        int questions = 0;
        // The coroutine uses its captures when it runs, so the lambda is held in a variable that
        // outlives each task it is passed to.
        auto confirm = [&]() -> QCoro::Task<bool> {
            ++questions;
            co_return answer;
        };
        QCoro::waitFor(store->recoverUnconfirmed(A, lowerUuid(), confirm));
        // One run is the preparing send, so the call with the foreign id neither verified nor
        // asked.
        QCOMPARE(bridge.runCount(), 1);

        auto task = store->recoverUnconfirmed(A, sent.requestId, confirm);
        QString verb;
        CodexSendRequest request;
        QVERIFY(bridge.waitForRun(&verb, &request));
        QCOMPARE(verb, QStringLiteral("--verify-send"));
        const QJsonObject reason =
            verified == "unknown" ? QJsonObject{{"reason", "not_found"}} : QJsonObject{};
        QVERIFY(bridge.answer(*store, receiptFor(request, verified, reason)));
        QCoro::waitFor(std::move(task));
        // The question comes once or not at all: a confirmation found by the verification makes it
        // pointless.
        QCOMPARE(questions, asked ? 1 : 0);
        const CodexSendReceipt receipt = *store->draft(A).delivery->receipt;
        QCOMPARE(receipt.state, endState);
        QCOMPARE(receipt.reason.value_or(QString()), endReason);
    }

    void apply_data() {
        QTest::addColumn<bool>("stored");   // the thread has a stored draft
        QTest::addColumn<QString>("typed"); // what the user typed after the capture, "" for nothing
        // Counted in UTF-16 units, as QString does: 你 is at 0, 好 at 1, the emoji at 2 and 3, 世 at
        // 4 and 界 at 5.
        QTest::addColumn<qsizetype>("location");
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<QString>("result");
        // 你 好 🐙 (two UTF-16 units) 世 界: six units.
        QTest::newRow("selection over the emoji")
            << true << "" << qsizetype(2) << qsizetype(2) << false << true << "你好「听写」世界";
        // A location equal to the length, 6, is valid with length 0 and means the end of the text.
        QTest::newRow("insertion at the end")
            << true << "" << qsizetype(6) << qsizetype(0) << false << true << "你好🐙世界「听写」";
        QTest::newRow("insertion at the start")
            << true << "" << qsizetype(0) << qsizetype(0) << false << true << "「听写」你好🐙世界";
        QTest::newRow("whole text") << true << "" << qsizetype(0) << qsizetype(6) << false << true
                                    << "「听写」";
        // With overwrite the range does not matter: 1 and 1 would replace only 好, but the whole
        // text goes.
        QTest::newRow("overwrite") << true << "" << qsizetype(1) << qsizetype(1) << true << true
                                   << "「听写」";
        // 5 + 2 is 7, one more than the 6 units there are. The range is refused, not cut down to
        // fit.
        QTest::newRow("range past the end")
            << true << "" << qsizetype(5) << qsizetype(2) << false << false << "你好🐙世界";
        QTest::newRow("location past the end")
            << true << "" << qsizetype(7) << qsizetype(0) << false << false << "你好🐙世界";
        QTest::newRow("negative location")
            << true << "" << qsizetype(-1) << qsizetype(1) << false << false << "你好🐙世界";
        // The range 0, 0 would still fit the longer text, so the refusal comes from the draft
        // having changed since the capture.
        QTest::newRow("one character typed since")
            << true << "!" << qsizetype(0) << qsizetype(0) << false << false << "你好🐙世界!";
        QTest::newRow("first dictation, no draft yet")
            << false << "" << qsizetype(0) << qsizetype(0) << false << true << "「听写」";
        // The capture knew a text that the store does not hold, so its range refers to something
        // that is gone and nothing is inserted.
        QTest::newRow("no draft, but the capture had text")
            << false << "" << qsizetype(0) << qsizetype(0) << false << false << "";
    }

    // Dictated text goes exactly into the captured UTF-16 range, and only while the draft is the captured one.
    void apply() {
        QFETCH(bool, stored);
        QFETCH(QString, typed);
        QFETCH(qsizetype, location);
        QFETCH(qsizetype, length);
        QFETCH(bool, overwrite);
        QFETCH(bool, applied);
        QFETCH(QString, result);
        const QString folder = freshFolder();
        auto store = open(folder);
        const QString original = QStringLiteral("你好🐙世界");
        ReplyCapture capture;
        if (stored) {
            store->edit(A, original);
            // The capture keeps a copy of the whole draft, and apply compares it with the present
            // one.
            capture.draft = store->draft(A);
        } else {
            capture.draft = store->draft(A); // a fresh draft that the store does not hold
            if (QTest::currentDataTag() == QLatin1String("no draft, but the capture had text"))
                capture.draft.text = original;
        }
        capture.location = location;
        capture.length = length;
        if (!typed.isEmpty())
            store->edit(A, store->draft(A).text + typed);
        // Taken after the typing, so a refused dictation must leave what was typed as well.
        const QMap<QString, ReplyDraft> before = store->entries();

        // Changed covers a bad range as well as a changed draft; in both cases the caller still
        // has the dictated text and the store is as before.
        QCOMPARE(store->apply(QStringLiteral("「听写」"), capture, true, overwrite),
                 applied ? ReplyDrafts::Applied::Applied : ReplyDrafts::Applied::Changed);
        if (!applied) {
            QCOMPARE(store->entries(), before);
            QCOMPARE(store->draft(A).text, result.isEmpty() ? QString() : result);
            return;
        }
        const ReplyDraft after = store->draft(A);
        QCOMPARE(after.text, result);
        QVERIFY(after.organized);
        // The new revision sets the result apart from the captured draft, like any other change of
        // the text.
        QVERIFY(after.revision != capture.draft.revision);
        // Dictation replaces text only; a delivery record and the attachments are carried over
        // from the draft.
        QCOMPARE(after.delivery, capture.draft.delivery);
        QCOMPARE(after.attachments, capture.draft.attachments);
        QVERIFY(QCoro::waitFor(store->saveNow()));
        QCOMPARE(fileObject(storeFile(folder)).value(A).toObject().value("text").toString(), result);
        store->edit(A, result + "。");
        QVERIFY(!store->draft(A).organized); // typing ends the polished state
    }

    // The removed attachment's copy stays on disk (a sent request may name it); an empty list is kept as such.
    void removeAttachment() {
        const QString folder = freshFolder();
        auto store = open(folder);
        QVERIFY(pasteFile(*store, A, QStringLiteral("keep.txt")));
        const ReplyDraft before = store->draft(A);
        const QString path = before.attachments->first().path;
        store->removeAttachment(A, path);
        const ReplyDraft after = store->draft(A);
        // The list is present and empty, which differs from a draft that never had one.
        QVERIFY(after.attachments && after.attachments->isEmpty());
        // Removing an attachment counts as a change of the draft and not merely of its files.
        QVERIFY(after.revision != before.revision);
        QVERIFY(QFile::exists(path));
        QVERIFY(QCoro::waitFor(store->saveNow()));
        QCOMPARE(fileObject(storeFile(folder)).value(A).toObject().value("attachments"),
                 QJsonValue(QJsonArray()));
    }

    void questionRepliesBesideTheStore() {
        const QString folder = freshFolder();
        auto store = open(folder);
        ReplyDrafts& questions = store->questionReplies();
        // The second store is made once and kept. A new one for each call would have its own
        // drafts and could overwrite the file of the other.
        QCOMPARE(&store->questionReplies(), &questions);
        // It lies in the same folder under a name of its own, so the two stores never write the
        // same file.
        QCOMPARE(questions.file(), folder + QStringLiteral("/question-replies.json"));
        questions.edit(A, QStringLiteral("[\"选项一\"]"));
        QVERIFY(QCoro::waitFor(questions.saveNow()));
        QVERIFY(QFile::exists(folder + QStringLiteral("/question-replies.json")));
        // Saving the question replies neither writes the main store nor adds entries to it,
        // although both are keyed by the same thread ids.
        QVERIFY(!QFile::exists(storeFile(folder)));
        QVERIFY(store->entries().isEmpty());
    }
};

// No window system is needed: the clipboard, the image codec and the bridge are fakes, and an
// event loop is enough for the tasks.
QTEST_GUILESS_MAIN(TestReplyDrafts)
#include "test_reply_drafts.moc"
