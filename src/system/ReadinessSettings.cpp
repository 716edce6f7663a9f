/*
 * Builds the status page and keeps it in step with the local Codex installation, the speech
 * models, the microphone and the accessibility bus. Reads are coroutines that leave their results
 * in members; render() then writes all the state-dependent text and symbols from those members,
 * apart from the machine rows. A coroutine may resume after the page is gone or after a newer read
 * has started, so each checks a QPointer, and where reads can overlap a generation counter, before
 * touching a member. Sound and accessibility changes are followed only between a show and the next
 * hide.
 */
#include "system/ReadinessSettings.h"

#include "dictation/CodexInput.h"
#include "dictation/DictationSettings.h"
#include "dictation/VoiceInputDevice.h"
#include "platform/AudioInput.h"
#include "platform/CodexAppProcess.h"
#include "platform/CodexLauncher.h"
#include "platform/Log.h"
#include "platform/PasteBoard.h"
#include "platform/PoolJob.h"
#include "platform/SettingsPanes.h"
#include "platform/UrlOpener.h"
#include "platform/codex/CodexCliLocator.h"
#include "speech/VoiceModels.h"
#include "system/ReadinessRow.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/SettingsViews.h"
#include "ui/TextColors.h"
#include "ui/TrayVisibilityView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <QCoroSignal>

namespace {

// Carries both answers from the pool thread back to the page, so the worker never writes to the
// page's members.
struct Found {
    std::optional<QString> cli;
    bool running = false;
};

// Blocking: the CLI's file checks and the server's socket.
Found findCodex(std::optional<QString> configured, QString pathVariable, CodexAppProcess* process) {
    Found found;
    found.cli = CodexCliLocator::locate(configured, pathVariable);
    found.running = process->runningProcess().has_value();
    return found;
}

// Small secondary text that wraps, used for the hint, the version error, the time of the check and
// the note on copying.
QLabel* caption() {
    QLabel* label = plainLabel();
    label->setFont(marluneFont(11));
    label->setWordWrap(true);
    setSecondary(label);
    return label;
}

// A label and its value on one line; the value can be selected and copied.
QWidget* labelledValue(const QString& label, QLabel* value) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QLabel* title = plainLabel(label);
    setSecondary(title);
    row->addWidget(title);
    // The caller keeps its pointer to the value label, while the layout makes the line its parent,
    // so deleting the line deletes the label too.
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(value, 1);
    return line;
}

} // namespace

// Both checks start with an empty state and the "checking" text, so their rows claim neither
// success nor failure before the first read. The groups are built before anything is connected or
// rendered, because render() uses their rows and labels without null checks.
ReadinessSettings::ReadinessSettings(Defaults& defaults, ReadinessServices services, QWidget* parent)
    : SettingsPage(defaults, parent), m_services(std::move(services)),
      m_microphone{std::nullopt, tx("正在检查…")}, m_accessibility{std::nullopt, tx("正在检查…")},
      m_copyTitle(tx("复制机器信息")) {
    setAccessibleName(tx("状态与更新").displayString());
    m_local.installed = {tx("未安装").displayString(), std::nullopt};
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(19);
    stack->addWidget(statusGroup());
    // The application's update group stands here, between the two sections.
    if (QWidget* updates = m_services.updateGroup ? m_services.updateGroup() : nullptr)
        stack->addWidget(updates);
    stack->addWidget(diagnosticsGroup());

    // The three signals share one signature, which lets a single loop connect them. Model state is
    // not copied into the page: render() asks the models each time.
    VoiceModels* models = &m_services.models;
    for (auto signal :
         {&VoiceModels::readyChanged, &VoiceModels::preparingChanged, &VoiceModels::messageTextChanged})
        connect(models, signal, this, &ReadinessSettings::render);
    // Coming back to the application may follow an installation or a settings change made
    // elsewhere, so everything local is read again. Unlike the two connections below, this one
    // does not depend on m_following.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refreshLocal();
    });
    connect(&m_services.audio, &AudioInput::devicesChanged, this, [this] {
        if (m_following)
            updateMicrophone();
    });
    connect(&m_services.input, &CodexInput::outlookChanged, this, [this] {
        if (m_following)
            updateAccessibility();
    });
    // Gives the widgets their first texts; some buttons were created without a title. The machine
    // facts are read once here, while the local states wait for the first showEvent().
    render();
    runMachine();
}

// A page destroyed while still shown has not gone through its hideEvent(), so the watch and the
// outlook following are ended here. If it was hidden before, follow() returns at once.
ReadinessSettings::~ReadinessSettings() {
    follow(false);
}

// Calls that change nothing return early, so each watch() is matched by exactly one unwatch(),
// even when a hide is followed by the destructor.
void ReadinessSettings::follow(bool on) {
    if (on == m_following)
        return;
    m_following = on;
    if (on) {
        m_services.audio.watch();
        m_services.input.followOutlook(true);
    } else {
        m_services.audio.unwatch();
        m_services.input.followOutlook(false);
    }
}

// Builds the three summary rows. render() fills the first two; the text row gets its fixed detail
// here and never a state, so it keeps the neutral symbol.
QWidget* ReadinessSettings::statusGroup() {
    auto* group = new SettingsGroup(tx("使用状态").displayString(), QString(), this);
    m_codexRow = new ReadinessRow(tx("Codex 后台服务").displayString(), tx("打开 Codex").displayString());
    connect(m_codexRow->button(), &QAbstractButton::clicked, this, [this] {
        // render() also disables the button while no CLI is known; this test keeps the click
        // harmless by itself.
        if (m_local.cli)
            m_services.launcher.openCli(); // a failure to open leaves the page as it is
    });
    m_voiceRow = new ReadinessRow(tx("本地语音").displayString(), tx("语音设置").displayString());
    connect(m_voiceRow->button(), &QAbstractButton::clicked, this, &ReadinessSettings::openVoiceSettings);
    m_textRow = new ReadinessRow(tx("文字整理").displayString(), tx("账号设置").displayString());
    m_textRow->setDetail(tx("官方服务即将开放，本地转写可正常使用。").displayString());
    m_codexRow->setObjectName(QStringLiteral("readiness-codex"));
    m_voiceRow->setObjectName(QStringLiteral("readiness-voice"));
    m_textRow->setObjectName(QStringLiteral("readiness-text"));
    // Changes the tab by writing the stored setting; the page holds no pointer to the window
    // around it.
    connect(m_textRow->button(), &QAbstractButton::clicked, this,
            [this] { Setting::settingsTab.set(QStringLiteral("account"), defaults()); });
    group->addContent(m_codexRow);
    group->addContent(settingsDivider());
    group->addContent(m_voiceRow);
    group->addContent(settingsDivider());
    group->addContent(m_textRow);
    return group;
}

QWidget* ReadinessSettings::diagnosticsGroup() {
    auto* group = new SettingsGroup(tx("诊断信息").displayString(), QString(), this);
    // The content is built even while the disclosure is closed, so render() can write to its
    // labels at any time.
    m_diagnostics = new SettingsDisclosure(tx("权限、模型与版本详情").displayString(), diagnosticsContent(),
                                           m_diagnosticsOpen);
    m_diagnostics->setObjectName(QStringLiteral("readiness-diagnostics"));
    // Keeps the member equal to what the user last chose; it lives as long as the page and is not
    // stored.
    connect(m_diagnostics, &SettingsDisclosure::expandedChanged, this,
            [this](bool expanded) { m_diagnosticsOpen = expanded; });
    group->addContent(m_diagnostics);
    return group;
}

QLabel* ReadinessSettings::heading(const QString& text) {
    QLabel* label = plainLabel(text);
    label->setFont(marluneFont(12, QFont::Medium));
    return label;
}

// Builds the detail rows from top to bottom, then the version and machine blocks. Apart from the
// titles set here, the texts come later from render() and renderMachine().
QWidget* ReadinessSettings::diagnosticsContent() {
    auto* content = new QWidget;
    content->setFont(marluneFont(12));
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 11);
    stack->setSpacing(10);
    m_modelRow = new ReadinessRow(tx("本地模型").displayString(), tx("模型设置").displayString());
    m_modelRow->setObjectName(QStringLiteral("readiness-model"));
    connect(m_modelRow->button(), &QAbstractButton::clicked, this, &ReadinessSettings::openVoiceSettings);
    stack->addWidget(m_modelRow);
    stack->addWidget(settingsDivider());
    m_microphoneRow = new ReadinessRow(tx("麦克风").displayString(), tx("声音设置").displayString());
    m_accessibilityRow = new ReadinessRow(tx("辅助功能").displayString(), tx("辅助功能设置").displayString());
    m_microphoneRow->setObjectName(QStringLiteral("readiness-microphone"));
    m_accessibilityRow->setObjectName(QStringLiteral("readiness-accessibility"));
    for (auto [row, pane] : {std::pair{m_microphoneRow, SettingsPanes::Pane::SoundInput},
                             std::pair{m_accessibilityRow, SettingsPanes::Pane::Accessibility}}) {
        // A button that can never act is left out: without a settings program for the pane there is none.
        row->button()->setHidden(!m_services.panes.canOpen(pane));
        // The pane is captured by value because it belongs to one turn of the loop, whereas the
        // click comes long after.
        connect(row->button(), &QAbstractButton::clicked, this,
                [this, pane] { m_services.panes.open(pane); });
        stack->addWidget(row);
    }
    m_recheck = new QPushButton(tx("重新检查").displayString());
    m_recheck->setObjectName(QStringLiteral("readiness-recheck"));
    connect(m_recheck, &QAbstractButton::clicked, this, &ReadinessSettings::refreshLocal);
    stack->addWidget(m_recheck, 0, Qt::AlignLeft);
    // Without a monitor the divider and heading are left out as well, so no empty section remains.
    if (m_services.tray) {
        stack->addWidget(settingsDivider());
        stack->addWidget(heading(tx("托盘图标").displayString()));
        stack->addWidget(new TrayVisibilityView(false, m_services.tray));
    }
    stack->addWidget(settingsDivider());
    stack->addWidget(versionBlock());
    stack->addWidget(settingsDivider());
    stack->addWidget(machineBlock());
    return content;
}

// Creates the lines and labels empty. render() decides which are visible: the installed version
// needs a CLI, the official version and hint need a fetched release, and the error and time need
// their own values.
QWidget* ReadinessSettings::versionBlock() {
    auto* block = new QWidget;
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(heading(tx("Codex 后台服务").displayString()));
    m_installedValue = plainLabel();
    m_installedLine = labelledValue(tx("已安装版本").displayString(), m_installedValue);
    m_installedValue->setObjectName(QStringLiteral("readiness-installed-version"));
    m_installedLine->setObjectName(QStringLiteral("readiness-installed"));
    stack->addWidget(m_installedLine);
    m_officialValue = plainLabel();
    m_officialLine = labelledValue(tx("官方稳定版本").displayString(), m_officialValue);
    m_officialValue->setObjectName(QStringLiteral("readiness-release-version"));
    m_officialLine->setObjectName(QStringLiteral("readiness-release"));
    stack->addWidget(m_officialLine);
    m_hint = caption();
    m_hint->setObjectName(QStringLiteral("readiness-hint"));
    stack->addWidget(m_hint);
    m_versionError = caption();
    m_versionError->setObjectName(QStringLiteral("readiness-version-error"));
    stack->addWidget(m_versionError);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    // Created without a title because its text depends on whether a check is running; render()
    // sets it.
    m_check = new QPushButton;
    m_check->setObjectName(QStringLiteral("readiness-release-check"));
    connect(m_check, &QAbstractButton::clicked, this, &ReadinessSettings::checkOfficialVersion);
    actions->addWidget(m_check);
    auto* link = new QPushButton(tx("官网更新日志").displayString());
    link->setObjectName(QStringLiteral("readiness-changelog"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    setTextColor(link, link->palette().color(QPalette::Link));
    connect(link, &QAbstractButton::clicked, this,
            [this] { m_services.urls.openUrl(CodexPublicRelease::changelog()); });
    actions->addWidget(link);
    actions->addStretch(1);
    stack->addLayout(actions);
    m_checkedAt = caption();
    m_checkedAt->setObjectName(QStringLiteral("readiness-checked-at"));
    stack->addWidget(m_checkedAt);
    return block;
}

QWidget* ReadinessSettings::machineBlock() {
    auto* block = new QWidget;
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(heading(tx("Marlune 与机器信息").displayString()));
    // The rows get a widget and layout of their own, so renderMachine() can clear them without
    // touching the heading, the button or the note.
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("readiness-machine"));
    m_machineRows = new QVBoxLayout(rows);
    m_machineRows->setContentsMargins(0, 0, 0, 0);
    m_machineRows->setSpacing(6);
    stack->addWidget(rows);
    m_copy = new QPushButton;
    m_copy->setObjectName(QStringLiteral("readiness-copy"));
    connect(m_copy, &QAbstractButton::clicked, this, [this] { runCopy(); });
    stack->addWidget(m_copy, 0, Qt::AlignLeft);
    QLabel* note = caption();
    note->setText(tx("可直接粘贴到 issue；不包含序列号、用户名或设备名称。").displayString());
    stack->addWidget(note);
    return block;
}

LocalizedText ReadinessSettings::versionHint(const std::optional<QString>& installed,
                                             const CodexPublicRelease::Release& release) {
    // The order is empty both when no version is installed and when the two versions cannot be
    // compared, so one test below covers both cases.
    const std::optional<int> order =
        installed ? CodexPublicRelease::compareVersions(*installed, release.version) : std::nullopt;
    if (!order)
        return tx("无法读取本机构建号，请在 Codex 中确认更新。");
    // Only a negative order means an update. With -1 this text is chosen; 0 and 1 both fall
    // through to the last one, so a build newer than the stable release is not reported as
    // outdated.
    if (*order < 0)
        return tx("发现新版本，请在 Codex 中完成更新。");
    return tx("稳定渠道未发现更高构建；其他渠道与分批更新以 Codex 内提示为准。");
}

// The inner page is written before the tab, so whatever reacts to the tab change already finds the
// input page selected.
void ReadinessSettings::openVoiceSettings() {
    Setting::voiceSettingsPage.set(QStringLiteral("input"), defaults());
    Setting::settingsTab.set(QStringLiteral("voice"), defaults());
}

void ReadinessSettings::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    // Spontaneous events come from the window system, for example when a window is minimised and
    // restored; the page stays shown in Qt's sense and goes on following. For a real show,
    // following starts before the refresh, so a change that arrives during the reads is not
    // missed.
    if (!event->spontaneous()) {
        follow(true);
        refreshLocal();
    }
}

void ReadinessSettings::hideEvent(QHideEvent* event) {
    SettingsPage::hideEvent(event);
    if (!event->spontaneous())
        follow(false);
}

// Starts the coroutine and returns at its first suspension without waiting for it. Calls may
// overlap; runRefresh() lets only the latest one write.
void ReadinessSettings::refreshLocal() {
    runRefresh();
}

// Reads the CLI, the server state and the installed version without storing them, so both the
// refresh and the copy can use it.
QCoro::Task<ReadinessSettings::Local> ReadinessSettings::readLocal() {
    const QString configured = Setting::codexCLIPath.value(defaults());
    // An empty setting means no choice was made, which is passed on as an absent value rather than
    // as an empty path.
    const std::optional<QString> chosen =
        configured.isEmpty() ? std::nullopt : std::optional<QString>(configured);
    const QString path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH"));
    // Settings and services are taken here on the page's thread; the job captures only copies and
    // this pointer, not the page. It runs on m_checks, which is the last member and so is
    // destroyed first, waiting for running jobs.
    CodexAppProcess* appProcess = &m_services.appProcess;
    PoolJob<Found> job(m_checks, [chosen, path, appProcess] { return findCodex(chosen, path, appProcess); });
    const Found found = co_await job;
    // From here on no member is used, so this coroutine needs no check for a page that is gone;
    // its callers make that check before they use the result.
    Local local;
    local.cli = found.cli;
    local.running = found.running;
    local.installed = co_await MachineInformation::installedVersion(found.cli);
    co_return local;
}

QCoro::Task<void> ReadinessSettings::runRefresh() {
    // Each refresh takes the next number and goes on only while it is still the latest. If refresh
    // 5 is waiting when refresh 6 starts, 5 resumes, finds 6 in the member and returns without
    // writing.
    const quint64 generation = ++m_refreshGeneration;
    // The coroutine can outlive the page. The pointer is always tested first, since reading the
    // generation of a destroyed page would itself be invalid.
    QPointer<ReadinessSettings> self(this);
    const Local local = co_await readLocal();
    // A later refresh supersedes this one; a page that is gone takes nothing.
    if (!self || generation != m_refreshGeneration)
        co_return;
    // Shown at once, because the sound server and the accessibility bus may each take until their
    // time-out to answer.
    m_local = local;
    render();
    co_await updateMicrophone();
    if (!self || generation != m_refreshGeneration)
        co_return;
    co_await updateAccessibility();
    if (!self || generation != m_refreshGeneration)
        co_return;
    render();
    // An empty state compares unequal to true, so a check that is still unknown is logged as not
    // ready.
    qCDebug(lcSettings, "status checks shown: cli %s, server %s, microphone %s, accessibility %s",
            m_local.cli ? "found" : "missing", m_local.running ? "running" : "not running",
            m_microphone.ready == true ? "ready" : "not ready",
            m_accessibility.ready == true ? "ready" : "not ready");
}

// Has a counter separate from the refresh's, so a device change arriving during a refresh replaces
// only the microphone read and lets the rest of the refresh continue.
QCoro::Task<void> ReadinessSettings::updateMicrophone() {
    const quint64 generation = ++m_microphoneGeneration;
    QPointer<ReadinessSettings> self(this);
    const Check microphone = co_await readMicrophone();
    if (!self || generation != m_microphoneGeneration)
        co_return;
    m_microphone = microphone;
    render();
}

// Works like updateMicrophone() with its own counter, so neither read cancels the other.
QCoro::Task<void> ReadinessSettings::updateAccessibility() {
    const quint64 generation = ++m_accessibilityGeneration;
    QPointer<ReadinessSettings> self(this);
    const Check accessibility = co_await readAccessibility();
    if (!self || generation != m_accessibilityGeneration)
        co_return;
    m_accessibility = accessibility;
    render();
}

QCoro::Task<ReadinessSettings::Check> ReadinessSettings::readMicrophone() {
    // X asks no application for the microphone: it is ready when the sound server lists the input a dictation
    // would record from. The server is reached on libpulse's thread, within its time-out.
    AudioInput& audio = m_services.audio;
    const QString chosen = Setting::voiceInputUID.value(defaults());
    // Prepared in advance because four exits return it. Where the page is gone the value has no
    // meaning: updateMicrophone() finds the page missing and drops it.
    const Check noServer{false, tx("声音服务器未运行或无法连接")};
    QPointer<ReadinessSettings> self(this);
    const bool reached = co_await audio.reach();
    if (!self)
        co_return noServer;
    if (!reached) {
        // Remembers the loss, so that the first successful listing afterwards opens the settling
        // period.
        m_soundServerLost = true;
        co_return noServer;
    }
    Result<QList<VoiceInputDevice>, RelayError> listed = VoiceInputDevice::available(audio);
    // A server that has just come back may answer before it has set up its inputs (PulseAudio takes clients
    // before it has loaded them, PipeWire's session manager adds them seconds later): for a while it may list
    // one before it is said to have none, and meanwhile the row says it is checking.
    if (listed && m_soundServerLost) {
        // The flag is cleared as the timer starts, so later reads share one deadline instead of
        // extending it. With 5000 ms set, a read that finds an empty list 2000 ms later waits at
        // most the remaining 3000 ms.
        m_soundServerLost = false;
        m_serverSettles = QDeadlineTimer(kServerSettle);
    }
    // The timer is expired by default, so a server that was never lost and lists nothing is
    // reported without waiting. An error or a first device also ends the loop.
    while (listed && listed->isEmpty() && !m_serverSettles.hasExpired()) {
        // Written directly to the member because the final Check is returned only when the wait
        // ends, and the row should show that checking goes on.
        m_microphone = Check{std::nullopt, tx("正在检查…")};
        render();
        // Resumes on a device change or when the time is up, and the list is read again in either
        // case. The time can run out between the loop's test and this call, hence the minimum of 1
        // ms.
        co_await qCoro(&audio, &AudioInput::devicesChanged,
                       std::chrono::milliseconds(std::max<qint64>(1, m_serverSettles.remainingTime())));
        if (!self)
            co_return noServer;
        listed = VoiceInputDevice::available(audio);
    }
    // Covers a failure of the first listing as well as a server lost again during the wait.
    if (!listed) {
        m_soundServerLost = true;
        co_return noServer;
    }
    if (listed->isEmpty())
        co_return Check{false, tx("声音服务器没有列出输入设备")};
    if (const std::optional<VoiceInputDevice> device = VoiceInputDevice::resolved(audio, chosen, *listed))
        co_return Check{true, tx("可用：{0}", device->name)};
    // No stored choice means the server has no usable default; a stored choice that did not
    // resolve means that particular microphone is missing. The user has to do something different
    // in each case.
    co_return chosen.isEmpty() ? Check{false, tx("声音服务器没有默认输入设备，请在语音设置选择麦克风")}
                               : Check{false, tx("所选麦克风不可用，请在语音设置重新选择")};
}

// Turns the outlook into a row state. A third value in the Check is the text for the voice row,
// given only where dictated text can do no more than be copied. No member is used after the wait,
// so no check for a page that is gone is needed.
QCoro::Task<ReadinessSettings::Check> ReadinessSettings::readAccessibility() {
    // Filling text in and reading other applications' fields go through the accessibility bus; most
    // applications put their fields on it only while its switch is on, which dictation turns on when it looks for
    // a field. Read without starting the bus, within its time-out.
    const FillOutlook outlook = co_await m_services.input.outlook();
    // There is no default branch, so a compiler can warn when an outlook is added without a text
    // here.
    switch (outlook) {
    case FillOutlook::NoBus:
        co_return Check{false, tx("无法连接辅助功能总线"),
                        tx("无法连接辅助功能总线：听写文字只能复制，不能填入其他应用")};
    // A bus or switch that dictation turns on by itself counts as ready, since the user has
    // nothing to do.
    case FillOutlook::BusOnDemand:
        co_return Check{true, tx("辅助功能总线将在听写时启动")};
    case FillOutlook::SwitchOnDemand:
        co_return Check{true, tx("应用的辅助功能将在听写时开启")};
    case FillOutlook::On:
        break;
    case FillOutlook::Filled:
        co_return Check{true, tx("上次听写已填入其他应用的输入框")};
    // Left unknown rather than false: some applications may still accept text, so this is not
    // reported as a definite failure.
    case FillOutlook::SwitchRefused:
        co_return Check{std::nullopt, tx("应用的辅助功能无法开启：部分应用可能无法填入听写文字")};
    case FillOutlook::NoField:
        co_return Check{false, tx("应用的辅助功能无法开启，上次听写没有找到输入框"),
                        tx("应用的辅助功能未开启：听写文字只能复制，不能填入其他应用")};
    case FillOutlook::SwitchUnread:
        co_return Check{std::nullopt, tx("无法读取应用的辅助功能开关")};
    }
    co_return Check{true, tx("已开启，可读取并填入其他应用的输入框")};
}

void ReadinessSettings::checkOfficialVersion() {
    runCheck();
}

QCoro::Task<void> ReadinessSettings::runCheck() {
    // The flag is tested and set before the first suspension, so a second click cannot slip in
    // between and start another fetch.
    if (m_checking)
        co_return;
    // The hint compares the installed version with the release, so the installed one is read
    // afresh alongside the fetch.
    refreshLocal();
    m_checking = true;
    // Only the old error is cleared. A release and time from an earlier successful check stay on
    // the page, also when this check fails.
    m_versionErrorText.reset();
    render();
    // The check is not the page's: it may end after the page is gone, and then changes nothing.
    QPointer<ReadinessSettings> self(this);
    const CodexPublicRelease::Outcome outcome = co_await CodexPublicRelease::fetch(m_services.release);
    if (!self)
        co_return;
    if (outcome) {
        m_official = outcome.value();
        m_checkedAtTime = QDateTime::currentDateTime();
    } else {
        m_versionErrorText = tx("无法确认更新，请重试或在 Codex 内检查。");
    }
    // Reset after success and failure alike; otherwise the button would stay disabled and later
    // checks would return at once.
    m_checking = false;
    render();
}

QCoro::Task<void> ReadinessSettings::runMachine() {
    QPointer<ReadinessSettings> self(this);
    // Uses the global pool rather than m_checks: the job has its own copy of the root and needs
    // nothing from the page, so the page's destruction need not wait for it.
    PoolJob<SystemInformation::Facts> job(*QThreadPool::globalInstance(), [root = m_services.systemRoot] {
        return SystemInformation::read(root);
    });
    const SystemInformation::Facts facts = co_await job;
    if (!self)
        co_return;
    renderMachine(MachineInformation::rows(facts, m_services.currentVersion));
}

QCoro::Task<void> ReadinessSettings::runCopy() {
    QPointer<ReadinessSettings> self(this);
    // Read again now: the report says what holds at the moment it is copied.
    PoolJob<SystemInformation::Facts> job(*QThreadPool::globalInstance(), [root = m_services.systemRoot] {
        return SystemInformation::read(root);
    });
    const SystemInformation::Facts facts = co_await job;
    if (!self)
        co_return;
    // Used for the report only and not stored in m_local, so the Codex rows change only through a
    // refresh.
    const Local local = co_await readLocal();
    if (!self)
        co_return;
    const QList<MachineInformation::Row> rows = MachineInformation::rows(facts, m_services.currentVersion);
    // Shows the same rows that are copied, so the page and the report agree.
    renderMachine(rows);
    const bool copied =
        m_services.pasteBoard.setText(MachineInformation::report(local.installed.display, rows));
    // The outcome stays as the button's title until the next copy or until the page is built
    // again; nothing else resets it.
    m_copyTitle = copied ? tx("已复制机器信息") : tx("复制失败，请重试");
    render();
}

void ReadinessSettings::renderMachine(const QList<MachineInformation::Row>& rows) {
    // Deleting a layout item does not delete its widget, so both are deleted. Taking the first
    // item until none is left also handles the first call, when the layout is empty.
    while (QLayoutItem* item = m_machineRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const MachineInformation::Row& row : rows)
        m_machineRows->addWidget(labelledValue(row.label, plainLabel(row.value)));
}

// Writes the current members to the widgets and starts no read, so it may be called after any
// change and repeatedly. It must run on the page's thread and only once the groups exist.
void ReadinessSettings::render() {
    const VoiceModels& models = m_services.models;
    const bool found = m_local.cli.has_value();
    // Without a CLI the button is greyed: the detail says why, and so does the button's own tooltip.
    const QString missing = tx("未找到可用的 Codex CLI，安装后即可打开").displayString();
    // A running server takes precedence over the CLI: the row can say it is open while the button
    // stays disabled because no CLI was found.
    m_codexRow->setDetail(m_local.running ? tx("已打开").displayString()
                          : found         ? tx("尚未打开").displayString()
                                          : missing);
    m_codexRow->setReady(m_local.running);
    m_codexRow->button()->setEnabled(found);
    m_codexRow->button()->setToolTip(found ? QString() : missing);

    const QString modelsText = models.messageText().displayString();
    // Dictation needs all three: the models first, then the microphone, then the accessibility bus, through
    // which its text is filled into other applications.
    const bool fills = m_accessibility.ready == true;
    // While models are being prepared the symbol still tells whether dictation works now: with
    // usable models, a ready microphone and working fill it stays green under the "preparing"
    // text.
    if (models.preparing()) {
        m_voiceRow->setDetail(tx("正在准备…").displayString());
        m_voiceRow->setReady(models.ready() && m_microphone.ready == true && fills);
    } else if (!models.ready()) {
        m_voiceRow->setDetail(modelsText);
        m_voiceRow->setReady(false);
    } else if (m_microphone.ready != true) {
        // Passes on the microphone's own state, so an unfinished check appears as unknown here and
        // not as a fault.
        m_voiceRow->setDetail(m_microphone.detail.displayString());
        m_voiceRow->setReady(m_microphone.ready);
    } else if (!fills) {
        // Prefers the text about what dictation loses. With no bus that is the sentence saying
        // text can only be copied; a refused switch has no such text, so its ordinary detail is
        // used.
        m_voiceRow->setDetail(m_accessibility.dictation.value_or(m_accessibility.detail).displayString());
        m_voiceRow->setReady(m_accessibility.ready);
    } else {
        m_voiceRow->setDetail(tx("模型、麦克风与文字填入正常").displayString());
        m_voiceRow->setReady(true);
    }
    m_modelRow->setDetail(models.preparing() ? tx("正在准备…").displayString()
                          : models.ready()   ? tx("已校验，可离线转录").displayString()
                                             : modelsText);
    // Depends on readiness alone, so models that are usable while others are being prepared keep
    // the ready symbol.
    m_modelRow->setReady(models.ready());
    m_microphoneRow->setDetail(m_microphone.detail.displayString());
    m_microphoneRow->setReady(m_microphone.ready);
    m_accessibilityRow->setDetail(m_accessibility.detail.displayString());
    m_accessibilityRow->setReady(m_accessibility.ready);

    // The hidden line still receives its text below, so it is correct as soon as a CLI is found.
    m_installedLine->setVisible(found);
    m_installedValue->setText(m_local.installed.display);
    m_officialLine->setVisible(m_official.has_value());
    m_hint->setVisible(m_official.has_value());
    // The release is read only when there is one. The hint is worked out again on every render, so
    // it follows a changed installed version without another fetch.
    if (m_official) {
        m_officialValue->setText(m_official->version);
        m_hint->setText(versionHint(m_local.installed.version, *m_official).displayString());
    }
    m_versionError->setVisible(m_versionErrorText.has_value());
    m_versionError->setText(m_versionErrorText ? m_versionErrorText->displayString() : QString());
    m_check->setText(m_checking ? tx("正在检查更新…").displayString()
                                : tx("检查 Codex 更新").displayString());
    m_check->setEnabled(!m_checking);
    // The time is that of the last successful check; a failed one leaves it as it was.
    m_checkedAt->setVisible(m_checkedAtTime.has_value());
    if (m_checkedAtTime)
        m_checkedAt->setText(
            tx("更新检查于 {0}", L10n::date(*m_checkedAtTime, L10n::DateStyle::None, L10n::DateStyle::Short))
                .displayString());
    m_copy->setText(m_copyTitle.displayString());
}
