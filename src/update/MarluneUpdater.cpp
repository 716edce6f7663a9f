/*
 * Decides when update checks run and turns the engine's progress into the status, reminder and
 * button state that views read after a changed signal. The timer, a wake-up and the network's
 * return all lead to checkIfDue(), which starts a background check once m_nextCheck has passed;
 * check() is the user's way in. The engine reports back through the delegate methods, and
 * didFinishUpdateCycle() closes the round by choosing the next m_nextCheck and arming the timer.
 * Construction sets up the state, but no check is scheduled before start().
 */
#include "update/MarluneUpdater.h"

#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/LoopTimer.h"
#include "platform/NetworkReachability.h"
#include "platform/WakeNotifier.h"
#include "update/UpdateEngine.h"
#include "update/UpdateHost.h"
#include "update/UpdateSchedule.h"
#include "update/UpdateSettings.h"

#include <QRandomGenerator>

namespace {

QString versionWithBuild(const QString& version, const QString& build) {
    return version + QStringLiteral(" (") + build + QLatin1Char(')');
}

} // namespace

MarluneUpdater::MarluneUpdater(Defaults& defaults, UpdateEngine& engine, UpdateHost& host,
                               std::unique_ptr<LoopTimer> timer, Clock& clock, WakeNotifier& wake,
                               NetworkReachability& network, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_engine(engine), m_host(host), m_timer(std::move(timer)),
      m_clock(clock), m_wake(wake), m_network(network) {
    m_statusText = engine.updatesThisCopy() ? tx("尚未检查") : tx("此副本的更新由安装来源管理");
    m_lastSuccess = Setting::updateLastSuccess.stored(defaults);
    m_automaticChecks = Setting::updateChecks.value(defaults);
    m_automaticDownloads = Setting::updateAutoDownload.value(defaults);
    m_nextCheck = UpdateSchedule::launchDate(now(), Setting::updateLastAttempt.stored(defaults));
    m_engine.setDelegate(this);
    // The signals connected below tell only of changes, so the starting values are read from the
    // engine here.
    m_canCheckForUpdates = m_engine.canCheckForUpdates();
    m_automaticDownloads = m_engine.automaticallyDownloadsUpdates();
    connect(&m_engine, &UpdateEngine::canCheckForUpdatesChanged, this, [this](bool canCheck) {
        if (canCheck == m_canCheckForUpdates)
            return;
        m_canCheckForUpdates = canCheck;
        emit changed();
    });
    // The engine's own value lands here without being pushed back.
    connect(&m_engine, &UpdateEngine::automaticallyDownloadsUpdatesChanged, this, [this](bool automatically) {
        if (automatically == m_automaticDownloads)
            return;
        m_automaticDownloads = automatically;
        emit changed();
    });
    connect(m_timer.get(), &LoopTimer::timeout, this, &MarluneUpdater::checkIfDue);
}

MarluneUpdater::~MarluneUpdater() {
    // The engine is held by reference and may live longer, so it must not keep a pointer to this
    // object.
    m_engine.setDelegate(nullptr);
}

double MarluneUpdater::now() const {
    return m_clock.now();
}

void MarluneUpdater::setStatus(LocalizedText text) {
    if (text == m_statusText)
        return;
    m_statusText = std::move(text);
    emit changed();
}

void MarluneUpdater::setReminder(bool reminder) {
    if (reminder == m_reminder)
        return;
    m_reminder = reminder;
    emit changed();
}

bool MarluneUpdater::updatesThisCopy() const {
    return m_engine.updatesThisCopy();
}

void MarluneUpdater::setAutomaticChecks(bool on) {
    m_automaticChecks = on;
    Setting::updateChecks.set(on, m_defaults);
    schedule();
    emit changed();
}

void MarluneUpdater::setAutomaticDownloads(bool on) {
    // Set before the engine is told, so that the engine's own change signal finds an equal value
    // and adds no second changed.
    m_automaticDownloads = on;
    if (m_engine.automaticallyDownloadsUpdates() != on)
        m_engine.setAutomaticallyDownloadsUpdates(on);
    emit changed();
}

void MarluneUpdater::start() {
    if (m_started)
        return;
    // The flag comes first because schedule() does nothing without it; it also keeps a second call
    // from connecting the signals twice.
    m_started = true;
    m_engine.startUpdater();
    connect(&m_wake, &WakeNotifier::woke, this, &MarluneUpdater::checkIfDue);
    connect(&m_network, &NetworkReachability::online, this, &MarluneUpdater::checkIfDue);
    schedule();
}

void MarluneUpdater::schedule() {
    // Stopping comes before the conditions, so turning checks off also cancels a wait already
    // running.
    m_timer->stop();
    if (!m_started || !m_automaticChecks || !m_engine.updatesThisCopy())
        return;
    m_timer->start(UpdateSchedule::waitUntil(m_nextCheck, now()));
}

void MarluneUpdater::checkIfDue() {
    if (!m_started || !m_automaticChecks || !m_engine.updatesThisCopy())
        return;
    if (now() < m_nextCheck) {
        schedule();
        return;
    }
    // The end of the running session arms the next check.
    if (m_engine.sessionInProgress())
        return;
    if (m_host.dictationBusy()) {
        // Moving m_nextCheck, not just the timer, also holds back a wake-up or network signal
        // during the delay.
        m_nextCheck = now() + UpdateSchedule::kBusyDelay;
        schedule();
        return;
    }
    // Noted as the check starts, not when it ends, so launchDate() at the next start also counts a
    // check that never finished.
    Setting::updateLastAttempt.set(now(), m_defaults);
    setStatus(tx("正在检查…"));
    // From the first check on, the network's return is a trigger too.
    m_network.watch();
    m_engine.checkForUpdatesInBackground();
}

void MarluneUpdater::announceWindow() {
    emit uiWillShow();
    m_engine.activate();
}

void MarluneUpdater::check() {
    if (m_deferredInstall) {
        if (!prepareInstallation())
            return;
        announceWindow();
        // The function moves to a local before it runs: didFinishUpdateCycle() clears the member,
        // and doing so during the call would destroy the function being run. An emptied member
        // also cannot be resumed twice.
        const std::function<void()> resume = std::exchange(m_deferredInstall, nullptr);
        m_installDeferred = false;
        m_installing = true;
        emit changed();
        resume();
        return;
    }
    if (!m_installDeferred && !m_canCheckForUpdates)
        return;
    Setting::updateLastAttempt.set(now(), m_defaults);
    setReminder(false);
    announceWindow();
    m_engine.checkForUpdates();
}

// Runs the three conditions in order and stops at the first that fails, leaving its reason in
// m_statusText, where shouldPostponeRelaunch() picks it up for its alert. Both check() and
// shouldPostponeRelaunch() must get true here before an install goes on.
bool MarluneUpdater::prepareInstallation() {
    if (m_host.dictationBusy() || m_host.creatingSession()) {
        setStatus(tx("当前操作完成后可更新"));
        return false;
    }
    if (!m_host.preserveForUpdate()) {
        setStatus(tx("草稿尚未保存，请先处理后再更新"));
        return false;
    }
    if (!m_host.syncDefaults()) {
        setStatus(tx("偏好与新问题草稿保存失败，请稍后重试"));
        return false;
    }
    return true;
}

void MarluneUpdater::panelOpened() {
    if (!m_availableBuild)
        return;
    const std::optional<QString> notified = Setting::updateNotifiedBuild.stored(m_defaults);
    if (notified && *notified == *m_availableBuild)
        return;
    // Noting the build at once gives one reminder per build, also across restarts: with 120 noted,
    // opening the panel again shows nothing, and 121 brings a new one.
    Setting::updateNotifiedBuild.set(*m_availableBuild, m_defaults);
    setReminder(true);
}

void MarluneUpdater::dismissReminder() {
    setReminder(false);
}

LocalizedText MarluneUpdater::actionTitle() const {
    if (m_installDeferred)
        return tx("更新并重新打开");
    return m_latest ? tx("查看 Marlune 更新…") : tx("检查 Marlune 更新…");
}

QString MarluneUpdater::currentVersion() const {
    const QString dash = QStringLiteral("—");
    return versionWithBuild(m_engine.runningVersion().value_or(dash), m_engine.runningBuild().value_or(dash));
}

QString MarluneUpdater::failureMessage(const UpdateError& error) {
    return L10n::text(error.userText());
}

void MarluneUpdater::succeeded() {
    m_lastSuccess = now();
    Setting::updateLastSuccess.set(*m_lastSuccess, m_defaults);
    emit changed();
}

void MarluneUpdater::didFindValidUpdate(const FoundUpdate& update) {
    succeeded();
    m_availableBuild = update.build;
    m_latest = versionWithBuild(update.displayVersion, update.build);
    m_statusText = tx("发现新版本");
    emit changed();
}

void MarluneUpdater::didNotFindUpdate(const UpdateError&) {
    succeeded();
    m_latest.reset();
    m_availableBuild.reset();
    m_reminder = false;
    m_statusText = tx("稳定渠道暂无可安装的新版本");
    emit changed();
}

void MarluneUpdater::didFinishUpdateCycle(UpdateCheckKind, const std::optional<UpdateError>& error) {
    m_installing = false;
    m_deferredInstall = nullptr;
    m_installDeferred = false;
    // NoUpdate arrives as an error but is no failure. m_preparedForQuit falls only on failure, so
    // an update waiting for quit survives the end of its cycle.
    const bool failed = error && error->code != UpdateError::NoUpdate;
    if (failed) {
        qCWarning(lcUpdate) << "Update cycle failed:" << error->domain << error->code << error->detail;
        m_preparedForQuit = false;
        m_statusText = LocalizedText::fromRaw(failureMessage(*error));
    }
    // bounded() excludes its upper limit, so the + 1 makes kSpreadSeconds itself possible.
    const int spread = int(QRandomGenerator::global()->bounded(UpdateSchedule::kSpreadSeconds + 1));
    // m_retried must be read before it is updated below. A first failure takes the short delay and
    // sets it; a second takes the regular interval and clears it, so a third gets the short delay
    // again. Success clears it.
    m_nextCheck = failed && !m_retried ? now() + UpdateSchedule::kRetryDelay
                                       : now() + UpdateSchedule::kRegularInterval + spread;
    m_retried = failed ? !m_retried : false;
    emit changed();
    schedule();
}

void MarluneUpdater::userDidMakeChoice(UpdateChoice choice, const FoundUpdate&, UpdateState) {
    if (choice != UpdateChoice::Skip)
        return;
    m_latest.reset();
    m_availableBuild.reset();
    m_reminder = false;
    m_preparedForQuit = false;
    m_statusText = tx("已跳过此版本，可手动检查恢复");
    emit changed();
}

void MarluneUpdater::willDownloadUpdate(const FoundUpdate&) {
    setStatus(tx("正在下载更新…"));
}

void MarluneUpdater::didDownloadUpdate(const FoundUpdate&) {
    setStatus(tx("更新已下载，正在校验…"));
}

void MarluneUpdater::didExtractUpdate(const FoundUpdate&) {
    m_preparedForQuit = true;
    emit changed();
}

bool MarluneUpdater::willInstallUpdateOnQuit(const FoundUpdate&, std::function<void()>) {
    // The engine stays in charge of installing at quit.
    m_preparedForQuit = true;
    m_statusText = tx("更新已准备好，退出时安装");
    emit changed();
    return false;
}

// False lets the relaunch go on now. True holds it: the function is kept until check() runs it or
// the cycle ends.
bool MarluneUpdater::shouldPostponeRelaunch(const FoundUpdate&, std::function<void()> resume) {
    if (prepareInstallation()) {
        m_installing = true;
        emit changed();
        return false;
    }
    m_deferredInstall = std::move(resume);
    m_installDeferred = true;
    emit changed();
    const QString informative =
        m_statusText.displayString() + tx("。完成后可从设置或额度面板点击“更新并重新打开”。").displayString();
    // The deferred state is set and announced first, so the button named in the alert is already
    // there.
    m_host.alert(tx("当前操作完成后可更新").displayString(), informative);
    return true;
}

bool MarluneUpdater::shouldHandleShowingScheduledUpdate(const FoundUpdate&, bool) {
    return false; // the island's reminder shows it
}

void MarluneUpdater::willHandleShowingUpdate(bool, const FoundUpdate& update, UpdateState state) {
    m_availableBuild = update.build;
    if (state.stage == UpdateState::Downloaded || state.stage == UpdateState::Installing)
        m_statusText = tx("更新已准备好");
    if (state.stage == UpdateState::Installing)
        m_preparedForQuit = true;
    emit changed();
}

void MarluneUpdater::didReceiveUserAttention(const FoundUpdate& update) {
    announceWindow();
    // Seen is as good as reminded: panelOpened() will not raise the banner for this build.
    Setting::updateNotifiedBuild.set(update.build, m_defaults);
    setReminder(false);
}

void MarluneUpdater::willFinishUpdateSession() {
    setReminder(false);
}

void MarluneUpdater::willShowModalAlert() {
    announceWindow();
}
