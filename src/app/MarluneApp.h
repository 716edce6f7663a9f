#pragma once

#include <QObject>

class QMenu;
class QSystemTrayIcon;

// Process entry after the display check: the application object and its status item.
int runMarlune(int argc, char** argv);

class MarluneDelegate : public QObject {
    Q_OBJECT
public:
    explicit MarluneDelegate(QObject* parent = nullptr);
    ~MarluneDelegate() override;
    void start();

private:
    QSystemTrayIcon* m_statusItem = nullptr;
    QMenu* m_menu = nullptr;
};
