#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

// A dialog's watch: windows that bypass the window manager (the island's) stay above every window it stacks,
// so they would cover the dialog. Once the window manager has mapped the dialog (each exposure), the
// application's visible windows that bypass it go just below the dialog's frame; when the dialog hides they go
// back on top. Lives as the dialog's child. Main thread only.
class FloatingBelow : public QObject {
    Q_OBJECT
public:
    // Starts watching the dialog, once (a second call changes nothing).
    static void watch(QWidget* dialog);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FloatingBelow(QWidget* dialog);
    void lower();
    void raiseAgain();

    QWidget* m_dialog;
    QPointer<QWindow> m_handle;
    QList<QPointer<QWidget>> m_lowered;
};
