#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <optional>

class QWidget;
class QWindow;

// Windows that bypass the window manager (the island's) stay above every window it stacks, so they would cover
// a window the user asked for: a dialog of the application, or a window the application launched (a terminal,
// the file manager). Once the window manager has mapped such a window, the application's visible windows that
// bypass it go just below its frame; they go back on top when the dialog hides, or when the user turns to them
// again after a launch. Main thread only.
class X11FloatingBelow : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Starts watching the dialog (each exposure), once (a second call changes nothing). Lives as its child.
    static void watch(QWidget* dialog);
    // Something that opens a window was just launched (pid: its process, when known). The first window the
    // window manager takes on within a few seconds (the launched process's, when one of them is) has the
    // floating windows step aside for it once it maps. A later launch replaces the watch.
    static void watchLaunch(std::optional<qint64> pid);
    // The floating windows that stepped aside for a launched window go back on top; a watch still running ends.
    static void raiseAfterLaunch();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit X11FloatingBelow(QWidget* dialog);
    X11FloatingBelow();
    ~X11FloatingBelow() override;
    void lowerBelow(quint32 frame);
    void raiseAgain();
    // The launch watch.
    void startWatch(std::optional<qint64> pid);
    void stopWatch();
    void clientsChanged();
    void follow(quint32 client);

    QWidget* m_dialog = nullptr;
    QPointer<QWindow> m_handle;
    QList<QPointer<QWidget>> m_lowered;

    std::optional<qint64> m_pid;
    QSet<quint32> m_known; // clients listed when the launch began
    quint32 m_frame = 0;   // the launched window's frame, until it maps
    bool m_filtering = false;
    QTimer m_bound;
};
