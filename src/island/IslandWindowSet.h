#pragma once

// The island's windows and what they show, as the island controller made and set them: its placement and input
// monitors read them, only the controller writes them.

#include "island/IslandServices.h"

#include <QPointer>
#include <QWidget>

class MarluneHeaderPanel;
class MarlunePanel;
class PassiveNoticePanel;

struct IslandWindowSet {
    MarlunePanel* panel = nullptr;
    MarluneHeaderPanel* header = nullptr;
    MarluneHeaderPanel* rail = nullptr;
    PassiveNoticePanel* completionPanel = nullptr;
    // A message told in passing (IslandMessageNotice).
    PassiveNoticePanel* messagePanel = nullptr;
    // The views laid out in the panel's and the rail's canvas.
    QPointer<QWidget> content;
    QPointer<QWidget> railContent;
    // The dictation the floating header shows while it is visible.
    QPointer<IslandVoice> voice;
    // False while the windows are hidden (another application covers the screen).
    bool shown = true;
};
