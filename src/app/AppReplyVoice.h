#pragma once

#include "reply/ReplyVoice.h"

class VoiceController;

// The task page's way to the dictation controller, which lives above reply/.
class AppReplyVoice final : public ReplyVoice {
    Q_OBJECT
public:
    explicit AppReplyVoice(VoiceController& controller, QObject* parent = nullptr);

    bool busy() const override;
    bool showingResult() const override;
    bool visible() const override;
    std::optional<QString> replyThreadID() const override;
    QString shortcutLabel() const override;
    // The controller's capture of this draft and range, then its start.
    void begin(const ReplyCapture& capture) override;
    void endHold() override;
    void cancel() override;
    void dismissResult() override;

private:
    VoiceController& m_controller;
};
