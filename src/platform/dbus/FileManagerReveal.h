#pragma once

#include "platform/FileReveal.h"

#include <QDBusConnection>
#include <QObject>

class LaunchedWindows;
class UrlOpener;

// org.freedesktop.FileManager1.ShowItems with the file's URI: the file manager opens its folder with the file
// selected. When the call fails or takes longer than two seconds (no file manager on the bus, or one that does
// not implement the interface), the folder is handed to the opener instead. Either way windows is told that a
// window the user asked for is on its way.
class FileManagerReveal final : public QObject, public FileReveal {
    Q_OBJECT
public:
    FileManagerReveal(UrlOpener& opener, LaunchedWindows& windows, QDBusConnection bus,
                      QObject* parent = nullptr);

    void reveal(const QString& filePath) override;

signals:
    // After each reveal, once it is settled: true when the file manager took it, false when the folder was
    // handed to the opener.
    void settled(const QString& filePath, bool shownByFileManager);

private:
    void openFolder(const QString& filePath);

    UrlOpener& m_opener;
    LaunchedWindows& m_windows;
    QDBusConnection m_bus;
};
