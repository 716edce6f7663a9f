#pragma once

#include "dictation/ShortcutLogic.h"

#include <QObject>

#include <optional>

class VoiceController;

// While the voice controller captures a new recording shortcut, the key presses of this application's windows
// go to the capture, never to a widget: a press is handed to captureKey() as its keysym and the modifiers held
// with it. Right Control pressed and released alone is taken alone. A modifier alone is swallowed without effect;
// a key without a name is refused (the capture says why). The filter sits on the application only while the
// capture runs. Main thread.
class ShortcutCaptureFilter : public QObject {
    Q_OBJECT
public:
    // Lives as long as the controller.
    explicit ShortcutCaptureFilter(VoiceController& voice);

    // A press of keysym with these modifiers as the capture takes it; nothing for a key without a name.
    // Right Control comes as itself: whether it was alone is the caller's to judge.
    static std::optional<ShortcutLogic::Shortcut> capturedKey(quint32 keysym,
                                                              Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();

    VoiceController& m_voice;
    bool m_installed = false;
    // Right Control went down with no other modifier and no key since.
    bool m_rightControlAlone = false;
};
