#pragma once

#include "platform/SharedBackend.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <QCoroTask>

// The desktop's thumbnails of files (documents, fonts, videos … whatever its thumbnailers know). A view that
// shows them takes one (null: shared()); tests pass tests/fakes/FakeFileThumbnails. Main thread only.
class FileThumbnails : public SharedBackend<FileThumbnails> {
public:
    virtual ~FileThumbnails() = default;
    // A current thumbnail of the local file at path, as large as the desktop keeps them; null when there is none
    // and none could be made in time. mimeTypes: the file's type name and its aliases.
    virtual QCoro::Task<QImage> thumbnail(QString path, QStringList mimeTypes) = 0;
};
