#pragma once

#include "island/IslandServices.h"

// The dictation controller as the island sees it, its state set by the test; begin and finish are counted.
// A dictation that never runs, for tests of views that only show the voice's idle face.
class IdleVoice final : public IslandVoice {
public:
    using IslandVoice::IslandVoice;
    VoicePhase phase() const override { return VoicePhase::Idle; }
    bool visible() const override { return false; }
    bool filling() const override { return false; }
    LocalizedText messageText() const override { return {}; }
    QString shortcutLabel() const override { return QStringLiteral("Fn"); }
    void begin() override {}
    void finish() override {}
};

class FakeIslandVoice final : public IslandVoice {
public:
    VoicePhase phase() const override { return m_phase; }
    bool visible() const override { return m_phase != VoicePhase::Idle; }
    bool filling() const override { return m_filling; }
    LocalizedText messageText() const override { return m_message; }
    QString shortcutLabel() const override { return m_label; }
    void begin() override { ++begun; }
    void finish() override { ++finished; }

    void setPhase(VoicePhase phase) {
        m_phase = phase;
        emit changed();
    }
    void setFilling(bool filling) {
        m_filling = filling;
        emit changed();
    }
    void setMessage(LocalizedText message) {
        m_message = std::move(message);
        emit changed();
    }
    void setShortcutLabel(const QString& label) {
        m_label = label;
        emit changed();
    }

    int begun = 0;
    int finished = 0;

private:
    VoicePhase m_phase = VoicePhase::Idle;
    bool m_filling = false;
    LocalizedText m_message;
    QString m_label = QStringLiteral("Right Ctrl");
};

// The update driver as the island sees it; check and panelOpened are counted.
class FakeIslandUpdates final : public IslandUpdates {
public:
    std::optional<QString> latest() const override { return m_latest; }
    bool installDeferred() const override { return m_deferred; }
    bool canCheckForUpdates() const override { return m_canCheck; }
    LocalizedText statusText() const override { return m_status; }
    QString currentVersion() const override { return QStringLiteral("1.4 (212)"); }
    void check() override { ++checks; }
    void panelOpened() override { ++opened; }

    void set(std::optional<QString> latest, bool deferred, bool canCheck) {
        m_latest = std::move(latest);
        m_deferred = deferred;
        m_canCheck = canCheck;
        emit changed();
    }
    void setStatus(LocalizedText status) {
        m_status = std::move(status);
        emit changed();
    }

    int checks = 0;
    int opened = 0;

private:
    std::optional<QString> m_latest;
    bool m_deferred = false;
    bool m_canCheck = false;
    LocalizedText m_status;
};

class FakeSettingsWindow final : public IslandSettingsWindow {
public:
    void open() override { ++opened; }
    int opened = 0;
};
