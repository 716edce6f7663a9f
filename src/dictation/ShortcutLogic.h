#pragma once

#include "platform/ShortcutKeys.h"

#include <QString>

#include <optional>

class Defaults;

// The push-to-talk key as X names it: a keysym and the modifiers held with it, stored as "voiceKeysym" and
// "voiceKeyModifiers" (KeyModifier bits). Right Ctrl alone is the default. Settings written by earlier versions
// hold a key code of their own table and modifier bits 17 to 20 ("voiceKeyCode", "voiceKeyFlags"): they read
// as the same key, and migrate() rewrites them once in the keysym form.
namespace ShortcutLogic {

struct Shortcut {
    quint32 keysym = Keysym::kControlR;
    KeyModifiers modifiers;
    bool operator==(const Shortcut&) const = default;
};

// Shift, Control, Caps Lock, Meta, Alt, Super, Hyper (left and right), the third and fifth level shifts, Mode
// switch and Num Lock.
bool isModifierKey(quint32 keysym);
// A modifier key with no other modifier: it is watched, never taken, so the focused application keeps it.
bool watched(const Shortcut& shortcut);
// The keysym a key is stored as: a capital letter is its key's letter.
quint32 normalized(quint32 keysym);
// The key's name as Linux desktops print it on shortcuts ("K", "Space", "F8", "Right Ctrl" in the interface
// language of the moment); nothing for a key that cannot be a shortcut here.
std::optional<QString> keyName(quint32 keysym);
// "Ctrl+", "Alt+", "Shift+", "Super+" for the modifiers present, in that order, then the key's name
// ("Ctrl+Alt+K"), or "·" for a key without one.
QString displayString(const Shortcut& shortcut);
// The label of Right Ctrl alone, the default shortcut.
QString rightControlLabel();

// The stored shortcut; the earlier form when only it is stored; the default when nothing (or nothing usable) is.
Shortcut stored(const Defaults& defaults);
// Writes the shortcut in the keysym form (the earlier form removed); a default shortcut is stored as none.
void store(const Shortcut& shortcut, Defaults& defaults);
// Rewrites a shortcut stored in the earlier form in the keysym form, once.
void migrate(Defaults& defaults);
// The earlier form's key code and flags as a shortcut; nothing for a code its table does not hold.
std::optional<Shortcut> fromEarlierForm(qint64 keyCode, qint64 flags);

} // namespace ShortcutLogic
