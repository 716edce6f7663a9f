/*
 * Opens a web link at once, but looks at a local file on a worker thread before deciding what to
 * do with it. open() starts inspect() there, and its verdict comes back to act() on this object's
 * thread, which reveals an executable, hands a folder or document to the desktop, or reports a
 * missing file. Every path ends in finished, with an outcome that notice() turns into a line of
 * text, unless the object is destroyed on the way.
 */
#include "content/PreviewOpener.h"

#include "platform/FileReveal.h"
#include "platform/UrlOpener.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMimeDatabase>
#include <QPointer>
#include <QtConcurrent>

namespace {

// Types the desktop's handler would run rather than show (their subtypes too: every script language's type
// inherits application/x-executable; a Java runtime registers itself for archives and launch files).
const char* const kRunnableTypes[] = {
    "application/x-desktop",     "application/x-executable",   "application/x-sharedlib",
    "application/x-shellscript", "application/vnd.appimage",   "application/x-ms-dos-executable",
    "application/x-msi",         "application/x-java-archive", "application/x-java-jnlp-file",
};

// inherits() is true for the named type itself as well as for its descendants.
bool runnable(const QMimeType& type) {
    for (const char* name : kRunnableTypes)
        if (type.inherits(QLatin1String(name)))
            return true;
    return false;
}

} // namespace

PreviewOpener::PreviewOpener(UrlOpener& opener, FileReveal& reveal, QObject* parent)
    : QObject(parent), m_opener(opener), m_reveal(reveal) {
}

PreviewOpener::FileKind PreviewOpener::inspect(const QString& path) {
    const QFileInfo info(path);
    // exists() follows symbolic links, so a link whose target is gone is Missing.
    if (!info.exists())
        return FileKind::Missing;
    // Must come before the execute bit is tested: folders normally carry that bit (mode 755) and
    // would be taken for executables.
    if (info.isDir())
        return FileKind::Folder;
    // Also keeps pipes away from the open() below, which could block until something writes to
    // them.
    if (!info.isFile() || info.isExecutable())
        return FileKind::Executable;
    // The name and the content are judged apart: a name alone ("x.pdf") would hide an executable's content from
    // the database, and the desktop's handler may look at either.
    const QMimeDatabase types;
    if (runnable(types.mimeTypeForFile(info, QMimeDatabase::MatchExtension)))
        return FileKind::Executable;
    QFile file(path);
    // A file that cannot be opened for reading is judged by its name and execute bit alone.
    if (file.open(QIODevice::ReadOnly) && runnable(types.mimeTypeForData(&file)))
        return FileKind::Executable;
    return FileKind::Document;
}

LocalizedText PreviewOpener::notice(Outcome outcome) {
    switch (outcome) {
    case Outcome::Opened:
        return {};
    case Outcome::Revealed:
        return tx("可执行文件不会直接打开，已在文件管理器中显示。");
    case Outcome::Failed:
        return tx("无法打开，请确认文件仍然存在。");
    case Outcome::NoFileManager:
        return tx("无法启动文件管理器来打开此文件夹。");
    case Outcome::NoApplication:
        return tx("无法启动可以打开它的应用。");
    case Outcome::NoHandler:
        return tx("没有可以打开这类文件的应用，可在文件管理器中选择打开方式。");
    }
    return {};
}

void PreviewOpener::open(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isLocalFile()) {
        // Only the links a preview holds; anything else would reach a handler the user never chose here.
        const bool web = scheme == QLatin1String("https") || scheme == QLatin1String("http");
        const Outcome outcome =
            !web ? Outcome::Failed : (m_opener.openUrl(url) ? Outcome::Opened : Outcome::NoApplication);
        // Queued, so finished never arrives while the caller is still inside open(), just as for a
        // local file.
        QMetaObject::invokeMethod(
            this, [this, url, outcome] { emit finished(url, outcome); }, Qt::QueuedConnection);
        return;
    }
    auto* watcher = new QFutureWatcher<FileKind>(this);
    // Connected before setFuture(), so that a quick inspection cannot finish unnoticed. The
    // watcher is deleted later because this runs inside its own signal, and its result is still
    // read on the next line.
    connect(watcher, &QFutureWatcher<FileKind>::finished, this, [this, watcher, url] {
        watcher->deleteLater();
        act(url, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([path = url.toLocalFile()] { return inspect(path); }));
}

// The parameters are taken by value: the coroutine keeps its own copies across the co_await, when
// the caller's may be gone.
QCoro::Task<void> PreviewOpener::act(QUrl url, FileKind kind) {
    QPointer<PreviewOpener> self(this);
    // Stands unchanged for a missing file, which is reported without asking the desktop.
    Outcome outcome = Outcome::Failed;
    switch (kind) {
    case FileKind::Missing:
        break;
    case FileKind::Executable:
        m_reveal.reveal(url.toLocalFile());
        outcome = Outcome::Revealed;
        break;
    case FileKind::Folder:
    case FileKind::Document: {
        const UrlOpener::Handled handled = co_await m_opener.openChecked(url);
        // The object went while the desktop was being asked, so there is nothing left to emit
        // from.
        if (!self)
            co_return;
        const bool folder = kind == FileKind::Folder;
        switch (handled) {
        case UrlOpener::Handled::Opened:
            outcome = Outcome::Opened;
            break;
        case UrlOpener::Handled::NoHandler:
            // For a folder, no handler and a refusal both come down to the missing file manager;
            // for a document they stay apart, since only the first suggests choosing another
            // application.
            outcome = folder ? Outcome::NoFileManager : Outcome::NoHandler;
            break;
        case UrlOpener::Handled::Refused:
            outcome = folder ? Outcome::NoFileManager : Outcome::NoApplication;
            break;
        }
        break;
    }
    }
    emit finished(url, outcome);
}
