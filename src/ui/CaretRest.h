#pragma once

#include <QObject>
#include <QTimer>

// The text caret blinks while the user types, clicks or moves between fields, and rests (shown, still) once
// none of these came for restAfterMs, as GTK's caret does: a field left focused on an open page then costs no
// repaint and no wake-up twice a second. Application-wide (Qt's flash time is), one per application; the
// desktop's flash time comes back with the next input and when this goes.
class CaretRest : public QObject {
    Q_OBJECT
public:
    // GTK's default ("gtk-cursor-blink-timeout").
    static constexpr int kRestAfterMs = 10'000;

    explicit CaretRest(int restAfterMs = kRestAfterMs, QObject* parent = nullptr);
    ~CaretRest() override;

    bool resting() const { return m_resting; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void wake();
    void rest();

    int m_flashTime;    // the desktop's, restored on waking
    QTimer m_restTimer; // single-shot, runs only after input
    bool m_resting = false;
};
