#pragma once

#include "platform/DesktopIcons.h"

#include <QThreadPool>

// A desktop-icon setting kept in GSettings (MATE's "org.mate.background show-desktop-icons", Nemo's
// "org.nemo.desktop desktop-layout" on Cinnamon), through GIO on a queue of its own: the schema and its key are
// looked up first (a desktop without them is unavailable), a write must fit the key's type and range, and a
// change is synced before it counts.
class GSettingsDesktopIcons final : public DesktopIcons {
public:
    GSettingsDesktopIcons(QString schema, QString key, Desktop desktop);
    ~GSettingsDesktopIcons() override;

    Desktop desktop() const override { return m_desktop; }
    QCoro::Task<Reading> read() override;
    QCoro::Task<bool> write(QVariant value) override;
    QCoro::Task<bool> restore(std::optional<QVariant> stored) override;

private:
    QString m_schema;
    QString m_key;
    Desktop m_desktop;
    QThreadPool m_queue;
};
