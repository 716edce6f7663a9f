#pragma once

#include <QWidget>

class MarluneUpdater;
class QAbstractButton;
class QLabel;
class QPushButton;
class SettingsRow;

// The update group of the settings: the running version with the update's status and the check button,
// the newest version found, automatic checks, and (under "下载与安装", closed at first) automatic downloads
// and the last successful check. It follows the updater's every change. Its controls are named "update-…": the
// row version with its button action; the line latest with its value latest-version; the switches
// automatic-checks, automatic-downloads; the disclosure download; the line last-success with its value
// last-success-time; the label download-note.
class MarluneUpdateSettings : public QWidget {
    Q_OBJECT
public:
    explicit MarluneUpdateSettings(MarluneUpdater& updates, QWidget* parent = nullptr);

private:
    QWidget* buildDownloadContent();
    void render();

    MarluneUpdater& m_updates;
    SettingsRow* m_versionRow;
    QPushButton* m_action;
    QWidget* m_latest;
    QLabel* m_latestTitle;
    QLabel* m_latestValue;
    SettingsRow* m_checksRow;
    QAbstractButton* m_checks;
    SettingsRow* m_downloadsRow;
    QAbstractButton* m_downloads;
    QLabel* m_downloadNote;
    QWidget* m_lastSuccess;
    QLabel* m_lastSuccessTitle;
    QLabel* m_lastSuccessValue;
};
