#pragma once

#include "platform/SettingsPanes.h"

#include <QList>

// Records the panes it is asked to open; the panes in openable have a program.
class FakeSettingsPanes final : public SettingsPanes {
public:
    bool canOpen(Pane pane) const override { return openable.contains(pane); }
    bool open(Pane pane) override {
        opened << pane;
        return openable.contains(pane);
    }

    QList<Pane> openable{Pane::SoundInput, Pane::Accessibility, Pane::Keyboard};
    QList<Pane> opened;
};
