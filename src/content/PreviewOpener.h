#pragma once

#include "l10n/Localization.h"

#include <QObject>
#include <QUrl>

#include <QCoroTask>

class FileReveal;
class UrlOpener;

// Opens a previewed item with the desktop's default application without ever running something: the desktop's
// handler would start a launcher, an AppImage or an executable script, so such a file is revealed in the file
// manager instead. Folders and web links open as they are; a file that is gone is reported without asking the
// desktop, whose answer only says whether a handler started.
class PreviewOpener : public QObject {
    Q_OBJECT
public:
    // Failed: the file is gone. NoFileManager and NoApplication: it is there, but the desktop started nothing
    // for it (no file manager for a folder, no application for a file or link; xdg-open missing among others).
    // NoHandler: the desktop knows no application for a file of its kind.
    enum class Outcome { Opened, Revealed, Failed, NoFileManager, NoApplication, NoHandler };
    enum class FileKind { Missing, Folder, Document, Executable };

    // Both outlive this object.
    PreviewOpener(UrlOpener& opener, FileReveal& reveal, QObject* parent = nullptr);

    // Looks at a local file off the main thread, then opens or reveals it; finished follows once, unless this
    // object goes first.
    void open(const QUrl& url);

    // Blocking (reads the head of the file): what opening the path would do. A regular file with an execute bit,
    // or whose type by name or by content is or inherits a launcher, executable, library, script, AppImage or
    // installer type, is Executable; so is anything that is neither a regular file nor a folder (a pipe or a
    // device would hold its handler).
    static FileKind inspect(const QString& path);
    // The footer's line for an outcome; empty for Opened.
    static LocalizedText notice(Outcome outcome);
    // The item was not opened (nor shown in the file manager).
    static bool failed(Outcome outcome) { return outcome != Outcome::Opened && outcome != Outcome::Revealed; }

signals:
    void finished(const QUrl& url, PreviewOpener::Outcome outcome);

private:
    QCoro::Task<void> act(QUrl url, FileKind kind);

    UrlOpener& m_opener;
    FileReveal& m_reveal;
};
