#pragma once

#include "ui/SettingsPage.h"

#include <QList>
#include <QVariant>

class QAbstractButton;
class QComboBox;
class ScreenModel;
class SettingsDisclosure;

// The general tab's page: the interface language, the appearance, the island's window settings and the
// screen, with the system-tools and music groups that their subsystems bring. Every control writes its
// setting at once when the user changes it, and the page follows outside writes of the same keys; showing
// it writes nothing. Its controls are named "general-…" (language, appearance, material, appearance-sample,
// window-mode, position, position-reset, task-detail, font, keep-expanded, hide-in-fullscreen, display).
class GeneralSettings : public SettingsPage {
    Q_OBJECT
public:
    // screens null: ScreenModel::shared(). groups: the further groups, in order (the system tools, the
    // music), each built with the page.
    GeneralSettings(Defaults& defaults, const QList<SettingsPageFactory>& groups,
                    ScreenModel* screens = nullptr, QWidget* parent = nullptr);

private:
    QWidget* languageGroup();
    QWidget* appearanceGroup();
    QWidget* windowGroup();
    QWidget* sampleCard();
    QComboBox* picker(const QString& name, const QList<QPair<QString, QVariant>>& options, int width = 180);
    void settingChanged(const QString& key);
    void sync();
    void syncDisplays();
    bool floating() const;

    ScreenModel& m_screens;
    QComboBox* m_language = nullptr;
    QComboBox* m_appearance = nullptr;
    QComboBox* m_material = nullptr;
    QComboBox* m_mode = nullptr;
    QWidget* m_positionRow = nullptr;
    QWidget* m_positionDivider = nullptr;
    QAbstractButton* m_reset = nullptr;
    QComboBox* m_detail = nullptr;
    QComboBox* m_font = nullptr;
    QAbstractButton* m_pin = nullptr;
    QAbstractButton* m_fullscreen = nullptr;
    QComboBox* m_display = nullptr;
    SettingsDisclosure* m_preview = nullptr;
};
