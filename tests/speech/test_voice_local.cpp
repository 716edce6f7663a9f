/*
 * Exercises the local voice store against real files in a scratch directory: loading, saving,
 * undoing changes, cleaning up recordings, and the term and text-span rules that go with it. The
 * pattern is to seed voice.json or recordings on disk, open a store, wait for its coroutine
 * operations to finish, then compare the store's state, its error and the bytes and permissions
 * left on disk. Persistence is checked by opening a second store on the same directory. Order
 * matters in these sequences, because opening a store already cleans up: files seeded later miss
 * that pass. Static helpers such as the hot-word rule and span location are checked through data
 * tables.
 */
#include "fakes/FakeNameTagger.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "speech/VoiceLocal.h"
#include "speech/VoiceSettings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <csignal>
#include <sys/resource.h>

using namespace testsupport;

namespace {

// Fixed ids whose hex digits include letters, so a change between upper and lower case is visible
// in file names and JSON.
const QUuid kA = QUuid::fromString(QStringLiteral("0b1e3a5c-7d9f-4a2b-8c4d-6e8f0a1b2c3d"));
const QUuid kB = QUuid::fromString(QStringLiteral("1c2f4b6d-8e0a-4b3c-9d5e-7f901b2c3d4e"));

// The timestamp is the same for every entry, so two calls with equal arguments yield equal records
// and whole histories can be compared. The fraction .125 is exactly 1/8 in binary, so it can pass
// through JSON text and still compare equal as a double.
VoiceHistory entry(QUuid id, QString raw, VoiceHistory::State state = VoiceHistory::State::Draft) {
    VoiceHistory e;
    e.id = id;
    e.at = 786'000'000.125;
    e.raw = std::move(raw);
    e.state = state;
    return e;
}

// Builds a well-formed store file with all three top-level arrays present, even when they are
// empty. A row that needs one of them missing writes its bytes by hand, since a file without
// "terms" counts as unreadable.
QByteArray savedFile(const QJsonArray& history, const QStringList& terms = {},
                     const QStringList& rejected = {}) {
    return QJsonDocument(QJsonObject{{"history", history},
                                     {"terms", QJsonArray::fromStringList(terms)},
                                     {"rejected", QJsonArray::fromStringList(rejected)}})
        .toJson(QJsonDocument::Compact);
}

// QUuid prints lower-case digits. The upper-case form is the default here, and the lower-case one
// is used to show that clean-up recognises both.
QString recordingName(QUuid id, bool upper = true) {
    const QString text = id.toString(QUuid::WithoutBraces);
    return QStringLiteral("recording-") + (upper ? text.toUpper() : text) + QStringLiteral(".wav");
}

// Runs an event loop until the task completes, so a test can use its result as if the call were
// synchronous.
template <typename T> T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

VoiceResult<void> run(QCoro::Task<VoiceResult<void>>&& task) {
    return QCoro::waitFor(std::move(task));
}

} // namespace

// Qt Test runs each private slot as a test, except the _data slots, which supply rows to the slot
// they are named after, and the init slots. Helpers therefore stay above "private slots". A store
// opened here keeps a raw pointer to m_defaults, so it must be gone before init() replaces that
// object; local unique_ptrs in each test ensure this.
class TestVoiceLocal : public QObject {
    Q_OBJECT
    QString m_dir;
    // Numbers both the store directory and the defaults file, so the pair always belongs to the
    // same run of init().
    int m_count = 0;
    std::unique_ptr<Defaults> m_defaults;

    // Tests read and seed the store's file directly, so this must stay the name the store itself
    // uses inside its directory.
    QString file() const { return m_dir + QStringLiteral("/voice.json"); }
    std::unique_ptr<VoiceLocal> open() { return std::make_unique<VoiceLocal>(m_dir, m_defaults.get()); }

private slots:
    // Several tests compare complete error messages in Simplified Chinese, so the language has to
    // be fixed before the first of them runs.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // Runs before each test and also before each data row. The counter is raised first, so the
    // first run gets voice-1 and defaults-1.json, and no row sees files or settings left by
    // another.
    void init() {
        m_dir = testRoot() + QStringLiteral("/voice-%1").arg(++m_count);
        m_defaults =
            std::make_unique<Defaults>(testRoot() + QStringLiteral("/defaults-%1.json").arg(m_count));
    }

    void missingFileIsAnEmptyStoreAndTheFirstChangeWritesIt() {
        auto store = open();
        QVERIFY(store->available());
        QVERIFY(store->history().isEmpty());
        // The directory exists with owner-only access as soon as the store is open, before
        // anything has been saved.
        QCOMPARE(modeOf(m_dir), 0700);
        QVERIFY(!QFile::exists(file())); // loading never saves
        QVERIFY(run(store->add(QStringLiteral("  Marlune Pro \n"))).ok());
        QCOMPARE(store->terms(), QStringList{"Marlune Pro"});
        QCOMPARE(modeOf(file()), 0600);
    }

    // Every field, present and absent, comes back equal; the file is the exact JSON of the record.
    void roundTrip() {
        // Sets every optional field, six in all. With the four fields that "bare" writes (at, id,
        // raw, state), the saved object has the 10 keys counted at the end.
        VoiceHistory full = entry(kA, QStringLiteral("你好 Codex"), VoiceHistory::State::Ready);
        full.result = QStringLiteral("你好，Codex。");
        full.audio = recordingName(kA);
        full.receipt = QStringLiteral("r-1");
        full.owner = QStringLiteral("me@example.com");
        full.endpoint = QStringLiteral("https://relay.example/");
        full.digest = QStringLiteral("abc");
        // A state taken over from the polishing service is kept as it came.
        const VoiceHistory bare = entry(kB, QStringLiteral("second"), *VoiceHistory::State::fromName("sent"));
        {
            // The inner scope destroys the first store before the second one opens, so what is
            // compared later can only have come from the file.
            auto store = open();
            QVERIFY(run(store->update(full)).ok());
            QVERIFY(run(store->update(bare)).ok());
            QVERIFY(run(store->add(QStringLiteral("Zed"))).ok());
            QVERIFY(run(store->reject(QStringLiteral("Mac"))).ok());
        }
        // Written before the reopening, since opening is what deletes recordings that no entry
        // names.
        writeAll(m_dir + QLatin1Char('/') + *full.audio, "RIFF");
        auto again = open();
        // A new entry goes to the front: "full" was stored first and "bare" second, so "bare" is
        // at index 0, in memory and in the file's array alike.
        QCOMPARE(again->history(), (QList<VoiceHistory>{bare, full}));
        QCOMPARE(again->terms(), QStringList{"Zed"});
        QCOMPARE(again->rejected(), QStringList{"Mac"});
        QVERIFY(QFile::exists(m_dir + QLatin1Char('/') + *full.audio)); // named by an entry: kept

        const QJsonObject root = QJsonDocument::fromJson(readAll(file())).object();
        QCOMPARE(root.keys(), (QStringList{"history", "rejected", "terms"}));
        const QJsonObject first = root["history"].toArray().at(0).toObject();
        // QJsonObject lists its keys in sorted order. The optional fields of "bare" are left out
        // of the file altogether rather than written as null.
        QCOMPARE(first.keys(), (QStringList{"at", "id", "raw", "state"}));
        QCOMPARE(first["id"].toString(), kB.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(first["at"].toDouble(), 786'000'000.125);
        QCOMPARE(root["history"].toArray().at(1).toObject().keys().size(), 10);
        QVERIFY(!readAll(file()).contains('\n'));
    }

    void readOnlyAfterABadFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        // The entry rows start from a valid record and spoil one field, so a refusal can be traced
        // to that field alone. One bad entry makes the entire file unreadable; it is not skipped.
        const QJsonObject good = entry(kA, "x").toJson();
        auto without = [&](const char* key) {
            QJsonObject o = good;
            o.remove(QLatin1String(key));
            return QJsonArray{o};
        };
        auto with = [&](const char* key, const QJsonValue& value) {
            QJsonObject o = good;
            o.insert(QLatin1String(key), value);
            return QJsonArray{o};
        };
        QTest::newRow("entry without state") << savedFile(without("state"));
        QTest::newRow("at as text") << savedFile(with("at", "yesterday"));
        // A state taken over from the polishing service ("sent") is read back; no name of one is refused.
        QTest::newRow("state not a name") << savedFile(with("state", "a/b"));
        QTest::newRow("state of 33 characters") << savedFile(with("state", QString(33, QLatin1Char('s'))));
        QTest::newRow("state in capitals") << savedFile(with("state", "Sent"));
        // QUuid::fromString accepts braces, so parsing alone would let this through. The store is
        // stricter and takes the bare form only.
        QTest::newRow("id with braces")
            << savedFile(with("id", "{" + kA.toString(QUuid::WithoutBraces) + "}"));
        QTest::newRow("result as number") << savedFile(with("result", 3));
        QTest::newRow("terms missing") << QByteArray(R"({"history":[],"rejected":[]})");
        QTest::newRow("terms of numbers") << QByteArray(R"({"history":[],"terms":[1],"rejected":[]})");
        QTest::newRow("array at the top") << QByteArray("[]");
        QTest::newRow("not JSON") << QByteArray("{\"history\":");
    }
    // Nothing is loaded, every change is refused and undone, and the file stays byte for byte as it was.
    void readOnlyAfterABadFile() {
        QFETCH(QByteArray, bytes);
        writeAll(file(), bytes);
        writeAll(m_dir + QLatin1Char('/') + recordingName(kB), "RIFF");
        // The recording on disk is named by no entry the store could read, and yet it must
        // survive: with the history unreadable, nothing shows whether it is still wanted.
        auto store = open();
        QVERIFY(!store->available());
        QCOMPARE(store->errorText(), QStringLiteral("本地语音资料无法读取，原文件已保留。"));
        QVERIFY(store->history().isEmpty());
        QCOMPARE(store->hotwords(), VoiceLocal::builtInTerms());
        QVERIFY(QFile::exists(m_dir + QLatin1Char('/') + recordingName(kB))); // no clean-up when unreadable

        // Attached after opening, so the count covers the refused update alone. A listener sees
        // the new entry appear and then vanish, and must cope with both signals.
        QSignalSpy historyChanges(store.get(), &VoiceLocal::historyChanged);
        const VoiceResult<void> updated = run(store->update(entry(kA, "new")));
        QCOMPARE(updated.error().kind, VoiceError::Kind::CorruptFile);
        QCOMPARE(historyChanges.count(), 2); // the change, then its undo
        QVERIFY(store->history().isEmpty());
        QCOMPARE(run(store->add("Term")).error().kind, VoiceError::Kind::CorruptFile);
        QCOMPARE(run(store->reject("Mac")).error().kind, VoiceError::Kind::CorruptFile);
        QCOMPARE(run(store->restore("Mac")).error().kind, VoiceError::Kind::CorruptFile);
        // No entry with this id exists, but the answer is still CorruptFile: an unavailable store
        // refuses a removal even when there is nothing to remove.
        QCOMPARE(run(store->remove({kA})).error().kind, VoiceError::Kind::CorruptFile);
        QVERIFY(store->terms().isEmpty() && store->rejected().isEmpty());
        QCOMPARE(readAll(file()), bytes);
    }

    // An entry saved in the middle of a recording cannot still be recording once the store is
    // opened again, so it comes back as a draft. The change is made in memory only, as loading
    // does not write.
    void aRecordingEntryIsADraftAfterLoading() {
        writeAll(file(), savedFile({entry(kA, "half", VoiceHistory::State::Recording).toJson()}));
        auto store = open();
        QCOMPARE(store->history().at(0).state, VoiceHistory::State::Draft);
        QVERIFY(readAll(file()).contains("\"recording\"")); // written by the next save only
    }

    void leftoverRecordingsAreDeleted() {
        VoiceHistory kept = entry(kA, "kept");
        kept.audio = recordingName(kA);
        writeAll(file(), savedFile({kept.toJson()}));
        const QUuid other = QUuid::createUuid();
        // Both names are "recording-", a plain UUID and ".wav", one in upper and one in lower
        // case, and no entry refers to them. Clean-up needs all of this to hold.
        const QStringList deleted{recordingName(kB), recordingName(other, false)};
        // Each name fails one condition: the first is still named by the entry, the others have no
        // valid UUID, the wrong extension, braces around the UUID, or no recording name at all.
        const QStringList untouched{recordingName(kA), "recording-not-a-uuid.wav",
                                    "recording-" + kB.toString(QUuid::WithoutBraces) + ".mp3",
                                    "recording-{" + kB.toString(QUuid::WithoutBraces) + "}.wav", "notes.txt"};
        for (const QString& name : deleted + untouched)
            writeAll(m_dir + QLatin1Char('/') + name, "x");
        {
            // A command-line mode's store keeps them: the running app may be writing one.
            VoiceLocal keeping(m_dir, m_defaults.get(), VoiceLocal::Leftovers::Keep);
            QVERIFY(keeping.available());
            for (const QString& name : deleted)
                QVERIFY2(QFile::exists(m_dir + QLatin1Char('/') + name), qPrintable(name));
        }
        // The store that keeps leftovers has to come first, because this default one removes the
        // files the earlier check needs.
        auto store = open();
        QVERIFY(store->available());
        for (const QString& name : deleted)
            QVERIFY2(!QFile::exists(m_dir + QLatin1Char('/') + name), qPrintable(name));
        for (const QString& name : untouched)
            QVERIFY2(QFile::exists(m_dir + QLatin1Char('/') + name), qPrintable(name));
    }

    // There is no voice.json here, so the failed clean-up alone closes the store. Later changes
    // get the same CorruptFile kind as after a bad file; only the error text tells the two cases
    // apart.
    void aLeftoverThatCannotBeDeletedMakesTheStoreReadOnly() {
        QVERIFY(QDir().mkpath(m_dir + QLatin1Char('/') + recordingName(kA))); // unlink(2) refuses a folder
        writeAll(m_dir + QLatin1Char('/') + recordingName(kB), "x");
        auto store = open();
        QVERIFY(!store->available());
        QCOMPARE(store->errorText(),
                 QStringLiteral("遗留录音清理失败，原文件已保留；请核对语音目录后重启。"));
        QVERIFY(!QFile::exists(m_dir + QLatin1Char('/') + recordingName(kB))); // the others still go
        QCOMPARE(run(store->add("Term")).error().kind, VoiceError::Kind::CorruptFile);
    }

    void updateReplacesInsertsOrIgnores() {
        auto store = open();
        // An update with empty raw text reports success without saving, so a caller cannot take
        // ok() as proof that an entry was stored.
        QVERIFY(run(store->update(entry(kA, ""))).ok());
        QVERIFY(!QFile::exists(file())); // empty raw: nothing happens
        QVERIFY(run(store->update(entry(kA, "one"))).ok());
        QVERIFY(run(store->update(entry(kB, "two"))).ok());
        QVERIFY(run(store->update(entry(kA, "one, edited"))).ok());
        // Editing an entry keeps its place: kA was inserted first and stays behind kB after the
        // edit, rather than moving to the front.
        QCOMPARE(store->history(), (QList<VoiceHistory>{entry(kB, "two"), entry(kA, "one, edited")}));
    }

    // The two-argument update replaces an entry only while the stored one still matches the
    // expected copy. A mismatch is not an error: the task succeeds with the value false and the
    // history stays as it was. A caller must therefore look at the value as well as at ok().
    void compareAndReplace() {
        auto store = open();
        VoiceHistory stored = entry(kA, "text", VoiceHistory::State::Ready);
        stored.result = QStringLiteral("polished");
        QVERIFY(run(store->update(stored)).ok());
        VoiceHistory delivered = stored;
        delivered.state = VoiceHistory::State::Delivered;

        VoiceHistory staleResult = stored;
        staleResult.result = QStringLiteral("older");
        VoiceHistory staleState = stored;
        staleState.state = VoiceHistory::State::Draft;
        // The expected copy is current here, but the new record carries another id, so the swap
        // would turn one entry into a different one. It is refused.
        VoiceHistory otherId = delivered;
        otherId.id = kB;
        QCOMPARE(await(store->update(delivered, staleResult)).value(), false);
        QCOMPARE(await(store->update(delivered, staleState)).value(), false);
        QCOMPARE(await(store->update(otherId, stored)).value(), false);
        QCOMPARE(await(store->update(otherId, otherId)).value(), false); // nothing stored under that id
        QCOMPARE(store->history().at(0), stored);
        QCOMPARE(await(store->update(delivered, stored)).value(), true);
        QCOMPARE(store->history().at(0), delivered);
    }

    // Code 1 means too many terms and code 2 means a term that is not allowed. The rule judges
    // exactly the list it is given and adds no built-in terms, which is why 2,048 pass here while
    // a store accepts only 2,045 of the user's own.
    void hotwordLimits_data() {
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<int>("code"); // 0: accepted
        QStringList full;
        for (int i = 0; i < 2048; ++i)
            full << QStringLiteral("term%1").arg(i);
        QTest::newRow("2,048 terms") << full << 0;
        QTest::newRow("2,049 terms") << (full + QStringList{"one more"}) << 1;
        QTest::newRow("none") << QStringList{} << 0;
        QTest::newRow("120 bytes") << QStringList{QString(120, 'a')} << 0;
        QTest::newRow("121 bytes") << QStringList{QString(121, 'a')} << 2;
        // Length is counted in UTF-8 bytes, not characters. U+4E2D takes 3 bytes, so 40 of them
        // make 120 and pass; one more "a" makes 121 and fails.
        QTest::newRow("120 bytes of Chinese") << QStringList{QString(40, QChar(0x4E2D))} << 0;
        QTest::newRow("121 bytes of Chinese") << QStringList{QString(40, QChar(0x4E2D)) + "a"} << 2;
        // One bad term refuses the whole list, even next to a good one.
        QTest::newRow("empty") << QStringList{"ok", ""} << 2;
        QTest::newRow("CR") << QStringList{"a\rb"} << 2;
        QTest::newRow("LF") << QStringList{"a\nb"} << 2;
        QTest::newRow("NUL") << QStringList{QString("a") + QChar(0) + "b"} << 2;
        QTest::newRow("colon") << QStringList{"a:b"} << 2;
        QTest::newRow("slash") << QStringList{"a/b"} << 2;
        QTest::newRow("space and punctuation") << QStringList{"Visual Studio, C++"} << 0;
    }
    void hotwordLimits() {
        QFETCH(QStringList, terms);
        QFETCH(int, code);
        const VoiceResult<void> result = VoiceLocal::validateHotwords(terms);
        QCOMPARE(result.ok(), code == 0);
        if (code == 0)
            return;
        QCOMPARE(result.error().kind, VoiceError::Kind::Hotwords);
        QCOMPARE(result.error().code, code);
        QCOMPARE(result.error().errorDescription(),
                 code == 1 ? QStringLiteral("本地热词最多 2048 项（含内置词），请删除部分词条后重试。")
                           : QStringLiteral("词条不能为空、超过 120 字节，或含换行、空字符、冒号、斜杠。"));
    }

    // The built-in terms count: 2,045 user terms make 2,048 hot words; one more is refused whole.
    // Stored terms that the hot-word rule refuses are dropped alone when the file loads, and so are the last
    // terms past the bound: the hot words pass the rule, so the engine takes them and dictation can start.
    void storedTermsTheRuleRefuses_data() {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("kept");
        QStringList many;
        for (int i = 0; i < 2100; ++i)
            many << QStringLiteral("t%1").arg(i, 4, 10, QLatin1Char('0'));
        // Loading keeps the order of the file: "Good" stays before "Fine", although sorting would
        // swap them.
        QTest::newRow("bad terms") << QStringList{"Good", "a/b", "", "x:y", "a\nb", QString(121, 'a'), "Fine"}
                                   << QStringList{"Good", "Fine"};
        // Three built-in terms leave room for 2,048 - 3 = 2,045, so t0000 to t2044 stay and t2045
        // to t2099 are dropped.
        QTest::newRow("2,100 terms") << many << many.first(2045);
    }
    void storedTermsTheRuleRefuses() {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, kept);
        writeAll(file(), savedFile({}, stored));
        auto store = open();
        QVERIFY(store->available());
        QCOMPARE(store->terms(), kept);
        QVERIFY(VoiceLocal::validateHotwords(store->hotwords()).ok());
    }

    void anAdditionPastTheLimitChangesNothing() {
        QStringList terms;
        // Zero-padding to four digits makes code-point order the same as numeric order, so the
        // list is already in the store's sorted order.
        for (int i = 0; i < 2045; ++i)
            terms << QStringLiteral("t%1").arg(i, 4, 10, QChar('0'));
        writeAll(file(), savedFile({}, terms, {"Old"}));
        auto store = open();
        QCOMPARE(store->hotwords().size(), 2048);
        // Puts a candidate in place before the file is read for comparison, so the check below can
        // show that a refused addition leaves the candidates alone too.
        QCoro::waitFor(store->discover({"Candidate"}));
        const QByteArray before = readAll(file());
        // "Old" would be user term 2,046 and hot word 2,049. A successful addition would also take
        // it off the rejected list, so this shows that terms and rejections are undone together.
        const VoiceResult<void> added = run(store->add("Old"));
        QCOMPARE(added.error().code, 1);
        QCOMPARE(store->terms(), terms);
        QCOMPARE(store->rejected(), QStringList{"Old"});
        QCOMPARE(store->candidates(), QStringList{"Candidate"});
        QCOMPARE(readAll(file()), before);
    }

    void termsAreTrimmedAndChecked() {
        auto store = open();
        QVERIFY(run(store->add(QString(120, 'b'))).ok());
        QCOMPARE(run(store->add(QString(121, 'b'))).error().code, 2);
        // Trimming affects the ends only, so a line break inside the text is still refused. In the
        // next check trimming leaves nothing, and the term fails as empty.
        QCOMPARE(run(store->add("Line\r\nBreak")).error().code, 2);
        QCOMPARE(run(store->add(" \n ")).error().code, 2);
        QCOMPARE(store->terms(), QStringList{QString(120, 'b')});
    }

    // Hot words are the built-in terms in their own order, then the user's terms sorted, without
    // the rejected ones and without repeats. Adding "Codex", which is built in, moves it to the
    // user's part instead of listing it twice.
    void hotwordsFollowTermsAndRejections() {
        auto store = open();
        QCOMPARE(store->hotwords(), (QStringList{"Marlune", "Codex", "Mac"}));
        QVERIFY(run(store->add("Codex")).ok());
        QVERIFY(run(store->add("Apple")).ok());
        QCOMPARE(store->hotwords(), (QStringList{"Marlune", "Mac", "Apple", "Codex"}));
        QVERIFY(run(store->reject("Mac")).ok());
        QCOMPARE(store->hotwords(), (QStringList{"Marlune", "Apple", "Codex"}));
        QVERIFY(run(store->restore("Mac")).ok());
        QCOMPARE(store->hotwords(), (QStringList{"Marlune", "Mac", "Apple", "Codex"}));
        // Rejecting a user term removes it from the terms, and restoring only lifts the rejection.
        // A built-in term such as "Mac" does return to the hot words, because its presence depends
        // on the rejection alone.
        QVERIFY(run(store->reject("Apple")).ok());
        QVERIFY(run(store->restore("Apple")).ok());
        QCOMPARE(store->terms(), QStringList{"Codex"}); // a restored user term only becomes learnable again
    }

    void editingATerm() {
        auto store = open();
        QVERIFY(run(store->add("Kodex")).ok());
        // The second argument names the term being replaced. It leaves the terms and goes on the
        // rejected list, so automatic learning does not bring the old spelling back.
        QVERIFY(run(store->add("Codex", QStringLiteral("Kodex"))).ok());
        QCOMPARE(store->terms(), QStringList{"Codex"});
        QCOMPARE(store->rejected(), QStringList{"Kodex"});
        // Replacing a term with itself must not reject it; otherwise an edit confirmed without
        // changes would drop the term.
        QVERIFY(run(store->add("Codex", QStringLiteral("Codex"))).ok());
        QCOMPARE(store->rejected(), QStringList{"Kodex"});
        QVERIFY(run(store->add("Kodex")).ok()); // adding takes a term off the rejected list
        QVERIFY(store->rejected().isEmpty());
    }

    // Order is by code point of the composed form; canonically equivalent texts are one term.
    void termsOrderAndEquivalence() {
        auto store = open();
        // U+FF21 and U+1F600 separate code-point order from UTF-16 order. The emoji is stored as
        // surrogates starting with 0xD83D, which is below 0xFF21, so comparing QStrings unit by
        // unit would put it first. By code point it comes last. Adding it first also rules out
        // plain insertion order.
        const QString fullwidthA = QString(QChar(0xFF21));
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        QVERIFY(run(store->add(emoji)).ok());
        QVERIFY(run(store->add(fullwidthA)).ok());
        QVERIFY(run(store->add(QStringLiteral("caf\u00e9"))).ok());
        // An "e" followed by U+0301 is canonically the same as U+00E9, so this addition succeeds
        // but leaves a single term, in the composed spelling.
        QVERIFY(run(store->add(QStringLiteral("cafe\u0301"))).ok());
        QCOMPARE(store->terms(), (QStringList{QStringLiteral("caf\u00e9"), fullwidthA, emoji}));
    }

    void discoverProposesOrLearns() {
        auto store = open();
        QVERIFY(run(store->reject("Refused")).ok());
        const QByteArray before = readAll(file());
        QSignalSpy candidates(store.get(), &VoiceLocal::candidatesChanged);
        // Of the four words, the rejected one and the repeated one are skipped, which leaves two
        // candidates and two signals. "Marlune" is proposed although it is already a built-in
        // term.
        QCoro::waitFor(store->discover({"GitHub", "Refused", "GitHub", "Marlune"}));
        QCOMPARE(store->candidates(), (QStringList{"GitHub", "Marlune"}));
        QCOMPARE(candidates.count(), 2);
        QCoro::waitFor(store->discover({"GitHub"}));
        QCOMPARE(store->candidates().size(), 2);
        QCOMPARE(readAll(file()), before); // candidates are never saved

        // The setting is changed while the store is open and applies to the next discover(). From
        // then on new words go straight into the terms and are saved, but rejected ones are still
        // skipped.
        Setting::voiceAutoTerms.set(true, *m_defaults);
        QCoro::waitFor(store->discover({"Linear", "Refused"}));
        QCOMPARE(store->terms(), QStringList{"Linear"});
        QVERIFY(readAll(file()).contains("Linear"));
        // Adding a term by hand also takes it off the candidate list.
        QVERIFY(run(store->add("GitHub")).ok());
        QCOMPARE(store->candidates(), QStringList{"Marlune"});
    }

    // The failure of an automatic addition shows up in errorText(), replacing the message about
    // the unreadable file, so this is where a caller of discover() has to look.
    void discoverReportsAFailedAddition() {
        writeAll(file(), "broken");
        Setting::voiceAutoTerms.set(true, *m_defaults);
        auto store = open();
        QCoro::waitFor(store->discover({"Linear"}));
        QCOMPARE(store->errorText(), QStringLiteral("词库保存失败。"));
        QVERIFY(store->terms().isEmpty());
    }

    void removeDeletesEntriesAndTheirRecordings() {
        auto store = open();
        VoiceHistory a = entry(kA, "a");
        a.audio = recordingName(kA);
        VoiceHistory b = entry(kB, "b");
        b.audio = QStringLiteral("../voice.json"); // not a recording name: never deleted
        QVERIFY(run(store->update(a)).ok());
        QVERIFY(run(store->update(b)).ok());
        writeAll(m_dir + QLatin1Char('/') + *a.audio, "RIFF");
        // An audio value that is not a recording name does not make the removal fail; the entry
        // goes and the path is left alone.
        QVERIFY(run(store->remove({kA, kB})).ok());
        QVERIFY(store->history().isEmpty());
        QVERIFY(!QFile::exists(m_dir + QLatin1Char('/') + *a.audio));
        QVERIFY(QFile::exists(file()));
    }

    void aRecordingThatCannotBeDeletedIsReported() {
        auto store = open();
        VoiceHistory a = entry(kA, "a");
        a.audio = recordingName(kA);
        QVERIFY(run(store->update(a)).ok());
        // A folder with something inside stands in for the recording, so neither unlink nor rmdir
        // could remove it.
        QVERIFY(QDir().mkpath(m_dir + QLatin1Char('/') + *a.audio + QStringLiteral("/inside")));
        const VoiceResult<void> removed = run(store->remove({kA}));
        QCOMPARE(removed.error().kind, VoiceError::Kind::HistoryAudio);
        QCOMPARE(removed.error().code, 1);
        QCOMPARE(
            removed.error().errorDescription(),
            QStringLiteral("文字历史已删除，但关联录音清理失败；请检查目录权限后重启 Marlune 重试清理。"));
        // The history is saved without the entry even though its recording is still there, so this
        // error does not mean the removal was undone. A recording with no entry is what the next
        // opening tries to clean up.
        QVERIFY(store->history().isEmpty()); // the history stays deleted
        // The search includes the quotes, so it matches the raw text "a" and not the key "at".
        QVERIFY(!readAll(file()).contains("\"a\""));
    }

    void recordingPaths() {
        auto store = open();
        // The path comes from the name alone; no such file exists here. Names outside the
        // recording pattern give no path, which keeps "../" from leading out of the directory.
        QCOMPARE(store->audioPath(recordingName(kA)),
                 std::optional<QString>(m_dir + "/" + recordingName(kA)));
        QCOMPARE(store->audioPath(QStringLiteral("../recording.wav")), std::nullopt);
        QCOMPARE(store->audioPath(QStringLiteral("recording-.wav")), std::nullopt);
    }

    // A write that fails part-way is reported, the change is undone, and the old file is untouched: the whole
    // file goes to a 0600 temporary that replaces the old one only once it is complete.
    void aFailedSaveLeavesTheOldFileIntact() {
        auto store = open();
        QVERIFY(run(store->update(entry(kA, "kept"))).ok());
        // Sets the mode to 0644 so that a replaced file can be told from an untouched one: a
        // completed save leaves 0600. The mode is still 0644 after the failure and 0600 after the
        // last update.
        QVERIFY(QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
        const QByteArray before = readAll(file());

        // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write fails with EFBIG instead and the store can report it.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        rlimit small = saved;
        // Only the soft limit is lowered, since an unprivileged process could not raise the hard
        // one again. The current size plus 16 bytes lets the write begin, while the 4,096
        // characters of the new entry cannot fit.
        small.rlim_cur = rlim_t(before.size() + 16);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        const VoiceResult<void> failed = run(store->update(entry(kB, QString(4096, 'x'))));
        // The limit applies to the whole process, and a failing QCOMPARE returns from the function
        // at once, so limit and signal handler are put back before the results are checked.
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &saved) == 0);
        std::signal(SIGXFSZ, previous);

        QCOMPARE(failed.error().kind, VoiceError::Kind::WriteFailed);
        QCOMPARE(failed.error().errorDescription(), QStringLiteral("本地语音资料保存失败，原文件未改动。"));
        QCOMPARE(store->history(), QList<VoiceHistory>{entry(kA, "kept")});
        QCOMPARE(readAll(file()), before);
        QCOMPARE(modeOf(file()), 0644);
        QVERIFY(QDir(m_dir).entryList(QDir::Files) == QStringList{"voice.json"}); // no temporary left

        QVERIFY(run(store->update(entry(kB, "fits"))).ok());
        QCOMPARE(modeOf(file()), 0600);
    }

    // A change that would write far more than the store reads back is refused alone with the reason and undone;
    // the file stays as it was and later changes save as before.
    void aChangePastTheWriteLimitIsRefused() {
        auto store = open();
        QVERIFY(run(store->update(entry(kA, "kept"))).ok());
        const QByteArray before = readAll(file());
        // The raw text alone has kMaxWriteBytes one-byte characters, so with the JSON around it
        // the file is certain to exceed the limit. The error kind is the same as for a failed
        // write; only the message tells the user to delete history.
        const VoiceResult<void> refused =
            run(store->update(entry(kB, QString(VoiceLocal::kMaxWriteBytes, QLatin1Char('x')))));
        QCOMPARE(refused.error().kind, VoiceError::Kind::WriteFailed);
        QCOMPARE(refused.error().errorDescription(),
                 QStringLiteral("语音资料已满，这次修改未保存；请先删除旧的历史记录。"));
        QCOMPARE(store->history(), QList<VoiceHistory>{entry(kA, "kept")});
        QCOMPARE(readAll(file()), before);
        QVERIFY(run(store->update(entry(kB, "fits"))).ok());
        QCOMPARE(open()->history().size(), 2);
    }

    // Operations run in call order, each saving its own state.
    void changesQueueBehindARunningSave() {
        auto store = open();
        // All three operations are started before any is waited for. The first and third change
        // the same entry, so the final text shows which ran last, and "Second" shows that the
        // later save did not lose the change made in between.
        auto first = store->update(entry(kA, "first"));
        auto second = store->add("Second");
        auto third = store->update(entry(kA, "third"));
        QVERIFY(QCoro::waitFor(std::move(first)).ok());
        QVERIFY(QCoro::waitFor(std::move(second)).ok());
        QVERIFY(QCoro::waitFor(std::move(third)).ok());
        auto again = open();
        QCOMPARE(again->history(), QList<VoiceHistory>{entry(kA, "third")});
        QCOMPARE(again->terms(), QStringList{"Second"});
    }

    void properTerms() {
        // The tagger's names are filtered too: "OPENAI", "A B", "X" and the 121-character name do
        // not reach the result. "VoiceLocal" comes from the tagger and twice from the text but is
        // listed once.
        const FakeNameTagger tagger({"OPENAI", "A B", "X", "Lin Wei", "VoiceLocal", QString(121, 'N')});
        const QString text = QStringLiteral("see VoiceLocal, file_name and config.json; VoiceLocal again. "
                                            "Not x.y_z_ but value.x and MyHTTP2 or _private.key");
        // From the text come words with an inner capital, dot or underscore, without the
        // punctuation after them: "config.json;" loses its semicolon, while "x.y_z_" keeps its
        // final underscore. The order is by code point, so capitals precede "_" and "_" precedes
        // small letters.
        QCOMPARE(VoiceLocal::properTerms(text, tagger),
                 (QStringList{"Lin Wei", "MyHTTP2", "VoiceLocal", "_private.key", "config.json", "file_name",
                              "value.x", "x.y_z_"}));
        // The call without a tagger still finds "Codex", which has only a leading capital, whereas
        // "Not" in the first text was no term.
        QCOMPARE(VoiceLocal::properTerms(QStringLiteral("ask Codex about GitHub")),
                 (QStringList{"Codex", "GitHub"}));
    }

    // A span is what remains of the field between an unchanged prefix and suffix. "Hi hallo
    // world!" without "Hi " and "!" gives "hallo world".
    void extract_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("span"); // empty: none
        QTest::newRow("edited in place") << "Hi "
                                         << "!"
                                         << "Hi hallo world!"
                                         << "hallo world";
        QTest::newRow("no suffix") << "A:"
                                   << ""
                                   << "A:text"
                                   << "text";
        QTest::newRow("prefix changed") << "Hi "
                                        << "!"
                                        << "Ho hallo!"
                                        << "";
        QTest::newRow("suffix changed") << "Hi "
                                        << "!"
                                        << "Hi hallo?"
                                        << "";
        // With the prefix "ab" removed, "ab" remains, but that text occurs twice in "abab", so its
        // position is ambiguous and nothing is returned.
        QTest::newRow("span twice in the field") << "ab"
                                                 << ""
                                                 << "abab"
                                                 << "";
        // Prefix and suffix each match, but together they need 4 characters and the field has 3,
        // so they would share the "b".
        QTest::newRow("prefix and suffix overlap") << "ab"
                                                   << "bc"
                                                   << "abc"
                                                   << "";
        QTest::newRow("span emptied") << "ab"
                                      << "cd"
                                      << "abcd"
                                      << "";
    }
    void extract() {
        QFETCH(QString, prefix);
        QFETCH(QString, suffix);
        QFETCH(QString, field);
        QFETCH(QString, span);
        // The third member is the original text, which localizedEdit() compares with; extract()
        // gives the expected spans whatever it holds.
        const VoiceSpan located{prefix, suffix, QStringLiteral("unused")};
        QCOMPARE(located.extract(field), span.isEmpty() ? std::nullopt : std::optional<QString>(span));
    }

    // The edit is the new text left between the beginning and end that both versions share. The
    // rows fit a bound of max(2, n / 4) new characters for an original of n: 4 and 8 characters
    // allow 2, 47 allow 11 and 48 allow 12. An edit that adds no new text, such as a pure
    // deletion, gives no range.
    void localizedEdit_data() {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("edited");
        QTest::addColumn<int>("location"); // -1: none
        QTest::addColumn<int>("length");
        QTest::newRow("hello to hallo") << "hello"
                                        << "hallo" << 1 << 1;
        QTest::newRow("nothing shared") << "abc"
                                        << "xyz" << -1 << 0;
        QTest::newRow("three new characters on a short text") << "abcd"
                                                              << "abcdXYZ" << -1 << 0;
        QTest::newRow("two new characters on a short text") << "abcd"
                                                            << "abcdXY" << 4 << 2;
        QTest::newRow("only deleted") << "abcdef"
                                      << "abef" << -1 << 0;
        QTest::newRow("unchanged") << "abcdef"
                                   << "abcdef" << -1 << 0;
        // The shared start is "abc" and the shared end "defgh", so the new "XY" lies at 3 with
        // length 2. The range refers to the edited text, not the original.
        QTest::newRow("8 characters allow 2") << "abcdefgh"
                                              << "abcXYdefgh" << 3 << 2;
        QTest::newRow("8 characters refuse 3") << "abcdefgh"
                                               << "abcXYZdefgh" << -1 << 0;
        QTest::newRow("47 characters allow 11")
            << QString(47, 'a') << QString(20, 'a') + QString(11, 'b') + QString(27, 'a') << 20 << 11;
        QTest::newRow("48 characters allow 12")
            << QString(48, 'a') << QString(10, 'a') + QString(12, 'b') + QString(38, 'a') << 10 << 12;
        QTest::newRow("48 characters refuse 13")
            << QString(48, 'a') << QString(10, 'a') + QString(13, 'b') + QString(38, 'a') << -1 << 0;
        // Graphemes count as one character; the range is in UTF-16 units.
        QTest::newRow("emoji counted once")
            << QString::fromUtf8("\xF0\x9F\x98\x80 hi") << QString::fromUtf8("\xF0\x9F\x98\x80 ho") << 4 << 1;
    }
    void localizedEdit() {
        QFETCH(QString, original);
        QFETCH(QString, edited);
        QFETCH(int, location);
        QFETCH(int, length);
        const VoiceSpan span{QString(), QString(), original};
        const std::optional<VoiceSpan::Range> range = span.localizedEdit(edited);
        if (location < 0) {
            QVERIFY(!range);
            return;
        }
        QVERIFY(range);
        QCOMPARE(range->location, location);
        QCOMPARE(range->length, length);
    }
};

// Creates a QCoreApplication without a GUI, which provides the event loop that waiting for the
// coroutines relies on. The moc file has to be included after it because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(TestVoiceLocal)
#include "test_voice_local.moc"
