#pragma once

#include <QObject>

#include <optional>

class VoiceController;

// While the voice controller captures a new recording shortcut, the key presses of this application's windows
// go to the capture, never to a widget: a press is mapped to the stored key code (its X keysym) and modifier
// bits (Alt is Option, Super is Command) and handed to captureKey(). Right Control pressed and released alone
// is the stand-in for Fn. A modifier alone is swallowed without effect; a key without a stored code is refused
// (the capture says why). The filter sits on the application only while the capture runs. Main thread.
class ShortcutCaptureFilter : public QObject {
    Q_OBJECT
public:
    // Lives as long as the controller.
    explicit ShortcutCaptureFilter(VoiceController& voice);

    struct Key {
        int keyCode;
        qint64 flags;
        bool operator==(const Key&) const = default;
    };
    // The stored form of a press of keysym with these modifiers; nothing for a key without a stored code. Right
    // Control maps to the Fn code here: whether it was alone is the caller's to judge.
    static std::optional<Key> storedKey(quint32 keysym, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();

    VoiceController& m_voice;
    bool m_installed = false;
    // Right Control went down with no other modifier and no key since.
    bool m_rightControlAlone = false;
};
