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
// and under each row that row's latest failure until its next action (or, for a failed read, its next good
// read). The states are read when the page is shown and whenever the application becomes active; while the
// page shows, mute changes made elsewhere are followed as the sound server tells them. Each whole read, once
// shown, is logged at debug level under "app.marlune.desktop.settings". Its controls are named "tools-…": the
// switches awake, mute, icons; the row icons-row; the rows' failures awake-error, mute-error, icons-error.
class SystemToolsSettings : public SettingsPage {
    Q_OBJECT
public:
    // utilities null: UtilityControls::shared().
    explicit SystemToolsSettings(Defaults& defaults, UtilityControls* utilities = nullptr,
                                 QWidget* parent = nullptr);
    ~SystemToolsSettings() override;

    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // One row's failure: a text, and whether a read (rather than an action) gave it.
    struct RowError {
        QLabel* label = nullptr;
        std::optional<QString> text;
        bool fromRead = false;
    };

    // Reads what is stale (the mute, the icons), one read at a time; what turns stale meanwhile is read after.
    QCoro::Task<void> runReads();
    // Runs one action of a row (started by `start`); its failure shows under that row, and the switches
    // follow the read after it.
    QCoro::Task<void> act(RowError* row,
                          std::function<QCoro::Task<UtilityControls::Outcome<void>>(UtilityControls&)> start);
    static void setReadError(RowError& row, std::optional<QString> error);
    void render();

    UtilityControls& m_utilities;
    // View state, read afresh each time the page is built.
    bool m_muted = false;
    bool m_canMute = false;
    bool m_hidden = false;
    std::optional<bool> m_iconsAvailable; // none until read
    RowError m_awakeRow;
    RowError m_muteRow;
    RowError m_iconsError;
    bool m_acting = false;
    bool m_following = false;
    bool m_reading = false;
    bool m_muteStale = false;
    bool m_iconsStale = false;

    QAbstractButton* m_awake = nullptr;
    QAbstractButton* m_mute = nullptr;
    QAbstractButton* m_icons = nullptr;
    SettingsRow* m_iconsRow = nullptr;
};
