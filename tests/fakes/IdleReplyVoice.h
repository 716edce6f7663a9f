#pragma once

#include "reply/ReplyVoice.h"

#include <QString>

#include <optional>
#include <utility>

// A dictation that never runs: a reply page over it shows the voice's idle face.
class IdleReplyVoice final : public ReplyVoice {
public:
    explicit IdleReplyVoice(QString shortcutLabel = {}) : m_shortcutLabel(std::move(shortcutLabel)) {}
    bool busy() const override { return false; }
    bool showingResult() const override { return false; }
    bool visible() const override { return false; }
    std::optional<QString> replyThreadID() const override { return std::nullopt; }
    QString shortcutLabel() const override { return m_shortcutLabel; }
    void begin(const ReplyCapture&) override {}
    void endHold() override {}
    void cancel() override {}
    void dismissResult() override {}

private:
    QString m_shortcutLabel;
};
