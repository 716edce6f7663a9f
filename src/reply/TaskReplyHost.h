#pragma once

#include "content/ReplyArtifacts.h"
#include "reply/ReplyDraft.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class ReplyDrafts;

// What the task page needs of the views above it, filled by the page's view (the alert and the focused editor)
// and the app (the result preview).
class TaskReplyHost {
public:
    virtual ~TaskReplyHost() = default;

    // A modal question over the page's window with the buttons "取消" and confirm (in that order); true only
    // when the second button was chosen. Must not run a nested event loop.
    virtual QCoro::Task<bool> confirm(QString message, QString detail, QString confirmButton) = 0;
    // The capture of the reply editor of threadID when it has the keyboard in the active window (none
    // otherwise, or when it does not show the stored draft unchanged).
    virtual std::optional<ReplyCapture> focusedEditor(const QString& threadID, const ReplyDrafts& drafts) = 0;

    // The shared result preview: the turn's artifact list under its owner key, the owner it shows now, and
    // closing it with its list cleared.
    virtual void updateArtifacts(const QList<ReplyArtifact>& artifacts, const QString& owner) = 0;
    virtual QString artifactOwner() const = 0;
    virtual void closePreview() = 0;
};
