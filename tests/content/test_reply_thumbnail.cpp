#include "content/ReplyThumbnail.h"
#include "fakes/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QtEndian>

namespace {

QString path(const QString& name) {
    return testsupport::testRoot() + u'/' + name;
}

QByteArray svg(const QString& body = {}) {
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
               "width=\"100\" height=\"50\"><rect width=\"100\" height=\"50\" fill=\"red\"/>%1</svg>")
        .arg(body)
        .toUtf8();
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A tiny PNG whose header claims width × height: decoding it would allocate that much.
QByteArray pngClaiming(quint32 width, quint32 height) {
    QByteArray bytes = png(QImage(1, 1, QImage::Format_RGB32));
    const qsizetype ihdr = bytes.indexOf("IHDR");
    qToBigEndian(width, bytes.data() + ihdr + 4);
    qToBigEndian(height, bytes.data() + ihdr + 8);
    qToBigEndian(crc32(bytes.mid(ihdr, 17)), bytes.data() + ihdr + 17);
    return bytes;
}

std::optional<QSize> thumbnailSize(const QString& file, int pixels,
                                   ReplyThumbnail::Demand demand = ReplyThumbnail::Demand::Automatic) {
    const std::optional<QImage> image = ReplyThumbnail::make(QUrl::fromLocalFile(file), pixels, demand);
    return image ? std::optional<QSize>(image->size()) : std::nullopt;
}

// An <image> element holding bytes inline, as QtSvg decodes them.
QString inlineImage(const QByteArray& bytes, const char* type = "image/png") {
    return QStringLiteral("<image width=\"5\" height=\"5\" xlink:href=\"data:%1;base64,%2\"/>")
        .arg(QLatin1String(type), QString::fromLatin1(bytes.toBase64()));
}

} // namespace

class TestReplyThumbnail : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        testsupport::writeAll(path("logo.svg"), svg());
        testsupport::writeAll(path("wide.png"), png(QImage(1000, 500, QImage::Format_RGB32)));
        testsupport::writeAll(path("small.png"), png(QImage(30, 20, QImage::Format_RGB32)));
    }

    void sizes_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<QSize>("size"); // invalid: none
        QTest::newRow("SVG, 480: never enlarged") << "logo.svg" << 480 << QSize(100, 50);
        QTest::newRow("SVG, 40") << "logo.svg" << 40 << QSize(40, 20);
        QTest::newRow("SVG, 0") << "logo.svg" << 0 << QSize();
        QTest::newRow("PNG scaled in the decoder") << "wide.png" << 100 << QSize(100, 50);
        QTest::newRow("small PNG kept") << "small.png" << 480 << QSize(30, 20);
        QTest::newRow("PNG, -1") << "small.png" << -1 << QSize();
        QTest::newRow("missing file") << "none.png" << 100 << QSize();
    }

    void sizes() {
        QFETCH(QString, file);
        QFETCH(int, pixels);
        QFETCH(QSize, size);
        const std::optional<QSize> made = thumbnailSize(path(file), pixels);
        QCOMPARE(made.value_or(QSize()), size);
    }

    // The size gate comes before any decoding: 64 MiB passes, one byte more does not.
    void byteCap() {
        QByteArray bytes = png(QImage(40, 40, QImage::Format_RGB32));
        const qint64 cap = 64LL * 1024 * 1024;
        bytes.append(QByteArray(cap - bytes.size(), '\0')); // trailing bytes after IEND are ignored
        testsupport::writeAll(path("cap.png"), bytes);
        QCOMPARE(thumbnailSize(path("cap.png"), 40).value_or(QSize()), QSize(40, 40));
        bytes.append('\0');
        testsupport::writeAll(path("over.png"), bytes);
        QVERIFY(!thumbnailSize(path("over.png"), 40));
    }

    // A header announcing more than 32,000,000 pixels is refused before anything is allocated for them.
    void pixelCap() {
        testsupport::writeAll(path("bomb.png"), pngClaiming(6000, 6000));
        QVERIFY(!thumbnailSize(path("bomb.png"), 100));
        testsupport::writeAll(path("fine.png"), pngClaiming(1, 1));
        QVERIFY(thumbnailSize(path("fine.png"), 100));
    }

    // An SVG that references another file would make the renderer read it: such a file gets no thumbnail.
    void svgReferencingFilesIsRefused() {
        testsupport::writeAll(path("outside.svg"),
                              svg("<image xlink:href=\"/etc/hostname\" width=\"5\" height=\"5\"/>"));
        QVERIFY(!thumbnailSize(path("outside.svg"), 40));
        testsupport::writeAll(
            path("inline.svg"),
            svg("<use href=\"#r\"/><image href=\"data:image/png;base64,\" width=\"5\" height=\"5\"/>"));
        QCOMPARE(thumbnailSize(path("inline.svg"), 40).value_or(QSize()), QSize(40, 20));
    }

    // QtSvg builds every element and decodes every inline image in full before drawing: a card shown without a
    // click draws only a small SVG of plain vectors; the opened preview allows inline images up to a pixel budget
    // across all of them. Beyond it the file gets no thumbnail.
    void svgBudgets_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("automatic"); // a thumbnail for a card
        QTest::addColumn<bool>("asked");     // a thumbnail for the preview
        QImage image(5000, 5000, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        const QByteArray big = png(image); // 100 MB decoded, 100 kB as PNG
        image = QImage(100, 100, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const QString small = inlineImage(png(image));
        QTest::newRow("plain vectors") << QString() << true << true;
        QTest::newRow("one small inline PNG") << small << false << true;
        QTest::newRow("three 5000 × 5000 inline PNGs") << inlineImage(big).repeated(3) << false << false;
        QTest::newRow("budget passed by the sum") << small.repeated(1601) << false << false;
        QTest::newRow("inline SVG image") << inlineImage(svg(), "image/svg+xml") << false << false;
        QTest::newRow("inline data that decodes to nothing") << inlineImage("junk") << true << true;
        QTest::newRow("20,000 more elements") << QStringLiteral("<g/>").repeated(20'000) << false << true;
        QTest::newRow("over 1 MiB") << QStringLiteral("<!--%1-->").arg(QString(1024 * 1024, u'x')) << false
                                    << true;
    }

    void svgBudgets() {
        QFETCH(QString, body);
        QFETCH(bool, automatic);
        QFETCH(bool, asked);
        testsupport::writeAll(path("budget.svg"), svg(body));
        using Demand = ReplyThumbnail::Demand;
        QCOMPARE(thumbnailSize(path("budget.svg"), 40, Demand::Automatic).value_or(QSize()),
                 automatic ? QSize(40, 20) : QSize());
        QCOMPARE(thumbnailSize(path("budget.svg"), 40, Demand::Asked).value_or(QSize()),
                 asked ? QSize(40, 20) : QSize());
    }

    void loadsOffTheMainThread() {
        const std::optional<QImage> image =
            QCoro::waitFor(ReplyThumbnail::load(QUrl::fromLocalFile(path("logo.svg")), 40));
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(40, 20));
        QCOMPARE(image->pixelColor(20, 10), QColor(Qt::red));
    }
};

QTEST_MAIN(TestReplyThumbnail)
#include "test_reply_thumbnail.moc"
