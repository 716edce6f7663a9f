/*
 * Turns key events of the application into calls on the voice controller while a new shortcut is
 * being captured. The controller's changed signal drives follow(), which puts the filter on the
 * application or takes it off; eventFilter() then sorts the events, and capturedKey() translates a
 * press into the stored form. A press of Right Control is held back in m_rightControlAlone until
 * its release or another key decides what it was.
 */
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
    // changed also fires for phases, texts and messages; only a turn of the capture itself goes
    // on, and m_rightControlAlone then starts cleared.
    if (capturing == m_installed)
        return;
    m_installed = capturing;
    m_rightControlAlone = false;
    if (capturing)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
}

std::optional<ShortcutLogic::Shortcut> ShortcutCaptureFilter::capturedKey(quint32 keysym,
                                                                          Qt::KeyboardModifiers modifiers) {
    // With Shift held X reports K as 0x4b; it is stored as 0x6b, and Shift counts only as a
    // modifier.
    keysym = ShortcutLogic::normalized(keysym);
    if (!ShortcutLogic::keyName(keysym))
        return std::nullopt;
    KeyModifiers held;
    if (modifiers & Qt::ShiftModifier)
        held |= KeyModifier::Shift;
    if (modifiers & Qt::ControlModifier)
        held |= KeyModifier::Control;
    if (modifiers & Qt::AltModifier)
        held |= KeyModifier::Alt;
    if (modifiers & Qt::MetaModifier) // Super on X11
        held |= KeyModifier::Super;
    return ShortcutLogic::Shortcut{keysym, held};
}

bool ShortcutCaptureFilter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    if (!m_voice.shortcutCapture())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const quint32 keysym = key->nativeVirtualKey();
    const bool rightControl = keysym == Keysym::kControlR;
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
        // A default Shortcut is Right Ctrl without modifiers; false says that this is a release.
        m_voice.captureKey(ShortcutLogic::Shortcut{}, false);
        return true;
    }
    // A held key repeats its press; the repeat is swallowed without touching m_rightControlAlone.
    if (key->isAutoRepeat())
        return true;
    const Qt::KeyboardModifiers others = Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
    if (rightControl) {
        // X reports the Control bit with or without Control's own press: only the other modifiers count.
        m_rightControlAlone = !(key->modifiers() & others);
        return true;
    }
    // Another key, a modifier included, makes Right Control part of a combination, so its release
    // no longer counts.
    m_rightControlAlone = false;
    if (ShortcutLogic::isModifierKey(keysym))
        return true; // the start of a combination
    if (const std::optional<ShortcutLogic::Shortcut> captured = capturedKey(keysym, key->modifiers()))
        m_voice.captureKey(*captured, true);
    else
        m_voice.refuseCaptureKey();
    return true;
}
