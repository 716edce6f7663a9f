#pragma once

#include "platform/SharedBackend.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Opens a page of the desktop's own settings: where the user allows sound input, accessibility and keyboard
// shortcuts. A view that offers such a button takes one; tests pass tests/fakes/FakeSettingsPanes. Main thread.
class SettingsPanes : public SharedBackend<SettingsPanes> {
public:
    enum class Pane { SoundInput, Accessibility, Keyboard };

    virtual ~SettingsPanes() = default;
    // Whether open() has a program to start for the pane (a button without one is disabled).
    virtual bool canOpen(Pane pane) const = 0;
    // Starts the pane's program; false when there is none or it could not be started.
    virtual bool open(Pane pane) = 0;
};

// The desktops' own settings programs, from a fixed table by XDG_CURRENT_DESKTOP (GNOME, KDE, Xfce, MATE,
// Cinnamon): the pane's program when it is installed, else the desktop's main settings program; for sound input
// on any desktop then, the sound server's mixer (pavucontrol, pavucontrol-qt) where one is installed; else none.
// Only the table's programs are ever started, each with the table's arguments alone.
class DesktopSettingsPanes final : public SettingsPanes {
public:
    // A program's absolute path when it is installed (looked up on PATH by the app); empty when not.
    using Lookup = std::function<QString(const QString& program)>;

    // currentDesktop: XDG_CURRENT_DESKTOP's value (a ':'-separated list, the first known name wins).
    DesktopSettingsPanes(QString currentDesktop, Lookup lookup);

    bool canOpen(Pane pane) const override;
    bool open(Pane pane) override;

    // The command for a pane: the program's absolute path and its arguments; none when nothing fits.
    static std::optional<QStringList> command(const QString& currentDesktop, Pane pane, const Lookup& lookup);

private:
    QString m_desktop;
    Lookup m_lookup;
};
