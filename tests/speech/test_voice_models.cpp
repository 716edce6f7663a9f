/*
 * Checks the parts of the voice model code that need no server: the rules a release must meet, its
 * JSON form, the choice of the active release at construction, build number parsing, download
 * addresses and the file integrity test. Most tests are table driven: a _data() function supplies
 * rows, and the test of the same name runs once for each. Rows that need a release or a file start
 * from fixtureRelease(), which passes validation, and change it, so a failure points at that
 * change. init() gives every row its own empty folder, which VoiceModels takes as its root.
 */
#include "fakes/FakeDictationActivity.h"
#include "fakes/TestSupport.h"
#include "l10n/Localization.h"
#include "speech/VoiceModels.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

#include <functional>

using namespace testsupport;

namespace {

// The built-in set with what the tests need to pass the rule: pinned revisions and distinct digests.
VoiceModelRelease fixtureRelease() {
    VoiceModelRelease release = VoiceModelRelease::builtIn();
    // Version 3 tells this release apart from the built-in version 1, and it is the number in the
    // "model-releases/v3" folder that activeRelease() creates.
    release.version = 3;
    for (VoiceModelFile& file : release.files) {
        // Hashing the folder with the name keeps files of the same name apart: both folders hold a
        // "tokens.txt", yet their digests differ. toHex() writes 64 lower-case digits, the form
        // validate() accepts.
        file.sha256 =
            QCryptographicHash::hash((file.folder + file.name).toUtf8(), QCryptographicHash::Sha256).toHex();
        // The bundle row keeps its repository and its empty revision, because validate() and url()
        // treat it differently from hub files.
        if (file.repository != QLatin1String("bundle")) {
            // The folder serves as the repository name, so files[1] becomes
            // "marlune/streaming-zipformer-zh-en", which the addresses in sources_data() spell
            // out.
            file.repository = QStringLiteral("marlune/") + file.folder;
            file.revision = QString(40, 'a');
        }
    }
    return release;
}

using Change = std::function<void(VoiceModelRelease&)>;
using FileChange = std::function<void(VoiceModelFile&)>;

} // namespace

// QtTest keeps column values as Qt meta types, so both function types must be declared before
// addColumn() and QFETCH can use them. The macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(FileChange)

class TestVoiceModels : public QObject {
    Q_OBJECT
    QString m_root;
    // Raised before use, so the first folder is "models-root-1" and no two rows of this run share
    // one.
    int m_count = 0;
    FakeDictationActivity m_dictation;

private slots:
    // The expected texts are Chinese literals, so the language is fixed here and the tests do not
    // depend on the machine's own.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }
    // QtTest calls this before each row as well as before each plain test. Without it, an
    // "active-models.json" written by one activeRelease() row would still be there for the "no
    // file" row.
    void init() {
        m_root = testRoot() + QStringLiteral("/models-root-%1").arg(++m_count);
        QVERIFY(QDir().mkpath(m_root));
    }

    // Pins the built-in release to literal values, so any change to the table must be made here
    // too. The order of files counts as well: rows 0 to 4 are the streaming set, 5 to 8 the final
    // set and 9 the bundle file, and other tests reach files by these indexes.
    void builtInRelease() {
        const VoiceModelRelease& release = VoiceModelRelease::builtIn();
        QCOMPARE(release.schema, 1);
        QCOMPARE(release.version, 1);
        QCOMPARE(release.label, QStringLiteral("2026.10.19"));
        QCOMPARE(release.minimumAppBuild, 63);
        QCOMPARE(
            release.notes,
            QStringLiteral("中英双语实时转写与带标点的最终转写。模型与现有版本相同，下载源迁至 Marlune。"));
        // The sum of the ten sizes below: 198,283,357 bytes for the streaming folder and
        // 175,763,356 for the final one. initialState() expects the same figure as "374 MB".
        QCOMPARE(release.totalBytes(), 374'046'713);
        const QList<std::pair<QString, qint64>> expected{
            {"streaming-zipformer-zh-en/tokens.txt", 56'317},
            {"streaming-zipformer-zh-en/encoder-epoch-99-avg-1.int8.onnx", 181'895'032},
            {"streaming-zipformer-zh-en/decoder-epoch-99-avg-1.int8.onnx", 13'091'040},
            {"streaming-zipformer-zh-en/joiner-epoch-99-avg-1.int8.onnx", 3'228'404},
            {"streaming-zipformer-zh-en/bpe.vocab", 12'564},
            {"final-x-asr-zh-en/encoder-epoch-99-avg-1.int8.onnx", 161'744'450},
            {"final-x-asr-zh-en/decoder-epoch-99-avg-1.onnx", 11'309'084},
            {"final-x-asr-zh-en/joiner-epoch-99-avg-1.int8.onnx", 2'581'422},
            {"final-x-asr-zh-en/tokens.txt", 58'806},
            {"final-x-asr-zh-en/bpe.vocab", 69'594}};
        QList<std::pair<QString, qint64>> table;
        for (const VoiceModelFile& file : VoiceModels::files())
            table.append({file.folder + "/" + file.name, file.bytes});
        // Compared as lists, so a row that moves fails just as a changed size does.
        QCOMPARE(table, expected);
        QVERIFY(release.validate());
        QSet<QString> digests;
        for (const VoiceModelFile& file : release.files)
            digests.insert(file.sha256);
        // A set drops duplicates, so ten entries mean that no digest was pasted into two rows.
        QCOMPARE(digests.size(), 10);
        // Stops before index 9, since the bundle file has neither a hub repository nor a revision.
        for (qsizetype i = 0; i < 9; ++i) {
            const VoiceModelFile& file = release.files[i];
            const bool streaming = i < 5;
            QCOMPARE(
                file.repository,
                streaming
                    ? QStringLiteral("csukuangfj/sherpa-onnx-streaming-zipformer-bilingual-zh-en-2023-02-20")
                    : QStringLiteral("csukuangfj2/"
                                     "sherpa-onnx-x-asr-zipformer-transducer-zh-en-punct-int8-2026-06-03"));
            QCOMPARE(file.revision, streaming ? QStringLiteral("98590b7ed6443e77b714204da2757d75e1a642f4")
                                              : QStringLiteral("ce812cc05d858539a68dd42e86f4fd7a9ce1acf0"));
        }
        // The last file ships inside the application, with its notice, and is the file its row describes.
        const VoiceModelFile& bundle = release.files.last();
        QCOMPARE(bundle.repository, QStringLiteral("bundle"));
        QCOMPARE(bundle.revision, QString());
        QVERIFY(QFile::exists(QStringLiteral(":/voice/bundle/NOTICE")));
        // The hub address passed in has no effect on a bundle file: the result points into the
        // application's resources.
        QCOMPARE(bundle.url("https://huggingface.co"), QUrl(QStringLiteral("qrc:/voice/bundle/bpe.vocab")));
        const QString copy = m_root + QStringLiteral("/bpe.vocab");
        // Copied out so that the check runs on an ordinary file on disk. QFile::copy() does not
        // overwrite, which is no obstacle in the fresh folder.
        QVERIFY(QFile::copy(QStringLiteral(":/voice/bundle/bpe.vocab"), copy));
        const VoiceResult<bool> intact = VoiceModels::valid(copy, bundle);
        // The first operand says whether the check could run, the second what it found; an error
        // must not be dereferenced.
        QVERIFY(intact && *intact);
    }

    // Limits are tested in pairs, the last accepted value and the first refused one, so a
    // comparison that is off by one fails a row.
    void validate_data() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("text"); // empty: valid
        const QString format = QStringLiteral("模型清单格式不受支持。");
        const QString fileInfo = QStringLiteral("模型文件信息不受支持。");
        const QString total = QStringLiteral("模型总大小超过限制。");
        // The Change parameter turns each lambda into the std::function type the column was
        // declared with; a bare closure streamed into the row would not match it.
        auto row = [](const char* name, Change change, const QString& text) {
            QTest::newRow(name) << change << text;
        };
        row(
            "the fixture", [](VoiceModelRelease&) {}, QString());
        row(
            "schema 2", [](VoiceModelRelease& r) { r.schema = 2; }, format);
        row(
            "version 0", [](VoiceModelRelease& r) { r.version = 0; }, format);
        row(
            "version 1", [](VoiceModelRelease& r) { r.version = 1; }, QString());
        row(
            "version 999,999,999", [](VoiceModelRelease& r) { r.version = 999'999'999; }, QString());
        row(
            "version 1,000,000,000", [](VoiceModelRelease& r) { r.version = 1'000'000'000; }, format);
        row(
            "minimum build 0", [](VoiceModelRelease& r) { r.minimumAppBuild = 0; }, format);
        row(
            "empty label", [](VoiceModelRelease& r) { r.label.clear(); }, format);
        // A character outside ASCII that takes three bytes in UTF-8: 80 of them make 240 bytes, so
        // this row passes only if the limit counts characters.
        row(
            "label of 80 characters", [](VoiceModelRelease& r) { r.label = QString(80, QChar(0x6A21)); },
            QString());
        row(
            "label of 81 characters", [](VoiceModelRelease& r) { r.label = QString(81, 'x'); }, format);
        row(
            "notes of 4,000 characters", [](VoiceModelRelease& r) { r.notes = QString(4000, 'n'); },
            QString());
        row(
            "notes of 4,001 characters", [](VoiceModelRelease& r) { r.notes = QString(4001, 'n'); }, format);
        row(
            "eleven files", [](VoiceModelRelease& r) { r.files.append(r.files.first()); }, format);
        row(
            "nine files", [](VoiceModelRelease& r) { r.files.removeLast(); }, format);
        row(
            "a file under another name", [](VoiceModelRelease& r) { r.files[2].name = "decoder.onnx"; },
            format);
        row(
            "a file in another folder", [](VoiceModelRelease& r) { r.files[0].folder = "models"; }, format);
        // The count is still ten, so counting alone cannot catch this: files[2] appears twice and
        // the entry of files[3] is missing.
        row(
            "a file listed twice instead of another", [](VoiceModelRelease& r) { r.files[3] = r.files[2]; },
            format);
        // Order is free for validation, although the built-in table itself is pinned to one order.
        row(
            "files in another order",
            [](VoiceModelRelease& r) { std::reverse(r.files.begin(), r.files.end()); }, QString());
        // 512 × 1,048,576 bytes. With the other nine files the total is 729,022,593, well under 2
        // GiB, so only the limit for a single file is at stake here and in the next row.
        row(
            "a file of 512 MiB", [](VoiceModelRelease& r) { r.files[1].bytes = 536'870'912; }, QString());
        row(
            "a file of 512 MiB and a byte", [](VoiceModelRelease& r) { r.files[1].bytes = 536'870'913; },
            fileInfo);
        row(
            "an empty file", [](VoiceModelRelease& r) { r.files[0].bytes = 0; }, fileInfo);
        row(
            "a digest in upper case",
            [](VoiceModelRelease& r) { r.files[0].sha256 = r.files[0].sha256.toUpper(); }, fileInfo);
        row(
            "a digest of 63 digits", [](VoiceModelRelease& r) { r.files[0].sha256.chop(1); }, fileInfo);
        row(
            "a hub file without revision", [](VoiceModelRelease& r) { r.files[0].revision.clear(); },
            fileInfo);
        row(
            "a hub revision in upper case",
            [](VoiceModelRelease& r) { r.files[0].revision = QString(40, 'A'); }, fileInfo);
        row(
            "a repository without owner", [](VoiceModelRelease& r) { r.files[0].repository = "models"; },
            fileInfo);
        row(
            "a repository of three parts", [](VoiceModelRelease& r) { r.files[0].repository = "a/b/c"; },
            fileInfo);
        // Index 9 is the bundle file; its revision is not checked, while the same text in a hub
        // file would be refused.
        row(
            "a bundle file with any revision", [](VoiceModelRelease& r) { r.files[9].revision = "whatever"; },
            QString());
        // Builds a total of exactly 2 GiB plus extra without breaking the limit for one file:
        // three files of 536,870,912 bytes, six of 1 byte, and files[3] with the rest, 536,870,906
        // + extra. The sum is 2,147,483,648 + extra, already one more than a signed 32-bit integer
        // holds.
        auto sized = [](VoiceModelRelease& r, qint64 extra) {
            for (int i = 0; i < 10; ++i)
                r.files[i].bytes = i < 3 ? 536'870'912 : 1;
            r.files[3].bytes = 536'870'912 - 6 + extra;
        };
        // The helper is captured by copy because the row's function runs later, when
        // validate_data() has returned and its locals are gone.
        row(
            "2 GiB in all", [sized](VoiceModelRelease& r) { sized(r, 0); }, QString());
        row(
            "2 GiB and a byte in all", [sized](VoiceModelRelease& r) { sized(r, 1); }, total);
        row(
            "the first broken rule decides",
            [](VoiceModelRelease& r) {
                // The file is broken before the schema, yet the schema's text is expected: the
                // result follows the order of the checks, not the order of the changes.
                r.files[0].bytes = 0;
                r.schema = 2;
            },
            format);
    }
    void validate() {
        QFETCH(Change, change);
        QFETCH(QString, text);
        VoiceModelRelease release = fixtureRelease();
        change(release);
        const VoiceResult<void> result = release.validate();
        QCOMPARE(result.ok(), text.isEmpty());
        if (!text.isEmpty()) {
            // Every broken rule reports the same kind, so only the text tells them apart. The
            // error is read only on this branch, where there is one.
            QCOMPARE(result.error().kind, VoiceError::Kind::ModelUnavailable);
            QCOMPARE(result.error().errorDescription(), text);
        }
    }

    // Decoding tolerates unknown keys but not a missing key or a value of the wrong type; each of
    // those yields no release rather than one with defaults filled in.
    void releaseJson() {
        const VoiceModelRelease release = fixtureRelease();
        QCOMPARE(VoiceModelRelease::decode(release.encode()), std::optional<VoiceModelRelease>(release));
        QJsonObject object = release.toJson();
        object.insert("extra", "ignored");
        QCOMPARE(VoiceModelRelease::fromJson(object), std::optional<VoiceModelRelease>(release));
        // The object still carries "extra", which was accepted just above, so the missing "notes"
        // alone causes the refusal.
        object.remove("notes");
        QCOMPARE(VoiceModelRelease::fromJson(object), std::nullopt);
        object = release.toJson();
        // Cut down to an integer this would be 1, a valid version, so the fraction has to be
        // noticed while decoding.
        object.insert("version", 1.5);
        QCOMPARE(VoiceModelRelease::fromJson(object), std::nullopt);
        object = release.toJson();
        QJsonArray files = object["files"].toArray();
        QJsonObject file = files[0].toObject();
        file.insert("bytes", "56317");
        // toArray() and toObject() return copies, so the changed file must go back into the array
        // and the array into the object; otherwise the test would decode the unchanged release.
        files[0] = file;
        object.insert("files", files);
        QCOMPARE(VoiceModelRelease::fromJson(object), std::nullopt);
        QCOMPARE(VoiceModelRelease::decode("[]"), std::nullopt);
    }

    void activeRelease_data() {
        QTest::addColumn<QByteArray>("file"); // empty: no file
        QTest::addColumn<bool>("folder");     // "model-releases/v3" exists
        QTest::addColumn<bool>("chosen");
        VoiceModelRelease tooNew = fixtureRelease();
        // One above the running build is the smallest minimum that must be refused.
        tooNew.minimumAppBuild = VoiceModels::appBuild() + 1;
        VoiceModelRelease invalid = fixtureRelease();
        // Still decodes, since the key is present with an empty string, but fails validate(). This
        // separates the "breaks the rule" row from "does not decode".
        invalid.files[0].sha256.clear();
        QTest::newRow("no file") << QByteArray() << true << false;
        QTest::newRow("an installed release") << fixtureRelease().encode() << true << true;
        QTest::newRow("its folder is gone") << fixtureRelease().encode() << false << false;
        QTest::newRow("build too old") << tooNew.encode() << true << false;
        QTest::newRow("breaks the rule") << invalid.encode() << true << false;
        QTest::newRow("does not decode") << QByteArray("{\"schema\":1}") << true << false;
        // The length is given because the data starts with a zero byte. Without it the array would
        // end there and be empty, which this table reads as "no file".
        QTest::newRow("not JSON") << QByteArray("\x00\x01", 2) << true << false;
    }
    // Chosen only when valid, allowed for this build and installed; otherwise ignored silently and untouched.
    void activeRelease() {
        QFETCH(QByteArray, file);
        QFETCH(bool, folder);
        QFETCH(bool, chosen);
        if (!file.isEmpty())
            writeAll(m_root + "/active-models.json", file);
        if (folder)
            QVERIFY(QDir().mkpath(m_root + "/model-releases/v3"));
        // The file and the folder must be in place by now, because the constructor makes the
        // choice. The folder is empty even in the row that is chosen, so at this point its
        // existence counts, not its contents.
        const VoiceModels models(m_root, m_dictation);
        QCOMPARE(models.active().has_value(), chosen);
        // Without a chosen release the directory falls back to "models", the place of the built-in
        // release, and inUse() reports version 1.
        QCOMPARE(models.directory(), m_root + (chosen ? "/model-releases/v3" : "/models"));
        QCOMPARE(models.inUse().version, chosen ? 3 : 1);
        if (!file.isEmpty())
            QCOMPARE(readAll(m_root + "/active-models.json"), file);
    }

    void initialState() {
        const VoiceModels models(m_root, m_dictation);
        QVERIFY(!models.ready() && !models.preparing() && !models.checking());
        QCOMPARE(models.progress(), 0.0);
        // The built-in total of 374,046,713 bytes in decimal megabytes.
        QCOMPARE(models.messageDisplay(), QStringLiteral("本地模型约 374 MB，准备一次后可离线转写。"));
        QCOMPARE(models.updateMessageDisplay(), QStringLiteral("尚未检查模型更新。"));
        QVERIFY(!models.availableRelease() && !models.lastCheck());
        QCOMPARE(models.root(), m_root);
    }

    // Text that is not a whole number gives 63, the same value as the built-in release's minimum
    // build. A sign is accepted and a negative number passes through unchanged, but surrounding
    // space is not trimmed.
    void buildNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("build");
        QTest::newRow("missing") << QString() << false << 63LL;
        // The same text as in the row above; the "present" column is what separates an empty value
        // from no value at all.
        QTest::newRow("empty") << QString() << true << 63LL;
        QTest::newRow("digits") << "71" << true << 71LL;
        QTest::newRow("plus sign") << "+71" << true << 71LL;
        QTest::newRow("minus sign") << "-2" << true << -2LL;
        QTest::newRow("a space") << " 71" << true << 63LL;
        QTest::newRow("a version") << "1.2" << true << 63LL;
        QTest::newRow("words") << "build" << true << 63LL;
        // Twenty digits exceed the qint64 maximum of 9,223,372,036,854,775,807; the result is the
        // fallback, not a wrapped or clamped number.
        QTest::newRow("too large") << "99999999999999999999" << true << 63LL;
    }
    void buildNumber() {
        QFETCH(QString, text);
        QFETCH(bool, present);
        QFETCH(qint64, build);
        QCOMPARE(VoiceModels::buildNumber(present ? std::optional<QString>(text) : std::nullopt), build);
    }

    // Addresses are made of percent-encoded segments under an HTTPS base; a segment that is empty, "." or ".."
    // (which joined as text would shift or climb the path) gives no address at all.
    void sources_data() {
        QTest::addColumn<FileChange>("change");
        QTest::addColumn<QString>("hub");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("hubURL");    // empty: none
        QTest::addColumn<QString>("mirrorURL"); // empty: none
        const QString revision(40, 'a');
        const QString hubFile = "https://huggingface.co/marlune/streaming-zipformer-zh-en/resolve/" +
                                revision + "/encoder-epoch-99-avg-1.int8.onnx";
        // fixtureRelease() gives the same digests on every call, so this one matches the file that
        // sources() builds for itself.
        const QString digest = fixtureRelease().files[1].sha256;
        const QString mirrorFile =
            "https://models.example/models/files/" + digest + "/encoder-epoch-99-avg-1.int8.onnx";
        auto row = [&](const char* name, FileChange change, QString hub, QString service, QString hubURL,
                       QString mirrorURL) {
            QTest::newRow(name) << change << hub << service << hubURL << mirrorURL;
        };
        const FileChange none = [](VoiceModelFile&) {};
        row("the default hub, no download service", none, "https://huggingface.co", "", hubFile, "");
        row("a download service", none, "https://huggingface.co", "https://models.example", hubFile,
            mirrorFile);
        // The path of a base is kept, and its closing slash is optional: "/mirror/" and "/v1" are
        // both followed by exactly one slash.
        row("bases with a path", none, "https://hub.example/mirror/", "https://models.example/v1",
            "https://hub.example/mirror/marlune/streaming-zipformer-zh-en/resolve/" + revision +
                "/encoder-epoch-99-avg-1.int8.onnx",
            "https://models.example/v1/models/files/" + digest + "/encoder-epoch-99-avg-1.int8.onnx");
        row("plain HTTP bases", none, "http://huggingface.co", "http://models.example", "", "");
        // A query or a fragment disqualifies the base altogether; it is not dropped to save the
        // rest.
        row("bases with a query", none, "https://huggingface.co?x=1", "https://models.example#top", "", "");
        row("a base with a user", none, "https://me@huggingface.co", "not an address", "", "");
        // Joined as text, "/marlune/../resolve/" would collapse to "/resolve/" and lose the owner.
        row(
            "a repository name of ..", [](VoiceModelFile& f) { f.repository = "marlune/.."; },
            "https://huggingface.co", "", "", "");
        row(
            "a repository name of .", [](VoiceModelFile& f) { f.repository = "marlune/."; },
            "https://huggingface.co", "", "", "");
        row(
            "an empty owner", [](VoiceModelFile& f) { f.repository = "/models"; }, "https://huggingface.co",
            "", "", "");
        row(
            "a repository of three parts", [](VoiceModelFile& f) { f.repository = "a/b/c"; },
            "https://huggingface.co", "", "", "");
        // The two addresses fail independently. The revision is part of the hub address only, so
        // the mirror still works; the empty digest below is the reverse case.
        row(
            "an empty revision", [](VoiceModelFile& f) { f.revision.clear(); }, "https://huggingface.co",
            "https://models.example", "", mirrorFile);
        row(
            "a name of ..", [](VoiceModelFile& f) { f.name = ".."; }, "https://huggingface.co",
            "https://models.example", "", "");
        row(
            "an empty digest", [](VoiceModelFile& f) { f.sha256.clear(); }, "https://huggingface.co",
            "https://models.example", hubFile, "");
        // The slash becomes %2F and the question mark %3F, so the name stays one segment and
        // cannot start a folder or a query.
        row(
            "characters that need encoding", [](VoiceModelFile& f) { f.name = "a b/c?d"; },
            "https://huggingface.co", "https://models.example",
            "https://huggingface.co/marlune/streaming-zipformer-zh-en/resolve/" + revision + "/a%20b%2Fc%3Fd",
            "https://models.example/models/files/" + digest + "/a%20b%2Fc%3Fd");
    }
    void sources() {
        QFETCH(FileChange, change);
        QFETCH(QString, hub);
        QFETCH(QString, service);
        QFETCH(QString, hubURL);
        QFETCH(QString, mirrorURL);
        VoiceModelFile file = fixtureRelease().files[1];
        change(file);
        // No address becomes an empty string, as in the table. Full encoding matters because the
        // default form of toString() would show %20 as a plain space.
        auto text = [](const std::optional<QUrl>& url) {
            return url ? url->toString(QUrl::FullyEncoded) : QString();
        };
        QCOMPARE(text(file.url(hub)), hubURL);
        QCOMPARE(text(file.mirrorURL(service)), mirrorURL);
    }

    // The bundle file comes from the application's resources, after the download service when there is one
    // (none by default); a name the application does not hold has no second source.
    void bundleFile() {
        // A copy, so renaming it below leaves the shared table alone.
        VoiceModelFile bundle = VoiceModels::files()[9];
        const VoiceModels models(m_root, m_dictation);
        QCOMPARE(models.defaultSources(bundle),
                 QList<QUrl>{QUrl(QStringLiteral("qrc:/voice/bundle/bpe.vocab"))});
        // The hub is not tried in place of the missing resource: url() gives nothing and the list
        // of sources is empty.
        bundle.name = QStringLiteral("tokens.txt");
        QCOMPARE(bundle.url("https://huggingface.co"), std::nullopt);
        QCOMPARE(models.defaultSources(bundle), QList<QUrl>());
    }

    // The integrity test: a regular file of exactly the size whose digest matches; a file of another size is
    // not read.
    void valid_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("result"); // 1 true, 0 false, -1 an error
        QTest::newRow("intact") << "intact" << 1;
        QTest::newRow("one changed byte") << "changed" << 0;
        QTest::newRow("one byte more") << "longer" << 0;
        QTest::newRow("one byte less") << "shorter" << 0;
        QTest::newRow("a link to an intact file") << "link" << 0;
        QTest::newRow("a folder") << "folder" << 0;
        // A missing file is an error, while a folder or a link is simply not valid; callers can
        // tell the two outcomes apart.
        QTest::newRow("missing") << "missing" << -1;
    }
    void valid() {
        QFETCH(QString, kind);
        QFETCH(int, result);
        // 3,145,745 bytes; the 17 extra bytes keep the size from being a whole number of MiB, so
        // the end of the file is a partial block.
        const QByteArray bytes = QByteArray(3 * 1024 * 1024 + 17, 'm'); // more than one read
        VoiceModelFile file = fixtureRelease().files[0];
        file.bytes = bytes.size();
        file.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        const QString path = m_root + "/file";
        // The changed byte sits at offset 1,048,581, past the first MiB, and the length stays the
        // same, so only a digest over the later data can reveal it.
        if (kind == "intact")
            writeAll(path, bytes);
        else if (kind == "changed")
            writeAll(path, QByteArray(bytes).replace(1024 * 1024 + 5, 1, "n"));
        else if (kind == "longer")
            writeAll(path, bytes + "m");
        else if (kind == "shorter")
            writeAll(path, bytes.left(bytes.size() - 1));
        else if (kind == "link") {
            // The target has the right size and digest, so the row would give 1 if the link were
            // followed.
            writeAll(m_root + "/target", bytes);
            QVERIFY(QFile::link(m_root + "/target", path));
        } else if (kind == "folder")
            QVERIFY(QDir().mkpath(path));
        const VoiceResult<bool> valid = VoiceModels::valid(path, file);
        // Folds the three outcomes into one number; the value is read only when the check itself
        // succeeded.
        QCOMPARE(valid.ok() ? int(*valid) : -1, result);
    }
};

// Supplies main() with a QCoreApplication and no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestVoiceModels)
#include "test_voice_models.moc"
