#pragma once

#include "platform/Storage.h"

#include <QMutex>
#include <QStringList>

// Free space as the test sets it; records the paths it was asked about. Asked off the main thread.
class FakeStorage final : public Storage {
public:
    explicit FakeStorage(std::optional<qint64> available = 1LL << 40) : m_space{available, 0} {}

    Space available(const QString& path) const override {
        QMutexLocker lock(&m_mutex);
        m_asked.append(path);
        return m_space;
    }
    void set(std::optional<qint64> available, int error = 0) {
        QMutexLocker lock(&m_mutex);
        m_space = Space{available, error};
    }
    QStringList asked() const {
        QMutexLocker lock(&m_mutex);
        return m_asked;
    }

private:
    mutable QMutex m_mutex;
    Space m_space;
    mutable QStringList m_asked;
};
