#pragma once

#include "../codex/ObserverFixture.h"

#include "content/ResultPreview.h"
#include "fakes/FakePointerMonitor.h"
#include "fakes/FakeScreenModel.h"
#include "fakes/FakeWindowList.h"
#include "fakes/FakeWindowTraits.h"
#include "island/MarluneIslandController.h"

// An island controller on fake desktop services and a real observer on its own settings file. The screens
// are given as Qt reports them: a 1440 × 900 screen with a 24 high top panel, and a second one to its right.
struct IslandFixture {
    ObserverFixture observer;
    FakeWindowTraits traits;
    FakeScreenModel screens;
    FakePointerMonitor pointer;
    FakeWindowList windows;
    ResultPreview preview{traits, screens};
    std::unique_ptr<MarluneIslandController> controller;

    static QList<FakeScreenModel::Screen> twoScreens() {
        return {{QRect(0, 0, 1440, 900), QRect(0, 24, 1440, 876), QStringLiteral("EDID-A")},
                {QRect(1440, 0, 1280, 1024), QRect(1440, 0, 1280, 1024), QStringLiteral("EDID-B")}};
    }

    explicit IslandFixture(const QString& name, QList<FakeScreenModel::Screen> list = twoScreens())
        : observer(name), screens(std::move(list)) {
        observer.make();
    }
    Defaults& defaults() { return *observer.defaults; }
    CodexObserver& codex() { return *observer.observer; }
    MarluneIslandController& make() {
        controller = std::make_unique<MarluneIslandController>(
            codex(), IslandPlatform{traits, screens, pointer, windows, defaults()}, preview);
        return *controller;
    }
    MarlunePanelState& state() { return controller->state(); }
};
