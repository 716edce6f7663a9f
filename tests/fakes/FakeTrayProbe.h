#pragma once

#include "platform/TrayProbe.h"

#include <QSemaphore>

#include <atomic>
#include <vector>

// Answers with a set outcome; when gated, each probe waits until the test releases it.
class FakeTrayProbe final : public TrayProbe {
public:
    explicit FakeTrayProbe(bool gated) : m_gated(gated) {}
    TrayVisibility probe(const TrayProbeInput&) override {
        ++probes;
        if (m_gated)
            gate.acquire();
        return answer.load();
    }
    bool settingsKnown() override { return known.load(); }
    std::optional<unsigned> trayForeground() override {
        const int colour = foreground.load();
        return colour < 0 ? std::nullopt : std::optional<unsigned>(unsigned(colour));
    }
    bool openSettings(TrayVisibility visibility) override {
        settingsOpened.push_back(visibility);
        return true;
    }

    std::atomic<int> probes{0};
    std::atomic<TrayVisibility> answer{TrayVisibility::Visible};
    std::atomic<bool> known{true};
    std::atomic<int> foreground{-1}; // 0xRRGGBB, or -1: the tray publishes none
    QSemaphore gate;
    std::vector<TrayVisibility> settingsOpened;

private:
    bool m_gated;
};
