#pragma once

#include <QObject>
#include <QVariant>

class SettingsPortal;

// Whether the desktop asks for reduced motion. A view that animates takes one in its constructor (the app's by
// default); tests pass tests/fakes/FakeMotionPreference.
class MotionPreference : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
public:
    // The Linux backend, reading the desktop through the settings portal.
    static MotionPreference& shared();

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

// GNOME's enable-animations and KDE's AnimationDurationFactor, read through the settings portal asynchronously
// and followed on change. Without a portal, or on a desktop without the setting, motion stays full.
class PortalMotionPreference final : public MotionPreference {
    Q_OBJECT
public:
    explicit PortalMotionPreference(SettingsPortal& portal, QObject* parent = nullptr);

private:
    void applyDesktopValue(const QString& group, const QString& key, const QVariant& value);
};
