#include "dictation/ShortcutCaptureFilter.h"

#include "dictation/ShortcutLogic.h"
#include "dictation/VoiceController.h"

#include <QCoreApplication>
#include <QKeyEvent>

ShortcutCaptureFilter::ShortcutCaptureFilter(VoiceController& voice) : QObject(&voice), m_voice(voice) {
    connect(&voice, &VoiceController::changed, this, &ShortcutCaptureFilter::follow);
    follow();
}

void ShortcutCaptureFilter::follow() {
    const bool capturing = m_voice.shortcutCapture();
    if (capturing == m_installed)
        return;
    m_installed = capturing;
    m_rightControlAlone = false;
    if (capturing)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
}

namespace {

// Shift, Control, Caps Lock, Meta, Alt, Super, Hyper (left and right), the third and fifth level shifts, Mode
// switch and Num Lock.
bool modifierKey(quint32 keysym) {
    return (keysym >= 0xffe1 && keysym <= 0xffee) || keysym == 0xfe03 || keysym == 0xfe11 ||
           keysym == 0xff7e || keysym == 0xff7f;
}

} // namespace

std::optional<ShortcutCaptureFilter::Key> ShortcutCaptureFilter::storedKey(quint32 keysym,
                                                                           Qt::KeyboardModifiers modifiers) {
    const std::optional<int> code = ShortcutLogic::keyCode(keysym);
    if (!code)
        return std::nullopt;
    qint64 flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= ShortcutLogic::kShift;
    if (modifiers & Qt::ControlModifier)
        flags |= ShortcutLogic::kControl;
    if (modifiers & Qt::AltModifier)
        flags |= ShortcutLogic::kAlt;
    if (modifiers & Qt::MetaModifier) // Super on X11
        flags |= ShortcutLogic::kSuper;
    return Key{*code, flags};
}

bool ShortcutCaptureFilter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    if (!m_voice.shortcutCapture())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const quint32 keysym = key->nativeVirtualKey();
    const bool rightControl = keysym == ShortcutLogic::fnKeysym();
    if (type == QEvent::ShortcutOverride) {
        // Taken here, so that no shortcut of a window fires instead of the key press.
        event->accept();
        return true;
    }
    if (type == QEvent::KeyRelease) {
        // Key-ups pass, except the one that ends Right Control pressed alone.
        if (!rightControl || key->isAutoRepeat() || !m_rightControlAlone)
            return false;
        m_rightControlAlone = false;
        m_voice.captureKey(ShortcutLogic::kFnKeyCode, 0, false);
        return true;
    }
    if (key->isAutoRepeat())
        return true;
    const Qt::KeyboardModifiers others = Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
    if (rightControl) {
        // X reports the Control bit with or without Control's own press: only the other modifiers count.
        m_rightControlAlone = !(key->modifiers() & others);
        return true;
    }
    m_rightControlAlone = false;
    if (const std::optional<Key> stored = storedKey(keysym, key->modifiers()))
        m_voice.captureKey(stored->keyCode, stored->flags, true);
    else if (!modifierKey(keysym))
        m_voice.refuseCaptureKey(); // a modifier alone is the start of a combination
    return true;
}
