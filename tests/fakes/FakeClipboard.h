#pragma once

#include "platform/Clipboard.h"

#include <QMap>

// A paste offer as a test sets it up: file URLs (returned as given) and bytes by MIME type.
class FakeClipboard final : public Clipboard {
public:
    QList<QUrl> files;
    QMap<QString, QByteArray> bytes;

    static FakeClipboard ofFiles(const QStringList& paths) {
        FakeClipboard clipboard;
        for (const QString& path : paths)
            clipboard.files << QUrl::fromLocalFile(path);
        return clipboard;
    }
    static FakeClipboard ofData(const QString& mimeType, const QByteArray& data) {
        FakeClipboard clipboard;
        clipboard.bytes.insert(mimeType, data);
        return clipboard;
    }

    QList<QUrl> fileUrls() const override { return files; }
    QByteArray data(const QString& mimeType) const override { return bytes.value(mimeType); }
};
