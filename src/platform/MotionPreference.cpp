/*
 * Keeps the last published value, stored before the signal so that a listener reading
 * reduceMotion() gets the new one.
 */
#include "platform/MotionPreference.h"

MotionPreference::MotionPreference(QObject* parent) : QObject(parent) {
}

void MotionPreference::publish(bool reduce) {
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    emit reduceMotionChanged(reduce);
}
