/*
 * Stops the text caret's blinking after a time without input and starts it again at the next
 * input. A filter on the application object sees the events, wake() restarts a single-shot timer,
 * and its timeout calls rest(). The flash time is one setting for the whole application.
 */
#include "ui/CaretRest.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

// The flash time is taken here, before rest() can set it to 0, as it is the value to put back.
CaretRest::CaretRest(int restAfterMs, QObject* parent)
    : QObject(parent), m_flashTime(QGuiApplication::styleHints()->cursorFlashTime()) {
    m_restTimer.setSingleShot(true);
    m_restTimer.setInterval(restAfterMs);
    connect(&m_restTimer, &QTimer::timeout, this, &CaretRest::rest);
    QCoreApplication::instance()->installEventFilter(this);
    // A caret shown at launch rests too unless input comes.
    wake();
}

// Otherwise the caret would stay still for the rest of the application's run.
CaretRest::~CaretRest() {
    if (m_resting)
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
}

bool CaretRest::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
        wake();
        break;
    default:
        break;
    }
    // The event is only watched and goes on to its receiver.
    return QObject::eventFilter(watched, event);
}

void CaretRest::wake() {
    if (m_flashTime <= 0)
        return; // the desktop's caret does not blink: nothing to rest
    if (m_resting) {
        m_resting = false;
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
    }
    // Starting a running timer begins its interval anew, so rest comes only after a full interval
    // without input.
    m_restTimer.start();
}

void CaretRest::rest() {
    m_resting = true;
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}
