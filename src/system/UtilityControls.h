#pragma once

#include "l10n/Localization.h"
#include "platform/DesktopIcons.h"
#include "platform/DisplaySleep.h"
#include "platform/OutputMute.h"
#include "platform/Result.h"

#include <QObject>

#include <QCoroTask>

#include <optional>

// Three desktop utilities: keeping the display awake for the rest of the run, muting the default output, and
// hiding the desktop icons through the desktop's own setting (nothing is restarted; a desktop without such a
// setting is said to have none). Each operation is asynchronous and fails with a text for the user. The
// keep-awake inhibition is the only state kept here; the mute state and the icon setting are read anew each
// time, and changes of the mute made elsewhere are told while someone follows them. One shared instance, held by the application from its start; main thread only.
class UtilityControls : public QObject {
    Q_OBJECT
public:
    // A failure as the user reads it.
    struct Failure {
        LocalizedText message;
        static Failure emptyResult() { return Failure{}; }
    };
    template <typename T> using Outcome = Result<T, Failure>;
    // Whether the icons are hidden; none on a desktop without such a setting.
    using IconsOutcome = Outcome<std::optional<bool>>;

    UtilityControls(DisplaySleep& sleep, OutputMute& mute, DesktopIcons& icons, QObject* parent = nullptr);

    static UtilityControls& shared();
    // Whether shared() was ever made (the exit must not make it).
    static UtilityControls* existing();

    bool keepAwake() const { return m_inhibition.has_value(); }
    // Turning on while held, or off while not held, does nothing.
    QCoro::Task<Outcome<void>> setKeepAwake(bool on);
    // At exit: releases a held inhibition without waiting for the answer.
    void releaseAtExit();

    QCoro::Task<Outcome<OutputMute::State>> muteState();
    QCoro::Task<Outcome<void>> toggleMute();
    // Mutes or unmutes the default output (whatever it was), and confirms it.
    QCoro::Task<Outcome<void>> setMuted(bool muted);
    // While followed (each follow ended by one unfollow), muteChanged() tells that the mute may have changed
    // elsewhere.
    void followMute() { m_mute.watch(); }
    void unfollowMute() { m_mute.unwatch(); }

    QCoro::Task<IconsOutcome> desktopHidden();
    // Writes the setting, reads it back, and puts the old value back (absent as absent) when the read-back
    // differs.
    QCoro::Task<Outcome<void>> setDesktopHidden(bool hidden);

signals:
    void keepAwakeChanged();
    void muteChanged();

private:
    struct IconRead {
        std::optional<bool> hidden; // none: unavailable here
        std::optional<QVariant> stored;
    };
    QCoro::Task<Outcome<IconRead>> readIcons();

    DisplaySleep& m_sleep;
    OutputMute& m_mute;
    DesktopIcons& m_icons;
    std::optional<DisplaySleep::Inhibition> m_inhibition;
    bool m_sleepBusy = false;
};
