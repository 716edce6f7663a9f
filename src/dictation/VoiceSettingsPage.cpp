/*
 * Builds the voice input settings page and keeps its widgets in step with the stored settings, the
 * voice controller, the speech models and the microphone list. The constructor builds the groups
 * first, then connects the signals, then draws once, because the render methods use the widget
 * pointers without checking them. Most controls write a setting or call a service, and the render
 * methods read the state back when a signal reports a change. Two coroutines fetch the microphone
 * list and the accessibility outlook, and both may resume after the page is gone. showEvent starts
 * the polling and the following of the outlook, and hideEvent ends both.
 */
#include "dictation/VoiceSettingsPage.h"

#include "dictation/CodexInput.h"
#include "dictation/DictationSettings.h"
#include "dictation/ShortcutLogic.h"
#include "dictation/VoiceController.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "platform/LoopTimer.h"
#include "platform/SettingsPanes.h"
#include "speech/VoiceModels.h"
#include "speech/VoiceSettings.h"
#include "ui/MarluneAppearance.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/SettingsSwitch.h"
#include "ui/SettingsViews.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QVBoxLayout>

#include <chrono>

namespace {

// These are the stored values of the mode setting as well as the item data of the mode picker, so
// changing one would leave settings saved earlier without a matching entry.
const QString kRaw = QStringLiteral("raw");
const QString kPolish = QStringLiteral("polish");

// Labels wrap unless the caller turns it off, as modelContent does for the two that share a row
// with buttons.
QLabel* textLabel(qreal size, bool secondary = false) {
    QLabel* label = plainLabel();
    label->setFont(marluneFont(size));
    label->setWordWrap(true);
    if (secondary)
        setSecondary(label);
    return label;
}

// A value that is not in the list gives index -1, which leaves the picker with nothing selected.
// Setting the index from code does not emit activated, the signal the pickers save on, so drawing
// a setting does not write it back.
void select(QComboBox* picker, const QVariant& value) {
    picker->setCurrentIndex(picker->findData(value));
}

// modelContent and diagnosticsContent cast this widget's layout to QVBoxLayout without a check, so
// the layout has to keep that type.
QWidget* column(QWidget* parent = nullptr) {
    auto* content = new QWidget(parent);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 11);
    stack->setSpacing(10);
    return content;
}

// The button keeps a reference to panes, which must therefore outlive it. Whether the pane can be
// opened is asked once, when the button is made.
QPushButton* paneButton(SettingsPanes& panes, SettingsPanes::Pane pane, const QString& title) {
    auto* button = new QPushButton(title);
    // Only the programs of the desktop's fixed table ever run; without one the button could never act, and is
    // left out.
    button->setHidden(!panes.canOpen(pane));
    QObject::connect(button, &QAbstractButton::clicked, button, [&panes, pane] { panes.open(pane); });
    return button;
}

// A dictation that shows its result counts as finished, so the model buttons work again in that
// phase. In phases other than Idle and Result they stay disabled, since preparing or updating
// would touch the models while they may be in use.
bool dictationRuns(VoicePhase phase) {
    return phase != VoicePhase::Idle && phase != VoicePhase::Result;
}

} // namespace

// m_services is declared before m_timer and so is initialized first; the timer's initializer
// already reads makeTimer from it. m_inputUID starts with the stored microphone, so that only a
// later change counts as a new choice and interrupts a dictation.
VoiceSettingsPage::VoiceSettingsPage(Defaults& defaults, VoiceSettingsServices services, QWidget* parent)
    : SettingsPage(defaults, parent), m_services(std::move(services)),
      m_timer(m_services.makeTimer ? m_services.makeTimer() : LoopTimer::create()),
      m_defaultInputName(tx("未检测到麦克风").displayString()),
      m_inputUID(Setting::voiceInputUID.value(defaults)) {
    setAccessibleName(tx("输入设置").displayString());
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(19);
    stack->addWidget(inputGroup());
    stack->addWidget(recordingGroup());
    stack->addWidget(insertionGroup());
    stack->addWidget(polishingGroup());
    stack->addWidget(modelsGroup());

    // The wait is started again on each tick while the page is visible. A tick that finds the page
    // hidden ends the chain, and the next showEvent begins a new one.
    connect(m_timer.get(), &LoopTimer::timeout, this, [this] {
        if (!isVisible())
            return;
        m_timer->start(std::chrono::milliseconds(kRefreshMs));
        refreshInputs();
    });
    connect(&defaults, &Defaults::changed, this, &VoiceSettingsPage::settingChanged);
    connect(&m_services.voice, &VoiceController::modeSettingChanged, this,
            &VoiceSettingsPage::renderSettings);
    connect(&m_services.voice, &VoiceController::changed, this, [this] {
        renderVoice();
        renderModels(); // the phase decides which model buttons work
    });
    // A change reported while the page is not following is dropped; showEvent reads the outlook
    // afresh anyway.
    connect(&m_services.input, &CodexInput::outlookChanged, this, [this] {
        if (m_followingOutlook)
            readAccessibility();
    });
    VoiceModels* models = &m_services.models;
    // These signals share one slot because renderModels reads the whole model state again on each
    // call, so it does not matter which of them comes first or how many arrive together.
    for (auto signal : {&VoiceModels::progressChanged, &VoiceModels::messageTextChanged,
                        &VoiceModels::availableReleaseChanged, &VoiceModels::checkingChanged,
                        &VoiceModels::updateMessageTextChanged})
        connect(models, signal, this, &VoiceSettingsPage::renderModels);
    // The model section opens by itself when the models stop being ready or a preparation starts; only the
    // user closes it.
    connect(models, &VoiceModels::readyChanged, this, [this] {
        if (!m_services.models.ready())
            m_model->setExpanded(true);
        renderModels();
    });
    connect(models, &VoiceModels::preparingChanged, this, [this] {
        if (m_services.models.preparing())
            m_model->setExpanded(true);
        renderModels();
    });
    // Draws the starting state, since no signal has reported it yet. The device list is still
    // empty here, so the microphone picker shows the system default and, if a microphone is
    // stored, the entry for an unavailable one, until the first listing ends.
    renderSettings();
    renderMicrophones();
    renderVoice();
    renderModels();
}

// The page can be destroyed without having been hidden first; following must not outlast it. After
// a normal hide this call does nothing.
VoiceSettingsPage::~VoiceSettingsPage() {
    followOutlook(false);
}

// Passes on changes only. Showing, hiding and destroying the page may thus each call it freely,
// and the input service still gets one "off" for each "on".
void VoiceSettingsPage::followOutlook(bool on) {
    if (on == m_followingOutlook)
        return;
    m_followingOutlook = on;
    m_services.input.followOutlook(on);
}

QComboBox* VoiceSettingsPage::picker(const QString& name, const QList<QPair<QString, QVariant>>& options,
                                     int width) {
    return settingsPicker(name, options, width);
}

QWidget* VoiceSettingsPage::inputGroup() {
    // The blank note is a placeholder: renderSettings writes the real text through noteLabel(),
    // depending on the mode.
    m_inputGroup = new SettingsGroup(tx("语音输入").displayString(), QStringLiteral(" "), this);
    m_inputGroup->noteLabel()->setObjectName(QStringLiteral("voice-mode-note"));
    m_mode = picker(tx("转写模式").displayString(),
                    {{tx("本地转写").displayString(), kRaw}, {tx("整理文字").displayString(), kPolish}}, 200);
    m_mode->setObjectName(QStringLiteral("voice-mode"));
    // What is saved is the item's data, not its label, so the setting does not depend on the
    // display language.
    connect(m_mode, &QComboBox::activated, this,
            [this](int index) { Setting::voiceMode.set(m_mode->itemData(index).toString(), defaults()); });
    m_inputGroup->addContent(new SettingsRow(tx("转写模式").displayString(), QString(), m_mode));
    return m_inputGroup;
}

QWidget* VoiceSettingsPage::recordingGroup() {
    m_recordingGroup = new SettingsGroup(tx("录音").displayString(), QStringLiteral(" "), this);
    m_recordingGroup->noteLabel()->setObjectName(QStringLiteral("voice-recording-note"));
    auto* buttons = new QWidget;
    auto* pair = new QHBoxLayout(buttons);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(8);
    m_shortcut = new QPushButton;
    m_shortcut->setObjectName(QStringLiteral("voice-shortcut"));
    connect(m_shortcut, &QAbstractButton::clicked, this, [this] {
        VoiceController& voice = m_services.voice;
        voice.setShortcutCapture(!voice.shortcutCapture()); // a second press cancels the capture
    });
    auto* restore = new QPushButton(tx("恢复 {0}", ShortcutLogic::rightControlLabel()).displayString());
    restore->setObjectName(QStringLiteral("voice-shortcut-restore"));
    connect(restore, &QAbstractButton::clicked, this, &VoiceSettingsPage::restoreRightControl);
    pair->addWidget(m_shortcut);
    pair->addWidget(restore);
    m_recordingGroup->addContent(new SettingsRow(tx("录音快捷键").displayString(), QString(), buttons));
    m_captureRefusal = textLabel(11);
    m_captureRefusal->setObjectName(QStringLiteral("voice-shortcut-refusal"));
    m_captureRefusal->setContentsMargins(0, 0, 0, 10);
    m_recordingGroup->addContent(m_captureRefusal);
    m_recordingGroup->addContent(settingsDivider());

    // The item data is the setting itself: false means hold to record, true means press once to
    // start and once to stop.
    m_toggle = picker(
        tx("录音方式").displayString(),
        {{tx("按住录音").displayString(), false}, {tx("按一下开始与结束").displayString(), true}}, 200);
    m_toggle->setObjectName(QStringLiteral("voice-toggle"));
    connect(m_toggle, &QComboBox::activated, this,
            [this](int index) { Setting::voiceToggle.set(m_toggle->itemData(index).toBool(), defaults()); });
    m_recordingGroup->addContent(new SettingsRow(tx("录音方式").displayString(), QString(), m_toggle));
    m_recordingGroup->addContent(settingsDivider());

    // Created empty, because its entries depend on the devices: renderMicrophones fills it with
    // device names, each with its id as data. An empty id stands for the system default.
    m_microphone = picker(tx("麦克风").displayString(), {}, 280);
    m_microphone->setObjectName(QStringLiteral("voice-microphone"));
    connect(m_microphone, &QComboBox::activated, this, [this](int index) {
        Setting::voiceInputUID.set(m_microphone->itemData(index).toString(), defaults());
    });
    m_recordingGroup->addContent(new SettingsRow(tx("麦克风").displayString(), QString(), m_microphone));
    m_inputErrorLabel = textLabel(11);
    m_inputErrorLabel->setObjectName(QStringLiteral("voice-microphone-error"));
    m_inputErrorLabel->setContentsMargins(0, 0, 0, 10);
    m_recordingGroup->addContent(m_inputErrorLabel);
    // Gives the error label its first colour, so it has to come after the label is created. Later
    // changes of the palette arrive through changeEvent.
    colourError();
    return m_recordingGroup;
}

QWidget* VoiceSettingsPage::insertionGroup() {
    auto* group = new SettingsGroup(
        tx("填入与保存").displayString(),
        tx("外部应用始终在当前光标处粘贴，有选区时替换选区；文字会留在剪贴板。").displayString(), this);
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_overwrite =
        picker(tx("Marlune 草稿填入方式").displayString(),
               {{tx("插入与替换").displayString(), false}, {tx("全覆盖").displayString(), true}}, 200);
    m_overwrite->setObjectName(QStringLiteral("voice-overwrite"));
    connect(m_overwrite, &QComboBox::activated, this, [this](int index) {
        Setting::voiceOverwrite.set(m_overwrite->itemData(index).toBool(), defaults());
    });
    rows->addWidget(new SettingsRow(tx("Marlune 草稿填入方式").displayString(), QString(), m_overwrite));
    m_keepAudio = new SettingsSwitch(tx("保留原始录音").displayString());
    m_keepAudio->setObjectName(QStringLiteral("voice-keep-audio"));
    // clicked comes from the user, while setChecked in renderSettings emits only toggled.
    // Connecting to toggled would save the setting again whenever it is drawn.
    connect(m_keepAudio, &QAbstractButton::clicked, this,
            [this](bool on) { Setting::voiceKeepAudio.set(on, defaults()); });
    rows->addWidget(new SettingsRow(tx("保留原始录音").displayString(), QString(), m_keepAudio));
    auto* insertion = new SettingsDisclosure(tx("草稿填入与录音保存").displayString(), content, false);
    insertion->setObjectName(QStringLiteral("voice-insertion"));
    group->addContent(insertion);
    return group;
}

QWidget* VoiceSettingsPage::polishingGroup() {
    m_polishing = new SettingsGroup(tx("整理偏好").displayString(), QString(), this);
    m_polishing->setObjectName(QStringLiteral("voice-preferences-group"));
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 13, 0, 0);
    stack->setSpacing(0);
    m_preferences = new QPlainTextEdit;
    m_preferences->setObjectName(QStringLiteral("voice-preferences"));
    m_preferences->setAccessibleName(tx("整理偏好").displayString());
    m_preferences->setFixedHeight(65);
    // The stored text is put in before textChanged is connected, so building the page does not run
    // preferencesEdited and writes nothing.
    m_preferences->setPlainText(Setting::voicePreferences.value(defaults()));
    connect(m_preferences, &QPlainTextEdit::textChanged, this, &VoiceSettingsPage::preferencesEdited);
    stack->addWidget(m_preferences);
    auto* clear = new QPushButton(tx("清空偏好").displayString());
    clear->setObjectName(QStringLiteral("voice-preferences-clear"));
    // Clears the setting and leaves the editor alone. The editor empties when the change comes
    // back through settingChanged and renderSettings finds its text different from the stored one.
    connect(clear, &QAbstractButton::clicked, this,
            [this] { Setting::voicePreferences.set(QString(), defaults()); });
    stack->addWidget(new SettingsRow(tx("仅用于文字整理").displayString(), QString(), clear));
    m_polishing->addContent(content);
    return m_polishing;
}

QWidget* VoiceSettingsPage::modelsGroup() {
    auto* group = new SettingsGroup(tx("模型与排查").displayString(), QString(), this);
    // The title stays empty until renderModels sets it, because it tells whether the models are
    // ready.
    m_model = new SettingsDisclosure(QString(), modelContent(), false);
    m_model->setObjectName(QStringLiteral("voice-models"));
    group->addContent(m_model);
    group->addContent(settingsDivider());
    auto* diagnostics =
        new SettingsDisclosure(tx("权限与快捷键排查").displayString(), diagnosticsContent(), false);
    diagnostics->setObjectName(QStringLiteral("voice-diagnostics"));
    group->addContent(diagnostics);
    return group;
}

QWidget* VoiceSettingsPage::modelContent() {
    QWidget* content = column();
    auto* stack = static_cast<QVBoxLayout*>(content->layout());
    m_modelMessage = textLabel(14);
    m_modelMessage->setObjectName(QStringLiteral("voice-model-message"));
    stack->addWidget(m_modelMessage);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    m_modelLabel = textLabel(11);
    m_modelLabel->setObjectName(QStringLiteral("voice-model-release"));
    m_modelLabel->setWordWrap(false);
    row->addWidget(m_modelLabel);
    m_latest = textLabel(11, true);
    m_latest->setObjectName(QStringLiteral("voice-model-latest"));
    m_latest->setWordWrap(false);
    // This text is fixed; renderModels just shows or hides the label. The update message below
    // takes over when there is something else to say.
    m_latest->setText(tx("已是最新").displayString());
    row->addWidget(m_latest);
    row->addStretch(1);
    m_check = new QPushButton;
    m_check->setObjectName(QStringLiteral("voice-model-check"));
    // The user asked for this check, so it passes true; the one showEvent makes on its own passes
    // false and may be skipped.
    connect(m_check, &QAbstractButton::clicked, this, [this] { m_services.models.checkForUpdates(true); });
    row->addWidget(m_check);
    m_prepare = new QPushButton;
    m_prepare->setObjectName(QStringLiteral("voice-model-prepare"));
    connect(m_prepare, &QAbstractButton::clicked, this, [this] { m_services.models.prepare(true, true); });
    row->addWidget(m_prepare);
    stack->addLayout(row);

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("voice-model-progress"));
    // Progress comes as a fraction from 0 to 1 and is shown in thousandths, which moves the bar
    // more smoothly than whole percents would.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    stack->addWidget(m_progress);
    m_updateMessage = textLabel(11, true);
    m_updateMessage->setObjectName(QStringLiteral("voice-model-update-message"));
    stack->addWidget(m_updateMessage);
    m_notes = textLabel(11);
    m_notes->setObjectName(QStringLiteral("voice-model-notes"));
    stack->addWidget(m_notes);
    m_update = new QPushButton;
    m_update->setObjectName(QStringLiteral("voice-model-update"));
    connect(m_update, &QAbstractButton::clicked, this, [this] { m_services.models.installUpdate(); });
    stack->addWidget(m_update, 0, Qt::AlignLeft);
    return content;
}

QWidget* VoiceSettingsPage::diagnosticsContent() {
    QWidget* content = column();
    auto* stack = static_cast<QVBoxLayout*>(content->layout());
    m_accessibility = textLabel(13);
    m_accessibility->setObjectName(QStringLiteral("voice-accessibility"));
    // Stands until the first readAccessibility ends and replaces it.
    m_accessibility->setText(tx("正在检查辅助功能…").displayString());
    stack->addWidget(m_accessibility);
    m_shortcutEvent = textLabel(11, true);
    m_shortcutEvent->setObjectName(QStringLiteral("voice-shortcut-event"));
    stack->addWidget(m_shortcutEvent);
    // A modifier key alone is watched, never taken, so other applications answer it too; a combination is
    // grabbed and reaches no one else (renderVoice).
    m_shortcutConflict = textLabel(11, true);
    m_shortcutConflict->setObjectName(QStringLiteral("voice-shortcut-conflict"));
    stack->addWidget(m_shortcutConflict);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    SettingsPanes& panes = m_services.panes;
    QPushButton* microphonePane =
        paneButton(panes, SettingsPanes::Pane::SoundInput, tx("声音设置").displayString());
    microphonePane->setObjectName(QStringLiteral("voice-pane-microphone"));
    QPushButton* accessibilityPane =
        paneButton(panes, SettingsPanes::Pane::Accessibility, tx("辅助功能设置").displayString());
    accessibilityPane->setObjectName(QStringLiteral("voice-pane-accessibility"));
    QPushButton* keyboardPane =
        paneButton(panes, SettingsPanes::Pane::Keyboard, tx("打开键盘设置").displayString());
    keyboardPane->setObjectName(QStringLiteral("voice-pane-keyboard"));
    auto* refresh = new QPushButton(tx("刷新麦克风").displayString());
    refresh->setObjectName(QStringLiteral("voice-microphone-refresh"));
    // Reads the list at once and leaves the running wait as it is, so the next timed refresh still
    // comes when it was due.
    connect(refresh, &QAbstractButton::clicked, this, &VoiceSettingsPage::refreshInputs);
    for (QPushButton* button : {microphonePane, accessibilityPane, keyboardPane, refresh})
        row->addWidget(button);
    row->addStretch(1);
    stack->addLayout(row);
    return content;
}

void VoiceSettingsPage::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    // Shown again after the window was minimized, too: the list may be old.
    refreshInputs();
    // Following starts before the first read. A change that comes while that read is waiting then
    // starts a newer read, which replaces it, instead of being missed.
    followOutlook(true);
    readAccessibility();
    // The opening state of the model section is decided on the first show only. When the page is
    // shown again, after being minimized for example, the section stays as the user left it and
    // the view does not jump.
    if (!m_appeared) {
        m_appeared = true;
        const bool needed = !m_services.models.ready() || m_services.models.preparing();
        m_model->setExpanded(needed);
        if (needed)
            revealModels();
        m_services.models.checkForUpdates(false); // the store skips it within its interval
    }
    m_timer->start(std::chrono::milliseconds(kRefreshMs));
}

// Looks upwards for the nearest scroll area around the page, and does nothing if the page is not
// inside one.
void VoiceSettingsPage::revealModels() {
    QScrollArea* area = nullptr;
    for (QWidget* up = parentWidget(); up && !area; up = up->parentWidget())
        area = qobject_cast<QScrollArea*>(up);
    if (!area)
        return;
    // The page is laid out in posted events after it is shown, and the scroll range grows with it (the opened
    // section last): each growth scrolls again, until the user scrolls or opens or closes a section.
    QScrollBar* bar = area->verticalScrollBar();
    // Drops the connections of an earlier call first, so that a growth of the range does not
    // scroll more than once.
    stopRevealing();
    m_revealing << connect(bar, &QScrollBar::rangeChanged, this,
                           [this, area] { area->ensureWidgetVisible(m_model, 0, 0); });
    // actionTriggered reports what the user does with the scroll bar. The scrolling done by
    // ensureWidgetVisible sets the value directly and does not emit it, so the page does not stop
    // itself here.
    m_revealing << connect(bar, &QAbstractSlider::actionTriggered, this, &VoiceSettingsPage::stopRevealing);
    // showEvent has already expanded the model section by the time these connections are made, so
    // that opening does not end the following.
    for (SettingsDisclosure* section : findChildren<SettingsDisclosure*>())
        m_revealing << connect(section, &SettingsDisclosure::expandedChanged, this,
                               &VoiceSettingsPage::stopRevealing);
    // Scrolls once more after control returns to the event loop, for the case where the range does
    // not change and the connection above would not fire. With the page as context, the call is
    // dropped if the page is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, area] { area->ensureWidgetVisible(m_model, 0, 0); }, Qt::QueuedConnection);
}

// Does nothing when no following is under way, so hideEvent can call it without asking.
void VoiceSettingsPage::stopRevealing() {
    for (const QMetaObject::Connection& connection : std::as_const(m_revealing))
        disconnect(connection);
    m_revealing.clear();
}

void VoiceSettingsPage::hideEvent(QHideEvent* event) {
    SettingsPage::hideEvent(event);
    stopRevealing();
    m_timer->stop(); // nothing is polled while the page is not on screen, minimized included
    followOutlook(false);
    // A spontaneous hide comes from the window system, as when the window is minimized: the page
    // is still the current one, and a shortcut capture goes on. The code below is for a hide made
    // by the program, such as leaving the page.
    if (event->spontaneous())
        return;
    // A capture left running would take the next combination typed in any of our windows (a paste in a reply
    // field) as the recording shortcut: it ends with the page that started it.
    if (m_services.voice.shortcutCapture())
        m_services.voice.setShortcutCapture(false);
}

void VoiceSettingsPage::changeEvent(QEvent* event) {
    SettingsPage::changeEvent(event);
    // The orange is picked for the light or dark scheme at the moment it is set and does not
    // follow the palette by itself.
    if (event->type() == QEvent::PaletteChange)
        colourError();
}

void VoiceSettingsPage::colourError() {
    // The label is missing until recordingGroup has made it, and a palette change may come before
    // that.
    if (m_inputErrorLabel)
        setTextColor(m_inputErrorLabel, systemColor(SystemColor::Orange, colorSchemeOf(this)));
}

// Starts the coroutine and lets go of its task. This call can return before the list has been
// read; the result appears through renderMicrophones.
void VoiceSettingsPage::refreshInputs() {
    readInputs();
}

// The coroutine does not keep the page alive. After the wait, the pointer must be checked before a
// member is touched, because the page may have been deleted meanwhile.
QCoro::Task<void> VoiceSettingsPage::readInputs() {
    QPointer<VoiceSettingsPage> self(this);
    co_await m_services.audio.reach();
    if (!self)
        co_return;
    const Result<QList<VoiceInputDevice>, RelayError> listed = VoiceInputDevice::available(m_services.audio);
    if (!listed) {
        // The last good list stays.
        m_inputError = tx("无法读取麦克风列表：{0}", listed.error().description()).displayString();
    } else {
        m_inputs = *listed;
        // An empty id asks for the device the system would use by default. Its name goes into the
        // first entry of the picker, so the user sees which microphone "system default" means now.
        const std::optional<VoiceInputDevice> fallback =
            VoiceInputDevice::resolved(m_services.audio, QString(), m_inputs);
        m_defaultInputName = fallback ? fallback->name : tx("未检测到麦克风").displayString();
        m_inputError.reset();
    }
    // Runs after a failure too: the old list then stays, with the error below it.
    renderMicrophones();
}

QCoro::Task<void> VoiceSettingsPage::readAccessibility() {
    QPointer<VoiceSettingsPage> self(this);
    // Numbers the read before waiting. If read 4 is still waiting when a change starts read 5,
    // read 4 resumes, finds 5 in the member and returns, so an older answer cannot overwrite a
    // newer one.
    const quint64 read = ++m_accessibilityRead;
    // Read without starting the accessibility bus: a switch dictation turns on, or a bus it starts, is no fault.
    const FillOutlook outlook = co_await m_services.input.outlook();
    if (!self || read != m_accessibilityRead)
        co_return;
    LocalizedText line;
    // There is no default case: a new FillOutlook value needs its own text here, or the label
    // would be given a line that was never filled.
    switch (outlook) {
    case FillOutlook::NoBus:
        line = tx("无法连接辅助功能总线：Marlune 无法读取其他应用的输入框，也无法确认填入。");
        break;
    case FillOutlook::BusOnDemand:
        line = tx("辅助功能总线将在听写时启动，Marlune 随后可读取其他应用的输入框并确认填入。");
        break;
    case FillOutlook::SwitchOnDemand:
        line = tx("应用的辅助功能将在听写时开启，Marlune 随后可读取其他应用的输入框并确认填入。");
        break;
    case FillOutlook::On:
        line = tx("辅助功能已开启：Marlune 可读取其他应用的输入框并确认填入。");
        break;
    case FillOutlook::Filled:
        line = tx("上次听写已填入其他应用：Marlune 可读取其他应用的输入框并确认填入。");
        break;
    case FillOutlook::SwitchRefused:
        line = tx("应用的辅助功能无法开启：部分应用可能无法填入听写文字。");
        break;
    case FillOutlook::NoField:
        line = tx("应用的辅助功能未开启：Marlune 无法读取其他应用的输入框，也无法确认填入。");
        break;
    case FillOutlook::SwitchUnread:
        line = tx("无法读取应用的辅助功能开关。");
        break;
    }
    m_accessibility->setText(line.displayString());
}

// Redraws just the part that depends on the changed key and ignores other keys. The shortcut is
// not among them, because it is shown through the voice controller's changed signal.
void VoiceSettingsPage::settingChanged(const QString& key) {
    if (key == Setting::voiceInputUID.key()) {
        const QString chosen = Setting::voiceInputUID.value(defaults());
        // Compared with the value last seen, so that saving the same microphone again does not
        // break off a dictation. renderMicrophones selects by m_inputUID, which is why it is
        // updated before the redraw.
        if (chosen != m_inputUID) {
            m_inputUID = chosen;
            m_services.voice.interrupt(tx("麦克风选择已更改，请重新录音；已有文字已保留。"),
                                       tx("麦克风选择已更改，请重新录音。"));
        }
        renderMicrophones();
        return;
    }
    if (key == Setting::voiceModelService.key()) {
        renderModels();
        return;
    }
    static const QStringList keys{Setting::voiceMode.key(), Setting::voiceToggle.key(),
                                  Setting::voiceOverwrite.key(), Setting::voiceKeepAudio.key(),
                                  Setting::voicePreferences.key()};
    if (keys.contains(key))
        renderSettings();
}

void VoiceSettingsPage::restoreRightControl() {
    m_services.voice.restoreDefaultShortcut();
}

// Runs on each edit and saves at once. Text that limitedPreferences changes is put back into the
// editor in its changed form, so the editor and the setting agree.
void VoiceSettingsPage::preferencesEdited() {
    const QString typed = m_preferences->toPlainText();
    const QString kept = limitedPreferences(typed);
    if (kept != typed) {
        // Without the blocker, setPlainText would emit textChanged and enter this method again. It
        // also puts the cursor at the start, so the next line moves it to the end, where typing
        // can go on.
        const QSignalBlocker quiet(m_preferences);
        m_preferences->setPlainText(kept);
        m_preferences->moveCursor(QTextCursor::End);
    }
    Setting::voicePreferences.set(kept, defaults());
}

void VoiceSettingsPage::renderSettings() {
    const QString mode = m_services.voice.modeSetting();
    // A mode other than raw gets the note about polishing, while the preferences group below
    // appears for exactly "polish". An unknown value would thus show that note, an empty picker
    // and no preferences.
    m_inputGroup->noteLabel()->setText(
        mode == kRaw ? tx("本地转写：本地转录，模型准备好后无需 Marlune 服务。").displayString()
                     : tx("整理文字：先本地转录，再通过 Marlune 服务整理；需要登录。").displayString());
    select(m_mode, mode); // another value selects nothing
    const bool toggle = Setting::voiceToggle.value(defaults());
    m_recordingGroup->noteLabel()->setText(
        toggle ? tx("此模式下，短按用于录音，不打开小岛。").displayString()
               : tx("短按查看小岛或完成提醒；按住约 0.3 秒开始录音，松开结束。看到“正在听”后再说话。")
                     .displayString());
    select(m_toggle, toggle);
    select(m_overwrite, Setting::voiceOverwrite.value(defaults()));
    m_keepAudio->setChecked(Setting::voiceKeepAudio.value(defaults()));
    m_polishing->setVisible(mode == kPolish);
    const QString preferences = Setting::voicePreferences.value(defaults());
    // While the user types, each save may lead back here. The comparison finds the same text then
    // and leaves the editor alone; replacing it would throw the cursor to the end after every key.
    if (m_preferences->toPlainText() != preferences) {
        const QSignalBlocker quiet(m_preferences);
        m_preferences->setPlainText(preferences);
        m_preferences->moveCursor(QTextCursor::End);
    }
}

// Builds the wanted entries first and then compares them with what the picker holds. With devices
// A and B listed and C stored, there are four entries: the system default, A, B and the
// unavailable C, which is selected.
void VoiceSettingsPage::renderMicrophones() {
    QList<QPair<QString, QString>> entries{
        {tx("系统默认 · {0}", m_defaultInputName).displayString(), QString()}};
    bool listed = false;
    for (const VoiceInputDevice& device : m_inputs) {
        entries.append({device.name, device.id});
        listed = listed || device.id == m_inputUID;
    }
    // A stored microphone that went away stays chosen and visible; the page never rewrites the choice.
    if (!m_inputUID.isEmpty() && !listed)
        entries.append({tx("所选麦克风不可用").displayString(), m_inputUID});
    // Compares the number of entries, then names and ids in order, so a renamed device or a new
    // default name also causes a rebuild.
    bool same = entries.size() == m_microphone->count();
    for (int i = 0; same && i < entries.size(); ++i)
        same =
            m_microphone->itemText(i) == entries[i].first && m_microphone->itemData(i) == entries[i].second;
    // The list is rebuilt only when it changed: a refresh must not close the open picker.
    if (!same) {
        const QSignalBlocker quiet(m_microphone);
        m_microphone->clear();
        for (const auto& [name, id] : entries)
            m_microphone->addItem(name, id);
    }
    // Done even when the list was not rebuilt, since the choice can change while the devices stay
    // the same. After a rebuild it restores the selection that clear() removed.
    select(m_microphone, m_inputUID);
    m_inputErrorLabel->setVisible(m_inputError.has_value());
    m_inputErrorLabel->setText(m_inputError.value_or(QString()));
}

void VoiceSettingsPage::renderVoice() {
    const VoiceController& voice = m_services.voice;
    m_shortcut->setText(voice.shortcutCapture() ? tx("按新组合键…").displayString() : voice.shortcutLabel());
    const QString refusal = voice.captureRefusal().displayString();
    m_captureRefusal->setText(refusal);
    m_captureRefusal->setVisible(!refusal.isEmpty());
    m_shortcutEvent->setText(voice.shortcutEventText().displayString());
    // The warning applies to a shortcut that is only watched; for a grabbed combination it is
    // hidden.
    m_shortcutConflict->setVisible(voice.shortcutWatched());
    m_shortcutConflict->setText(
        tx("其他软件也可能响应 {0}；收到 {0} 不代表排除了冲突。", voice.shortcutLabel()).displayString());
}

// Reads everything from the models and the dictation phase on each call and keeps nothing between
// calls, so any signal may trigger it.
void VoiceSettingsPage::renderModels() {
    const VoiceModels& models = m_services.models;
    m_model->setTitle(models.ready() ? tx("模型管理 · 已就绪").displayString()
                                     : tx("模型管理 · 需要处理").displayString());
    // The check at the start finds a damaged file without saying which; a failed fetch of it names it already
    // and says more.
    const LocalizedText message = models.messageText();
    const std::optional<QString> damaged = models.damagedFile();
    // The damaged file is named here only when no preparation is running and the message does not
    // already carry its name; otherwise the models' own message is shown.
    m_modelMessage->setText(damaged && !models.preparing() && !message.values.contains(*damaged)
                                ? tx("模型文件 {0} 已损坏，请重新准备模型。", *damaged).displayString()
                                : message.displayString());
    // A release is named once one is installed: an installed release in use, or the built-in one verified.
    // Before the first preparation there is no model at all.
    const bool installed = models.active().has_value() || models.ready();
    m_modelLabel->setVisible(installed);
    m_modelLabel->setText(installed ? tx("模型 {0}", models.inUse().label).displayString() : QString());
    const QString update = models.updateMessageText().displayString();
    // The two states are recognized by their displayed text, so these strings must stay the same
    // as the ones VoiceModels sets. If one differed, the state would show up as an ordinary update
    // message instead.
    const bool latest = update == tx("当前模型已是最新发布版本。").displayString();
    const bool unchecked = update == tx("尚未检查模型更新。").displayString();
    m_latest->setVisible(latest);
    m_updateMessage->setVisible(!latest && !unchecked);
    m_updateMessage->setText(update);

    const bool busy = models.preparing();
    const bool dictating = dictationRuns(m_services.voice.phase());
    m_check->setText(models.checking() ? tx("检查中…").displayString() : tx("检查更新").displayString());
    // A running dictation does not block the check, unlike preparing and updating, which are
    // disabled until it ends.
    m_check->setEnabled(models.catalogueKnown() && !models.checking() && !busy);
    m_prepare->setText(busy             ? tx("处理中…").displayString()
                       : models.ready() ? tx("校验模型").displayString()
                                        : tx("准备模型").displayString());
    m_prepare->setEnabled(!busy && !dictating);
    m_progress->setVisible(busy);
    // The fraction is limited before scaling, so the bar stays in its range: 0.4567 gives 456 and
    // 1.2 gives 1000.
    m_progress->setValue(int(qBound(0.0, models.progress(), 1.0) * 1000));

    const std::optional<VoiceModelRelease> offer = models.availableRelease();
    m_notes->setVisible(offer.has_value());
    m_update->setVisible(offer.has_value());
    // Without an offer the notes and the button are hidden above, and their old contents can stay.
    if (offer) {
        // The notes of the one known release are the app's own text; any other comes as it stands.
        const LocalizedText known =
            tx("中英双语实时转写与带标点的最终转写。模型与现有版本相同，下载源迁至 Marlune。");
        m_notes->setText(offer->notes == known.key ? known.displayString() : offer->notes);
        // Added up in 64 bits, as the files of a release together may exceed what an int can hold.
        qint64 bytes = 0;
        for (const VoiceModelFile& file : offer->files)
            bytes += file.bytes;
        // Megabytes are decimal and rounded down: 512,900,000 bytes are shown as 512 MB.
        m_update->setText(tx("更新模型至 {0} · {1} MB", offer->label, bytes / 1'000'000).displayString());
        // Depends on the preparation and the dictation phase, so renderModels must run when either
        // changes; the constructor connects both.
        m_update->setEnabled(!busy && !dictating);
    }
}
