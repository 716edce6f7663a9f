#include "platform/SettingKeys.h"

#include <QList>
#include <QMutex>
#include <QPair>
#include <QSet>

namespace {

struct Entries {
    QMutex mutex;
    QList<QPair<QString, const void*>> list;
};

// Made on first use, so settings made during static initialisation in any library find it.
Entries& entries() {
    static Entries* made = new Entries;
    return *made;
}

} // namespace

void SettingKeys::add(const QString& key, const void* setting) {
    Entries& all = entries();
    QMutexLocker lock(&all.mutex);
    // One setting object made twice (an inline variable seen by two libraries) counts once.
    const QPair<QString, const void*> entry(key, setting);
    if (!all.list.contains(entry))
        all.list.append(entry);
}

QStringList SettingKeys::all() {
    Entries& all = entries();
    QMutexLocker lock(&all.mutex);
    QStringList keys;
    for (const auto& entry : std::as_const(all.list))
        keys.append(entry.first);
    return keys;
}

QStringList SettingKeys::duplicates() {
    QSet<QString> seen;
    QStringList twice;
    for (const QString& key : all()) {
        if (seen.contains(key) && !twice.contains(key))
            twice.append(key);
        seen.insert(key);
    }
    return twice;
}
