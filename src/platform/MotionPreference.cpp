#include "platform/MotionPreference.h"

#include "platform/SharedBackend.h"

MotionPreference& MotionPreference::shared() {
    return SharedBackend<MotionPreference>::shared();
}

MotionPreference::MotionPreference(QObject* parent) : QObject(parent) {
}

void MotionPreference::publish(bool reduce) {
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    emit reduceMotionChanged(reduce);
}
