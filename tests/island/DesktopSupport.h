#pragma once

#include "codex/CodexObserver.h"
#include "content/ResultPreview.h"
#include "fakes/FakeApp.h"
#include "fakes/FakeCodexAppProcess.h"
#include "fakes/FakeCodexLauncher.h"
#include "fakes/TestPaths.h"
#include "fakes/TestSupport.h"
#include "island/MarluneIslandController.h"
#include "newchat/ChatBrowserState.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/GlobalPointerMonitor.h"
#include "platform/ScreenModel.h"
#include "platform/UserPresence.h"
#include "platform/WindowFocus.h"
#include "platform/WindowList.h"
#include "platform/WindowShape.h"
#include "platform/WindowTraits.h"
#include "platform/x11/X11Support.h"

#include <QFile>
#include <QProcess>
#include <QRect>
#include <QTest>

#include <memory>

// The island on the desktop's real backends, with its settings in a file of the test's own.
struct DesktopIsland {
    QString path;
    std::unique_ptr<Defaults> defaults;
    FakeCodexAppProcess app;
    FakeCodexLauncher launcher;
    std::unique_ptr<CodexObserver> codex;
    ResultPreview preview{WindowTraits::shared(), WindowShape::shared(), WindowFocus::shared(),
                          ScreenModel::shared()};
    CodexBridge bridge;
    std::unique_ptr<ChatBrowserState> chats;
    std::unique_ptr<MarluneIslandController> controller;

    // bridge: the fake bridge unless given (the app's own one reads a real CODEX_HOME).
    explicit DesktopIsland(const QString& name,
                           CodexBridge bridge = CodexBridge{testpaths::testBinDir(u"/fake-bridge")})
        : path(testsupport::testRoot() + "/" + name + ".json"), bridge(std::move(bridge)) {
        defaults = std::make_unique<Defaults>(path);
        codex = makeObserver();
    }
    MarluneIslandController& start() {
        chats = std::make_unique<ChatBrowserState>(*defaults, bridge, launcher);
        controller = std::make_unique<MarluneIslandController>(
            *codex, *chats,
            IslandPlatform{WindowTraits::shared(), WindowShape::shared(), WindowFocus::shared(),
                           ScreenModel::shared(), GlobalPointerMonitor::shared(), WindowList::shared(),
                           *defaults, UserPresence::shared()},
            preview);
        return *controller;
    }
    // The observer is not started here: the fake bridge would answer nothing it is not told to.
    std::unique_ptr<CodexObserver> makeObserver() {
        return std::make_unique<CodexObserver>(*defaults, Clock::shared().now(), bridge, app, launcher);
    }
    // The process ends: everything is written, nothing is kept but the settings file.
    void quit() {
        controller.reset();
        chats.reset();
        QVERIFY(defaults->flush());
        codex.reset();
        defaults = std::make_unique<Defaults>(path);
        codex = makeObserver();
    }
};

namespace desktop {

// The pointer and keyboard as a user would use them, through the X server (XTest).
inline bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

inline bool clickAt(QPoint global) {
    return xdotool(
        {"mousemove", "--sync", QString::number(global.x()), QString::number(global.y()), "click", "1"});
}

// A window's place on the screen as the X server has it.
inline QRect serverGeometry(quintptr window) {
    xcb_connection_t* c = x11::connection();
    const auto geometry = x11::take<xcb_get_geometry_reply_t>(xcb_get_geometry_reply, c,
                                                              xcb_get_geometry(c, xcb_window_t(window)));
    const auto origin = x11::take<xcb_translate_coordinates_reply_t>(
        xcb_translate_coordinates_reply, c,
        xcb_translate_coordinates(c, xcb_window_t(window), x11::rootWindow(), 0, 0));
    if (!geometry || !origin)
        return {};
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

// The root's child that holds a window (its frame, for a managed one).
inline xcb_window_t topLevelOf(xcb_window_t window) {
    xcb_connection_t* c = x11::connection();
    for (int depth = 0; depth < 16; ++depth) {
        const auto tree =
            x11::take<xcb_query_tree_reply_t>(xcb_query_tree_reply, c, xcb_query_tree(c, window));
        if (!tree || tree->parent == tree->root || tree->parent == XCB_NONE)
            return window;
        window = tree->parent;
    }
    return window;
}

// The position of a window among the root's children, bottom first.
inline int stackingIndex(quintptr window) {
    xcb_connection_t* c = x11::connection();
    const xcb_window_t top = topLevelOf(xcb_window_t(window));
    const auto tree =
        x11::take<xcb_query_tree_reply_t>(xcb_query_tree_reply, c, xcb_query_tree(c, x11::rootWindow()));
    if (!tree)
        return -1;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        if (children[i] == top)
            return i;
    return -1;
}

// A compositor owns the _NET_WM_CM_S0 selection.
inline bool compositorRunning() {
    xcb_connection_t* c = x11::connection();
    const auto owner = x11::take<xcb_get_selection_owner_reply_t>(
        xcb_get_selection_owner_reply, c, xcb_get_selection_owner(c, x11::atom("_NET_WM_CM_S0")));
    return owner && owner->owner != XCB_NONE;
}

inline uint32_t desktopOf(quintptr window) {
    return x11::value32(x11::property(xcb_window_t(window), x11::atom("_NET_WM_DESKTOP"), 1).get(),
                        0xFFFFFFFF);
}

// What a thread of this process has used: clock ticks in user and kernel mode, and how often it was
// switched out (each wake-up of a sleeping thread counts).
struct ThreadUse {
    qint64 ticks = -1;
    qint64 switches = -1;
};
inline ThreadUse threadUse(qint64 tid) {
    ThreadUse use;
    const QString base = QStringLiteral("/proc/self/task/%1/").arg(tid);
    const QByteArray stat = testsupport::readAll(base + "stat");
    // Fields after the name in parentheses, which may hold spaces: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12)
        use.ticks = fields[11].toLongLong() + fields[12].toLongLong();
    for (const QByteArray& line : testsupport::readAll(base + "status").split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            use.switches =
                std::max<qint64>(use.switches, 0) + line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    return use;
}

} // namespace desktop
