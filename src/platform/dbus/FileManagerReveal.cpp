/*
 * Asks the file manager over D-Bus to show a file and falls back to opening its folder. reveal()
 * sends the call and returns; the watcher's handler later emits settled(), directly on success or
 * through openFolder() on an error. Without a bus connection openFolder() runs at once, so
 * settled() is emitted before reveal() returns.
 */
#include "platform/dbus/FileManagerReveal.h"

#include "platform/LaunchedWindows.h"
#include "platform/Log.h"
#include "platform/UrlOpener.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QUrl>

namespace {
const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kInterface = QStringLiteral("org.freedesktop.FileManager1");
constexpr int kCallTimeoutMs = 2000;
} // namespace

FileManagerReveal::FileManagerReveal(UrlOpener& opener, LaunchedWindows& windows, QDBusConnection bus,
                                     QObject* parent)
    : QObject(parent), m_opener(opener), m_windows(windows), m_bus(std::move(bus)) {
}

void FileManagerReveal::reveal(const QString& filePath) {
    // Resolved before the asynchronous call, so the URI, the fallback and settled() all carry the
    // same path.
    const QString absolute = QFileInfo(filePath).absoluteFilePath();
    if (!m_bus.isConnected()) {
        openFolder(absolute);
        return;
    }
    // The file manager's process is not known: whichever window comes next is taken for its.
    m_windows.launched(std::nullopt);
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ShowItems"));
    // No startup notification id: the file manager raises its window by its own rules.
    call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, absolute](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError()) {
            qCInfo(lcApp) << "file manager did not show the file:" << w->error().name();
            openFolder(absolute);
            return;
        }
        emit settled(absolute, true);
    });
}

void FileManagerReveal::openFolder(const QString& filePath) {
    // After a failed call this is the second notice for one reveal: the first was given in
    // reveal().
    m_windows.launched(std::nullopt);
    // absolutePath() drops the file name: for /home/a/x.txt the folder /home/a is opened.
    const bool opened = m_opener.openUrl(QUrl::fromLocalFile(QFileInfo(filePath).absolutePath()));
    if (!opened)
        qCInfo(lcApp) << "the desktop refused to open the folder";
    emit settled(filePath, false);
}
