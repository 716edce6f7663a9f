#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// Rings the keyboard focus on Qt's own controls inside a window (push buttons, pickers, check boxes, text fields,
// lists), whose style shows it faintly or not at all: while the keyboard brought the focus to one (never after a
// click), a ring in the accent colour is drawn just inside its edge, over its face, as the app's own buttons draw
// theirs. The app's controls that draw their own ring are left alone. Sheets and dialogs of the window count as
// inside it. Main thread only.
class FocusRingOverlay : public QObject {
    Q_OBJECT
public:
    // Watches the focus inside root for as long as root lives.
    explicit FocusRingOverlay(QWidget* root);
    ~FocusRingOverlay() override;

    // The control ringed now; null when none is.
    QWidget* ringed() const;
    // Whether Qt's style leaves the ring of this control to us.
    static bool ringsFor(const QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ring(QWidget* control);
    void clear();
    bool inside(const QWidget* widget) const;

    QWidget* m_root;
    QPointer<QWidget> m_control;
    // The ring, a child of the control (it goes with it).
    QPointer<QWidget> m_ring;
    bool m_keyboard = false;
};
