#pragma once

#include "platform/SharedBackend.h"

#include <QString>

// Shows a file selected in the desktop's file manager. A view that reveals files takes one (null: shared());
// tests pass tests/fakes/FakeFileReveal.
class FileReveal : public SharedBackend<FileReveal> {
public:
    virtual ~FileReveal() = default;
    // Returns at once; the file manager is asked in the background, and when none answers in time the file's
    // folder opens instead.
    virtual void reveal(const QString& filePath) = 0;
};
