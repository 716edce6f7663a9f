#pragma once

#include <QObject>

// Tells when the machine goes to sleep and wakes again (logind's PrepareForSleep(true / false) on the system
// bus). Without a system bus or logind it never fires.
class WakeNotifier : public QObject {
    Q_OBJECT
public:
    explicit WakeNotifier(QObject* parent = nullptr);

signals:
    void sleeping();
    void woke();

private slots:
    void onPrepareForSleep(bool sleeping);
};
