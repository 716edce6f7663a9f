/*
 * Keeps the last published preference and signals only when a new one differs.
 */
#include "platform/DesktopColorScheme.h"

DesktopColorScheme::DesktopColorScheme(QObject* parent) : QObject(parent) {
}

void DesktopColorScheme::publish(Preference preference) {
    if (preference == m_preference)
        return;
    m_preference = preference;
    emit preferenceChanged();
}
