#include "dictation/ShortcutLogic.h"

#include "l10n/Localization.h"

#include <QHash>

namespace {

struct Key {
    int code;
    const char* name;
    quint32 keysym;
};

// X keysyms (X11/keysymdef.h): Latin letters and digits are their lower-case ASCII codes. Names as Linux
// desktops print them on shortcuts.
constexpr Key kKeys[] = {
    {0, "A", 'a'},
    {1, "S", 's'},
    {2, "D", 'd'},
    {3, "F", 'f'},
    {4, "H", 'h'},
    {5, "G", 'g'},
    {6, "Z", 'z'},
    {7, "X", 'x'},
    {8, "C", 'c'},
    {9, "V", 'v'},
    {11, "B", 'b'},
    {12, "Q", 'q'},
    {13, "W", 'w'},
    {14, "E", 'e'},
    {15, "R", 'r'},
    {16, "Y", 'y'},
    {17, "T", 't'},
    {31, "O", 'o'},
    {32, "U", 'u'},
    {34, "I", 'i'},
    {35, "P", 'p'},
    {37, "L", 'l'},
    {38, "J", 'j'},
    {40, "K", 'k'},
    {45, "N", 'n'},
    {46, "M", 'm'},
    {33, "[", '['},
    {30, "]", ']'},
    {49, "Space", ' '},
    {36, "Enter", 0xff0d},
    {51, "Backspace", 0xff08},
    {53, "Esc", 0xff1b},
    {123, "Left", 0xff51},
    {124, "Right", 0xff53},
    {125, "Down", 0xff54},
    {126, "Up", 0xff52},
    {18, "1", '1'},
    {19, "2", '2'},
    {20, "3", '3'},
    {21, "4", '4'},
    {23, "5", '5'},
    {22, "6", '6'},
    {26, "7", '7'},
    {28, "8", '8'},
    {25, "9", '9'},
};

constexpr quint32 kControlR = 0xffe4;

const Key* find(int code) {
    for (const Key& key : kKeys)
        if (key.code == code)
            return &key;
    return nullptr;
}

} // namespace

namespace ShortcutLogic {

QString keyCodeToString(int keyCode) {
    const Key* key = find(keyCode);
    return key ? QString::fromUtf8(key->name) : QStringLiteral("·");
}

QString displayString(const Shortcut& shortcut) {
    QString out;
    if (shortcut.flags & kControl)
        out += QStringLiteral("Ctrl+");
    if (shortcut.flags & kAlt)
        out += QStringLiteral("Alt+");
    if (shortcut.flags & kShift)
        out += QStringLiteral("Shift+");
    if (shortcut.flags & kSuper)
        out += QStringLiteral("Super+");
    return out + keyCodeToString(shortcut.keyCode);
}

QString fnLabel() {
    return tx("右 Ctrl").displayString();
}

std::optional<quint32> keysym(int keyCode) {
    if (keyCode == kFnKeyCode)
        return kControlR;
    const Key* key = find(keyCode);
    if (!key)
        return std::nullopt;
    return key->keysym;
}

quint32 fnKeysym() {
    return kControlR;
}

std::optional<int> keyCode(quint32 keysym) {
    if (keysym == kControlR)
        return kFnKeyCode;
    // Shift turns a letter's keysym into its capital.
    if (keysym >= 'A' && keysym <= 'Z')
        keysym += 'a' - 'A';
    for (const Key& key : kKeys)
        if (key.keysym == keysym)
            return key.code;
    return std::nullopt;
}

KeyModifiers modifiers(qint64 flags) {
    KeyModifiers out;
    if (flags & kShift)
        out |= KeyModifier::Shift;
    if (flags & kControl)
        out |= KeyModifier::Control;
    if (flags & kAlt)
        out |= KeyModifier::Alt;
    if (flags & kSuper)
        out |= KeyModifier::Super;
    return out;
}

} // namespace ShortcutLogic
