#pragma once

#include <QString>

// What the update driver and the updater ask of the rest of the application; the app fills it. Main thread.
class UpdateHost {
public:
    virtual ~UpdateHost() = default;
    // Dictation is busy, or a reply or question reply is being sent.
    virtual bool dictationBusy() const = 0;
    // A new session is being created.
    virtual bool creatingSession() const = 0;
    // Writes the reply drafts (through dictation); false when a dictation result is not safe yet or a write
    // failed.
    virtual bool preserveForUpdate() = 0;
    // Writes the user defaults to disk now.
    virtual bool syncDefaults() = 0;
    // A modal message with one default button.
    virtual void alert(const QString& message, const QString& informative) = 0;
    // Quits the application through its quit guard; returns once the guard has answered (and, when it
    // agreed, once the shutdown has run).
    virtual void quit() = 0;
};
