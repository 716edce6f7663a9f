#pragma once

#include "reply/ReplyDraft.h"

#include <QObject>
#include <QString>

#include <optional>

// What the task page uses of the dictation controller, which lives above reply/; filled by the app.
class ReplyVoice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A dictation is preparing, recording, transcribing or polishing (neither idle nor showing a result).
    virtual bool busy() const = 0;
    // A dictation's result is shown.
    virtual bool showingResult() const = 0;
    // Not idle, and the text was not filled into a target.
    virtual bool visible() const = 0;
    // The thread of the reply draft the current dictation fills.
    virtual std::optional<QString> replyThreadID() const = 0;
    // The dictation shortcut's name.
    virtual QString shortcutLabel() const = 0;

    // Starts a dictation into the captured reply draft (the controller's own guards apply).
    virtual void begin(const ReplyCapture& capture) = 0;
    // The hold was released: a recording is finished, a dictation still preparing is cancelled.
    virtual void endHold() = 0;
    // Aborts a dictation under way; nothing of it is kept.
    virtual void cancel() = 0;
    // Closes a shown result when nothing of it would be lost.
    virtual void dismissResult() = 0;

signals:
    // After any of the above changed.
    void changed();
};
