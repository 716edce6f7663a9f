#pragma once

#include "platform/FileThumbnails.h"

#include <QHash>

// Answers each file with the thumbnail the test set for it (none: a null image) and records what was asked.
class FakeFileThumbnails final : public FileThumbnails {
public:
    QCoro::Task<QImage> thumbnail(QString path, QStringList mimeTypes) override {
        asked << path;
        types << mimeTypes;
        co_return thumbnails.value(path);
    }

    QHash<QString, QImage> thumbnails; // by file path
    QStringList asked;
    QList<QStringList> types;
};
