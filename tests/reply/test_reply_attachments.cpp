// Files and images pasted into a reply draft, with the QtGui image backend and the QMimeData clipboard.

#include "ReplyFixture.h"
#include "fakes/FakeClipboard.h"
#include "fakes/FakeImageCodec.h"
#include "l10n/Localization.h"
#include "platform/Uuid.h"
#include "platform/qt/MimeDataClipboard.h"
#include "platform/qt/QtImageCodec.h"

#include <QBuffer>
#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QSignalSpy>
#include <QtEndian>

using namespace replyfixture;
using testsupport::modeOf;

namespace {

// A qint64, so that sizes such as 21 * kMiB are worked out as 64-bit byte counts.
constexpr qint64 kMiB = 1024 * 1024;
// A 1 × 1 GIF (Qt reads GIF but cannot write it).
constexpr char kGif[] = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// Makes a one-colour picture and has Qt write it in the given format. A format without a writer
// leaves the array empty, so the rows for TIFF and WebP need Qt's plugins for them.
QByteArray encoded(int width, int height, const char* format, QColor color = Qt::red) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The checksum that PNG puts after each chunk, worked out bit by bit from the low end. An empty
// input gives 0, the complement of the starting value.
quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is mixed in only when a 1 is shifted out, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length counts the data alone, while the checksum covers type and data. A chunk is therefore
// 12 bytes longer than its data: 4 for the length, 4 for the type and 4 for the checksum.
QByteArray chunk(const QByteArray& type, const QByteArray& data) {
    QByteArray out(4, 0);
    qToBigEndian(quint32(data.size()), out.data());
    QByteArray crc(4, 0);
    qToBigEndian(crc32(type + data), crc.data());
    return out + type + data + crc;
}

// A PNG whose header claims width × height, padded to totalBytes: the pixel checks read only the header.
QByteArray pngHeader(int width, int height, qint64 totalBytes = 0) {
    // Width and height take 4 bytes each, big-endian, and five single-byte fields follow. The
    // three not set below stay 0: compression, filter and interlace.
    QByteArray ihdr(13, 0);
    qToBigEndian(quint32(width), ihdr.data());
    qToBigEndian(quint32(height), ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 6; // RGBA
    const QByteArray head = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr);
    const QByteArray end = chunk("IEND", {});
    // The 12 is the frame of the IDAT chunk. For 10,000,000 bytes the head takes 33 and the end
    // 12, so the padding is 9,999,943. With totalBytes 0 the difference is negative and max makes
    // it 0, which gives a file of 57 bytes.
    const qint64 padding = std::max<qint64>(0, totalBytes - head.size() - end.size() - 12);
    return head + chunk("IDAT", QByteArray(padding, '\0')) + end;
}

// Lower-case hex, the form in which an attachment keeps its digest.
QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// Each test of the store opens one in a fresh folder and mostly pastes through paste(), which
// turns the asynchronous outcome into one text to compare. Both codecs are members, so they
// outlive the stores that are opened with them.
class TestReplyAttachments : public QObject {
    Q_OBJECT
    QtImageCodec m_codec;
    // Its count of conversions runs on for the life of this object, not of one test.
    // pastedImageIsCheckedBeforeDecoding expects it to start at 0, so no earlier test may convert
    // an image through it.
    FakeImageCodec m_fake;
    // Numbers the source folders, so that two files of one name get different paths.
    int m_files = 0;

    // The store gets the real Codex bridge here; that has no effect on these tests, because none
    // of them sends or verifies a draft.
    std::unique_ptr<ReplyDrafts> open(const QString& folder, const ImageCodec& codec) {
        return std::make_unique<ReplyDrafts>(folder, QStringLiteral("task-replies.json"),
                                             ReplyDrafts::codexBridge(), codec);
    }

    // A file of these bytes in a folder of its own, under its name.
    QString file(const QString& name, const QByteArray& bytes) {
        // The name is appended after arg() has run, so a percent sign in it could not be taken for
        // a placeholder.
        const QString path = testsupport::testRoot() + QStringLiteral("/source-%1/").arg(++m_files) + name;
        testsupport::writeAll(path, bytes);
        return path;
    }

    QStringList textFiles(int count) {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << file(QStringLiteral("note-%1.txt").arg(i), "note");
        return paths;
    }

    // Pastes and waits for the outcome: "" when attachments were added, else the store's error text.
    QString paste(ReplyDrafts& store, const Clipboard& clipboard) {
        // The spy has to exist before the paste starts, because pasteEnded may be emitted before
        // pasteAttachments returns and would otherwise be missed.
        QSignalSpy ended(&store, &ReplyDrafts::pasteEnded);
        const int before = store.draft(A).attachmentCount();
        if (!store.pasteAttachments(A, clipboard))
            return QStringLiteral("not taken");
        // A paste refused by its count ends before pasteAttachments returns.
        if (ended.isEmpty() && !ended.wait(20000))
            return QStringLiteral("no end");
        // Success is judged by the number of attachments, not by the error text, so an error left
        // from an earlier paste cannot pass for this one's outcome.
        return store.draft(A).attachmentCount() > before ? QString() : store.errorText();
    }

    // A root that was never made gives an empty list, the same as one without paste folders.
    static QStringList pasteFolders(const ReplyDrafts& store) {
        return QDir(store.attachmentsRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

private slots:
    // The expected errors and the name of a pasted screenshot are Chinese, so the language is set
    // once for the whole class.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    void limits_data() {
        QTest::addColumn<int>("existing"); // plain files already attached
        QTest::addColumn<QString>("offer");
        // The code is an index into the texts in limits(), so the two lists must be kept in step.
        QTest::addColumn<int>("code"); // 0: added
        QTest::addColumn<int>("added");
        QTest::addColumn<bool>("isImage");
        QTest::newRow("ten and a screenshot") << 10 << "screenshot" << 1 << 0 << false;
        // The count is checked for the whole paste: 9 + 2 is 11, so neither file is added. The
        // next row reaches exactly 10 and passes.
        QTest::newRow("nine and two files") << 9 << "two files" << 1 << 0 << false;
        QTest::newRow("nine and one file") << 9 << "one file" << 0 << 1 << false;
        QTest::newRow("a folder") << 0 << "folder" << 2 << 0 << false;
        QTest::newRow("a 21 MiB file") << 0 << "21 MiB file" << 2 << 0 << false;
        QTest::newRow("two 11 MiB files") << 0 << "two 11 MiB files" << 3 << 0 << false;
        // Each picture alone is under the 8 MB limit and only their sum of 10 MiB is over it,
        // hence code 4 for the total and not 5 for a single image.
        QTest::newRow("two 5 MiB PNGs") << 0 << "two 5 MiB PNGs" << 4 << 0 << false;
        // 3000 x 2000 is 6 million pixels, far below 32 million, so it is the byte size that
        // refuses this one. The TIFF file in the next row has the same size but is attached as a
        // plain file, and the image limit does not apply to it.
        QTest::newRow("a 10 MB PNG file") << 0 << "10 MB PNG" << 5 << 0 << false;
        QTest::newRow("the same as a TIFF file") << 0 << "10 MB TIFF" << 0 << 1 << false;
        // 12,001 x 100 is only 1,200,100 pixels, so the refusal comes from the length of a side.
        // In the next row both sides are allowed, but 8,000 x 4,001 makes 32,008,000 pixels, 8,000
        // too many.
        QTest::newRow("12,001 x 100 pasted") << 0 << "12001x100" << 5 << 0 << false;
        QTest::newRow("8,000 x 4,001 pasted") << 0 << "8000x4001" << 5 << 0 << false;
        QTest::newRow("a WebP file") << 0 << "webp" << 0 << 1 << true;
        // The bytes decide whether a file is an image; its name does not.
        QTest::newRow("a JPEG named .txt") << 0 << "jpeg as txt" << 0 << 1 << true;
        QTest::newRow("a GIF file") << 0 << "gif" << 0 << 1 << true;
    }

    // Every limit with its code and exact text; a refused paste leaves no folder behind.
    void limits() {
        QFETCH(int, existing);
        QFETCH(QString, offer);
        QFETCH(int, code);
        QFETCH(int, added);
        QFETCH(bool, isImage);
        auto store = open(freshFolder(), m_codec);
        // The earlier files come in through one paste of their own, so they account for exactly
        // one paste folder in the check further down.
        if (existing > 0)
            QCOMPARE(paste(*store, FakeClipboard::ofFiles(textFiles(existing))), QString());

        FakeClipboard clipboard;
        if (offer == "screenshot")
            clipboard = FakeClipboard::ofData("image/png", encoded(20, 10, "png"));
        else if (offer == "two files")
            clipboard = FakeClipboard::ofFiles(textFiles(2));
        else if (offer == "one file")
            clipboard = FakeClipboard::ofFiles(textFiles(1));
        else if (offer == "folder")
            clipboard = FakeClipboard::ofFiles({QFileInfo(file("inside.txt", "x")).absolutePath()});
        else if (offer == "21 MiB file")
            clipboard = FakeClipboard::ofFiles({file("big.bin", QByteArray(21 * kMiB, 'b'))});
        else if (offer == "two 11 MiB files")
            clipboard = FakeClipboard::ofFiles(
                {file("one.bin", QByteArray(11 * kMiB, '1')), file("two.bin", QByteArray(11 * kMiB, '2'))});
        else if (offer == "two 5 MiB PNGs")
            clipboard = FakeClipboard::ofFiles(
                {file("a.png", pngHeader(100, 100, 5 * kMiB)), file("b.png", pngHeader(100, 100, 5 * kMiB))});
        else if (offer == "10 MB PNG")
            clipboard = FakeClipboard::ofFiles({file("photo.png", pngHeader(3000, 2000, 10'000'000))});
        else if (offer == "10 MB TIFF") {
            // The zeros go after a complete TIFF, so the file still starts as one and is exactly
            // 10,000,000 bytes long, like the PNG in the row before.
            QByteArray tiff = encoded(30, 20, "tiff");
            tiff.append(10'000'000 - tiff.size(), '\0');
            clipboard = FakeClipboard::ofFiles({file("photo.tiff", tiff)});
        } else if (offer == "12001x100")
            clipboard = FakeClipboard::ofData("image/png", pngHeader(12'001, 100));
        else if (offer == "8000x4001")
            clipboard = FakeClipboard::ofData("image/png", pngHeader(8000, 4001));
        else if (offer == "webp")
            clipboard = FakeClipboard::ofFiles({file("pic.webp", encoded(16, 16, "webp"))});
        else if (offer == "jpeg as txt")
            clipboard = FakeClipboard::ofFiles({file("photo.txt", encoded(16, 16, "jpeg"))});
        else if (offer == "gif")
            clipboard = FakeClipboard::ofFiles({file("dot.gif", QByteArray::fromBase64(kGif))});

        // Taken after the first files were added, so a refusal can be compared with the state just
        // before it.
        const ReplyDraft before = store->draft(A);
        const QString outcome = paste(*store, clipboard);
        // The order is that of the codes. The empty text at 0 only fills the place of "added", so
        // that at(code) needs no shift.
        const QStringList texts{"",
                                "每条回复最多添加 10 个附件。",
                                "请选择不超过 20 MB 的文件；暂不支持文件夹。",
                                "每条回复的附件总量不能超过 20 MB。",
                                "图片总量不能超过 8 MB，请缩小后再粘贴。",
                                "图片过大或无法读取；请使用 8 MB、3200 万像素以内的图片。"};
        if (code != 0) {
            QCOMPARE(outcome, QStringLiteral("附件未添加：") + texts.at(code));
            // Compares the optional lists, so a draft that had no list must not come out of a
            // refusal with an empty one.
            QCOMPARE(store->draft(A).attachments, before.attachments);
            QCOMPARE(pasteFolders(*store).size(), existing > 0 ? 1 : 0);
            return;
        }
        QCOMPARE(outcome, QString());
        const QList<ReplyAttachment> all = *store->draft(A).attachments;
        QCOMPARE(all.size(), existing + added);
        QCOMPARE(all.last().isImage, isImage);
        // The digest is checked against the stored copy and not the source, because the copy is
        // what the attachment's path names.
        QCOMPARE(all.last().sha256, sha256Of(testsupport::readAll(all.last().path)));
    }

    // A TIFF on the clipboard becomes "截图.png": PNG bytes of the same picture, an image attachment; folders
    // are 0700 from their making, the copy 0600. A PNG stays as it was.
    void pastedImages() {
        auto store = open(freshFolder(), m_codec);
        QMimeData tiff;
        tiff.setData("image/tiff", encoded(40, 30, "tiff", Qt::blue));
        QCOMPARE(paste(*store, MimeDataClipboard(&tiff)), QString());
        const ReplyAttachment shot = store->draft(A).attachments->first();
        QCOMPARE(shot.name, QStringLiteral("截图.png"));
        QVERIFY(shot.isImage);
        const QByteArray bytes = testsupport::readAll(shot.path);
        QCOMPARE(shot.sha256, sha256Of(bytes));
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer);
        // The buffer has no file name, so the format is found from the bytes. This shows that the
        // copy was really converted and not just named .png.
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage image = reader.read();
        QCOMPARE(image.size(), QSize(40, 30));
        QCOMPARE(image.pixelColor(5, 5), QColor(Qt::blue));

        // The copy lies two folders below the root: root, then a folder for the paste, then one
        // for the attachment. The walk upwards from the path checks each step.
        const QString attachmentFolder = QFileInfo(shot.path).absolutePath();
        const QString pasteFolder = QFileInfo(attachmentFolder).absolutePath();
        QCOMPARE(QFileInfo(pasteFolder).absolutePath(), store->attachmentsRoot());
        QVERIFY(isStrictUuid(QFileInfo(pasteFolder).fileName()));
        // isStrictUuid does not settle the letter case here, so the name is also compared with its
        // upper-case form.
        QCOMPARE(QFileInfo(pasteFolder).fileName(), QFileInfo(pasteFolder).fileName().toUpper());
        for (const QString& folder : {store->attachmentsRoot(), pasteFolder, attachmentFolder})
            QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(shot.path), 0600);

        // PNG is taken over TIFF, and kept byte for byte.
        QMimeData both;
        // The two pictures differ in size and the stored bytes are compared with the original PNG,
        // so taking the TIFF or writing the PNG anew would both show.
        const QByteArray png = encoded(8, 8, "png");
        both.setData("image/png", png);
        both.setData("image/tiff", encoded(9, 9, "tiff"));
        QCOMPARE(paste(*store, MimeDataClipboard(&both)), QString());
        QCOMPARE(testsupport::readAll(store->draft(A).attachments->last().path), png);
    }

    // The clipboard's file list is its text/uri-list of local file URLs; without one, its image; with only text,
    // nothing is taken and the editor pastes the text.
    void clipboardOffers() {
        auto store = open(freshFolder(), m_codec);
        QMimeData text;
        text.setText(QStringLiteral("只是文字"));
        QCOMPARE(paste(*store, MimeDataClipboard(&text)), QStringLiteral("not taken"));

        const QString local = file("local.txt", "here");
        QMimeData mixed;
        // The third address has the file scheme but names another host, so the scheme alone does
        // not make it a local file.
        mixed.setUrls({QUrl(QStringLiteral("https://example.com/a.png")), QUrl::fromLocalFile(local),
                       QUrl(QStringLiteral("file://elsewhere/b.txt"))});
        QCOMPARE(MimeDataClipboard(&mixed).fileUrls(), QList<QUrl>{QUrl::fromLocalFile(local)});

        QMimeData webOnly;
        // None of the addresses is a local file, so the list counts as absent and the picture
        // beside it is taken.
        webOnly.setUrls({QUrl(QStringLiteral("https://example.com/a.png"))});
        webOnly.setData("image/png", encoded(4, 4, "png"));
        QCOMPARE(paste(*store, MimeDataClipboard(&webOnly)), QString());
        QCOMPARE(store->draft(A).attachments->last().name, QStringLiteral("截图.png"));

        // QClipboard::setMimeData takes ownership, so this one is made with new and not deleted
        // here, unlike the others on the stack.
        auto* copied = new QMimeData;
        copied->setUrls({QUrl::fromLocalFile(local)});
        QGuiApplication::clipboard()->setMimeData(copied);
        QCOMPARE(paste(*store, MimeDataClipboard()), QString());
        QCOMPARE(store->draft(A).attachments->last().name, QStringLiteral("local.txt"));
    }

    // Control and format characters in a name become "_"; two files of the same name are both kept.
    void names() {
        auto store = open(freshFolder(), m_codec);
        // U+202E makes the text after it run from right to left, so this name would be displayed
        // as if it ended in "exe.png". Replacing the character shows the real ending.
        const QStringList paths{file("a\tb.txt", "1"), file("line\nbreak.txt", "2"),
                                file(QStringLiteral("\u202Egnp.exe"), "3"), file("same.txt", "4"),
                                file("same.txt", "5")};
        QCOMPARE(paste(*store, FakeClipboard::ofFiles(paths)), QString());
        QStringList names;
        QSet<QString> folders;
        const QList<ReplyAttachment> attachments = *store->draft(A).attachments;
        for (const ReplyAttachment& attachment : attachments) {
            names << attachment.name;
            folders << QFileInfo(attachment.path).absolutePath();
            // The stored file bears the cleaned name as well, not only the entry in the draft.
            QCOMPARE(QFileInfo(attachment.path).fileName(), attachment.name);
        }
        QCOMPARE(names, (QStringList{"a_b.txt", "line_break.txt", "_gnp.exe", "same.txt", "same.txt"}));
        // Five folders for five files: a folder for each attachment is what lets the two same.txt
        // lie side by side.
        QCOMPARE(folders.size(), 5);
    }

    // Pastes queue: the second is checked against what the first added.
    void pastesRunInOrder() {
        auto store = open(freshFolder(), m_codec);
        QSignalSpy ended(store.get(), &ReplyDrafts::pasteEnded);
        // Both calls are accepted before either paste has ended. Had each been checked when
        // called, both would have seen an empty draft and 6 + 6 = 12 files would have been added;
        // checked in turn, the second is refused.
        QVERIFY(store->pasteAttachments(A, FakeClipboard::ofFiles(textFiles(6))));
        QVERIFY(store->pasteAttachments(A, FakeClipboard::ofFiles(textFiles(6))));
        QVERIFY(QTest::qWaitFor([&] { return ended.size() == 2; }, 20000));
        QCOMPARE(store->draft(A).attachmentCount(), 6);
        QCOMPARE(store->errorText(), QStringLiteral("附件未添加：每条回复最多添加 10 个附件。"));
        // The next good write clears the refusal.
        store->edit(A, QStringLiteral("说明"));
        QVERIFY(QCoro::waitFor(store->saveNow()));
        QVERIFY(!store->error());
    }

    // An attachment whose copy was deleted blocks further pastes (its size is unknown) until it is removed.
    void missingCopy() {
        auto store = open(freshFolder(), m_codec);
        QCOMPARE(paste(*store, FakeClipboard::ofFiles({file("gone.txt", "x")})), QString());
        const QString copy = store->draft(A).attachments->first().path;
        QVERIFY(QFile::remove(copy));
        const QString refused = paste(*store, FakeClipboard::ofFiles({file("next.txt", "y")}));
        // Only the start is compared: the name tells the user which attachment to remove, and the
        // words after it are left open.
        QVERIFY2(refused.startsWith(QStringLiteral("附件未添加：gone.txt: ")), qPrintable(refused));
        QCOMPARE(store->draft(A).attachmentCount(), 1);
        // Removal goes by the path in the draft and works although no file is left there.
        store->removeAttachment(A, copy);
        QCOMPARE(paste(*store, FakeClipboard::ofFiles({file("next.txt", "y")})), QString());
    }

    void validateImage_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<qint64>("pixels"); // -1: refused
        // 8 MiB, high enough that in the rows using it the size or the content decides. The two
        // largest allowed pictures have 31,992,000 and 32,000,000 pixels, so the pixel limit
        // itself is still allowed.
        const qint64 max = 8 * kMiB;
        QTest::newRow("12,000 x 2,666")
            << FakeImageCodec::image("png", 12'000, 2'666) << max << qint64(31'992'000);
        QTest::newRow("8,000 x 4,000")
            << FakeImageCodec::image("png", 8000, 4000) << max << qint64(32'000'000);
        QTest::newRow("8,000 x 4,001") << FakeImageCodec::image("png", 8000, 4001) << max << qint64(-1);
        QTest::newRow("12,001 x 100") << FakeImageCodec::image("png", 12'001, 100) << max << qint64(-1);
        QTest::newRow("100 x 12,001") << FakeImageCodec::image("png", 100, 12'001) << max << qint64(-1);
        QTest::newRow("0 x 10") << FakeImageCodec::image("png", 0, 10) << max << qint64(-1);
        QTest::newRow("no size") << QByteArray("FAKEIMG png\n") << max << qint64(-1);
        QTest::newRow("not an image") << QByteArray("hello") << max << qint64(-1);
        // Exactly the limit passes and one byte more does not; a picture of 1 x 1 keeps the pixel
        // rules out of it.
        QTest::newRow("at the byte limit")
            << FakeImageCodec::image("png", 1, 1, 1000) << qint64(1000) << qint64(1);
        QTest::newRow("over the byte limit")
            << FakeImageCodec::image("png", 1, 1, 1001) << qint64(1000) << qint64(-1);
    }

    void validateImage() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, maxBytes);
        QFETCH(qint64, pixels);
        // A refusal returns no value. It is mapped to -1, which no pixel count can be, so a single
        // column holds both outcomes.
        QCOMPARE(ReplyAttachments::validateImage(bytes, maxBytes, m_fake).value_or(-1), pixels);
    }

    // A pasted image is judged by its header before anything is decoded; a failed conversion says why and
    // leaves no folder.
    void pastedImageIsCheckedBeforeDecoding() {
        auto store = open(freshFolder(), m_fake);
        QCOMPARE(
            paste(*store, FakeClipboard::ofData("image/tiff", FakeImageCodec::image("tiff", 12'001, 100))),
            QStringLiteral("附件未添加：图片过大或无法读取；请使用 8 MB、3200 万像素以内的图片。"));
        // Still 0 after the refusal: the width of 12,001 was enough to decide, without a
        // conversion.
        QCOMPARE(m_fake.conversions(), 0);
        // The header of 10 x 10 passes the check, so this image does reach the conversion and
        // fails there. The codec's own error text then follows the usual prefix.
        QCOMPARE(paste(*store, FakeClipboard::ofData("image/tiff", FakeImageCodec::image("broken", 10, 10))),
                 QStringLiteral("附件未添加：cannot decode"));
        QVERIFY(pasteFolders(*store).isEmpty());
        QCOMPARE(paste(*store, FakeClipboard::ofData("image/tiff", FakeImageCodec::image("tiff", 10, 10))),
                 QString());
        // Two in all: the broken image and the good one. The oversized one never counted.
        QCOMPARE(m_fake.conversions(), 2);
        const ReplyAttachment shot = store->draft(A).attachments->first();
        QCOMPARE(shot.name, QStringLiteral("截图.png"));
        QVERIFY(shot.isImage);
    }

    // The file is read through the checked descriptor and never past its limit + 1 byte: a file that reports
    // a small size (here 0, as /proc files do) but holds more is refused, not read whole.
    void readIsBounded() {
        // Calls ReplyAttachments::paste directly, without a store, so that the job can carry a
        // limit of 64 bytes and the result is there on return.
        const QString root = freshFolder() + QStringLiteral("/reply-attachments");
        ReplyPasteJob job;
        job.root = root;
        job.maxFileBytes = 64;
        job.files = QStringList{QStringLiteral("/proc/self/status")};
        job.pasteFolder = root + QStringLiteral("/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const ReplyPasteResult grown = ReplyAttachments::paste(job, m_codec);
        QVERIFY(grown.error);
        // The same code as for a file that is too large or a folder in limits().
        QCOMPARE(grown.error->code, 2);
        QVERIFY(!QFileInfo::exists(job.pasteFolder));

        // 64 bytes are exactly the limit. A read of up to 65 finds no further byte here, so the
        // file is complete and allowed. The failed job left no folder, so its folder name can be
        // used again.
        job.files = QStringList{file("exact.bin", QByteArray(64, 'e'))};
        const ReplyPasteResult exact = ReplyAttachments::paste(job, m_codec);
        QVERIFY(!exact.error);
        QCOMPARE(exact.added.size(), 1);
    }
};

// A GUI application is needed, because clipboardOffers uses the system clipboard.
QTEST_MAIN(TestReplyAttachments)
#include "test_reply_attachments.moc"
