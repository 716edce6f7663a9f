#pragma once

#include "platform/HelperThread.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// The process that opens one PDF and draws its pages (marlune-pdfcheck beside this executable): PDFium runs
// there alone, under its own bound on memory, never in the app. Started at once; it opens the file a single time
// (a path re-pointed later changes nothing) and says its page count and first page's size, then draws the pages
// asked for, one at a time, each answered as an image. The helper is driven by a thread of its own, so neither
// its work nor its end ever holds the main thread, and a quit never waits for it. It fails when it cannot start,
// does not open the file, dies (its memory bound reached), says something not understood, or overruns its time
// for the opening or a page; it is then stopped. Destroying this object stops it at once.
class PreviewPdfPages : public QObject {
    Q_OBJECT
public:
    // The time the opening, and each page, may take.
    static constexpr int kStepMs = 10000;
    // The largest box a page is asked to fit, in pixels (the helper refuses more).
    static constexpr qint64 kMaxPixels = 16'000'000;

    explicit PreviewPdfPages(const QString& path, int stepMs = kStepMs, QObject* parent = nullptr);
    ~PreviewPdfPages() override;

    // The helper's pid once it started, else 0.
    qint64 pid() const { return m_pid; }
    bool hasFailed() const { return m_failed; }
    int pageCount() const { return m_pages; }
    QSizeF firstPage() const { return m_firstPage; } // in points

    // Asks for a page drawn to fit box (pixels, at most kMaxPixels), after those asked before; key comes back
    // with its answer. wanted is called on the helper's thread as the page's turn comes: false skips it.
    void request(int page, QSize box, int key, std::function<bool()> wanted);

signals:
    void started(qint64 pid);
    void opened(int pages, QSizeF firstPage);
    // A page asked for: its size in points and its pixels (null: PDFium could not draw it).
    void drawn(int page, int key, QSizeF points, const QImage& image);
    // A page asked for that was no longer wanted at its turn.
    void skipped(int page, int key);
    void failed();

private:
    struct Request;
    using Thread = HelperThread<PreviewPdfPages, Request>;
    static void drive(Thread& thread, const ChildProcess::Options& options, int stepMs);
    static bool draw(Thread& thread, const Request& request, std::chrono::milliseconds step);
    void fail(const char* why);

    std::shared_ptr<Thread> m_thread;
    qint64 m_pid = 0;
    int m_pages = 0;
    QSizeF m_firstPage;
    bool m_failed = false;
};
