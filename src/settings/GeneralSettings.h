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
// it writes nothing.
class GeneralSettings : public SettingsPage {
    Q_OBJECT
public:
    // screens null: ScreenModel::shared(). groups: the further groups, in order (the system tools, the
    // music), each built with the page.
    GeneralSettings(Defaults& defaults, const QList<SettingsPageFactory>& groups,
                    ScreenModel* screens = nullptr, QWidget* parent = nullptr);

    QComboBox* languagePicker() const { return m_language; }
    QComboBox* appearancePicker() const { return m_appearance; }
    QComboBox* materialPicker() const { return m_material; }
    QComboBox* modePicker() const { return m_mode; }
    // The floating window's position row (shown in floating mode only) and its reset button.
    QWidget* positionRow() const { return m_positionRow; }
    QAbstractButton* resetButton() const { return m_reset; }
    QComboBox* detailPicker() const { return m_detail; }
    QComboBox* fontPicker() const { return m_font; }
    QAbstractButton* pinSwitch() const { return m_pin; }
    QAbstractButton* fullscreenSwitch() const { return m_fullscreen; }
    QComboBox* displayPicker() const { return m_display; }
    SettingsDisclosure* previewDisclosure() const { return m_preview; }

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
