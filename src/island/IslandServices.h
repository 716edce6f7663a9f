#pragma once

#include "dictation/VoicePhase.h"
#include "l10n/Localization.h"

#include <QObject>
#include <QSizeF>
#include <QString>

#include <optional>

class QWidget;

// What the island's views use of services that come with higher subsystems: the dictation controller, the
// update driver and the settings window. The app gives adapters in app/ over the real services; an island built
// without them (tests) gives fakes or the do-nothing updates below. Main thread only.

class IslandVoice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual VoicePhase phase() const = 0;
    // A dictation is under way and its text was not filled into a target.
    virtual bool visible() const = 0;
    // A fill into another application's input is being confirmed.
    virtual bool filling() const = 0;
    // The dictation's status line.
    virtual LocalizedText messageText() const = 0;
    // The dictation shortcut's name.
    virtual QString shortcutLabel() const = 0;
    // Picks the destination without a reply capture (the focused reply editor, the reply open in the island
    // or the focused input of another application) and starts a dictation into it.
    virtual void begin() = 0;
    // Ends a recording; it is then transcribed.
    virtual void finish() = 0;
    // The voice panel, which the floating header shows while visible, and its size for the width it may take.
    virtual QWidget* makePanel(QWidget* parent) = 0;
    virtual QSizeF panelSize(double availableWidth) const = 0;

    // Neither idle nor result: the island refuses to switch the open task.
    bool busy() const;

signals:
    void changed();
};

class IslandUpdates : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The newest version found; present means an update is available.
    virtual std::optional<QString> latest() const = 0;
    // A downloaded update waits for the user to install it.
    virtual bool installDeferred() const = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual LocalizedText statusText() const = 0;
    // The short version, a space and the build number in parentheses.
    virtual QString currentVersion() const = 0;
    // The user's update action.
    virtual void check() = 0;
    // The island panel opened (the updater may raise its reminder).
    virtual void panelOpened() = 0;

signals:
    void changed();
};

class IslandSettingsWindow {
public:
    virtual ~IslandSettingsWindow() = default;
    virtual void open() = 0;
};

// The do-nothing kind: no update found and no checks possible.
class NoUpdates final : public IslandUpdates {
public:
    using IslandUpdates::IslandUpdates;
    std::optional<QString> latest() const override { return std::nullopt; }
    bool installDeferred() const override { return false; }
    bool canCheckForUpdates() const override { return false; }
    LocalizedText statusText() const override { return {}; }
    QString currentVersion() const override;
    void check() override {}
    void panelOpened() override {}
};

// The quick-settings page's decisions.
namespace QuickSettingsLogic {

struct UpdateButton {
    LocalizedText title;
    LocalizedText toolTip;
    bool enabled = false;
};
UpdateButton updateButton(const IslandUpdates& updates);

// The quick-settings entry's click: check for the update, open quick settings, or toggle them.
enum class EntryAction { Check, Show, Toggle };
EntryAction entryAction(const IslandUpdates& updates);

// "结束录音" while recording, else "开始录音"; enabled in idle, recording and result while not filling.
LocalizedText dictationTitle(VoicePhase phase);
bool dictationEnabled(VoicePhase phase, bool filling);
// The dictation's status line shows while a dictation is under way.
bool showsDictationMessage(VoicePhase phase);
// The shortcut hint: press twice with "voiceToggle", else hold.
LocalizedText shortcutHint(bool voiceToggle, const QString& shortcutLabel);

} // namespace QuickSettingsLogic
