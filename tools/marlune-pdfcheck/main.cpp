// marlune-pdfcheck: opens a PDF for the preview and draws its pages, so that the app's own process never runs
// PDFium on an outside file. Usage:
//
//     marlune-pdfcheck <path> <milliseconds>
//
// Opens the document once and writes "pages <count> <width> <height>\n" (the first page's size in points);
// exits 1 when PDFium could not open it, 64 on bad arguments. Then it draws the pages asked for on standard
// input, one request a line:
//
//     <page> <width> <height>          the page's index and the box it is drawn to fit, in pixels
//
// and answers each with "page <page> <point width> <point height> <pixel width> <pixel height>\n" and the
// pixels: premultiplied ARGB32 in this machine's byte order, row after row without padding (0 × 0 and none
// when PDFium could not draw the page). It ends at the end of its input, with 64 on a request it does not take,
// and with 74 when its output cannot be written (the app stopped reading).
//
// Only the file opened at the start is ever read, however the path changes later. The opening and each page
// get the time given; this process ends on its own shortly after (SIGALRM), as it does when the thread of the
// app that started it goes. Its address space may grow by kAddressSpaceBytes past what it holds at its start,
// so a page whose content inflates without end costs this process its life and never the app its memory.
#include "platform/HelperBounds.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kUnreadable = 1;
constexpr int kUsage = 64;
constexpr int kIoFailed = 74;
constexpr qint64 kAddressSpaceBytes = 512LL * 1024 * 1024;
// The largest box a request may ask for: a page's pixels stay well inside the address space.
constexpr int kMaxSide = 32768;
constexpr qint64 kMaxPixels = 16'000'000;

QByteArray number(double value) {
    return QByteArray::number(qIsFinite(value) ? value : 0.0, 'g', 9);
}

// The next request, false at the end of the input or on one that is not well formed (ended set at the end).
bool readRequest(int* page, int* width, int* height, bool* ended) {
    char line[64];
    *ended = false;
    if (!std::fgets(line, sizeof line, stdin)) {
        *ended = true;
        return false;
    }
    const size_t length = std::strlen(line);
    if (length == 0 || line[length - 1] != '\n')
        return false;
    int consumed = 0;
    return std::sscanf(line, "%d %d %d\n%n", page, width, height, &consumed) == 3 &&
           size_t(consumed) == length;
}

} // namespace

int main(int argc, char** argv) {
    HelperBounds::endWithParent();
    HelperBounds::limitAddressSpace(kAddressSpaceBytes);
    bool ok = argc == 3;
    const qint64 ms = ok ? QByteArray(argv[2]).toLongLong(&ok) : 0;
    if (!ok || ms < 0 || ms > 10 * 60 * 1000) {
        std::fputs("usage: marlune-pdfcheck <path> <ms>\n", stderr);
        return kUsage;
    }
    HelperBounds::endAfter(ms);
    QCoreApplication app(argc, argv);
    QPdfDocument document;
    document.load(QFile::decodeName(argv[1]));
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
        return kUnreadable;
    const int pages = document.pageCount();
    const QSizeF first = document.pagePointSize(0);
    if (!HelperBounds::writeAll("pages " + QByteArray::number(pages) + ' ' + number(first.width()) + ' ' +
                                number(first.height()) + '\n'))
        return kIoFailed;
    HelperBounds::runOn();

    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    for (;;) {
        int page = 0;
        int width = 0;
        int height = 0;
        bool ended = false;
        if (!readRequest(&page, &width, &height, &ended))
            return ended ? 0 : kUsage;
        if (page < 0 || page >= pages || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
            qint64(width) * height > kMaxPixels)
            return kUsage;
        HelperBounds::endAfter(ms);
        const QSizeF points = document.pagePointSize(page);
        const QSize box(width, height);
        QSize size = box;
        if (points.width() > 0 && points.height() > 0 && qIsFinite(points.width()) &&
            qIsFinite(points.height()))
            size = points.scaled(QSizeF(box), Qt::KeepAspectRatio)
                       .toSize()
                       .boundedTo(box)
                       .expandedTo(QSize(1, 1));
        QImage image = document.render(page, size, options);
        if (!image.isNull() && image.format() != QImage::Format_ARGB32_Premultiplied)
            image.convertTo(QImage::Format_ARGB32_Premultiplied);
        const QSize drawn = image.isNull() ? QSize(0, 0) : image.size();
        bool written =
            HelperBounds::writeAll("page " + QByteArray::number(page) + ' ' + number(points.width()) + ' ' +
                                   number(points.height()) + ' ' + QByteArray::number(drawn.width()) + ' ' +
                                   QByteArray::number(drawn.height()) + '\n');
        for (int y = 0; written && y < drawn.height(); ++y)
            written =
                HelperBounds::writeAll(QByteArrayView(image.constScanLine(y), qint64(drawn.width()) * 4));
        if (!written)
            return kIoFailed;
        HelperBounds::runOn();
    }
}
