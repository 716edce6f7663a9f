#pragma once

#include "island/IslandWidgets.h"

#include <QWidget>

class IslandViewContext;
class OctopusView;
class QAbstractButton;
class SegmentedPicker;
class SettingsDisclosure;

// The narrow page behind the headers' gear: window mode, a fold-out of local usage and this week's results,
// the version with the update action, a dictation button with its shortcut hint, and the settings window.
class QuickSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit QuickSettingsView(IslandViewContext& context, QWidget* parent = nullptr);

    QAbstractButton* islandMode() const { return m_island; }
    QAbstractButton* floatingMode() const { return m_floating; }
    SettingsDisclosure* usage() const { return m_usage; }
    QLabel* weekLine() const { return m_week; }
    QLabel* usageTask() const { return m_usageTask; }
    QLabel* usageTokens() const { return m_usageTokens; }
    QLabel* versionLine() const { return m_version; }
    AccessibleButton* updateButton() const { return m_update; }
    AccessibleButton* dictationButton() const { return m_dictation; }
    QLabel* dictationMessage() const { return m_message; }
    QLabel* hint() const { return m_hint; }
    AccessibleButton* moreSettings() const { return m_more; }
    AccessibleButton* closeButton() const { return m_close; }

private:
    QWidget* titleRow();
    QWidget* modeRow();
    QWidget* usageContent();
    QWidget* versionRow();
    QWidget* dictationRow();
    void render();

    IslandViewContext& m_context;
    QLabel* m_title = nullptr;
    AccessibleButton* m_close = nullptr;
    QLabel* m_modeLabel = nullptr;
    SegmentedPicker* m_mode = nullptr;
    QAbstractButton* m_island = nullptr;
    QAbstractButton* m_floating = nullptr;
    SettingsDisclosure* m_usage = nullptr;
    OctopusView* m_recap = nullptr;
    QLabel* m_week = nullptr;
    QLabel* m_usageTask = nullptr;
    QLabel* m_usageTokens = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_status = nullptr;
    AccessibleButton* m_update = nullptr;
    QLabel* m_updateTitle = nullptr;
    AccessibleButton* m_dictation = nullptr;
    QLabel* m_dictationTitle = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_hint = nullptr;
    AccessibleButton* m_more = nullptr;
    QLabel* m_moreTitle = nullptr;
};
