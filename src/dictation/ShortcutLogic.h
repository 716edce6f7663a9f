#pragma once

#include "platform/ShortcutKeys.h"

#include <QString>

#include <optional>

// The stored shortcut ("voiceKeyCode", "voiceKeyFlags") keeps the numbers settings files already hold: the key
// codes of the table in ShortcutLogic.cpp and modifier bits 17 to 20 (Shift, Ctrl, Alt, Super). Here they are
// mapped to X keysyms; the Fn key's code, which X cannot see, stands for the Right Control key, watched alone.
namespace ShortcutLogic {

constexpr int kFnKeyCode = 63;
constexpr int kEscapeKeyCode = 53;
constexpr qint64 kShift = 1 << 17;
constexpr qint64 kControl = 1 << 18;
constexpr qint64 kAlt = 1 << 19;
constexpr qint64 kSuper = 1 << 20;
constexpr qint64 kModifierMask = kShift | kControl | kAlt | kSuper;

struct Shortcut {
    int keyCode = kFnKeyCode;
    qint64 flags = 0;
};

// The key's name, or "·".
QString keyCodeToString(int keyCode);
// "Ctrl+", "Alt+", "Shift+", "Super+" for the modifiers present, in that order, then the key's name
// ("Ctrl+Alt+K"), as Linux desktops write shortcuts.
QString displayString(const Shortcut& shortcut);
// The label of the stand-in for Fn on this keyboard.
QString fnLabel();

// The X keysym of a stored key code; nothing for a key without one.
std::optional<quint32> keysym(int keyCode);
// The keysym of the key that stands in for Fn.
quint32 fnKeysym();
// The stored key code of a keysym (the inverse of keysym(); an upper-case letter counts as its key); nothing for
// a key without one.
std::optional<int> keyCode(quint32 keysym);
// Option is Alt and Command is Super here.
KeyModifiers modifiers(qint64 flags);

} // namespace ShortcutLogic
