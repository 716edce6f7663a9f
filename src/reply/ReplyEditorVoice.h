#pragma once

// What the reply editor asks of its page about dictation: a press-and-hold on the field, its end, and the
// accessibility action that starts dictation.
class ReplyEditorVoice {
public:
    virtual ~ReplyEditorVoice() = default;
    // A press-and-hold began; true when a dictation started.
    virtual bool voiceStart() = 0;
    // The hold that started a dictation ended (cancelled: by Escape, the field going away or a failed press).
    virtual void voiceEnd(bool cancelled) = 0;
    // The accessibility action; true when a dictation started.
    virtual bool voiceActivate() = 0;
};
