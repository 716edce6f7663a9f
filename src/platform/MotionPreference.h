#pragma once

#include <QObject>
#include <QVariant>

// Whether the desktop asks for reduced motion. The Linux backend reads the animation settings through the
// settings portal, asynchronously; a value set with setReduceMotion (a test, a caller that knows better)
// wins over whatever the portal answers later.
class MotionPreference : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
public:
    static MotionPreference& shared();

    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

signals:
    void reduceMotionChanged(bool reduce);

private:
    explicit MotionPreference(QObject* parent = nullptr);
    void watchPortal();
    void applyDesktopValue(const QString& group, const QString& key, const QVariant& value);

private:
    void publish(bool reduce);

    bool m_reduceMotion = false;
    bool m_pinned = false;
};
