#pragma once

#include "content/ReplyResource.h"

#include <QString>

// What the answer views and cards ask of the result preview: show one resource, or a whole answer as
// markdown. Links never go anywhere else. The app fills it with the shared preview.
class ResultPreviewRequests {
public:
    virtual ~ResultPreviewRequests() = default;
    virtual void show(const ReplyResource& resource) = 0;
    virtual void showMarkdown(const QString& text, const QString& cwd) = 0;
};
