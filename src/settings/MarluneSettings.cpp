#include "settings/MarluneSettings.h"

#include "platform/Defaults.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/SegmentedPicker.h"
#include "ui/SettingsViews.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"
#include "ui/TintedButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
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
// leaves every tab unchecked. Reached by Tab and ringed then; Space, Return and Enter choose it.
class TabButton : public TintedButton {
public:
    TabButton(const QString& id, const QString& symbol, QWidget* parent)
        : TintedButton(TintedButtonStyle{}, parent), m_symbol(symbol) {
        setObjectName(QStringLiteral("settings-tab-") + id);
        setCheckable(true);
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
            QPainterPath shape;
            shape.addRoundedRect(box, 7, 7);
            painter.fillPath(shape, withAlpha(palette().color(QPalette::WindowText), isDown() ? 0.08 : 0.04));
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

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(tabBar());
    stack->addWidget(settingsDivider(this));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("settings-scroll-content"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QMetaObject::invokeMethod(this, &MarluneSettings::rebuild, Qt::QueuedConnection);
}

void MarluneSettings::rebuild() {
    m_rebuildQueued = false;
    // Hiding the page that holds the keyboard focus would pass it on as Tab does, ringing whichever control
    // comes next (the first tab, beside the selected one): it goes to the selected tab unringed instead, and
    // from a segment to the same segment of the new page, ringed as it was.
    QWidget* focus = QApplication::focusWidget();
    const bool focusInPage = focus && m_scroll->widget() && m_scroll->widget()->isAncestorOf(focus);
    int segment = -1;
    for (int i = 0; focusInPage && i < m_segments.size(); ++i) {
        if (m_segments[i] == focus)
            segment = i;
    }
    const bool ringed = segment >= 0 && m_voicePicker->ringShown(segment);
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
    m_segments.clear();
    m_voicePicker = nullptr;

    auto* content = new QWidget;
    content->setBackgroundRole(QPalette::Window);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(28, 17, 28, 24);
    stack->setSpacing(19);
    buildPage(Setting::settingsTab.value(m_defaults), stack);
    stack->addStretch(1);
    m_scroll->setWidget(content);
    m_scroll->verticalScrollBar()->setValue(0);
    retitle();
    syncSelection();
    if (segment >= 0 && segment < m_segments.size())
        m_segments[segment]->setFocus(ringed ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

void MarluneSettings::buildPage(const QString& tab, QVBoxLayout* stack) {
    QWidget* page = nullptr;
    if (tab == kVoice && tabEntry(kVoice)) {
        stack->addWidget(voiceSegments(), 0, Qt::AlignHCenter);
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
