/*
 * Drives a helper process that draws one PDF's pages, and turns its replies into signals. The
 * constructor starts a thread running drive(), which launches the child, reads its opening line,
 * then passes queued requests one by one to draw(). That thread touches the object's members only
 * through posted closures, which receive the owner, store the state and emit. Failures end in
 * fail(), which acts on the first one only.
 */
#include "content/PreviewPdfPages.h"

#include "platform/BesideExecutable.h"
#include "platform/ChildProcess.h"
#include "platform/Log.h"

#include <cstring>
#include <optional>

namespace {

// The helper keeps its own time too; it is stopped only when it overruns that by this much.
constexpr int kSlackMs = 1000;
constexpr qsizetype kMaxLine = 256;

struct Opened {
    int pages = 0;
    QSizeF firstPage;
};

struct PageHead {
    int page = 0;
    QSizeF points;
    QSize pixels;
};

// A size in points as the helper writes it; a number it could not give reads as 0.
std::optional<double> points(const QByteArray& field) {
    bool ok = false;
    const double value = field.toDouble(&ok);
    if (!ok || !qIsFinite(value) || value < 0 || value > 1e9)
        return std::nullopt;
    return value;
}

// "pages <count> <width> <height>"
std::optional<Opened> openedOf(const QByteArray& line) {
    // "pages 12 595 842" gives 12 pages and a first page of 595 × 842 points. A doubled space
    // yields an empty field, so the count is off and the line is refused.
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != 4 || fields[0] != "pages")
        return std::nullopt;
    bool ok = false;
    const int pages = fields[1].toInt(&ok);
    const std::optional<double> width = points(fields[2]);
    const std::optional<double> height = points(fields[3]);
    if (!ok || pages < 1 || !width || !height)
        return std::nullopt;
    return Opened{pages, QSizeF(*width, *height)};
}

// "page <page> <point width> <point height> <pixel width> <pixel height>", within the box asked for.
std::optional<PageHead> headOf(const QByteArray& line, int page, QSize box) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != 6 || fields[0] != "page" || fields[1] != QByteArray::number(page))
        return std::nullopt;
    bool wide = false;
    bool tall = false;
    const QSize pixels(fields[4].toInt(&wide), fields[5].toInt(&tall));
    const std::optional<double> width = points(fields[2]);
    const std::optional<double> height = points(fields[3]);
    // For a box of 800 × 600, pixel sizes of 463 × 600 and 0 × 0 pass, while 0 × 600 and 801 × 600
    // do not. This check also bounds how many bytes draw() goes on to read.
    if (!wide || !tall || !width || !height || pixels.width() < 0 || pixels.height() < 0 ||
        pixels.width() > box.width() || pixels.height() > box.height() ||
        (pixels.width() == 0) != (pixels.height() == 0))
        return std::nullopt;
    return PageHead{page, QSizeF(*width, *height), pixels};
}

} // namespace

struct PreviewPdfPages::Request {
    int page = 0;
    QSize box;
    int key = 0;
    std::function<bool()> wanted;
};

bool PreviewPdfPages::draw(Thread& thread, const Request& request, std::chrono::milliseconds step) {
    ChildProcess& child = thread.child;
    // A cancelled child was stopped on purpose, so nothing is reported for it. The closure carries
    // only the pointer to the reason, which therefore has to be a string literal.
    const auto failWith = [&](const char* why) {
        if (!child.isCancelled())
            thread.post([why](PreviewPdfPages* owner) { owner->fail(why); });
        return false;
    };
    // One deadline covers the request, the reply line and the pixels together: with the default
    // step, 11 seconds for the whole page.
    const ChildProcess::Deadline deadline = ChildProcess::Clock::now() + step;
    const QByteArray ask = QByteArray::number(request.page) + ' ' + QByteArray::number(request.box.width()) +
                           ' ' + QByteArray::number(request.box.height()) + '\n';
    QByteArray line;
    if (!child.write(ask) || child.flush(deadline) != ChildProcess::Io::Done ||
        child.readLine(&line, deadline) != ChildProcess::Io::Done)
        return failWith("it did not draw the page in time, or ended");
    const std::optional<PageHead> head = headOf(line, request.page, request.box);
    if (!head)
        return failWith("it answered a page with something unexpected");
    QImage image;
    // A 0 × 0 answer has no pixel bytes after it; the image stays null and is still posted as
    // drawn, and the helper goes on to the next page.
    if (!head->pixels.isEmpty()) {
        const qsizetype row = qsizetype(head->pixels.width()) * 4;
        QByteArray pixels;
        if (child.readBytes(&pixels, row * head->pixels.height(), deadline) != ChildProcess::Io::Done)
            return failWith("it did not hand the page over in time, or ended");
        image = QImage(head->pixels, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return failWith("no memory for the page");
        // The helper sends rows packed at 4 bytes a pixel; copying row by row does not depend on
        // the image's own stride.
        for (int y = 0; y < head->pixels.height(); ++y)
            std::memcpy(image.scanLine(y), pixels.constData() + y * row, size_t(row));
    }
    thread.post([page = request.page, key = request.key, points = head->points, image = std::move(image)](
                    PreviewPdfPages* owner) { emit owner->drawn(page, key, points, image); });
    return true;
}

void PreviewPdfPages::drive(Thread& thread, const ChildProcess::Options& options, int stepMs) {
    ChildProcess& child = thread.child;
    const auto failWith = [&](const char* why) {
        if (!child.isCancelled())
            thread.post([why](PreviewPdfPages* owner) { owner->fail(why); });
    };
    const std::chrono::milliseconds step(stepMs + kSlackMs);
    if (!child.start(options)) {
        if (!child.isCancelled())
            qCWarning(lcApp) << "PDF helper did not start:" << child.errorString();
        failWith("it could not start");
        return;
    }
    const qint64 pid = child.pid();
    thread.post([pid](PreviewPdfPages* owner) {
        owner->m_pid = pid;
        emit owner->started(pid);
    });
    QByteArray line;
    std::optional<Opened> opened;
    if (child.readLine(&line, ChildProcess::Clock::now() + step) == ChildProcess::Io::Done)
        opened = openedOf(line);
    // A timeout, an ended helper and a line that does not parse all arrive here as an empty
    // result.
    if (!opened) {
        failWith("it did not open the document in time");
    } else {
        thread.post([opened = *opened](PreviewPdfPages* owner) {
            owner->m_pages = opened.pages;
            owner->m_firstPage = opened.firstPage;
            emit owner->opened(opened.pages, opened.firstPage);
        });
        while (const std::optional<Request> request = thread.next()) {
            // Asked just before drawing rather than when queued, so a page no longer wanted costs
            // the helper nothing. Its key is still answered, through skipped(). An empty function
            // counts as wanted.
            if (request->wanted && !request->wanted()) {
                thread.post([page = request->page, key = request->key](PreviewPdfPages* owner) {
                    emit owner->skipped(page, key);
                });
                continue;
            }
            // After a failed page, unread bytes may remain in the pipe and the next reply could
            // not be told from them, so the helper is not used again.
            if (!draw(thread, *request, step))
                break;
        }
    }
    // Nothing of a stopped helper is worth waiting for: its input closes and it is signalled at once.
    child.end();
}

PreviewPdfPages::PreviewPdfPages(const QString& path, int stepMs, QObject* parent)
    : QObject(parent), m_thread(std::make_shared<Thread>(this)) {
    ChildProcess::Options options;
    options.program = besideExecutable(QStringLiteral("marlune-pdfcheck"));
    // The helper gets the plain step while drive() waits kSlackMs longer, so the helper's own
    // limit is due first.
    options.arguments = {path, QString::number(stepMs)};
    options.input = ChildProcess::Stream::Pipe;
    options.output = ChildProcess::Stream::Pipe;
    options.errors = ChildProcess::Stream::Null;
    options.maxLineBytes = kMaxLine;
    options.endsWithParent = true;
    // A helper has nothing to save: stopped, it goes at once.
    options.grace = std::chrono::milliseconds(200);
    // Options and step are captured by value, and drive() is static, because the thread may
    // outlive this object.
    Thread::start(m_thread, [options, stepMs](Thread& thread) { drive(thread, options, stepMs); });
}

PreviewPdfPages::~PreviewPdfPages() {
    // Ends the helper mid-page; its thread then reaps it.
    m_thread->release();
}

void PreviewPdfPages::request(int page, QSize box, int key, std::function<bool()> wanted) {
    // A request refused here gets neither drawn() nor skipped(). A box of 4000 × 4000 is exactly
    // at the limit and passes; the product is taken in 64 bits so that large sides cannot
    // overflow.
    if (m_failed || box.isEmpty() || qint64(box.width()) * box.height() > kMaxPixels)
        return;
    m_thread->push(Request{page, box, key, std::move(wanted)});
}

void PreviewPdfPages::fail(const char* why) {
    if (m_failed)
        return;
    qCInfo(lcApp) << "PDF preview unavailable:" << why;
    // Set before the signal, so a slot that asks for another page is already refused.
    m_failed = true;
    m_thread->stop();
    emit failed();
}
