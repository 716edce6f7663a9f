#pragma once

#include "l10n/Localization.h"
#include "system/CodexPublicRelease.h"
#include "system/MachineInformation.h"
#include "ui/SettingsPage.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QThreadPool>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class AudioInput;
class CodexAppProcess;
class CodexInput;
class CodexLauncher;
class TrayMonitor;
class PasteBoard;
class QLabel;
class QPushButton;
class QVBoxLayout;
class ReadinessRow;
class SettingsDisclosure;
class SettingsPanes;
class UrlOpener;
class VoiceModels;

// What the readiness page reads and opens.
struct ReadinessServices {
    VoiceModels& models;
    // The microphones, read as dictation reads them (the stored choice, else the default).
    AudioInput& audio;
    // What filling dictated text into other applications can do (the accessibility bus, its switch, the last
    // dictation's fill), read without starting anything.
    CodexInput& input;
    CodexAppProcess& appProcess;
    CodexLauncher& launcher;
    SettingsPanes& panes;
    PasteBoard& pasteBoard;
    UrlOpener& urls;
    TrayMonitor* tray = nullptr; // null: no status-icon check on the page
    CodexPublicRelease::Source release{};
    QString systemRoot = QStringLiteral("/"); // where /proc and /sys are read
    QString currentVersion{};                 // this application's version
    // The application's update group, hosted between the two sections; empty: nothing there.
    std::function<QWidget*()> updateGroup{};
};

// The status tab's page: whether what the app relies on is in place (the Codex CLI and its background server,
// the speech models, the microphone the sound server lists, the accessibility bus, the status icon), with one
// action per item; the update group; and, under
// a disclosure, the diagnostics: the installed CLI against the newest public release (read only when asked),
// and the machine information, which copies as a plain-text report without anything that identifies the
// machine or its user. Local states are read again when the page is shown, when the application becomes
// active, on "重新检查", when a release check starts, and whenever refreshLocal() is called (the app calls it
// when the Codex connection changes); while shown, the microphone and accessibility rows (and the summary)
// follow the sound server and the accessibility bus as they come and go, and dictation's fills. A switch that
// dictation turns on when it needs it, or a bus it starts then, is no fault: only where filling cannot work
// does the page say the text can only be copied. A desktop without a settings program for a row shows the row
// without its button. The reads run off the main thread;
// each pass, once shown, is logged at debug level under "app.marlune.desktop.settings".
// Its controls are named "readiness-…": the rows codex, voice, text, model, microphone, accessibility; the buttons
// recheck, release-check, changelog, copy; the disclosure diagnostics; the lines installed and release with their
// values installed-version and release-version; the labels hint, version-error, checked-at; and machine, whose
// layout holds one line per machine row, its label and value.
class ReadinessSettings : public SettingsPage {
    Q_OBJECT
public:
    ReadinessSettings(Defaults& defaults, ReadinessServices services, QWidget* parent = nullptr);
    ~ReadinessSettings() override;

    // The hint under the newest release: the installed version against it (a pre-release below its release;
    // unreadable or none: the first row's text).
    static LocalizedText versionHint(const std::optional<QString>& installed,
                                     const CodexPublicRelease::Release& release);

    // How long a sound server that has come back may take to list its inputs.
    static constexpr std::chrono::milliseconds kServerSettle{5000};

    void refreshLocal();
    // One check at a time: a call while one runs does nothing.
    void checkOfficialVersion();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Local {
        std::optional<QString> cli;
        bool running = false;
        MachineInformation::Installed installed;
    };
    // A row's state as read: ready, needs attention, or not read yet.
    struct Check {
        std::optional<bool> ready;
        LocalizedText detail;
        // What it leaves dictation without, for the summary row, when it is not ready.
        std::optional<LocalizedText> dictation = std::nullopt;
    };

    QWidget* statusGroup();
    QWidget* diagnosticsGroup();
    QWidget* diagnosticsContent();
    QWidget* versionBlock();
    QWidget* machineBlock();
    QLabel* heading(const QString& text);
    QCoro::Task<Local> readLocal();
    QCoro::Task<Check> readMicrophone();
    QCoro::Task<Check> readAccessibility();
    QCoro::Task<void> runRefresh();
    // Read again and shown, each superseding a read of its own kind still under way.
    QCoro::Task<void> updateMicrophone();
    QCoro::Task<void> updateAccessibility();
    // While shown, the rows follow the sound server and the accessibility bus.
    void follow(bool on);
    QCoro::Task<void> runCheck();
    QCoro::Task<void> runMachine();
    QCoro::Task<void> runCopy();
    void openVoiceSettings();
    void render();
    void renderMachine(const QList<MachineInformation::Row>& rows);

    ReadinessServices m_services;
    // View state, as the page starts each time it is built.
    Local m_local;
    Check m_microphone;
    Check m_accessibility;
    std::optional<CodexPublicRelease::Release> m_official;
    bool m_checking = false;
    std::optional<LocalizedText> m_versionErrorText;
    std::optional<QDateTime> m_checkedAtTime;
    LocalizedText m_copyTitle;
    bool m_diagnosticsOpen = false;
    quint64 m_refreshGeneration = 0;
    quint64 m_microphoneGeneration = 0;
    quint64 m_accessibilityGeneration = 0;
    bool m_following = false;
    // The last read of the microphone found no sound server; until when one that came back may set up its
    // inputs (expired: none is setting up).
    bool m_soundServerLost = false;
    QDeadlineTimer m_serverSettles;

    ReadinessRow* m_codexRow = nullptr;
    ReadinessRow* m_voiceRow = nullptr;
    ReadinessRow* m_textRow = nullptr;
    ReadinessRow* m_modelRow = nullptr;
    ReadinessRow* m_microphoneRow = nullptr;
    ReadinessRow* m_accessibilityRow = nullptr;
    QPushButton* m_recheck = nullptr;
    QPushButton* m_check = nullptr;
    QPushButton* m_copy = nullptr;
    SettingsDisclosure* m_diagnostics = nullptr;
    QWidget* m_installedLine = nullptr;
    QLabel* m_installedValue = nullptr;
    QWidget* m_officialLine = nullptr;
    QLabel* m_officialValue = nullptr;
    QLabel* m_hint = nullptr;
    QLabel* m_versionError = nullptr;
    QLabel* m_checkedAt = nullptr;
    QVBoxLayout* m_machineRows = nullptr;
    // The checks that ask the services the page was given: a check under way ends before the page does.
    QThreadPool m_checks;
};
