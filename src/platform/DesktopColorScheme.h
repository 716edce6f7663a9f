#pragma once

#include "platform/SharedBackend.h"

#include <QObject>

// The desktop's colour-scheme preference, read asynchronously and followed on change. Until the first read
// answers, and on a desktop that publishes none, the preference is unknown. The appearance takes one in its
// constructor; tests run the backend against a fake settings portal on a private bus.
class DesktopColorScheme : public QObject, public SharedBackend<DesktopColorScheme> {
    Q_OBJECT
public:
    enum class Preference { Unknown, NoPreference, Dark, Light };
    Q_ENUM(Preference)

    Preference preference() const { return m_preference; }

signals:
    void preferenceChanged();
    // The first read has answered (or failed).
    void ready();

protected:
    explicit DesktopColorScheme(QObject* parent = nullptr);
    // A backend publishes what it learnt; an unchanged value emits nothing.
    void publish(Preference preference);

private:
    Preference m_preference = Preference::Unknown;
};
