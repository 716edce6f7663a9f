/*
 * Reads pasted file links and raw data from a given QMimeData or the system clipboard, and answers
 * with empty values when there is no source.
 */
#include "platform/qt/MimeDataClipboard.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>

MimeDataClipboard::MimeDataClipboard(const QMimeData* data) : m_data(data), m_system(false) {
}

const QMimeData* MimeDataClipboard::source() const {
    // m_data becomes null once the given object is destroyed; m_system still keeps such a paste
    // from turning to the system clipboard.
    if (!m_system)
        return m_data;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData() : nullptr;
}

QList<QUrl> MimeDataClipboard::fileUrls() const {
    const QMimeData* data = source();
    if (!data || !data->hasUrls())
        return {};
    QList<QUrl> files;
    for (const QUrl& url : data->urls()) {
        // Only this machine's files: a host name would make the path a network one.
        if (url.isLocalFile() && url.host().isEmpty() && QDir::isAbsolutePath(url.toLocalFile()))
            files << url;
    }
    return files;
}

QByteArray MimeDataClipboard::data(const QString& mimeType) const {
    const QMimeData* data = source();
    return data ? data->data(mimeType) : QByteArray();
}
