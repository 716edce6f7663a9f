#pragma once

#include "ui/MarluneTypography.h"

#include <QPointer>
#include <QWidget>

class TrayMonitor;
class QLabel;
class QPushButton;

// Shows the monitor's outcome with its advice and its buttons: check again; the desktop's settings where this
// desktop has them; and, while the icon is hidden (the advice names it), the status menu's quit, which the
// user cannot reach otherwise. With warningOnly it shows nothing unless the icon is hidden.
class TrayVisibilityView : public QWidget {
    Q_OBJECT
public:
    TrayVisibilityView(bool warningOnly, TrayMonitor* monitor, QWidget* parent = nullptr);

    // The island's text sizes (its pair for "largeIslandFont"), in place of the settings pages'.
    void setTypography(MarluneTypography type);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();

    bool m_warningOnly;
    QPointer<TrayMonitor> m_monitor;
    QWidget* m_content;
    QLabel* m_message;
    QLabel* m_advice;
    QPushButton* m_checkButton;
    QPushButton* m_settingsButton;
    QPushButton* m_quitButton;
};
