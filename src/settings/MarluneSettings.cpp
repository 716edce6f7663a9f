#include "settings/MarluneSettings.h"

#include "platform/Defaults.h"
#include "ui/AccessibleButton.h"
#include "ui/FocusRingOverlay.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedTint.h"
#include "ui/SegmentedPicker.h"
#include "ui/SettingsViews.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

const QString kVoice = QStringLiteral("voice");
const QString kMobile = QStringLiteral("mobile");
const QString kHistory = QStringLiteral("history");
const QString kTerms = QStringLiteral("terms");

// A tab of the bar: its symbol over its title in a 116 × 62 label, filled and bordered while selected. Only
// the view checks it (a click asks for the tab; the stored value decides), so a value that names no tab
// leaves every tab unchecked. Reached by Tab and ringed then; Space, Return and Enter choose it. Assistive
// technology reads a page tab, selected while its page shows, whose action chooses it as a click does.
class TabButton : public AccessibleButton {
public:
    TabButton(const QString& id, const QString& symbol, QWidget* parent)
        : AccessibleButton(TintedButtonStyle{}, parent), m_symbol(symbol) {
        setObjectName(QStringLiteral("settings-tab-") + id);
        setAccessibleRole(QAccessible::PageTab);
        setCheckable(true);
        // Which tab is selected changes through the view: assistive technology hears of it.
        connect(this, &QAbstractButton::toggled, this, [this] {
            QAccessible::State selected;
            selected.selected = true;
            QAccessibleStateChangeEvent event(this, selected);
            QAccessible::updateAccessibility(&event);
        });
        setFixedSize(116, 62);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void nextCheckState() override {}

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        if (isChecked()) {
            QPainterPath shape;
            shape.addRoundedRect(box, 7, 7);
            painter.fillPath(shape, palette().color(QPalette::Base));
            painter.setPen(QPen(withAlpha(palette().color(QPalette::WindowText), 0.12), 1));
            painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6.5, 6.5);
        } else if (isDown() || underMouse()) {
            fillRoundedTint(painter, box, 7, palette().color(QPalette::WindowText), isDown() ? 0.08 : 0.04);
        }
        const QColor color = isChecked() ? palette().color(QPalette::Highlight) : secondaryColor(this);
        const QFont font = marluneFont(12);
        const int titleHeight = QFontMetrics(font).height();
        const qreal top = (height() - (23 + 5 + titleHeight)) / 2.0;
        painter.drawPixmap(QPointF((width() - 20) / 2.0, top + 1.5),
                           symbolPixmap(m_symbol, 20, color, devicePixelRatioF()));
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRectF(4, top + 28, width() - 8, titleHeight), Qt::AlignHCenter | Qt::AlignTop,
                         QFontMetrics(font).elidedText(text(), Qt::ElideRight, width() - 8));
        if (showsFocusRing())
            paintFocusRing(painter, box, 7);
    }

private:
    QString m_symbol;
};

} // namespace

QStringList MarluneSettings::tabs() const {
    QStringList ids;
    for (const SettingsPageEntry& entry : m_pages)
        if (entry.place == SettingsPlace::Tab)
            ids << entry.id;
    return ids;
}

LocalizedText MarluneSettings::tabTitle(const QString& id) const {
    const SettingsPageEntry* entry = tabEntry(id);
    return entry ? entry->title : LocalizedText();
}

const SettingsPageEntry* MarluneSettings::tabEntry(const QString& id) const {
    for (const SettingsPageEntry& entry : m_pages)
        if (entry.place == SettingsPlace::Tab && entry.id == id)
            return &entry;
    return nullptr;
}

QStringList MarluneSettings::voicePages() {
    return {QStringLiteral("input"), kHistory, kTerms};
}

LocalizedText MarluneSettings::voicePageTitle(const QString& id) {
    if (id == kHistory)
        return tx("历史记录");
    if (id == kTerms)
        return tx("自定义词库");
    return tx("输入设置");
}

MarluneSettings::MarluneSettings(Defaults& defaults, SettingsPages pages, QWidget* parent)
    : QWidget(parent), m_defaults(defaults), m_pages(std::move(pages)) {
    setFixedSize(760, 712);
    setFont(marluneFont(13));
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
    // Qt's own controls on the pages (push buttons, pickers, fields, lists) show the keyboard's focus as the
    // app's buttons do.
    new FocusRingOverlay(this);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(tabBar());
    stack->addWidget(settingsDivider(this));

    // The voice tab's picker stands above the scrolled page, centred in the full width: a page long enough to
    // scroll (and so narrowed by its scroll bar) moves it no more than one that fits.
    m_voiceStrip = new QWidget(this);
    m_voiceStrip->setObjectName(QStringLiteral("settings-voice-pages"));
    auto* strip = new QHBoxLayout(m_voiceStrip);
    strip->setContentsMargins(0, 17, 0, 0);
    strip->setSpacing(0);
    strip->addStretch(1);
    strip->addStretch(1);
    m_voiceStrip->hide();
    stack->addWidget(m_voiceStrip);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("settings-scroll-content"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a stop of its own for Tab (it would show no focus, and Space would do nothing there); it scrolls to
    // the control that takes the focus, and the page keys a control leaves reach it.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setBackgroundRole(QPalette::Window);
    m_scroll->viewport()->setBackgroundRole(QPalette::Window);
    stack->addWidget(m_scroll, 1);

    m_saveError = plainLabel({}, this);
    m_saveError->setObjectName(QStringLiteral("settings-save-error"));
    m_saveError->setWordWrap(true);
    m_saveError->setContentsMargins(24, 8, 24, 8);
    stack->addWidget(m_saveError);

    if (QWidget* bar = make(SettingsPlace::BottomBar)) {
        stack->addWidget(settingsDivider(this));
        auto* recovery = new QWidget(this);
        m_recoveryBar = recovery;
        recovery->setObjectName(QStringLiteral("settings-recovery-bar"));
        auto* padding = new QVBoxLayout(recovery);
        padding->setContentsMargins(24, 13, 24, 13);
        padding->addWidget(bar);
        stack->addWidget(recovery);
    }

    connect(&m_defaults, &Defaults::changed, this, &MarluneSettings::settingChanged);
    connect(&m_defaults, &Defaults::saveFailingChanged, this, &MarluneSettings::renderSaveError);
    // The titles change at once; the page is built again in the new language after the signal.
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, [this] {
        retitle();
        scheduleRebuild();
    });
    retitle();
    rebuild();
}

QWidget* MarluneSettings::tabBar() {
    auto* bar = new QWidget(this);
    m_tabBar = bar;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 9, 0, 13);
    row->setSpacing(5);
    row->addStretch(1);
    for (const SettingsPageEntry& entry : m_pages) {
        if (entry.place != SettingsPlace::Tab)
            continue;
        const QString id = entry.id;
        auto* button = new TabButton(id, entry.symbol, bar);
        connect(button, &QAbstractButton::clicked, this,
                [this, id] { Setting::settingsTab.set(id, m_defaults); });
        row->addWidget(button);
        m_tabs.append(button);
    }
    row->addStretch(1);
    return bar;
}

QAbstractButton* MarluneSettings::tabButton(const QString& id) const {
    const qsizetype index = tabs().indexOf(id);
    return index < 0 ? nullptr : m_tabs.value(index);
}

void MarluneSettings::migrate(Defaults& defaults) {
    const QString tab = Setting::settingsTab.value(defaults);
    if (tab == kHistory || tab == kTerms) {
        Setting::voiceSettingsPage.set(tab, defaults);
        Setting::settingsTab.set(kVoice, defaults);
    }
    const QString moved = Setting::settingsTab.value(defaults);
    if (moved == QLatin1String("experiments") || moved == QLatin1String("sessions"))
        Setting::settingsTab.set(kMobile, defaults);
}

bool MarluneSettings::focusNextPrevChild(bool next) {
    // Tab goes through the window as it reads from the top: the tabs, the voice pages' picker, the page, the
    // recovery bar. Qt's own order is the order the controls were made in, and a page, made anew at each
    // switch, would come after the bar made once. In the picker, as in a group of radio buttons, the chosen
    // segment is the stop (the arrows move between the segments; Qt moves Tab's stop among them as it likes).
    QList<QWidget*> regions[4];
    QWidget* const roots[4] = {m_tabBar, m_voiceStrip, m_scroll->widget(), m_recoveryBar};
    QWidget* focus = QApplication::focusWidget();
    QWidget* w = this;
    // Bounded by the window's widgets: the chain is a ring through them.
    for (int steps = 0; steps < 10'000; ++steps) {
        w = w->nextInFocusChain();
        if (w == this)
            break;
        auto* button = qobject_cast<QAbstractButton*>(w);
        const bool segment = button && m_segments.contains(button);
        const bool shown = w->isVisibleTo(this) && w->isEnabled() && w->window() == window();
        const bool stop =
            segment ? shown && (button->isChecked() || w == focus)
                    : shown && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy();
        for (int i = 0; stop && i < 4; ++i) {
            if (roots[i] && roots[i]->isAncestorOf(w)) {
                regions[i].append(w);
                break;
            }
        }
    }
    if (m_voicePicker && regions[1].isEmpty() && !m_segments.isEmpty())
        regions[1].append(m_segments.first()); // none chosen: the first
    const QList<QWidget*> order = regions[0] + regions[1] + regions[2] + regions[3];
    const qsizetype at = order.indexOf(focus);
    if (order.isEmpty() || at < 0)
        return QWidget::focusNextPrevChild(next);
    QWidget* target = order[(at + (next ? 1 : order.size() - 1)) % order.size()];
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    if (m_scroll->widget() && m_scroll->widget()->isAncestorOf(target))
        m_scroll->ensureWidgetVisible(target);
    return true;
}

void MarluneSettings::keyPressEvent(QKeyEvent* event) {
    // Return and Enter act on the focused control as Space does: Qt leaves them to a dialog's default button,
    // and this window has none, so on a push button, a switch or a picker they would do nothing.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    QWidget* focus = QApplication::focusWidget();
    if (enter && !event->isAutoRepeat() && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        focus && isAncestorOf(focus) && focus->isEnabled()) {
        if (auto* button = qobject_cast<QAbstractButton*>(focus)) {
            button->click();
            return;
        }
        if (auto* picker = qobject_cast<QComboBox*>(focus)) {
            picker->showPopup();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void MarluneSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    migrate(m_defaults);
}

void MarluneSettings::settingChanged(const QString& key) {
    if (key == Setting::settingsTab.key()) {
        syncSelection();
        scheduleRebuild();
    } else if (key == Setting::voiceSettingsPage.key()) {
        syncSelection();
        if (Setting::settingsTab.value(m_defaults) == kVoice)
            scheduleRebuild();
    }
}

void MarluneSettings::retitle() {
    setLocale(L10n::locale()); // pages format dates and numbers in the interface language
    const QStringList ids = tabs();
    for (int i = 0; i < m_tabs.size(); ++i) {
        const QString title = tabTitle(ids[i]).displayString();
        m_tabs[i]->setText(title);
        m_tabs[i]->setAccessibleName(title);
    }
    const QStringList pages = voicePages();
    for (int i = 0; i < m_segments.size(); ++i) {
        const QString title = voicePageTitle(pages[i]).displayString();
        m_segments[i]->setText(title);
        m_segments[i]->setAccessibleName(title);
    }
    if (m_voicePicker)
        m_voicePicker->setAccessibleName(tx("语音功能").displayString());
    renderSaveError();
}

void MarluneSettings::renderSaveError() {
    m_saveError->setVisible(m_defaults.saveFailing());
    m_saveError->setText(
        tx("设置未能写入磁盘，最近的更改在退出后会丢失；之前保存的设置不受影响。请检查磁盘空间与权限。")
            .displayString());
}

void MarluneSettings::syncSelection() {
    const QString tab = Setting::settingsTab.value(m_defaults);
    const QStringList ids = tabs();
    for (int i = 0; i < m_tabs.size(); ++i)
        m_tabs[i]->setChecked(ids[i] == tab);
    if (m_voicePicker)
        m_voicePicker->setChosen(int(voicePages().indexOf(Setting::voiceSettingsPage.value(m_defaults))));
}

void MarluneSettings::scheduleRebuild() {
    m_rebuild.request();
}

void MarluneSettings::rebuild() {
    const QString tab = Setting::settingsTab.value(m_defaults);
    const bool voice = tab == kVoice && tabEntry(kVoice);
    // Hiding the page (or the voice tab's picker) that holds the keyboard focus would pass it on as Tab does,
    // ringing whichever control comes next (the first tab, beside the selected one): it goes to the selected
    // tab unringed instead. The picker stays while the voice tab does, and a segment keeps the focus.
    QWidget* focus = QApplication::focusWidget();
    const bool focusInPage = focus && ((m_scroll->widget() && m_scroll->widget()->isAncestorOf(focus)) ||
                                       (!voice && m_voicePicker && m_voicePicker->isAncestorOf(focus)));
    if (focusInPage) {
        QAbstractButton* tab = tabButton(Setting::settingsTab.value(m_defaults));
        if (tab && tab->isVisible())
            tab->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }
    // The old page goes after this event: one of its controls may still be on the stack below us.
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    if (!voice && m_voicePicker) {
        m_voicePicker->hide();
        m_voicePicker->deleteLater();
        m_voicePicker = nullptr;
        m_segments.clear();
    }
    if (voice && !m_voicePicker)
        static_cast<QBoxLayout*>(m_voiceStrip->layout())->insertWidget(1, voiceSegments());
    m_voiceStrip->setVisible(voice);

    auto* content = new QWidget;
    content->setBackgroundRole(QPalette::Window);
    auto* stack = new QVBoxLayout(content);
    // Under the picker, the page keeps the stack's spacing from it.
    stack->setContentsMargins(28, voice ? 19 : 17, 28, 24);
    stack->setSpacing(19);
    buildPage(tab, stack);
    stack->addStretch(1);
    m_scroll->setWidget(content);
    m_scroll->verticalScrollBar()->setValue(0);
    retitle();
    syncSelection();
}

void MarluneSettings::buildPage(const QString& tab, QVBoxLayout* stack) {
    QWidget* page = nullptr;
    if (tab == kVoice && tabEntry(kVoice)) {
        const QString sub = Setting::voiceSettingsPage.value(m_defaults);
        if (sub == kHistory) {
            page = make(SettingsPlace::VoiceHistory);
            if (page)
                page->setFixedHeight(470);
        } else {
            page = make(sub == kTerms ? SettingsPlace::VoiceTerms : SettingsPlace::VoiceInput);
        }
    } else {
        page = makeTab(tab);
    }
    if (page)
        stack->addWidget(page);
}

QWidget* MarluneSettings::voiceSegments() {
    const QStringList pages = voicePages();
    m_voicePicker = new SegmentedPicker(int(pages.size()));
    m_voicePicker->setFixedSize(430, 28);
    for (int i = 0; i < pages.size(); ++i) {
        QAbstractButton* segment = m_voicePicker->segment(i);
        segment->setObjectName(QStringLiteral("settings-voice-") + pages[i]);
        const QString id = pages[i];
        connect(segment, &QAbstractButton::clicked, this,
                [this, id] { Setting::voiceSettingsPage.set(id, m_defaults); });
        m_segments.append(segment);
    }
    return m_voicePicker;
}

SettingsPage* MarluneSettings::make(SettingsPlace place) {
    for (const SettingsPageEntry& entry : m_pages)
        if (entry.place == place && entry.make)
            return entry.make(m_defaults);
    return nullptr;
}

SettingsPage* MarluneSettings::makeTab(const QString& id) {
    const SettingsPageEntry* entry = tabEntry(id);
    if (!entry) {
        const QStringList ids = tabs();
        entry = ids.isEmpty() ? nullptr : tabEntry(ids.first());
    }
    if (!entry)
        return nullptr;
    if (entry->host) {
        QList<SettingsPageFactory> groups;
        for (const SettingsPageEntry& group : m_pages)
            if (group.place == SettingsPlace::Group && group.id == entry->id)
                groups.append(group.make);
        return entry->host(m_defaults, groups);
    }
    return entry->make ? entry->make(m_defaults) : nullptr;
}
