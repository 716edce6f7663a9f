/*
 * Builds the quick settings page from row builders that leave their labels empty, then fills them
 * all in render(). That method runs once at the end of construction and again at each change of
 * the context, reading settings, focused task, update state and voice state anew. User actions go
 * out to the defaults, the updater, the voice object or the panel state, and their visible result
 * returns through render(). The builders have to run before the first render(), since it writes
 * through the pointers they store.
 */
#include "island/QuickSettingsView.h"

#include "island/IslandViewContext.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "platform/Defaults.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneTypography.h"
#include "ui/OctopusView.h"
#include "ui/SegmentedPicker.h"
#include "ui/SettingsViews.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// A tinted button with a text, and a symbol before it when given.
AccessibleButton* textButton(QLabel** title, const QString& symbol, QWidget* parent) {
    // The title label starts empty and is handed back through the title argument, because its text
    // depends on language and state and is set later by render(). The caller's pointer must
    // therefore be a member that lives as long as the button.
    auto* button = new AccessibleButton({true, 32}, parent);
    auto* label = new QWidget;
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    // Without a symbol the row holds the title alone, so the spacing of 5 adds no gap before it.
    // The update and dictation buttons are made this way.
    if (!symbol.isEmpty()) {
        auto* view = new SymbolView(symbol, 13, label);
        view->setPrimary(true);
        row->addWidget(view);
    }
    *title = plainLabel({}, label);
    row->addWidget(*title);
    button->setContent(label);
    return button;
}

// Drawn in the colours of the moment, so a switch of scheme leaves it showing.
QWidget* divider(QWidget* parent) {
    QWidget* line = settingsDivider(parent);
    line->setObjectName(QStringLiteral("quick-divider"));
    return line;
}

} // namespace

QuickSettingsView::QuickSettingsView(IslandViewContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("quick-settings"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(13);
    stack->addWidget(titleRow());
    stack->addWidget(modeRow());
    // Starts folded and without a title, which render() supplies. usageContent() runs before the
    // fold-out itself is constructed, as its result is an argument here.
    m_usage = new SettingsDisclosure(QString(), usageContent(), false, this);
    m_usage->setObjectName(QStringLiteral("quick-usage"));
    // The reported state is set on the fold-out, and updateGeometry() then tells the surrounding
    // layout that this page's size hint is out of date. Without that call the page could keep its
    // old height after folding or unfolding.
    connect(m_usage, &SettingsDisclosure::expandedChanged, this, [this](bool open) {
        m_usage->setExpanded(open);
        updateGeometry();
    });
    stack->addWidget(m_usage);
    stack->addWidget(divider(this));
    stack->addWidget(versionRow());
    stack->addWidget(dictationRow());
    auto* hintRow = new QWidget(this);
    auto* hint = new QHBoxLayout(hintRow);
    hint->setContentsMargins(0, 4, 0, 0);
    hint->setSpacing(5);
    hint->addWidget(new SymbolView(QStringLiteral("mic"), 12, hintRow));
    m_hint = plainLabel({}, hintRow);
    m_hint->setObjectName(QStringLiteral("quick-hint"));
    m_hint->setWordWrap(true);
    // The stretch gives the hint the width left beside the microphone, and its word wrap breaks
    // the text within that width.
    hint->addWidget(m_hint, 1);
    stack->addWidget(hintRow);
    stack->addWidget(divider(this));
    m_more = textButton(&m_moreTitle, QStringLiteral("gearshape"), this);
    m_more->setObjectName(QStringLiteral("quick-more-settings"));
    // The panel stays above other windows: it closes as it hands over, or it would cover the settings window.
    connect(m_more, &QAbstractButton::clicked, this, [this] {
        // A local reference to the context, so the call that follows open() no longer goes through
        // a member of this view.
        IslandViewContext& context = m_context;
        context.services().settingsWindow.open();
        context.panel().setExpanded(false);
    });
    stack->addWidget(m_more, 0, Qt::AlignLeft);
    connect(&context, &IslandViewContext::changed, this, &QuickSettingsView::render);
    render();
}

QWidget* QuickSettingsView::titleRow() {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    m_title = plainLabel({}, row);
    line->addWidget(m_title);
    // The drag strip takes the stretch between title and close button, so the empty part of the
    // title row serves to move the panel while the button stays clickable at the end.
    auto* strip = new IslandDragHandle(m_context.defaults(), row);
    strip->setFixedHeight(28);
    strip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    line->addWidget(strip, 1);
    m_close = new AccessibleButton({true, 32}, row);
    m_close->setObjectName(QStringLiteral("quick-settings-close"));
    auto* cross = new SymbolView(QStringLiteral("xmark"), 13);
    cross->setPrimary(true);
    cross->setFixedSize(28, 28);
    m_close->setContent(cross);
    // Closing changes the panel state and does not hide this widget directly; whatever observes
    // expanded does the rest.
    connect(m_close, &QAbstractButton::clicked, this, [this] { m_context.panel().setExpanded(false); });
    line->addWidget(m_close);
    return row;
}

QWidget* QuickSettingsView::modeRow() {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    m_modeLabel = plainLabel({}, row);
    line->addWidget(m_modeLabel);
    line->addStretch(1);
    // Drawn by the app in either scheme: a style's checked tool button reads as the unchosen one in the dark.
    m_mode = new SegmentedPicker(2, row);
    m_mode->setObjectName(QStringLiteral("quick-window-mode"));
    // Segment 0 is the island and segment 1 the floating window. render() passes the same indexes
    // to setChosen(), so the order must change in both places or in neither.
    m_island = m_mode->segment(0);
    m_island->setObjectName(QStringLiteral("quick-mode-island"));
    m_floating = m_mode->segment(1);
    m_floating->setObjectName(QStringLiteral("quick-mode-floating"));
    line->addWidget(m_mode);
    // Choosing only stores the value: the controller reacts to the setting.
    connect(m_island, &QAbstractButton::clicked, this,
            [this] { Setting::windowMode.set(QStringLiteral("island"), m_context.defaults()); });
    connect(m_floating, &QAbstractButton::clicked, this,
            [this] { Setting::windowMode.set(Setting::kFloatingWindowMode, m_context.defaults()); });
    return row;
}

QWidget* QuickSettingsView::usageContent() {
    // Created without a parent, because the fold-out that receives it does not exist yet at this
    // point.
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* line = new QHBoxLayout;
    m_recap = new OctopusView(OctopusMood::Recap, true, content, &m_context.services().motion);
    m_recap->setFixedSize(40, 40);
    line->addWidget(m_recap);
    m_week = plainLabel({}, content);
    m_week->setObjectName(QStringLiteral("quick-week"));
    line->addWidget(m_week, 1);
    stack->addLayout(line);
    m_usageTask = plainLabel({}, content);
    m_usageTask->setObjectName(QStringLiteral("quick-usage-task"));
    m_usageTokens = plainLabel({}, content);
    m_usageTokens->setObjectName(QStringLiteral("quick-usage-tokens"));
    m_note = plainLabel({}, content);
    m_note->setWordWrap(true);
    stack->addWidget(m_usageTask);
    stack->addWidget(m_usageTokens);
    stack->addWidget(m_note);
    return content;
}

QWidget* QuickSettingsView::versionRow() {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_version = plainLabel({}, row);
    m_version->setObjectName(QStringLiteral("quick-version"));
    m_status = plainLabel({}, row);
    m_status->setWordWrap(true);
    texts->addWidget(m_version);
    texts->addWidget(m_status);
    line->addLayout(texts, 1);
    m_update = textButton(&m_updateTitle, QString(), row);
    m_update->setObjectName(QStringLiteral("quick-update"));
    // A click calls check() whatever title the button bears at the time. Whether it can be clicked
    // at all is settled by the enabled flag in render().
    connect(m_update, &QAbstractButton::clicked, this, [this] { m_context.updates().check(); });
    line->addWidget(m_update);
    return row;
}

QWidget* QuickSettingsView::dictationRow() {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    m_dictation = textButton(&m_dictationTitle, QString(), row);
    m_dictation->setObjectName(QStringLiteral("quick-record-voice"));
    // The phase is read at the click, not remembered from the last render(). One button thus
    // serves both ends of a dictation: Recording leads to finish(), any other phase to begin(),
    // and render() disables the button in the phases where dictationEnabled() refuses.
    connect(m_dictation, &QAbstractButton::clicked, this, [this] {
        IslandVoice& voice = m_context.voice();
        if (voice.phase() == VoicePhase::Recording)
            voice.finish();
        else
            voice.begin();
    });
    line->addWidget(m_dictation);
    m_message = plainLabel({}, row);
    m_message->setObjectName(QStringLiteral("quick-dictation-message"));
    m_message->setWordWrap(true);
    line->addWidget(m_message, 1);
    return row;
}

// Sets texts and fonts again on each run, not just the values that move, so a change of language
// or of the large font setting reaches the existing widgets without rebuilding the page.
void QuickSettingsView::render() {
    const MarluneTypography type{m_context.largeFont()};
    const QFont small = type.font(11, 12);
    m_title->setText(tx("快捷设置").displayString());
    m_title->setFont(type.font(15, 16, QFont::DemiBold));
    m_close->setAccessibleName(tx("收起快捷设置").displayString());

    m_modeLabel->setText(tx("窗口模式").displayString());
    m_mode->setAccessibleName(tx("窗口模式").displayString());
    m_island->setText(tx("灵动岛").displayString());
    m_floating->setText(tx("浮窗").displayString());
    // Just the floating value selects segment 1. Any other stored text, an unknown one included,
    // shows as the island, segment 0.
    const bool floating = Setting::windowMode.value(m_context.defaults()) == Setting::kFloatingWindowMode;
    m_mode->setChosen(floating ? 1 : 0);

    m_usage->setTitle(tx("本地用量与本周记录").displayString());
    m_usage->setToolTip(tx("查看用量").displayString());
    m_week->setText(tx("{0} 个会话有结果记录", m_context.weekResults()).displayString());
    m_week->setFont(small);
    const std::optional<CodexTask> focused = m_context.focused();
    // Needs both a focused task and a recorded last turn for it. The two labels appear or vanish
    // together, and the block below may dereference both values because this flag has checked
    // them.
    const bool usage = focused && focused->localLastTurnUsage;
    m_usageTask->setVisible(usage);
    m_usageTokens->setVisible(usage);
    // With no usage the texts are left as they were: the labels are hidden, and the next task with
    // usage overwrites them before they matter. For a turn of 1200 tokens in and 300 out, {0}
    // takes the 1200 and {1} the 300.
    if (usage) {
        m_usageTask->setText(focused->name);
        m_usageTokens->setText(tx("最近可见一轮：输入 {0} · 输出 {1} Token",
                                  focused->localLastTurnUsage->input_tokens,
                                  focused->localLastTurnUsage->output_tokens)
                                   .displayString());
    }
    m_note->setText(tx("仅当前已读取的本地记录，不汇总继承历史或其他设备；价格未知。").displayString());
    m_note->setFont(small);
    setSecondary(m_note);

    IslandUpdates& updates = m_context.updates();
    m_version->setText(tx("Marlune {0}", updates.currentVersion()).displayString());
    const QString status = updates.statusText().displayString();
    m_status->setText(status);
    // An empty status hides its label, so the version line does not keep a blank line and its
    // spacing beneath it.
    m_status->setVisible(!status.isEmpty());
    m_status->setFont(small);
    setSecondary(m_status);
    // Title, tooltip and enabled flag come from one result, so the button cannot show the title of
    // one update state with the enabled flag of another.
    const QuickSettingsLogic::UpdateButton button = QuickSettingsLogic::updateButton(updates);
    m_updateTitle->setText(button.title.displayString());
    m_update->setToolTip(button.toolTip.displayString());
    m_update->setAccessibleName(button.title.displayString());
    m_update->setEnabled(button.enabled);

    IslandVoice& voice = m_context.voice();
    const QString title = QuickSettingsLogic::dictationTitle(voice.phase()).displayString();
    // The visible title sits in a child label, not in the button's own text, so the same string is
    // also given as the accessible name.
    m_dictationTitle->setText(title);
    m_dictation->setAccessibleName(title);
    // The phase alone does not decide: filling() is passed too, so the button can be disabled by
    // either.
    m_dictation->setEnabled(QuickSettingsLogic::dictationEnabled(voice.phase(), voice.filling()));
    // Visibility follows the phase and not the text, which is set in either case and so is current
    // when the label appears.
    m_message->setVisible(QuickSettingsLogic::showsDictationMessage(voice.phase()));
    m_message->setText(voice.messageText().displayString());
    m_message->setFont(small);
    setSecondary(m_message);

    // The hint depends on the voice toggle and on the shortcut's label, so it is composed anew
    // here and follows a change of either at the next render().
    m_hint->setText(
        QuickSettingsLogic::shortcutHint(m_context.voiceToggle(), voice.shortcutLabel()).displayString());
    m_hint->setFont(small);
    setSecondary(m_hint);
    m_moreTitle->setText(tx("更多设置").displayString());
    m_more->setAccessibleName(tx("更多设置").displayString());
    // A button sized by its content does not hear of a new title by itself (a language switch).
    for (AccessibleButton* button : {m_update, m_dictation, m_more})
        button->updateGeometry();
}
