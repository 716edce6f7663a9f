#pragma once

#include "reply/ReplyDraft.h"

#include <optional>

// Where a dictation that starts finds this application's own reply drafts; filled by the app, which knows the
// task page and the island.
class ReplyCaptureSource {
public:
    virtual ~ReplyCaptureSource() = default;
    // The focused reply editor of this application (when it is the frontmost one): its draft and selection,
    // none unless the editor shows the stored draft unchanged.
    virtual std::optional<ReplyCapture> focusedEditor() = 0;
    // The reply open in the island while it is expanded on a task page and its panel has the keyboard: the
    // task's draft with the range at its end.
    virtual std::optional<ReplyCapture> openReply() = 0;
};
