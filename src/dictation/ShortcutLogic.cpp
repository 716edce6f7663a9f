/*
 * Translates the push-to-talk key between three forms: the keysym with modifiers used by the
 * program, the settings that store it, and the text shown for it. stored() reads either settings
 * form and falls back to the default, store() writes the keysym form and clears the earlier one,
 * and migrate() joins the two. keyName() also decides which keys can be a shortcut: a key without
 * a name is turned away by the capture. The settings store is the only state; the functions keep
 * none.
 */
#include "dictation/ShortcutLogic.h"

#include "dictation/DictationSettings.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"

namespace {

// X keysyms (X11/keysymdef.h) and their names as Linux desktops print them on shortcuts; Latin letters and
// digits are their own ASCII codes, named by the capital and the digit.
struct Named {
    quint32 keysym;
    const char* name;
};
constexpr Named kNamed[] = {
    {'[', "["},      {']', "]"},       {' ', "Space"},    {0xff0d, "Enter"}, {0xff08, "Backspace"},
    {0xff1b, "Esc"}, {0xff51, "Left"}, {0xff53, "Right"}, {0xff54, "Down"},  {0xff52, "Up"},
};
constexpr quint32 kF1 = 0xffbe;
constexpr quint32 kF24 = 0xffd5;

// The key codes earlier versions stored, with the keysym of each key.
struct Earlier {
    int code;
    quint32 keysym;
};
// Letters are in lower case, as normalized() leaves them, so a migrated key equals a newly
// captured one. A code not listed here has no keysym, and stored() reads it as the default.
constexpr Earlier kEarlier[] = {
    {0, 'a'},      {1, 's'},      {2, 'd'},      {3, 'f'},     {4, 'h'},     {5, 'g'},     {6, 'z'},
    {7, 'x'},      {8, 'c'},      {9, 'v'},      {11, 'b'},    {12, 'q'},    {13, 'w'},    {14, 'e'},
    {15, 'r'},     {16, 'y'},     {17, 't'},     {31, 'o'},    {32, 'u'},    {34, 'i'},    {35, 'p'},
    {37, 'l'},     {38, 'j'},     {40, 'k'},     {45, 'n'},    {46, 'm'},    {33, '['},    {30, ']'},
    {49, ' '},     {18, '1'},     {19, '2'},     {20, '3'},    {21, '4'},    {23, '5'},    {22, '6'},
    {26, '7'},     {28, '8'},     {25, '9'},     {36, 0xff0d}, {51, 0xff08}, {53, 0xff1b}, {123, 0xff51},
    {124, 0xff53}, {125, 0xff54}, {126, 0xff52},
};
// Their code for the single key that Right Ctrl alone stands for, and their modifier bits.
constexpr int kEarlierSingleKey = 63;
constexpr qint64 kEarlierShift = 1 << 17;
constexpr qint64 kEarlierControl = 1 << 18;
constexpr qint64 kEarlierAlt = 1 << 19;
constexpr qint64 kEarlierSuper = 1 << 20;

constexpr quint32 kModifierBits = quint32(KeyModifier::Shift) | quint32(KeyModifier::Control) |
                                  quint32(KeyModifier::Alt) | quint32(KeyModifier::Super);
// X keysyms are 29-bit values.
constexpr qint64 kMaxKeysym = 0x1fffffff;

} // namespace

namespace ShortcutLogic {

bool isModifierKey(quint32 keysym) {
    return (keysym >= 0xffe1 && keysym <= 0xffee) || keysym == 0xfe03 || keysym == 0xfe11 ||
           keysym == 0xff7e || keysym == 0xff7f;
}

// Right Ctrl alone passes; Ctrl+K does not, as k is no modifier key, and neither does a modifier
// key held with another.
bool watched(const Shortcut& shortcut) {
    return isModifierKey(shortcut.keysym) && !shortcut.modifiers;
}

quint32 normalized(quint32 keysym) {
    return keysym >= 'A' && keysym <= 'Z' ? keysym + ('a' - 'A') : keysym;
}

std::optional<QString> keyName(quint32 keysym) {
    if (keysym == Keysym::kControlR)
        return rightControlLabel();
    // Capitals are not matched, so a keysym from the keyboard goes through normalized() first.
    if ((keysym >= 'a' && keysym <= 'z') || (keysym >= '0' && keysym <= '9'))
        return QString(QChar(keysym)).toUpper();
    // The function keys are consecutive: 0xffc5 - 0xffbe + 1 gives F8.
    if (keysym >= kF1 && keysym <= kF24)
        return QStringLiteral("F%1").arg(keysym - kF1 + 1);
    for (const Named& named : kNamed)
        if (named.keysym == keysym)
            return QString::fromUtf8(named.name);
    return std::nullopt;
}

QString displayString(const Shortcut& shortcut) {
    QString out;
    if (shortcut.modifiers & KeyModifier::Control)
        out += QStringLiteral("Ctrl+");
    if (shortcut.modifiers & KeyModifier::Alt)
        out += QStringLiteral("Alt+");
    if (shortcut.modifiers & KeyModifier::Shift)
        out += QStringLiteral("Shift+");
    if (shortcut.modifiers & KeyModifier::Super)
        out += QStringLiteral("Super+");
    return out + keyName(shortcut.keysym).value_or(QStringLiteral("·"));
}

QString rightControlLabel() {
    return tx("右 Ctrl").displayString();
}

std::optional<Shortcut> fromEarlierForm(qint64 keyCode, qint64 flags) {
    if (keyCode == kEarlierSingleKey)
        return Shortcut{}; // its modifiers never counted
    for (const Earlier& earlier : kEarlier) {
        if (earlier.code != keyCode)
            continue;
        // Code 40 with flags 786432 (bits 18 and 19) becomes k with Control and Alt; other bits
        // are ignored.
        KeyModifiers modifiers;
        if (flags & kEarlierShift)
            modifiers |= KeyModifier::Shift;
        if (flags & kEarlierControl)
            modifiers |= KeyModifier::Control;
        if (flags & kEarlierAlt)
            modifiers |= KeyModifier::Alt;
        if (flags & kEarlierSuper)
            modifiers |= KeyModifier::Super;
        return Shortcut{earlier.keysym, modifiers};
    }
    return std::nullopt;
}

Shortcut stored(const Defaults& defaults) {
    // The keysym form wins where both are stored, and flags without a key code count for nothing.
    if (!Setting::voiceKeysym.isSet(defaults) && Setting::earlierVoiceKeyCode.isSet(defaults))
        return fromEarlierForm(Setting::earlierVoiceKeyCode.value(defaults),
                               Setting::earlierVoiceKeyFlags.value(defaults))
            .value_or(Shortcut{});
    const qint64 keysym = Setting::voiceKeysym.value(defaults);
    const qint64 modifiers = Setting::voiceKeyModifiers.value(defaults);
    // A value edited by hand outside what X can name means the default.
    if (keysym <= 0 || keysym > kMaxKeysym)
        return Shortcut{};
    // The range was checked in 64 bits, so the cast cannot wrap a large value into another key.
    // Modifier bits beyond the four are dropped, and a negative value means none.
    return Shortcut{quint32(keysym),
                    KeyModifiers::fromInt(modifiers > 0 ? quint32(modifiers) & kModifierBits : 0)};
}

void store(const Shortcut& shortcut, Defaults& defaults) {
    Setting::earlierVoiceKeyCode.remove(defaults);
    Setting::earlierVoiceKeyFlags.remove(defaults);
    // An explicit choice of Right Ctrl leaves the same settings as no choice.
    if (shortcut == Shortcut{}) {
        Setting::voiceKeysym.remove(defaults);
        Setting::voiceKeyModifiers.remove(defaults);
        return;
    }
    Setting::voiceKeysym.set(shortcut.keysym, defaults);
    Setting::voiceKeyModifiers.set(shortcut.modifiers.toInt(), defaults);
}

void migrate(Defaults& defaults) {
    if (Setting::earlierVoiceKeyCode.isSet(defaults) || Setting::earlierVoiceKeyFlags.isSet(defaults))
        store(stored(defaults), defaults);
}

} // namespace ShortcutLogic
