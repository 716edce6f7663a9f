#pragma once

#include "../codex/ObserverFixture.h"

#include "content/ResultPreview.h"
#include "fakes/FakePointerMonitor.h"
#include "fakes/FakeScreenModel.h"
#include "fakes/FakeUserPresence.h"
#include "fakes/FakeWindowFocus.h"
#include "fakes/FakeWindowList.h"
#include "fakes/FakeWindowShape.h"
#include "fakes/FakeWindowTraits.h"
#include "island/MarluneIslandController.h"
#include "newchat/ChatBrowserState.h"

// An island controller on fake desktop services, a real observer and session browser store on its own
// settings file and the fake bridge. The screens
// are given as Qt reports them: a 1440 × 900 screen with a 24 high top panel, and a second one to its right.
struct IslandFixture {
    ObserverFixture observer;
    FakeWindowTraits traits;
    FakeWindowShape shape;
    FakeWindowFocus focus;
    FakeScreenModel screens;
    FakePointerMonitor pointer;
    FakeWindowList windows;
    FakeUserPresence presence;
    ResultPreview preview{traits, shape, focus, screens};
    std::unique_ptr<ChatBrowserState> chats;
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
        chats = std::make_unique<ChatBrowserState>(defaults(), bridgefixture::bridge(), observer.launcher);
        controller = std::make_unique<MarluneIslandController>(
            codex(), *chats,
            IslandPlatform{traits, shape, focus, screens, pointer, windows, defaults(), presence}, preview);
        return *controller;
    }
    MarlunePanelState& state() { return controller->state(); }
};
