/*
 * Declares the adapter through which the island watches and drives dictation and obtains its voice
 * panel.
 */
#pragma once

#include "island/IslandServices.h"

// The island's view of the dictation controller.
class ControllerVoice final : public IslandVoice {
public:
    // Asks for the shared voice controller, which creates it if nothing has done so before.
    ControllerVoice();

    VoicePhase phase() const override;
    bool visible() const override;
    bool filling() const override;
    LocalizedText messageText() const override;
    QString shortcutLabel() const override;
    void begin() override;
    void finish() override;
    QWidget* makePanel(QWidget* parent) override;
    QSizeF panelSize(double availableWidth) const override;
};
