/*
 * Builds the dictation panel once and then redraws it from the controller's state. The constructor
 * stacks header, scrolling text, result actions and term row, connects the clicks, and routes the
 * change signals of controller, vocabulary store and settings into render(). render() reads phase,
 * texts and flags afresh and shows, hides or relabels the existing widgets. The panel itself
 * remembers little: the last text, whether the view follows its end, and what the closing button
 * does. Clicks go back to the controller or the store.
 */
#include "dictation/VoicePanel.h"

#include "dictation/VoiceController.h"
#include "dictation/VoiceLevelMeter.h"
#include "dictation/VoiceTextBlock.h"
#include "platform/Defaults.h"
#include "platform/PasteBoard.h"
#include "speech/VoiceLocal.h"
#include "ui/BusyIndicator.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneTypography.h"
#include "ui/OctopusView.h"
#include "ui/PlainLabel.h"
#include "ui/SecondaryLabel.h"
#include "ui/Surfaces.h"
#include "ui/SymbolButton.h"
#include "ui/Symbols.h"
#include "ui/TintedButton.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr TintedButtonStyle kButtonStyle{false, 32};

// The button's text is a separate label, handed back through the pointer because some callers
// change its text or font later. It starts empty; setButtonText() fills it.
TintedButton* textButton(QLabel** label, QWidget* parent, MotionPreference* motion) {
    auto* button = new TintedButton(kButtonStyle, parent, motion);
    *label = plainLabel();
    (*label)->setContentsMargins(6, 0, 6, 0);
    (*label)->setAlignment(Qt::AlignCenter);
    button->setContent(*label);
    return button;
}

// Sets text and accessible name together, because the visible text lives in the inner label and
// not in the button itself. updateGeometry() makes the layout ask for the size again: going from
// “复制文字” to “已复制” changes the width the button needs.
void setButtonText(TintedButton* button, QLabel* label, const QString& text) {
    label->setText(text);
    button->setAccessibleName(text);
    button->updateGeometry();
}

} // namespace

// The order of the steps matters. The builders add to this widget's layout, so the stack must
// exist first, and the build order is the order from top to bottom. connectActions() needs the
// finished buttons, and render() needs the widgets of all sections. A null board stays null here
// and is replaced only at the moment of copying.
VoicePanel::VoicePanel(VoiceController& voice, VoiceLocal* local, Defaults* defaults,
                       MotionPreference* motion, QWidget* parent, PasteBoard* board)
    : QWidget(parent), m_voice(voice), m_local(local ? *local : VoiceLocal::shared()),
      m_defaults(defaults ? *defaults : Defaults::standard()), m_board(board), m_motion(motion) {
    setObjectName(QStringLiteral("voice-panel"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_surface = new PassiveGlassSurface(18, this);
    // Siblings are painted in stacking order; the glass has to stay behind the controls.
    m_surface->lower();
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(7);
    buildHeader();

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("voice-text"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The hosts size the panel; the text area takes what is left, however little.
    m_scroll->setMinimumHeight(1);
    // Neither the area nor its viewport paints a background, which would cover the glass beneath.
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    m_text = new VoiceTextBlock(column);
    columnLayout->addWidget(m_text);
    auto* end = new QWidget(column);
    end->setObjectName(QStringLiteral("voice-end"));
    end->setFixedHeight(1);
    columnLayout->addWidget(end);
    // Spare height goes below the text, which keeps a short text at the top.
    columnLayout->addStretch(1);
    m_scroll->setWidget(column);
    // setWidget turns the background on; the text sits on the panel's glass.
    column->setAutoFillBackground(false);
    // The scroll range follows a new text only when the layout runs, and by then render() has
    // already scrolled to the old maximum. If the range grows from 200 to 240, this handler moves
    // the view on to 240 while following is on.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_followEnd)
            scrollToEnd();
    });
    stack->addWidget(m_scroll, 1);

    buildResult();
    buildTerms();
    connectActions();
    connect(&voice, &VoiceController::changed, this, &VoicePanel::render);
    connect(&m_local, &VoiceLocal::candidatesChanged, this, &VoicePanel::render);
    // The font size is the one setting render() reads, so changes to other keys cause no redraw.
    connect(&m_defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == Setting::largeIslandFont.key())
            render();
    });
    // Taking the present text as already seen keeps the first render() from treating it as a
    // change. A panel made in the middle of a dictation opens at the top and starts following with
    // the next new text.
    m_lastText = voice.text();
    render();
}

void VoicePanel::buildHeader() {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_mascot = new OctopusView(OctopusMood::Waiting, false, this, m_motion);
    m_mascot->setFixedSize(24, 24);
    row->addWidget(m_mascot);
    m_meter = new VoiceLevelMeter(this, m_motion);
    row->addWidget(m_meter);
    m_busy = new BusyIndicator(16, tx("处理中").displayString(), this);
    row->addWidget(m_busy);
    m_title = plainLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("voice-title"));
    // The label's own width is ignored, so a long destination name cannot force the panel wider;
    // the stretch gives it the room the other controls leave.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_title, 1);
    SymbolButton::Look small;
    small.side = 14;
    m_stop = new SymbolButton(QStringLiteral("stop-fill"), small, this, m_motion);
    m_stop->setFixedWidth(32);
    m_stop->setObjectName(QStringLiteral("voice-stop"));
    m_stop->setAccessibleName(tx("结束录音").displayString());
    row->addWidget(m_stop);
    m_close = new SymbolButton(QStringLiteral("xmark"), small, this, m_motion);
    m_close->setFixedWidth(32);
    m_close->setObjectName(QStringLiteral("voice-close"));
    row->addWidget(m_close);
    QLabel* retryLabel = nullptr;
    m_retry = textButton(&retryLabel, this, m_motion);
    m_retry->setObjectName(QStringLiteral("voice-retry-cleanup"));
    setButtonText(m_retry, retryLabel, tx("重试清理").displayString());
    row->addWidget(m_retry);
    // QWidget::layout() returns a plain QLayout, which has no addLayout(). The cast holds because
    // the constructor installs a QVBoxLayout before it calls this.
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

// The section is one widget, so hiding it takes the message and the whole row of buttons away
// together.
void VoicePanel::buildResult() {
    m_result = new QWidget(this);
    m_result->setObjectName(QStringLiteral("voice-result"));
    auto* column = new QVBoxLayout(m_result);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    m_message = new SecondaryLabel(QString(), m_result);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    auto* row = new QHBoxLayout;
    m_copy = textButton(&m_copyLabel, m_result, m_motion);
    m_copy->setObjectName(QStringLiteral("voice-copy"));
    row->addWidget(m_copy);
    QLabel* rawLabel = nullptr;
    // This label is not kept in a member because its text is set once; render() reaches it through
    // content() to change the font.
    m_raw = textButton(&rawLabel, m_result, m_motion);
    m_raw->setObjectName(QStringLiteral("voice-use-raw"));
    setButtonText(m_raw, rawLabel, tx("使用原文").displayString());
    row->addWidget(m_raw);
    // A refusal's way forward: the voice settings, where models and the microphone are set up.
    m_settings = textButton(&m_settingsLabel, m_result, m_motion);
    m_settings->setObjectName(QStringLiteral("voice-settings"));
    row->addWidget(m_settings);
    row->addStretch(1);
    m_fill = textButton(&m_fillLabel, m_result, m_motion);
    m_fill->setObjectName(QStringLiteral("voice-fill"));
    m_fill->setToolTip(tx("先点选输入框，再将文字填入光标处；不会自动发送").displayString());
    row->addWidget(m_fill);
    column->addLayout(row);
    layout()->addWidget(m_result);
}

void VoicePanel::buildTerms() {
    m_terms = new QWidget(this);
    m_terms->setObjectName(QStringLiteral("voice-term-row"));
    // Unlike the texts above, this row gets its font once: render() does not adapt it to the font
    // setting.
    m_terms->setFont(marluneFont(11));
    auto* row = new QHBoxLayout(m_terms);
    row->setContentsMargins(0, 0, 0, 0);
    m_termLabel = plainLabel(QString(), m_terms);
    m_termLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_termLabel, 1);
    QLabel* addLabel = nullptr;
    m_add = textButton(&addLabel, m_terms, m_motion);
    m_add->setObjectName(QStringLiteral("voice-term-add"));
    setButtonText(m_add, addLabel, tx("加入").displayString());
    row->addWidget(m_add);
    QLabel* rejectLabel = nullptr;
    m_reject = textButton(&rejectLabel, m_terms, m_motion);
    m_reject->setObjectName(QStringLiteral("voice-term-reject"));
    setButtonText(m_reject, rejectLabel, tx("忽略").displayString());
    row->addWidget(m_reject);
    layout()->addWidget(m_terms);
}

void VoicePanel::connectActions() {
    connect(m_stop, &QAbstractButton::clicked, this, [this] { m_voice.finish(); });
    // Close and retry share one handler: renderHeader() shows one of the two and stores what a
    // click means.
    connect(m_close, &QAbstractButton::clicked, this, &VoicePanel::closeClicked);
    connect(m_retry, &QAbstractButton::clicked, this, &VoicePanel::closeClicked);
    connect(m_copy, &QAbstractButton::clicked, this, [this] {
        m_voice.copy(m_board ? *m_board : PasteBoard::shared());
        // The user took the text: the result closes once "已复制" has been seen, unless it changed meanwhile.
        if (m_voice.copied())
            QTimer::singleShot(kCloseAfterCopy, this, [this] {
                // The timer is bound to the panel, so it does not fire after the panel is gone.
                // The flag is asked again because new text clears it, as transcribed() does.
                if (m_voice.copied())
                    m_voice.dismissResult();
            });
    });
    connect(m_raw, &QAbstractButton::clicked, this, [this] { m_voice.useRawOnce(); });
    connect(m_fill, &QAbstractButton::clicked, this, [this] { m_voice.fillCurrentInput(); });
    connect(m_settings, &QAbstractButton::clicked, this, [this] {
        m_voice.openVoiceSettings();
        // Acted on: the refusal closes rather than stay over the settings window (a text not yet kept stays).
        m_voice.dismissResult();
    });
    // The list is read again at the click, as it may have changed since the row was drawn, and
    // first() must not be called on an empty one. decide() starts at once and runs on after the
    // task it returns is dropped.
    connect(m_add, &QAbstractButton::clicked, this, [this] {
        if (!m_local.candidates().isEmpty())
            decide(m_local.candidates().first(), true);
    });
    connect(m_reject, &QAbstractButton::clicked, this, [this] {
        if (!m_local.candidates().isEmpty())
            decide(m_local.candidates().first(), false);
    });
}

// Preparing and Transcribing have no mood of their own and look like Idle and Result.
OctopusMood VoicePanel::mood(VoicePhase phase) {
    switch (phase) {
    case VoicePhase::Recording:
        return OctopusMood::Recording;
    case VoicePhase::Organizing:
        return OctopusMood::Organizing;
    default:
        return OctopusMood::Waiting;
    }
}

// Redraws the whole panel whichever signal came, so it must be harmless to repeat. The fonts are
// set first because renderResult() measures the message's line height.
void VoicePanel::render() {
    const MarluneTypography type{Setting::largeIslandFont.value(m_defaults)};
    m_title->setFont(type.font(14, 15, QFont::Medium));
    m_text->setFont(type.font(14, 15));
    m_message->setFont(type.font(11, 12));
    for (QLabel* label : {m_copyLabel, m_fillLabel, m_settingsLabel})
        label->setFont(type.font(14, 15));
    m_raw->content()->setFont(type.font(14, 15));
    renderHeader();

    const QString text = m_voice.text();
    // Without a text, the message takes its place in the text area.
    m_text->setText(text.isEmpty() ? m_voice.messageText().displayString() : text);
    // Growing live text keeps its last line in view (also once the layout has caught up with it); the result
    // stays where the user scrolled it.
    if (text != m_lastText) {
        m_lastText = text;
        m_followEnd = m_voice.phase() != VoicePhase::Result;
        if (m_followEnd)
            scrollToEnd();
    }
    // The phase can reach Result with the text unchanged, and then the block above is skipped.
    // Following must end in that case too, or a later range change would pull the user back down.
    if (m_voice.phase() == VoicePhase::Result)
        m_followEnd = false;
    renderResult();
    renderTerms();
}

void VoicePanel::renderHeader() {
    const VoicePhase phase = m_voice.phase();
    // In the two settled phases the closing button dismisses or retries a cleanup; in the others
    // it cancels the dictation.
    const bool settled = phase == VoicePhase::Idle || phase == VoicePhase::Result;
    m_mascot->setMood(mood(phase));
    m_mascot->setDark(colorSchemeOf(this) == ColorScheme::Dark);
    m_meter->setVisible(phase == VoicePhase::Recording);
    m_meter->setLevel(m_voice.level());
    // Idle shows the indicator too: only recording, which has the meter, and the result go without
    // it.
    m_busy->setVisible(phase != VoicePhase::Recording && phase != VoicePhase::Result);
    const QString destination = m_voice.destinationLabelText().displayString();
    if (phase == VoicePhase::Recording)
        m_title->setText(tx("正在听 · ").displayString() + destination);
    else if (phase == VoicePhase::Result)
        m_title->setText(m_voice.resultTitleText().displayString());
    else
        m_title->setText(tx("处理中 · ").displayString() + destination);
    m_stop->setVisible(phase == VoicePhase::Recording);

    // The first match wins: with both pending flags set, the button retries the cancellation
    // before the audio cleanup. The choice is stored so that closeClicked() does what the visible
    // button offered.
    if (!settled)
        m_closeAction = CloseAction::Cancel;
    else if (m_voice.cancelPending())
        m_closeAction = CloseAction::RetryCancel;
    else if (m_voice.audioCleanupPending())
        m_closeAction = CloseAction::RetryAudioCleanup;
    else
        m_closeAction = CloseAction::Dismiss;
    const bool retry =
        m_closeAction == CloseAction::RetryCancel || m_closeAction == CloseAction::RetryAudioCleanup;
    m_retry->setVisible(retry);
    m_close->setVisible(!retry);
    m_close->setAccessibleName(m_closeAction == CloseAction::Cancel ? tx("取消录音").displayString()
                                                                    : tx("收起语音结果").displayString());
    // The tooltip is copied from the name just set, so both switch together between cancelling and
    // closing.
    m_close->setToolTip(m_close->accessibleName());
    m_stop->setToolTip(m_stop->accessibleName());
}

void VoicePanel::renderResult() {
    const bool result = m_voice.phase() == VoicePhase::Result;
    const bool hasText = !m_voice.text().isEmpty();
    // A message without actions is all the result shows: no empty row under it (the overlay leaves none).
    m_result->setVisible(result && (hasText || m_voice.canUseRawOnce() || m_voice.offersSettings()));
    // The hidden section's children may keep old values; they are set again when the next result
    // is drawn.
    if (!result)
        return;
    // With no text, the message already stands in the text area above and would appear twice.
    m_message->setVisible(hasText);
    m_message->setText(m_voice.messageText().displayString());
    // At most four lines. With a line spacing of 15.2 the product is 60.8, rounded up to 61 so
    // that the last line does not lose a fraction of its height.
    m_message->setMaximumHeight(int(std::ceil(4 * QFontMetricsF(m_message->font()).lineSpacing())));
    m_copy->setVisible(hasText);
    setButtonText(m_copy, m_copyLabel,
                  m_voice.copied() ? tx("已复制").displayString() : tx("复制文字").displayString());
    m_raw->setVisible(m_voice.canUseRawOnce());
    // A fill that cannot succeed is not offered: copying is what works.
    m_fill->setVisible(hasText && !m_voice.fillUnavailable());
    setButtonText(m_fill, m_fillLabel,
                  m_voice.filling() ? tx("正在填入…").displayString() : tx("自动填入").displayString());
    // Visible and enabled are separate: a fill that is offered can still be greyed out while the
    // controller cannot carry it out.
    m_fill->setEnabled(m_voice.canFillCurrentInput());
    m_settings->setVisible(m_voice.offersSettings());
    setButtonText(m_settings, m_settingsLabel, tx("打开语音设置").displayString());
}

// Only the first candidate is offered, the same one the two buttons act on. With three candidates
// the other two stay unseen until the list changes.
void VoicePanel::renderTerms() {
    const QStringList candidates = m_local.candidates();
    m_terms->setVisible(!candidates.isEmpty());
    if (!candidates.isEmpty())
        m_termLabel->setText(tx("加入词库：{0}", candidates.first()).displayString());
}

// Cancel and RetryCancel make the same call: a retry is simply another cancel(). They differ in
// the button that is shown.
void VoicePanel::closeClicked() {
    switch (m_closeAction) {
    case CloseAction::Cancel:
    case CloseAction::RetryCancel:
        m_voice.cancel();
        break;
    case CloseAction::RetryAudioCleanup:
        m_voice.retryAudioCleanup();
        break;
    case CloseAction::Dismiss:
        m_voice.dismissResult();
        break;
    }
}

void VoicePanel::scrollToEnd() {
    m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
}

// The term comes by value because the caller's string may be gone before the operation ends. After
// the wait only the guarded store pointer is used and no member of the panel, since either object
// may have been destroyed by then.
QCoro::Task<void> VoicePanel::decide(QString term, bool add) {
    // The store outlives the panel; its error is set even when the panel went meanwhile.
    QPointer<VoiceLocal> local(&m_local);
    QCoro::Task<VoiceResult<void>> running = add ? local->add(term) : local->reject(term);
    const VoiceResult<void> done = co_await std::move(running);
    // A result that converts to true is a success and leaves the store's error as it is.
    if (!local || done)
        co_return;
    local->setError(LocalizedText::fromRaw(done.error().errorDescription()));
}

void VoicePanel::resizeEvent(QResizeEvent* event) {
    // The surface is not in the layout, so it would keep its old size without this.
    m_surface->setGeometry(rect());
    QWidget::resizeEvent(event);
}
