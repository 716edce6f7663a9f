#pragma once

#include "system/UtilityControls.h"
#include "ui/SettingsPage.h"

#include <QCoroTask>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class SettingsRow;

// The general page's "系统工具" group: keep the screen awake, mute the output, hide the desktop icons, each a
// switch that shows the state as read (a flip starts the action and the switch follows what is read after it),
// and the latest failure under them until the next action. The states are read when the page is shown and
// whenever the application becomes active, so changes made elsewhere show up.
class SystemToolsSettings : public SettingsPage {
    Q_OBJECT
public:
    // utilities null: UtilityControls::shared().
    explicit SystemToolsSettings(Defaults& defaults, UtilityControls* utilities = nullptr,
                                 QWidget* parent = nullptr);

    void refresh();

    QAbstractButton* awakeSwitch() const { return m_awake; }
    QAbstractButton* muteSwitch() const { return m_mute; }
    QAbstractButton* iconsSwitch() const { return m_icons; }
    SettingsRow* iconsRow() const { return m_iconsRow; }
    QLabel* errorLabel() const { return m_error; }
    // Reads finished and shown (for tests to wait on).
    int refreshes() const { return m_refreshes; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> runRefresh();
    // Runs one action (started by `start`); its failure shows under the switches, which follow the read after it.
    QCoro::Task<void> act(std::function<QCoro::Task<UtilityControls::Outcome<void>>(UtilityControls&)> start);
    void setError(std::optional<QString> error);
    void render();

    UtilityControls& m_utilities;
    // View state, read afresh each time the page is built.
    bool m_muted = false;
    bool m_canMute = false;
    bool m_hidden = false;
    std::optional<bool> m_iconsAvailable; // none until read
    std::optional<QString> m_errorText;
    bool m_acting = false;
    int m_refreshes = 0;

    QAbstractButton* m_awake = nullptr;
    QAbstractButton* m_mute = nullptr;
    QAbstractButton* m_icons = nullptr;
    SettingsRow* m_iconsRow = nullptr;
    QLabel* m_error = nullptr;
};
