#pragma once

#include "platform/FileDescriptor.h"

#include <QObject>
#include <QString>

class QSocketNotifier;

// Tells when the Codex owner's control socket under CODEX_HOME may have come, gone or been replaced, without
// looking for it: inotify on CODEX_HOME (its control folder coming or going) and on that folder (the socket, or
// the link to it, made, removed or renamed). An owner that dies leaves its socket file behind: that is seen by
// whoever holds a connection to it, not here. Main thread only.
class CodexOwnerSocketWatch : public QObject {
    Q_OBJECT
public:
    explicit CodexOwnerSocketWatch(QObject* parent = nullptr);
    ~CodexOwnerSocketWatch() override;

    // Watches home's control socket from now on; nothing changes for the home already watched.
    void watch(const QString& home);
    // Whether it tells of every change to home's socket: false where inotify cannot be had, or before watch().
    bool watching() const { return m_fd.isOpen(); }

signals:
    // The socket may have come, gone or been replaced (or the watch was lost: watching() says so).
    void moved();

private:
    void read();
    // Watches the control folder when it is there.
    void watchFolder();
    void lose();

    FileDescriptor m_fd;
    QSocketNotifier* m_notifier = nullptr;
    QString m_home;
    int m_homeWatch = -1;
    int m_folderWatch = -1;
};
