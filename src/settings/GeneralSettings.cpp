/*
 * Builds the general settings page and keeps its controls in step with the stored settings. The
 * constructor makes the groups first and calls sync() last, because sync() uses the controls that
 * the groups create. A user's choice is written to Defaults by the control's own handler; a change
 * reported by Defaults goes through settingChanged() to sync(), which reads the settings again.
 * The handlers listen to activated and clicked, which setCurrentIndex() and setChecked() do not
 * emit, so sync() can set the controls without writing anything back.
 */
#include "settings/GeneralSettings.h"

#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "platform/ScreenModel.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneAppearance.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/SettingsSwitch.h"
#include "ui/SettingsViews.h"
#include "ui/Surfaces.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// The keys that make the page read its settings again. A setting shown by sync() must be listed
// here, or its control keeps the old value when something else writes it. The floating position is
// written by this page but shown by no control, so its two keys are absent. The list is built
// once, at the first call.
const QStringList& pageKeys() {
    static const QStringList keys = {Setting::interfaceLanguage.key(),
                                     Setting::appearance.key(),
                                     Setting::passiveGlassEdges.key(),
                                     Setting::windowMode.key(),
                                     Setting::taskDescriptionDetailed.key(),
                                     Setting::largeIslandFont.key(),
                                     Setting::pinExpandedPanel.key(),
                                     Setting::hideInFullscreen.key(),
                                     Setting::displayID.key(),
                                     Setting::floatingDisplayID.key()};
    return keys;
}

// Selects by stored value, not by label, so translated labels do not matter. findData() gives -1
// for a value that no item holds, and setCurrentIndex(-1) then leaves the picker without a
// selection.
void select(QComboBox* picker, const QVariant& value) {
    picker->setCurrentIndex(picker->findData(value));
}

} // namespace

GeneralSettings::GeneralSettings(Defaults& defaults, const QList<SettingsPageFactory>& groups,
                                 ScreenModel* screens, QWidget* parent)
    : SettingsPage(defaults, parent), m_screens(screens ? *screens : ScreenModel::shared()) {
    setAccessibleName(tx("外观与窗口").displayString());
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(19);
    stack->addWidget(languageGroup());
    stack->addWidget(appearanceGroup());
    stack->addWidget(windowGroup());
    // Both an empty factory and one that returns null are skipped. Adding a group to the layout
    // makes it a child of this page, which then owns it.
    for (const SettingsPageFactory& make : groups)
        if (SettingsPage* group = make ? make(defaults) : nullptr)
            stack->addWidget(group);

    connect(&defaults, &Defaults::changed, this, &GeneralSettings::settingChanged);
    // A screen that comes or goes affects only the display picker, so the other controls are not
    // read again.
    connect(&m_screens, &ScreenModel::screensChanged, this, &GeneralSettings::syncDisplays);
    // Gives the controls their first values; until here the pickers show their first item and the
    // display picker is empty.
    sync();
}

QComboBox* GeneralSettings::picker(const QString& name, const QList<QPair<QString, QVariant>>& options,
                                   int width) {
    return settingsPicker(name, options, width);
}

QWidget* GeneralSettings::languageGroup() {
    auto* group =
        new SettingsGroup(tx("界面语言").displayString(),
                          tx("切换立即生效，不影响输入、回答或正在进行的任务。").displayString(), this);
    // The item data, not the label, is what gets saved. The two languages carry their own names
    // untranslated, so they read the same whatever the interface language is.
    m_language =
        picker(tx("语言").displayString(), {{tx("跟随系统").displayString(), QStringLiteral("system")},
                                            {QStringLiteral("简体中文"), QStringLiteral("zh-Hans")},
                                            {QStringLiteral("English"), QStringLiteral("en")}});
    // Only a choice of the user's saves and switches the language, never the page's own sync.
    connect(m_language, &QComboBox::activated, this,
            [this](int index) { L10n::savePreference(m_language->itemData(index).toString(), defaults()); });
    m_language->setObjectName(QStringLiteral("general-language"));
    group->addContent(new SettingsRow(tx("语言").displayString(), QString(), m_language));
    return group;
}

QWidget* GeneralSettings::appearanceGroup() {
    auto* group = new SettingsGroup(tx("外观").displayString(), QString(), this);
    m_appearance =
        picker(tx("外观").displayString(), {{tx("跟随系统").displayString(), QStringLiteral("system")},
                                            {tx("浅色").displayString(), QStringLiteral("light")},
                                            {tx("深色").displayString(), QStringLiteral("dark")}});
    connect(m_appearance, &QComboBox::activated, this, [this](int index) {
        Setting::appearance.set(m_appearance->itemData(index).toString(), defaults());
    });
    m_appearance->setObjectName(QStringLiteral("general-appearance"));
    group->addContent(new SettingsRow(tx("外观").displayString(), QString(), m_appearance));
    group->addContent(settingsDivider());

    // The data are bools: true for glass, false for frosted glass. Disabling the first item below
    // only keeps the user from picking it; select() can still make it current when the stored
    // value is true. The cast succeeds with the model a QComboBox has by default; with a model of
    // another type the item would stay enabled.
    m_material = picker(tx("界面材质").displayString(),
                        {{tx("玻璃").displayString(), true}, {tx("毛玻璃").displayString(), false}});
    // X11 has no system glass: the glass option cannot be chosen here.
    if (auto* model = qobject_cast<QStandardItemModel*>(m_material->model()))
        model->item(0)->setEnabled(false);
    connect(m_material, &QComboBox::activated, this, [this](int index) {
        Setting::passiveGlassEdges.set(m_material->itemData(index).toBool(), defaults());
    });
    m_material->setObjectName(QStringLiteral("general-material"));
    group->addContent(new SettingsRow(tx("界面材质").displayString(), QString(), m_material));
    auto* footnote = plainLabel(tx("玻璃效果在此系统上不可用。").displayString());
    footnote->setObjectName(QStringLiteral("general-glass-footnote"));
    footnote->setFont(marluneFont(12));
    footnote->setWordWrap(true);
    footnote->setContentsMargins(0, 0, 0, 10);
    setSecondary(footnote);
    group->addContent(footnote);
    group->addContent(settingsDivider());

    m_preview = new SettingsDisclosure(tx("查看外观示例").displayString(), sampleCard(), false);
    m_preview->setObjectName(QStringLiteral("general-appearance-sample"));
    group->addContent(m_preview);
    return group;
}

// Builds a fixed example from the app's own surfaces, symbol and labels; it reads no setting
// itself. The card has no parent when it is returned, so the caller must put it into a widget that
// takes ownership.
QWidget* GeneralSettings::sampleCard() {
    auto* card = new PassiveGlassSurface(8);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(8);
    auto* done = new QWidget(card);
    auto* row = new QHBoxLayout(done);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* symbol = new SymbolView(QStringLiteral("checkmark-circle"), 14, done);
    symbol->setPrimary(true);
    row->addWidget(symbol);
    // The stretch of 1 gives the label the remaining width, which keeps the symbol at the left
    // edge beside it.
    row->addWidget(plainLabel(tx("任务已完成").displayString(), done), 1);
    stack->addWidget(done);
    auto* reading = new MarluneReadingSurface(10, false, card);
    auto* inside = new QVBoxLayout(reading);
    inside->setContentsMargins(10, 10, 10, 10);
    inside->addWidget(plainLabel(tx("在这里继续回复…").displayString(), reading));
    stack->addWidget(reading);
    return card;
}

QWidget* GeneralSettings::windowGroup() {
    auto* group =
        new SettingsGroup(tx("窗口与阅读").displayString(),
                          tx("字号仅影响展开内容；设置与常驻窗口字号保持不变。").displayString(), this);
    m_mode =
        picker(tx("窗口模式").displayString(), {{tx("灵动岛").displayString(), QStringLiteral("island")},
                                                {tx("浮窗").displayString(), Setting::kFloatingWindowMode}});
    connect(m_mode, &QComboBox::activated, this,
            [this](int index) { Setting::windowMode.set(m_mode->itemData(index).toString(), defaults()); });
    m_mode->setObjectName(QStringLiteral("general-window-mode"));
    group->addContent(new SettingsRow(tx("窗口模式").displayString(), QString(), m_mode));

    auto* reset = new QPushButton(tx("回到底部居中").displayString());
    reset->setObjectName(QStringLiteral("general-position-reset"));
    m_reset = reset;
    // The button only stores the position and moves no window itself. By its label, 0.5 is the
    // horizontal centre and 0.0 the bottom edge.
    connect(reset, &QAbstractButton::clicked, this, [this] {
        Setting::floatingPositionX.set(0.5, defaults());
        Setting::floatingPositionY.set(0.0, defaults());
    });
    // Kept as a member because sync() hides it together with the position row. If it stayed
    // visible in island mode, it would stand directly above the divider of the task detail row,
    // two lines with nothing between them.
    m_positionDivider = settingsDivider();
    group->addContent(m_positionDivider);
    m_positionRow =
        new SettingsRow(tx("浮窗位置").displayString(), tx("拖动空白处可调整位置").displayString(), reset);
    m_positionRow->setObjectName(QStringLiteral("general-position"));
    group->addContent(m_positionRow);

    m_detail = picker(tx("任务说明").displayString(),
                      {{tx("简洁").displayString(), false}, {tx("详细").displayString(), true}});
    connect(m_detail, &QComboBox::activated, this, [this](int index) {
        Setting::taskDescriptionDetailed.set(m_detail->itemData(index).toBool(), defaults());
    });
    m_detail->setObjectName(QStringLiteral("general-task-detail"));
    group->addContent(settingsDivider());
    group->addContent(new SettingsRow(tx("任务说明").displayString(), QString(), m_detail));

    m_font = picker(tx("展开面板字号").displayString(),
                    {{tx("默认").displayString(), false}, {tx("大").displayString(), true}});
    connect(m_font, &QComboBox::activated, this, [this](int index) {
        Setting::largeIslandFont.set(m_font->itemData(index).toBool(), defaults());
    });
    m_font->setObjectName(QStringLiteral("general-font"));
    group->addContent(settingsDivider());
    group->addContent(new SettingsRow(tx("展开面板字号").displayString(), QString(), m_font));

    m_pin = new SettingsSwitch(tx("点击外部时保持展开").displayString());
    m_pin->setObjectName(QStringLiteral("general-keep-expanded"));
    // clicked carries the state after the click, so the value can be stored as it comes.
    connect(m_pin, &QAbstractButton::clicked, this,
            [this](bool on) { Setting::pinExpandedPanel.set(on, defaults()); });
    group->addContent(settingsDivider());
    group->addContent(new SettingsRow(tx("点击外部时保持展开").displayString(), QString(), m_pin));

    m_fullscreen = new SettingsSwitch(tx("全屏时隐藏窗口").displayString());
    m_fullscreen->setObjectName(QStringLiteral("general-hide-in-fullscreen"));
    connect(m_fullscreen, &QAbstractButton::clicked, this,
            [this](bool on) { Setting::hideInFullscreen.set(on, defaults()); });
    group->addContent(settingsDivider());
    group->addContent(new SettingsRow(tx("全屏时隐藏窗口").displayString(), QString(), m_fullscreen));

    // Starts without options because its items depend on the connected screens; syncDisplays()
    // fills it from sync() and again at each screen change.
    m_display = picker(tx("显示屏").displayString(), {}, 240);
    m_display->setObjectName(QStringLiteral("general-display"));
    // The picker edits the screen of the mode in effect.
    connect(m_display, &QComboBox::activated, this, [this](int index) {
        // The ID is copied out before the write. The write can lead back through settingChanged()
        // to syncDisplays(), which clears and refills this picker, and index would then belong to
        // a list that is gone. floating() is asked at the moment of the choice, so one handler
        // serves both modes.
        const QString id = m_display->itemData(index).toString();
        (floating() ? Setting::floatingDisplayID : Setting::displayID).set(id, defaults());
    });
    group->addContent(settingsDivider());
    group->addContent(new SettingsRow(tx("显示屏").displayString(), QString(), m_display));
    return group;
}

// Reads the stored mode, not the picker, so it is right even before the picker has been updated.
// Any value other than the floating one counts as island.
bool GeneralSettings::floating() const {
    return Setting::windowMode.value(defaults()) == Setting::kFloatingWindowMode;
}

// One listed key refreshes the whole page, since a setting can affect several controls: windowMode
// also decides whether the position row shows and which display setting the last picker stands
// for.
void GeneralSettings::settingChanged(const QString& key) {
    if (pageKeys().contains(key))
        sync();
}

// Safe to repeat at any time, as it only reads settings and sets controls.
void GeneralSettings::sync() {
    Defaults& d = defaults();
    select(m_language, Setting::interfaceLanguage.value(d));
    select(m_appearance, Setting::appearance.value(d));
    select(m_material, Setting::passiveGlassEdges.value(d));
    // Selected through floating() instead of the raw value, so an unrecognised stored mode shows
    // as island, in line with how the rest of the page treats it, and not as an empty picker.
    select(m_mode, floating() ? Setting::kFloatingWindowMode : QStringLiteral("island"));
    m_positionDivider->setVisible(floating());
    m_positionRow->setVisible(floating());
    select(m_detail, Setting::taskDescriptionDetailed.value(d));
    select(m_font, Setting::largeIslandFont.value(d));
    m_pin->setChecked(Setting::pinExpandedPanel.value(d));
    m_fullscreen->setChecked(Setting::hideInFullscreen.value(d));
    // Needed here as well as on screen changes, because a change of mode switches between two
    // separately stored display IDs.
    syncDisplays();
}

// Rebuilds the list from nothing and then restores the selection from the setting. For example,
// with screens A and C connected and B stored, the items become main screen, A, C and a
// placeholder whose data is B, and the placeholder at index 3 is selected. With A stored there is
// no placeholder and index 1 is selected.
void GeneralSettings::syncDisplays() {
    const QString bound = (floating() ? Setting::floatingDisplayID : Setting::displayID).value(defaults());
    m_display->clear();
    // The main screen is stored as an empty ID, which is why an empty choice never counts as a
    // missing screen below.
    m_display->addItem(tx("主屏幕").displayString(), QString());
    bool connected = false;
    for (const ScreenInfo& screen : m_screens.screens()) {
        m_display->addItem(screen.name, screen.displayID);
        connected = connected || screen.displayID == bound;
    }
    // A stored choice of a screen that is not plugged in stays selected and visible.
    if (!bound.isEmpty() && !connected)
        m_display->addItem(tx("所选屏幕未连接（暂用主屏）").displayString(), bound);
    // Must come after the items are added, since the lookup finds only what is already in the
    // list.
    select(m_display, bound);
}
