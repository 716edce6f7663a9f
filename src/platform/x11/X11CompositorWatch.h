#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <xcb/xcb.h>

// Whether a compositing manager runs on the application's X screen: one owns the _NET_WM_CM_S<screen>
// selection. Translucent pixels show what lies below only while one does; without one they are black. The
// owner is followed through the XFixes extension's selection events on Qt's own connection, so a compositor
// that starts or stops while the application runs is noticed without polling. Main thread only.
class X11CompositorWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit X11CompositorWatch(QObject* parent = nullptr);
    ~X11CompositorWatch() override;

    bool composited() const { return m_composited; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    // composited() changed.
    void changed();

private:
    xcb_atom_t m_selection = XCB_NONE;
    uint8_t m_firstEvent = 0;
    bool m_installed = false;
    bool m_composited = false;
};
