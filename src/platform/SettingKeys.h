#pragma once

#include <QString>
#include <QStringList>

// The one process-wide list of settings keys: every setting (SettingValue, SettingData) enters its key when it
// is made, so a key declared twice under two names shows up here.
class SettingKeys {
public:
    // Called by every setting's constructor; setting tells two declarations of one key apart.
    static void add(const QString& key, const void* setting);
    // The keys of the settings made so far, one entry per setting.
    static QStringList all();
    // The keys entered by more than one setting.
    static QStringList duplicates();
};
