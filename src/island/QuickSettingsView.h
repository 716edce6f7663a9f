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
//
// Its controls go by object name: "quick-settings-close"; "quick-window-mode" with "quick-mode-island" and
// "quick-mode-floating"; the fold-out "quick-usage" with "quick-week", "quick-usage-task" and
// "quick-usage-tokens"; "quick-version" and "quick-update"; "quick-record-voice" with
// "quick-dictation-message" beside it and "quick-hint" under it; "quick-more-settings"; and the two
// "quick-divider" lines.
class QuickSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit QuickSettingsView(IslandViewContext& context, QWidget* parent = nullptr);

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
