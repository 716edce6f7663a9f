#pragma once

#include "update/UpdateEngine.h"
#include "update/UpdateEngineDelegate.h"
#include "update/UpdateHost.h"

#include <QStringList>

#include <functional>

// An update engine that records what it is asked into a log and reports what the test makes it report
// through the delegate it was given.
class FakeUpdateEngine final : public UpdateEngine {
public:
    explicit FakeUpdateEngine(QStringList* log) : m_log(log) {}

    UpdateEngineDelegate* delegate = nullptr;
    bool session = false;
    bool canCheck = true;
    bool autoDownload = true;
    bool managed = true;
    std::optional<QString> version = QStringLiteral("0.1.0");
    std::optional<QString> build = QStringLiteral("1");

    void setDelegate(UpdateEngineDelegate* d) override { delegate = d; }
    void startUpdater() override { *m_log << "engine.start"; }
    void checkForUpdates() override { *m_log << "engine.check"; }
    void checkForUpdatesInBackground() override { *m_log << "engine.background"; }
    bool sessionInProgress() const override { return session; }
    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyDownloadsUpdates() const override { return autoDownload; }
    void setAutomaticallyDownloadsUpdates(bool automatically) override {
        *m_log << QStringLiteral("engine.autoDownload=%1").arg(automatically);
        autoDownload = automatically;
    }
    bool updatesThisCopy() const override { return managed; }
    std::optional<QString> runningVersion() const override { return version; }
    std::optional<QString> runningBuild() const override { return build; }
    void activate() override { *m_log << "engine.activate"; }
    void installOnExit() override { *m_log << "engine.install"; }
    void relaunchAfterExit() override { *m_log << "engine.relaunch"; }

    // The engine's own flags changing.
    void reportCanCheck(bool value) {
        canCheck = value;
        emit canCheckForUpdatesChanged(value);
    }
    void reportAutoDownload(bool value) {
        autoDownload = value;
        emit automaticallyDownloadsUpdatesChanged(value);
    }

private:
    QStringList* m_log;
};

// The rest of the application as the update driver sees it: answers the test sets, calls in the log.
class FakeUpdateHost final : public UpdateHost {
public:
    explicit FakeUpdateHost(QStringList* log) : m_log(log) {}

    bool busy = false;
    bool creating = false;
    bool preserves = true;
    bool syncs = true;
    QList<QPair<QString, QString>> alerts;
    std::function<void()> quitting; // what the application's quit does (the shutdown's steps)

    bool dictationBusy() const override { return busy; }
    bool creatingSession() const override { return creating; }
    bool preserveForUpdate() override {
        *m_log << "host.preserve";
        return preserves;
    }
    bool syncDefaults() override {
        *m_log << "host.sync";
        return syncs;
    }
    void alert(const QString& message, const QString& informative) override {
        *m_log << "host.alert";
        alerts.append({message, informative});
    }
    void quit() override {
        *m_log << "host.quit";
        if (quitting)
            quitting();
    }

private:
    QStringList* m_log;
};
