#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>

// Tells when another window becomes active or the current desktop changes (the window manager's root
// properties on X11). Elsewhere it never fires.
class X11ActiveWindowNotifier : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit X11ActiveWindowNotifier(QObject* parent = nullptr);
    ~X11ActiveWindowNotifier() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void changed();

private:
    bool m_installed = false;
    quint32 m_activeWindow = 0;
    quint32 m_currentDesktop = 0;
    QList<quint32> m_roots;
};
