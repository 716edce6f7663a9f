#pragma once

#include "l10n/Localization.h"
#include "platform/QueuedOnce.h"
#include "settings/SettingsPages.h"

#include <QList>
#include <QWidget>

class Defaults;
class QAbstractButton;
class SegmentedPicker;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// The settings window's content, fixed at 760 × 712: the list's tab buttons, on the voice tab its sub-pages'
// picker, the selected tab's page in a scroll area, a line while the settings cannot be written, and the recovery
// bar at the bottom. The selected tab and the voice tab's sub-page live in the
// defaults ("settingsTab", "voiceSettingsPage"), which the view follows whoever writes them. A page is
// built anew, at the top, whenever what is shown changes; that happens queued, so a page is never deleted
// inside a signal of one of its own controls. Its parts are named "settings-…": the tab buttons tab-<id>, the
// voice tab's segments voice-<id>, the scroll area scroll-content (its widget holds the shown page: the tab's
// page, or on the voice tab its sub-page), the line save-error (shown while Defaults::saveFailing) and the bar
// recovery-bar.
class MarluneSettings : public QWidget {
    Q_OBJECT
public:
    // The voice tab's sub-page ids in order, and each one's title.
    static QStringList voicePages();
    static LocalizedText voicePageTitle(const QString& id);

    // Every tab and page comes from the list.
    MarluneSettings(Defaults& defaults, SettingsPages pages, QWidget* parent = nullptr);

    // The tab ids in the list's order, and a tab's title.
    QStringList tabs() const;
    LocalizedText tabTitle(const QString& id) const;

    // Moves values that older versions stored: a voice sub-page stored as the tab, and the tabs that became
    // the phone-link tab. Runs each time the view is shown.
    static void migrate(Defaults& defaults);

    QAbstractButton* tabButton(const QString& id) const;

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* tabBar();
    void settingChanged(const QString& key);
    void retitle();
    void renderSaveError();
    void syncSelection();
    void scheduleRebuild();
    void rebuild();
    void buildPage(const QString& tab, QVBoxLayout* stack);
    QWidget* voiceSegments();
    // The page of the first entry at the place; null where none is.
    SettingsPage* make(SettingsPlace place);
    // The tab's page (an unknown id: the first tab's), with the groups listed for it; null where none is.
    SettingsPage* makeTab(const QString& id);
    const SettingsPageEntry* tabEntry(const QString& id) const;

    Defaults& m_defaults;
    SettingsPages m_pages;
    QList<QAbstractButton*> m_tabs;
    QList<QAbstractButton*> m_segments;
    QWidget* m_tabBar = nullptr;
    // The voice tab's picker, while that tab shows, in its strip above the page.
    QWidget* m_voiceStrip = nullptr;
    QWidget* m_recoveryBar = nullptr;
    SegmentedPicker* m_voicePicker = nullptr;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_saveError = nullptr;
    QueuedOnce m_rebuild{this, [this] { rebuild(); }};
};
