#include "content/ReplyThumbnail.h"

#include "content/ReplyResource.h"
#include "platform/PoolJob.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <QThreadPool>
#include <QXmlStreamReader>

#include <cmath>

namespace ReplyThumbnail {

namespace {

QSize fitted(QSizeF size, int pixels) {
    const double scale = std::min(double(pixels) / std::max(size.width(), size.height()), 1.0);
    return QSize(std::max(1, int(size.width() * scale)), std::max(1, int(size.height() * scale)));
}

std::optional<QImage> raster(const QByteArray& bytes, int pixels) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return std::nullopt;
    // SVG goes its own way (drawing it may load the files it references).
    if (reader.format() == "svg" || reader.format() == "svgz")
        return std::nullopt;
    const QSize size = reader.size();
    if (size.isValid()) {
        if (size.isEmpty() || qint64(size.width()) * size.height() > kReplyImagePixelLimit)
            return std::nullopt;
        if (std::max(size.width(), size.height()) > pixels)
            reader.setScaledSize(fitted(QSizeF(size), pixels));
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // A format that gives no size up front has only been bounded by Qt's allocation limit.
    if (std::max(image.width(), image.height()) > pixels)
        image = image.scaled(fitted(QSizeF(image.size()), pixels), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    return image;
}

// What QtSvg decodes for an <image> with an inline reference: the bytes after its last "base64,", read with
// whatever image format they hold. Adds the image's pixels to *pixels; false once they pass the budget, or when
// the decoded size cannot be known without decoding, or when the image is itself an SVG (drawn at its own cost).
bool inlineImageWithin(QStringView target, qint64* pixels, qint64 budget) {
    const qsizetype at = target.lastIndexOf(QLatin1String("base64,"));
    if (at < 0)
        return true; // QtSvg decodes nothing
    QBuffer buffer;
    buffer.setData(QByteArray::fromBase64(target.mid(at + 7).toLatin1()));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        return true; // nothing that decodes
    if (reader.format() == "svg" || reader.format() == "svgz")
        return false;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return false;
    *pixels += qint64(size.width()) * size.height();
    return *pixels <= budget;
}

} // namespace

SvgBudget svgBudget(Demand demand) {
    switch (demand) {
    case Demand::Automatic:
        return {1024 * 1024, 20'000, 0};
    case Demand::Asked:
        break;
    }
    return {kReplyFileByteLimit, 200'000, 16'000'000};
}

bool svgWithin(const QByteArray& bytes, const SvgBudget& budget) {
    if (bytes.size() > budget.bytes)
        return false;
    QXmlStreamReader xml(bytes);
    int elements = 0;
    qint64 pixels = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (++elements > budget.elements)
            return false;
        const bool image = xml.name() == QLatin1String("image");
        for (const QXmlStreamAttribute& attribute : xml.attributes()) {
            if (attribute.name() != QLatin1String("href"))
                continue;
            // Any reference that is neither a fragment nor inline data would make the renderer read a file.
            const QStringView target = attribute.value().trimmed();
            if (target.startsWith(u'#'))
                continue;
            if (!target.startsWith(QLatin1String("data:")))
                return false;
            if (image && !inlineImageWithin(target, &pixels, budget.imagePixels))
                return false;
        }
    }
    return !xml.hasError();
}

namespace {

std::optional<QImage> svgImage(const QByteArray& bytes, int pixels) {
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid())
        return std::nullopt;
    const QSizeF size = renderer.defaultSize();
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || size.width() <= 0 ||
        size.height() <= 0)
        return std::nullopt;
    QImage image(fitted(size, pixels), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
    painter.end();
    return image;
}

QThreadPool* utilityPool() {
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool; // kept for the process's life
        p->setMaxThreadCount(2);
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return pool;
}

} // namespace

std::optional<QImage> fromBytes(const QByteArray& bytes, int pixels) {
    if (pixels <= 0)
        return std::nullopt;
    return raster(bytes, pixels);
}

std::optional<QImage> make(const QUrl& url, int pixels, Demand demand) {
    if (pixels <= 0)
        return std::nullopt;
    const PreviewResult<QByteArray> bytes = ReplyResource::localBytes(url, kReplyFileByteLimit);
    if (!bytes.ok())
        return std::nullopt;
    if (std::optional<QImage> image = raster(bytes.value(), pixels))
        return image;
    if (url.path().toLower().endsWith(QLatin1String(".svg")) && svgWithin(bytes.value(), svgBudget(demand)))
        return svgImage(bytes.value(), pixels);
    return std::nullopt;
}

namespace {

// Made in a plain function: GCC 12 destroys a lambda's captures twice when the lambda is a temporary inside a
// co_await expression.
PoolJob<std::optional<QImage>> start(const QUrl& url, int pixels, Demand demand) {
    return PoolJob<std::optional<QImage>>(*utilityPool(),
                                          [url, pixels, demand] { return make(url, pixels, demand); });
}

} // namespace

QCoro::Task<std::optional<QImage>> load(QUrl url, int pixels, Demand demand) {
    PoolJob<std::optional<QImage>> job = start(url, pixels, demand);
    std::optional<QImage> image = co_await job;
    co_return image;
}

} // namespace ReplyThumbnail
