#pragma once

#include "island/IslandServices.h"

#include <algorithm>

// The views' tests make the voice panel a plain widget; the tests of the island's logic link no widgets and
// build no views.
#if __has_include(<QWidget>)
#include <QWidget>
#define MARLUNE_FAKE_VOICE_PANEL 1
#endif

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
    QWidget* makePanel(QWidget* parent) override {
#ifdef MARLUNE_FAKE_VOICE_PANEL
        return new QWidget(parent);
#else
        Q_UNUSED(parent);
        return nullptr;
#endif
    }
    QSizeF panelSize(double availableWidth) const override {
        return {std::min(availableWidth, 420.0), 86};
    }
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
    // A plain widget stands in for the voice panel; its size is the one set (the width capped as the panel's).
    QWidget* makePanel(QWidget* parent) override {
        ++panelsMade;
#ifdef MARLUNE_FAKE_VOICE_PANEL
        auto* panel = new QWidget(parent);
        panel->setObjectName(QStringLiteral("fake-voice-panel"));
        return panel;
#else
        Q_UNUSED(parent);
        return nullptr;
#endif
    }
    QSizeF panelSize(double availableWidth) const override {
        return {std::min(availableWidth, 420.0), panelHeight};
    }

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
    int panelsMade = 0;
    double panelHeight = 142;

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
