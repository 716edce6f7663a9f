#pragma once

#include "platform/SharedBackend.h"

#include <QObject>
#include <QVariant>

// Whether the desktop asks for reduced motion. A view that animates takes one in its constructor (the app's by
// default); tests pass tests/fakes/FakeMotionPreference.
class MotionPreference : public QObject, public SharedBackend<MotionPreference> {
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
public:
    bool reduceMotion() const { return m_reduceMotion; }

signals:
    void reduceMotionChanged(bool reduce);

protected:
    explicit MotionPreference(QObject* parent = nullptr);
    // A backend publishes what it learnt; an unchanged value emits nothing.
    void publish(bool reduce);

private:
    bool m_reduceMotion = false;
};
