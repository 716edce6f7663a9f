#pragma once

#include <QPointer>
#include <QWidget>

class MenuBarMonitor;
class QLabel;
class QPushButton;

// Shows the monitor's outcome with its advice and two buttons: check again, and the desktop's settings.
// With warningOnly it shows nothing unless the icon is hidden or a permission is missing.
class MenuBarVisibilityView : public QWidget {
    Q_OBJECT
public:
    MenuBarVisibilityView(bool warningOnly, MenuBarMonitor* monitor, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();

    bool m_warningOnly;
    QPointer<MenuBarMonitor> m_monitor;
    QWidget* m_content;
    QLabel* m_message;
    QLabel* m_advice;
    QPushButton* m_checkButton;
    QPushButton* m_settingsButton;
};
