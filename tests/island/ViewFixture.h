/*
 * Builds what the island's views need in a test and hands it over as one view context. The
 * constructor only prepares a fresh folder, with a session-links file if bytes are given. make()
 * then creates the observer if there is none yet, the panel state, the stores and finally the
 * context, which is wired to them and to the fakes held here. Set the public fakes and the tray
 * pointer before make(), and feed snapshots through feed().
 */
#pragma once

#include "../codex/ObserverFixture.h"

#include "codex/SessionLinks.h"
#include "fakes/FakeCodexLauncher.h"
#include "fakes/FakeImageCodec.h"
#include "fakes/FakeIslandServices.h"
#include "fakes/FakeMotionPreference.h"
#include "island/IslandViewContext.h"
#include "island/MarlunePanelState.h"
#include "newchat/ChatBrowserState.h"
#include "reply/ReplyDrafts.h"

#include <QDir>

// The island's views over a real observer (on the fake bridge), a real panel state, a real draft store and
// session labels in the test's own folder, and fakes for the services of later subsystems.
struct ViewFixture {
    // Members are destroyed in reverse order, so the context goes first, then the stores and
    // panel, and the fakes and observer they were built on go last.
    ObserverFixture observer;
    FakeIslandVoice voice;
    FakeIslandUpdates updates;
    FakeSettingsWindow settingsWindow;
    FakeMotionPreference motion{true};
    FakeImageCodec images;
    FakeCodexLauncher launcher;
    QString folder;
    std::unique_ptr<MarlunePanelState> panel;
    std::unique_ptr<ReplyDrafts> drafts;
    std::unique_ptr<SessionLinks> links;
    std::unique_ptr<ChatBrowserState> chats;
    std::unique_ptr<IslandViewContext> context;
    // The status-icon check the island shows its warning from; null: none.
    TrayMonitor* tray = nullptr;

    // labels: the session-links file's bytes (none: no file).
    explicit ViewFixture(const QString& name, const QByteArray& labels = {}) : observer(name) {
        // The running counter keeps fixtures of the same name apart: with name "rows" and the
        // counter at 3 the folder is views-rows-3.
        folder =
            testsupport::testRoot() + "/views-" + name + "-" + QString::number(ObserverFixture::counter()++);
        QDir().mkpath(folder);
        // Written before make() constructs SessionLinks on this folder, so the labels are there
        // for its first read.
        if (!labels.isEmpty())
            testsupport::writeAll(folder + "/session-links.json", labels);
    }
    Defaults& defaults() { return *observer.defaults; }
    // Dereferences a pointer that is null until the observer is made, so call it after make().
    CodexObserver& codex() { return *observer.observer; }
    IslandViewContext& make() {
        if (!observer.observer)
            observer.make();
        panel = std::make_unique<MarlunePanelState>(defaults(), codex());
        drafts = std::make_unique<ReplyDrafts>(folder, QStringLiteral("task-replies.json"),
                                               ReplyDrafts::codexBridge(bridgefixture::bridge()), images);
        links = std::make_unique<SessionLinks>(folder);
        // Checked before spying because a signal emitted earlier would be missed and the wait
        // would last its full five seconds.
        if (!links->loaded()) {
            QSignalSpy loaded(links.get(), &SessionLinks::loadedChanged);
            loaded.wait(5000);
        }
        chats = std::make_unique<ChatBrowserState>(defaults(), bridgefixture::bridge(), launcher);
        IslandViewServices services{.defaults = defaults(),
                                    .panel = *panel,
                                    .codex = codex(),
                                    .voice = voice,
                                    .updates = updates,
                                    .settingsWindow = settingsWindow,
                                    .motion = motion,
                                    .links = *links,
                                    .drafts = *drafts,
                                    .tray = tray ? OptionalService<TrayMonitor>(*tray) : noService,
                                    .chats = *chats,
                                    .music = noService,
                                    .updater = noService};
        context = std::make_unique<IslandViewContext>(services);
        return *context;
    }
    void feed(const SnapshotFixture& snapshot) { observer.feed(snapshot); }
};

// A snapshot at now whose limits hold the given windows.
inline SnapshotFixture snapshotWith(double now, QList<QJsonObject> threads, QJsonArray windows = {}) {
    QJsonObject limits;
    // Without windows the limits stay an empty object, with no "codex" key at all.
    if (!windows.isEmpty())
        limits.insert("codex", QJsonObject{{"windows", windows}});
    return SnapshotFixture(now, std::move(threads), limits);
}
