/*
 * Turns a settings pane into a program to start, using fixed tables keyed by desktop name. Both
 * canOpen() and open() go through command(), which picks the desktop's table, lines up candidate
 * commands from most to least specific, and takes the first one the lookup finds installed.
 * Nothing is cached between the two calls, so open() searches again and can still return false
 * after canOpen() returned true.
 */
#include "platform/SettingsPanes.h"

#include "platform/ChildProcess.h"
#include "platform/Log.h"

#include <QStandardPaths>

namespace {

using Pane = SettingsPanes::Pane;

// One desktop's programs: a command per pane, then the main settings program (commands as argv lists).
struct DesktopTable {
    const char* name; // the XDG_CURRENT_DESKTOP entry, lower case
    QList<QStringList> soundInput;
    QList<QStringList> accessibility;
    QList<QStringList> keyboard;
    QList<QStringList> main;
};

const QList<DesktopTable>& tables() {
    static const QList<DesktopTable> all{
        {"gnome",
         {{"gnome-control-center", "sound"}},
         {{"gnome-control-center", "universal-access"}},
         {{"gnome-control-center", "keyboard"}},
         {{"gnome-control-center"}}},
        {"kde",
         {{"systemsettings", "kcm_pulseaudio"}},
         {{"systemsettings", "kcm_access"}},
         {{"systemsettings", "kcm_keyboard"}},
         {{"systemsettings"}, {"systemsettings5"}}},
        {"xfce",
         {{"pavucontrol", "--tab=4"}},
         {{"xfce4-accessibility-settings"}},
         {{"xfce4-keyboard-settings"}},
         {{"xfce4-settings-manager"}}},
        {"mate",
         {{"mate-volume-control", "--page=input"}},
         {{"mate-at-properties"}},
         {{"mate-keyboard-properties"}},
         {{"mate-control-center"}}},
        {"x-cinnamon",
         {{"cinnamon-settings", "sound"}},
         {{"cinnamon-settings", "accessibility"}},
         {{"cinnamon-settings", "keyboard"}},
         {{"cinnamon-settings"}}},
    };
    return all;
}

// Sound input settings that belong to no desktop: a mixer of the sound server, wherever it is installed.
const QList<QStringList>& mixers() {
    static const QList<QStringList> all{{"pavucontrol", "--tab=4"}, {"pavucontrol-qt"}};
    return all;
}

// Entries are tried in the order the desktop lists them, ignoring case: "ubuntu:GNOME" finds
// nothing for "ubuntu", then matches "gnome". The pointer stays valid because the tables are
// static and never change.
const DesktopTable* tableFor(const QString& currentDesktop) {
    for (const QString& raw : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        QString name = raw.trimmed().toLower();
        // Accepts the plain name as well, since the table holds only the "x-" spelling.
        if (name == QLatin1String("cinnamon"))
            name = QStringLiteral("x-cinnamon");
        for (const DesktopTable& table : tables()) {
            if (name == QLatin1String(table.name))
                return &table;
        }
    }
    return nullptr;
}

const QList<QStringList>& commandsFor(const DesktopTable& table, Pane pane) {
    switch (pane) {
    case Pane::SoundInput:
        return table.soundInput;
    case Pane::Accessibility:
        return table.accessibility;
    // Keyboard leaves the switch for the final return, so the function returns a list on every
    // path.
    case Pane::Keyboard:
        break;
    }
    return table.keyboard;
}

} // namespace

DesktopSettingsPanes::DesktopSettingsPanes(QString currentDesktop, Lookup lookup)
    : m_desktop(std::move(currentDesktop)), m_lookup(std::move(lookup)) {
}

std::optional<QStringList> DesktopSettingsPanes::command(const QString& currentDesktop, Pane pane,
                                                         const Lookup& lookup) {
    const DesktopTable* table = tableFor(currentDesktop);
    // Holds pointers to the static lists, in order of preference; with an unknown desktop it stays
    // empty except for sound input.
    QList<const QList<QStringList>*> lists;
    if (table)
        lists << &commandsFor(*table, pane) << &table->main;
    if (pane == Pane::SoundInput)
        lists << &mixers();
    // With KDE's keyboard pane and only systemsettings5 installed, both systemsettings commands
    // are passed over and {"systemsettings5"} is returned, which opens the main program without a
    // page.
    for (const QList<QStringList>* commands : std::as_const(lists)) {
        // A copy, because the program name is replaced below and the shared table must keep the
        // bare name.
        for (QStringList command : *commands) {
            const QString path = lookup(command.first());
            // A relative result counts as not installed, so what gets started never depends on the
            // working directory.
            if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
                continue;
            command.first() = path;
            return command;
        }
    }
    return std::nullopt;
}

bool DesktopSettingsPanes::canOpen(Pane pane) const {
    return command(m_desktop, pane, m_lookup).has_value();
}

bool DesktopSettingsPanes::open(Pane pane) {
    const std::optional<QStringList> found = command(m_desktop, pane, m_lookup);
    if (!found)
        return false;
    ChildProcess::Options options;
    options.program = found->first();
    // The first element is the program itself; only the rest are arguments.
    options.arguments = found->mid(1);
    options.input = ChildProcess::Stream::Null;
    options.output = ChildProcess::Stream::Null;
    options.errors = ChildProcess::Stream::Null;
    QString error;
    if (ChildProcess::startDetached(options, &error))
        return true;
    qCWarning(lcApp) << "Could not open the desktop's settings:" << error;
    return false;
}
