#pragma once

#include <QWidget>

class MarluneUpdater;
class QAbstractButton;
class QLabel;
class QPushButton;
class SettingsDisclosure;
class SettingsRow;

// The update group of the settings: the running version with the update's status and the check button,
// the newest version found, automatic checks, and (under "下载与安装", closed at first) automatic downloads
// and the last successful check. It follows the updater's every change.
class MarluneUpdateSettings : public QWidget {
    Q_OBJECT
public:
    explicit MarluneUpdateSettings(MarluneUpdater& updates, QWidget* parent = nullptr);

    QPushButton* actionButton() const { return m_action; }
    SettingsRow* versionRow() const { return m_versionRow; }
    QWidget* latestLine() const { return m_latest; }
    QLabel* latestValue() const { return m_latestValue; }
    QAbstractButton* automaticChecksSwitch() const { return m_checks; }
    QAbstractButton* automaticDownloadsSwitch() const { return m_downloads; }
    SettingsDisclosure* downloadSection() const { return m_download; }
    QWidget* lastSuccessLine() const { return m_lastSuccess; }
    QLabel* lastSuccessValue() const { return m_lastSuccessValue; }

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
    SettingsDisclosure* m_download;
    SettingsRow* m_downloadsRow;
    QAbstractButton* m_downloads;
    QLabel* m_downloadNote;
    QWidget* m_lastSuccess;
    QLabel* m_lastSuccessTitle;
    QLabel* m_lastSuccessValue;
};
